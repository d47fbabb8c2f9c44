#include "engine/combine.h"

#include <cmath>
#include <cstring>

#include "engine/darkframe.h"
#include "engine/options.h"
#include "engine/pixelrules.h"
#include "engine/transfer.h"
#include "support/diagnostics.h"

namespace {

// True when the image owns at least bytesPerPixel bytes for each of its
// width x height pixels, so every offset the loops form stays inside it.
bool holdsPixels(const StackImage& image, long bytesPerPixel) {
    if (!image.pixels || !image.pixels->data || image.width <= 0 || image.height <= 0) return false;
    return image.pixels->size / bytesPerPixel / image.width >= image.height;
}

}  // namespace

int makeAccumulator(StackImage& image) {
    int bytesPerLine = 0;
    long dataSize = 0;
    if (checkImageGeometry(image.width, image.height, 256, bytesPerLine, dataSize) != 0) return -1;
    releasePixels(image);
    image.bitsPerPixel = 256;
    image.bytesPerLine = bytesPerLine;
    image.dataSize = dataSize;
    image.pixels = allocPixels(dataSize);
    return image.pixels ? 0 : -1;
}

int mergeImage(StackImage& accumulator, StackImage& image, const StackImage& darkFrame) {
    // The merge addresses inputs at 4 bytes per pixel; anything else (a 64-bit
    // image of 16-bit samples included) must be reduced to 8 bits first.
    if (!compareImages(&accumulator, &image) || accumulator.bitsPerPixel != 256 || image.bitsPerPixel != 32 ||
        !holdsPixels(accumulator, 32) || !holdsPixels(image, 4)) {
        reportError("Can't combine incompatible images");
        return -1;
    }
    const StackOptions& options = jobOptions();
    const CombineFunc combine = options.combineFunc ? options.combineFunc : combineAdd;
    const int lowSum = thresholdSum(options.low_pass_threshold);
    const int highSum = thresholdSum(options.high_pass_threshold);
    // The process-wide record's flag may be cleared by another thread, so it
    // is read through its atomic accessor there.
    const int noiseReduction = &options == &stackOptions ? sharedUseNoiseReduction() : options.useNoiseReduction;
    // A dark frame of another size is never read: its offsets would leave its
    // memory. The run switches noise reduction off in that case anyway.
    const bool subtractDark = noiseReduction && darkFrame.bitsPerPixel == 32 &&
                              darkFrame.width == image.width && darkFrame.height == image.height &&
                              holdsPixels(darkFrame, 4);

    unsigned char* in = image.pixels->data;
    double* acc = reinterpret_cast<double*>(accumulator.pixels->data);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x, in += 4, acc += 4) {
            thresholdPixel(in, lowSum, highSum);
            double red, green, blue;
            linearise(in[1], red);
            linearise(in[2], green);
            linearise(in[3], blue);
            if (subtractDark) subtractDarkFrame(darkFrame, x, y, red, green, blue);
            combine(red, green, blue, acc[1], acc[2], acc[3]);
        }
    }
    return 0;
}

int finaliseImage(StackImage& accumulator) {
    const int merged = imagesProcessed.load();
    if (merged <= 0) {
        reportError("No valid input images");
        return -1;
    }
    if (accumulator.bitsPerPixel != 256 || !holdsPixels(accumulator, 32)) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    StackOptions& options = jobOptions();
    const long count = static_cast<long>(accumulator.width) * accumulator.height;
    double* acc = reinterpret_cast<double*>(accumulator.pixels->data);

    if (options.combine_mode != kModeStack && options.combine_mode != kModeBrighten) {
        if (options.combine_mode == kModeAverage) options.divisor = static_cast<double>(merged);
        // A divisor of 0, below 0 or not finite would turn every sum into an
        // infinity or NaN; such a divisor counts as 1.0 and divides nothing.
        double divisor = options.divisor;
        if (!(divisor > 0.0) || !std::isfinite(divisor)) divisor = 1.0;
        if (std::fabs(1.0 - divisor) > 0.00001) {
            printText("Averaging %d images (Dividing values by %lf)\n", merged, divisor);
            for (long i = 0; i < count; ++i) {
                acc[4 * i + 1] /= divisor;
                acc[4 * i + 2] /= divisor;
                acc[4 * i + 3] /= divisor;
            }
        }
    }

    // In place and forwards: the bytes of pixel i lie below element 4i + 1,
    // so no total is overwritten before it is read.
    unsigned char* out = accumulator.pixels->data;
    for (long i = 0; i < count; ++i) {
        const double red = acc[4 * i + 1];
        const double green = acc[4 * i + 2];
        const double blue = acc[4 * i + 3];
        unsigned char* pixel = out + 4 * i;
        // The fill byte is made opaque so writers that keep a fourth sample
        // store 255 there rather than leftover bytes of the totals.
        pixel[0] = 255;
        delinearise(red, pixel[1]);
        delinearise(green, pixel[2]);
        delinearise(blue, pixel[3]);
    }
    accumulator.bitsPerPixel /= 8;
    accumulator.dataSize /= 8;
    accumulator.bytesPerLine /= 8;
    return 0;
}
