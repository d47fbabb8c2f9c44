/*
 * Weakens a dark frame in place by scaling each channel's linear value by the opacity and turning
 * it back into a code through the curve, and subtracts one dark-frame pixel from three linear
 * values, clamping each at 0.0.
 */
#include "engine/darkframe.h"

bool opacityWeakens(double opacity) {
    // NaN fails both comparisons and leaves the frame as it is.
    return opacity >= 0.0 && opacity < 1.0;
}

void scaleDarkFrame(StackImage& darkFrame, double opacity, const TransferCurve& curve) {
    if (!opacityWeakens(opacity) || !holdsPixels(darkFrame, 4)) return;
    const long count = static_cast<long>(darkFrame.width) * darkFrame.height;
    unsigned char* pixel = darkFrame.data();
    for (long i = 0; i < count; ++i, pixel += 4) {
        // Only channels 1 to 3 change, and byte 0 keeps its value. For example, an opacity of 0.5
        // halves each linear value before the curve gives it a code again.
        for (int c = 1; c <= 3; ++c) pixel[c] = curve.toCode(curve.toLinear(pixel[c]) * opacity);
    }
}

void subtractDarkFrame(const StackImage& darkFrame, const TransferCurve& curve, int x, int y, double& red,
                       double& green, double& blue) {
    if (!darkFrame.pixels) return;
    if (x < 0 || y < 0 || x >= darkFrame.width || y >= darkFrame.height) return;
    const long offset = 4 * (static_cast<long>(y) * darkFrame.width + x);
    // Stops the read when the block is shorter than the geometry says.
    if (offset + 4 > darkFrame.ownedBytes()) return;
    const unsigned char* pixel = darkFrame.data() + offset;
    red -= curve.toLinear(pixel[1]);
    green -= curve.toLinear(pixel[2]);
    blue -= curve.toLinear(pixel[3]);
    if (red < 0.0) red = 0.0;
    if (green < 0.0) green = 0.0;
    if (blue < 0.0) blue = 0.0;
}
