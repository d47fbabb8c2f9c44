// The plain per-pixel merge and finalisation the fast loops are compared
// against: for the tests and the benchmarks only.

#include "engine/reference.h"

#include "engine/darkframe.h"
#include "engine/mergepass.h"
#include "engine/pixelrules.h"
#include "support/diagnostics.h"

int mergeImage(StackImage& accumulator, StackImage& image, const MergeSettings& settings) {
    if (!mergeable(accumulator, &image, settings)) return -1;
    const TransferCurve& curve = *settings.curve;
    const CombineFunc combine = findMergeMode(settings.mode)->rule->combine;
    // Comet trails: the kept pixel fades before each frame.
    const bool fading = combine == combineBrightest && settings.fade != 1.0;
    const double fade = settings.fade;
    const int lowSum = thresholdSum(settings.lowThreshold);
    const int highSum = thresholdSum(settings.highThreshold);
    const StackImage* darkFrame = settings.darkFrame;
    const bool subtractDark = darkFrameFits(darkFrame, image);

    unsigned char* in = image.data();
    double* acc = reinterpret_cast<double*>(accumulator.data());
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x, in += 4, acc += 3) {
            thresholdPixel(in, lowSum, highSum);
            double red = curve.toLinear(in[1]);
            double green = curve.toLinear(in[2]);
            double blue = curve.toLinear(in[3]);
            if (subtractDark) subtractDarkFrame(*darkFrame, curve, x, y, red, green, blue);
            if (fading) {
                acc[0] *= fade;
                acc[1] *= fade;
                acc[2] *= fade;
            }
            combine(red, green, blue, acc[0], acc[1], acc[2]);
        }
    }
    return 0;
}

int finaliseImage(StackImage& accumulator, double divisor, const TransferCurve& curve) {
    if (accumulator.bitsPerPixel != kTotalsBits || !holdsPixels(accumulator, kTotalsBytes)) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    const long count = static_cast<long>(accumulator.width) * accumulator.height;
    double* acc = reinterpret_cast<double*>(accumulator.data());

    if (divisorApplies(divisor)) {
        for (long i = 0; i < count; ++i) {
            acc[3 * i] /= divisor;
            acc[3 * i + 1] /= divisor;
            acc[3 * i + 2] /= divisor;
        }
    }

    // In place and forwards: the bytes of pixel i lie below element 3i,
    // so no total is overwritten before it is read.
    unsigned char* out = accumulator.data();
    for (long i = 0; i < count; ++i) {
        const double red = acc[3 * i];
        const double green = acc[3 * i + 1];
        const double blue = acc[3 * i + 2];
        unsigned char* pixel = out + 4 * i;
        // The fill byte is made opaque so writers that keep a fourth sample
        // store 255 there rather than leftover bytes of the totals.
        pixel[0] = 255;
        pixel[1] = curve.toCodeReference(red);
        pixel[2] = curve.toCodeReference(green);
        pixel[3] = curve.toCodeReference(blue);
    }
    accumulator.bitsPerPixel = 32;
    accumulator.dataSize /= kTotalsBytes / 4;
    accumulator.bytesPerLine /= kTotalsBytes / 4;
    return 0;
}
