// The accumulator of a run: shaping, merging and finalising. Pixel
// arithmetic only: no files, no messages but the errors named here.
//
// Where it lives: the mode table in modes.cpp, a rule's per-pixel function
// and its loops in the rule's own file (addrule.cpp, brightestrule.cpp), the
// accumulators and the batch merge into totals in accumulator.cpp, the
// finalisations in finalise.cpp; the lanes of two doubles (lanes.h) and the
// splitter over threads (ranges.h) serve them all. The per-pixel reference
// merge and finalisation (reference.h) are a library of their own, for the
// tests and benchmarks.
#pragma once

#include "engine/modes.h"
#include "engine/transfer.h"
#include "image/image.h"

// Kept for the desktop program's settings record until it reads the mode
// table: the mode stored under a number, a number no mode has giving Mix
// (the settings file always read it so). New code asks findMergeMode.
CombineMode combineModeFromNumber(int number);

// The rules on one pixel (engine/addrule.cpp, engine/brightestrule.cpp).
// Adds channel by channel.
void combineAdd(double& newRed, double& newGreen, double& newBlue, double& accRed, double& accGreen,
                double& accBlue);
// Keeps the pixel with the larger plain sum of linear channels; ties keep the
// accumulated pixel.
void combineBrightest(double& newRed, double& newGreen, double& newBlue, double& accRed, double& accGreen,
                      double& accBlue);
// Kept with combineModeFromNumber: the row's rule's combine, combineAdd for
// a mode no row has.
CombineFunc combineFuncFor(CombineMode mode);

// Everything a merge needs besides the pixels.
struct MergeSettings {
    CombineMode mode = CombineMode::Stack;
    int lowThreshold = 0;     // pixels whose channel mean is below turn black
    int highThreshold = 255;  // pixels whose channel mean is above turn white
    const TransferCurve* curve = nullptr;
    // Subtracted from every pixel when not null and of the image's size.
    const StackImage* darkFrame = nullptr;
    // Comet trails (the brightest rule only): before each frame is merged,
    // the kept pixel's linear values are multiplied by fade, exp(-1 / tau)
    // for a trail that fades to 1/e of its light tau frames behind its head.
    // 1.0 keeps them as they are; a run with fading keeps totals.
    double fade = 1.0;
    // The linear value of each 16-bit sample of wide frames (engine/deep.h):
    // set for runs whose frames may be deeper than 8 bits.
    const double* wideSamples = nullptr;
};
// The fade of comet trails tau frames long (tau > 0; infinity: 1.0).
double fadeOfTrail(double tau);

// The accumulator of a run holds three doubles per pixel: the red, green and
// blue totals in linear intensity.
constexpr int kTotalsBits = 192;
constexpr long kTotalsBytes = kTotalsBits / 8;

// Gives accumulator the geometry of a width x height image of totals and a
// zero-filled block. 0, or -1 after reporting.
int makeAccumulator(StackImage& accumulator, int width, int height);

// By the kind of a mode's accumulator (see makeHeldAccumulator for Held):
// its bytes per pixel; its making (0, or -1 after reporting); whether a
// frame fits it (says nothing).
long accumulatorBytesPerPixel(AccumulatorKind kind);
int makeAccumulatorOf(AccumulatorKind kind, StackImage& accumulator, int width, int height);
bool accumulatorFits(AccumulatorKind kind, const StackImage& accumulator, const StackImage& image,
                     const MergeSettings& settings);

// True when mergeImage would accept image; says nothing. Lets a caller keep
// a frame mergeImage would refuse out of a batch and hand it to mergeImage
// alone, which then reports it as usual.
bool mergeFits(const StackImage& accumulator, const StackImage& image, const MergeSettings& settings);

// Merges count 32-bit frames in one pass over the accumulator: each total is
// loaded once, takes the frames in input order (frame 0 first) and is stored
// once, so the accumulator ends bit-identical to calling mergeImage for each
// frame in turn, and each frame's pixels are thresholded in place the same
// way. The pixels are split into up to threads contiguous ranges (threads
// < 1 counts as 1; at most 64, and none smaller than 16 pixels); the calling
// thread works one range itself and the others run on threads started for
// the call. Every frame is checked first: on the first one mergeImage would
// refuse, reports what mergeImage reports and returns -1 with nothing
// merged. count <= 0 merges nothing and returns 0.
int mergeFrames(StackImage& accumulator, StackImage* const* frames, int count, const MergeSettings& settings,
                int threads = 1);

