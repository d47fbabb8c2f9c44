// Previews of a running result: at most every half second while frames are
// merged, and the finished image once.

#include "pipeline/preview.h"
#include "pipeline/runner.h"

// Returns at once until the observer has asked for a preview size and a frame is merged; after
// that it sends at most one preview every half second.
void StackRun::offerPreview() {
    if (previewWidth_ <= 0 || previewHeight_ <= 0 || result_.merged <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPreview_ < std::chrono::milliseconds(500)) return;
    lastPreview_ = now;
    if (kind_ == AccumulatorKind::Held) {
        // A held accumulator is previewed with the dark frame only while noise reduction is on.
        observer_.preview(previewOfHeld(accumulator_, noiseReduction_ ? &darkFrame_ : nullptr, curve_,
                                        previewWidth_, previewHeight_),
                          false);
    } else {
        // Totals are divided by the divisor for the frames merged so far.
        const double divisor = finalDivisor(job_.mode, job_.divisor, result_.merged);
        observer_.preview(previewOfTotals(accumulator_, divisor, curve_, previewWidth_, previewHeight_), false);
    }
}

// The finished image is previewed as a plain image, marked finished.
void StackRun::finalPreview() {
    if (previewWidth_ > 0 && previewHeight_ > 0) {
        observer_.preview(previewOfImage(accumulator_, previewWidth_, previewHeight_), true);
    }
}
