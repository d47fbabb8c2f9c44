// The accumulators: their shapes, the checks before a merge, and the merge
// of a batch into totals through the rule of the job's mode.

#include "engine/deep.h"
#include "engine/mergepass.h"
#include "engine/pixelrules.h"
#include "engine/ranges.h"
#include "support/diagnostics.h"

// Checks that a frame can be merged into a totals accumulator. An unknown mode and a format
// mismatch each report their own message and return false, so the caller only passes the failure
// on.
bool mergeable(const StackImage& accumulator, const StackImage* image, const MergeSettings& settings) {
    if (findMergeMode(settings.mode) == nullptr) {
        reportError("Unknown merge mode");
        return false;
    }
    // The merge addresses inputs at 4 bytes per pixel; anything else (a 64-bit
    // image of 16-bit samples included) must be reduced to 8 bits first.
    if (settings.curve == nullptr || !compareImages(&accumulator, image) || accumulator.bitsPerPixel != kTotalsBits ||
        image->bitsPerPixel != 32 || !holdsPixels(accumulator, kTotalsBytes) || !holdsPixels(*image, 4)) {
        reportError("Can't combine incompatible images");
        return false;
    }
    return true;
}

// A dark frame that does not fit is not an error; the merge simply goes on without dark
// subtraction.
bool darkFrameFits(const StackImage* darkFrame, const StackImage& image) {
    return darkFrame != nullptr && darkFrame->bitsPerPixel == 32 && darkFrame->width == image.width &&
           darkFrame->height == image.height && holdsPixels(*darkFrame, 4);
}

// A held accumulator keeps 4 bytes of codes per pixel; a totals accumulator keeps kTotalsBytes per
// pixel.
long accumulatorBytesPerPixel(AccumulatorKind kind) { return kind == AccumulatorKind::Held ? 4 : kTotalsBytes; }

int makeAccumulatorOf(AccumulatorKind kind, StackImage& accumulator, int width, int height) {
    return kind == AccumulatorKind::Held ? makeHeldAccumulator(accumulator, width, height)
                                         : makeAccumulator(accumulator, width, height);
}

bool accumulatorFits(AccumulatorKind kind, const StackImage& accumulator, const StackImage& image,
                     const MergeSettings& settings) {
    if (kind == AccumulatorKind::Held) return heldFits(accumulator, image, settings);
    // A run that may hold frames beyond 8 bits merges through the deep merge.
    return settings.wideSamples ? deepFits(accumulator, image, settings) : mergeFits(accumulator, image, settings);
}

int makeAccumulator(StackImage& accumulator, int width, int height) {
    int bytesPerLine = 0;
    long dataSize = 0;
    // The geometry is checked before any field is set, so a refused size leaves the accumulator
    // untouched and returns -1.
    if (checkImageGeometry(width, height, kTotalsBits, bytesPerLine, dataSize) != 0) return -1;
    accumulator.width = width;
    accumulator.height = height;
    accumulator.bitsPerPixel = kTotalsBits;
    accumulator.bytesPerLine = bytesPerLine;
    accumulator.dataSize = dataSize;
    return allocPixels(accumulator, dataSize);
}

int makeHeldAccumulator(StackImage& held, int width, int height) {
    int bytesPerLine = 0;
    long dataSize = 0;
    if (checkImageGeometry(width, height, 32, bytesPerLine, dataSize) != 0) return -1;
    held.width = width;
    held.height = height;
    held.bitsPerPixel = 32;
    held.bytesPerLine = bytesPerLine;
    held.dataSize = dataSize;
    return allocPixels(held, dataSize);
}

// The same tests as mergeable, but without messages, and with width and height compared directly
// instead of through compareImages.
bool mergeFits(const StackImage& accumulator, const StackImage& image, const MergeSettings& settings) {
    return settings.curve != nullptr && findMergeMode(settings.mode) != nullptr && accumulator.width == image.width &&
           accumulator.height == image.height && accumulator.bitsPerPixel == kTotalsBits && image.bitsPerPixel == 32 &&
           holdsPixels(accumulator, kTotalsBytes) && holdsPixels(image, 4);
}

// No mode is looked up here, because a held accumulator is only merged by the brightest rule in
// mergeHeld.
bool heldFits(const StackImage& held, const StackImage& image, const MergeSettings& settings) {
    return settings.curve != nullptr && held.width == image.width && held.height == image.height &&
           held.bitsPerPixel == 32 && image.bitsPerPixel == 32 &&
           holdsPixels(held, 4) && holdsPixels(image, 4);
}

int mergeFrames(StackImage& accumulator, StackImage* const* frames, int count, const MergeSettings& settings,
                int threads) {
    // A count of zero or less does nothing and counts as success.
    if (count <= 0) return 0;
    // Every frame is checked before any total changes, so a refused batch leaves the accumulator
    // exactly as it was.
    for (int f = 0; f < count; ++f) {
        if (!mergeable(accumulator, frames[f], settings)) return -1;
    }
    MergePass pass;
    // The totals are doubles, three per pixel (red, green, blue), which is how the rules' ranges
    // index them (3 * i).
    pass.totals = reinterpret_cast<double*>(accumulator.data());
    pass.frames.reserve(static_cast<std::size_t>(count));
    for (int f = 0; f < count; ++f) pass.frames.push_back(frames[f]->data());
    // The dark frame is checked against the first frame only.
    const bool dark = darkFrameFits(settings.darkFrame, *frames[0]);
    pass.darkFrame = dark ? settings.darkFrame->data() : nullptr;
    pass.table = settings.curve->table();
    pass.lowSum = thresholdSum(settings.lowThreshold);
    pass.highSum = thresholdSum(settings.highThreshold);
    const bool thresholds = thresholdsApply(pass.lowSum, pass.highSum);
    const MergeRule* rule = findMergeMode(settings.mode)->rule;
    // A fade other than 1.0 swaps in the fading variant of Brighten; pass.fade is only set in that
    // case.
    if (rule == &brightestRule && settings.fade != 1.0) {
        rule = &fadingBrightestRule;
        pass.fade = settings.fade;
    }
    // The rule's loops are indexed [thresholds][dark]. For example, thresholds on with no dark
    // frame picks loops[1][0], which for the add rule is addRange<true, false>.
    const MergeRangeFunc merge = rule->loops[thresholds][dark];
    // Widened to long before multiplying, so that large images do not overflow int.
    const long pixels = static_cast<long>(accumulator.width) * accumulator.height;
    // The pixels are split into ranges across the threads, and each range is merged over all
    // frames; the range's first argument is not used.
    forEachRange(pixels, threads, [&pass, merge](long, long begin, long end) { merge(pass, begin, end); });
    return 0;
}