// The brightest rule (engine/brightestrule.cpp) keeps one of the frames' own pixels, so a run of that
// rule can hold, instead of linear values, the codes of the pixel it keeps:
// 4 bytes per pixel instead of 24. A held accumulator (32 bits per pixel)
// stores per pixel a mark (0 while the pixel still holds the starting
// zeros, 255 once a frame's pixel was taken) and the red, green and blue
// codes of the pixel taken (after thresholds). Whenever the rule compares
// or finalises, the linear values are worked out from the codes exactly as
// totals would hold them (dark frame subtracted, clamped at 0.0), so the
// run ends with the same bytes as with totals.

// Gives held the geometry of a width x height held accumulator and a
// zero-filled block. 0, or -1 after reporting.
int makeHeldAccumulator(StackImage& held, int width, int height);
// The brightest rule of mergeFrames on a held accumulator: same checks,
// same messages, same thresholding of the frames, and the pixel kept is the
// one mergeImage would keep.
int mergeHeld(StackImage& held, StackImage* const* frames, int count, const MergeSettings& settings,
              int threads = 1);
// True when mergeHeld would accept image; says nothing.
bool heldFits(const StackImage& held, const StackImage& image, const MergeSettings& settings);
// The linear red, green and blue a held pixel stands for; dark is the dark
// frame's pixel at the same place, or nullptr.
// Kept inline: the live preview asks for it per sample.
inline void heldValues(const unsigned char* heldPixel, const unsigned char* darkPixel, const TransferCurve& curve,
                       double values[3]) {
    const double* table = curve.table();
    for (int c = 0; c < 3; ++c) {
        double value = heldPixel[0] == 0 ? 0.0 : table[heldPixel[c + 1]];
        if (heldPixel[0] != 0 && darkPixel != nullptr) {
            value -= table[darkPixel[c + 1]];
            if (value < 0.0) value = 0.0;
        }
        values[c] = value;
    }
}
// finaliseImage of the totals a held accumulator stands for, in place (32
// bits per pixel stay 32), over up to threads ranges. settings gives the
// curve and the dark frame the merges used. -1 with "No accumulated image to
// finalise" when held holds nothing.
int finaliseHeld(StackImage& held, double divisor, const MergeSettings& settings, int threads = 1);

// The divisor a mode applies at the end, by its row's divisor rule: merged
// (MergedCount), the user's divisor (UsersDivisor; 1.0 when it is 0,
// negative or not finite), else 1.0 (also for a mode no row has).
double finalDivisor(CombineMode mode, double divisor, int merged);
// True when finalisation divides by divisor (it differs from 1 by more than
// 0.00001).
bool divisorApplies(double divisor);

// finaliseImage (engine/reference.h) in one pass (divide and convert together, TransferCurve::
// toCode) over up to threads contiguous ranges of pixels, split as in
// mergeFrames. Same bytes of the image, same message, no memory beyond the
// threads: each range is converted in place to the front of its own totals,
// then the ranges are moved down into place. (Past the image, the block
// keeps totals that finaliseImage would have left divided.)
int finaliseImageFast(StackImage& accumulator, double divisor, const TransferCurve& curve, int threads = 1);
// The finished image of the accumulator so far (of kind's layout), into
// out, leaving the accumulator as it is: the bytes its finalisation in place
// (finaliseTotals, finaliseHeld) would give, for pictures of a run while it
// goes on. out becomes a 32-bit image of the accumulator's size and may keep
// its block from an earlier call. 0, or -1 after reporting.
int finaliseCopy(const StackImage& accumulator, AccumulatorKind kind, double divisor, const MergeSettings& settings,
                 StackImage& out, int threads = 1);
// finaliseImageFast through settings' curve: the finalisation of the totals
// accumulator in the mode table. -1 with "No accumulated image to finalise"
// also when settings has no curve.
int finaliseTotals(StackImage& accumulator, double divisor, const MergeSettings& settings, int threads);
