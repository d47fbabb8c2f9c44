#include "engine/darkframe.h"

#include "engine/options.h"
#include "engine/transfer.h"

namespace {

bool hasPixels(const StackImage& image) { return image.pixels && image.pixels->data; }

}  // namespace

void scaleDarkFrame(StackImage& darkFrame) {
    if (!hasPixels(darkFrame)) return;
    const double opacity = jobOptions().darkFrameOpacity;
    // Only 0.0 <= opacity < 1.0 weakens the frame; NaN fails the test too.
    if (!(opacity >= 0.0 && opacity < 1.0)) return;
    if (darkFrame.width <= 0 || darkFrame.height <= 0 ||
        darkFrame.pixels->size / 4 / darkFrame.width < darkFrame.height)
        return;
    setStatusMessage("Modifying opacity by %.3lf\n", opacity);
    const long count = static_cast<long>(darkFrame.width) * darkFrame.height;
    unsigned char* pixel = darkFrame.pixels->data;
    for (long i = 0; i < count; ++i, pixel += 4) {
        for (int c = 1; c <= 3; ++c) {
            double value;
            linearise(pixel[c], value);
            delinearise(value * opacity, pixel[c]);
        }
    }
}

void subtractDarkFrame(const StackImage& darkFrame, int x, int y, double& red, double& green, double& blue) {
    if (!hasPixels(darkFrame)) return;
    if (x < 0 || y < 0 || x >= darkFrame.width || y >= darkFrame.height) return;
    const long offset = 4 * (static_cast<long>(y) * darkFrame.width + x);
    if (offset + 4 > darkFrame.pixels->size) return;
    const unsigned char* pixel = darkFrame.pixels->data + offset;
    double darkRed, darkGreen, darkBlue;
    linearise(pixel[1], darkRed);
    linearise(pixel[2], darkGreen);
    linearise(pixel[3], darkBlue);
    red -= darkRed;
    green -= darkGreen;
    blue -= darkBlue;
    if (red < 0.0) red = 0.0;
    if (green < 0.0) green = 0.0;
    if (blue < 0.0) blue = 0.0;
}
