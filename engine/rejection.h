// Rejection of the samples that stand out: per pixel and channel, in linear
// light, a plane's lights or a satellite that passes through a few frames
// is kept out of the mean.
//
//   sigma   the mean of the samples within K deviations of the centre
//   winsor  samples beyond K deviations replaced by the bound, then the mean
//   median  the exact median (the mean of the two middle ones for an even
//           count)
//
// Sigma and winsor see the frames in passes and hold per-pixel statistics
// only, whatever the number of frames (SampleClipper). The first pass adds
// the samples into the run's totals, exactly as the add rule does, and keeps
// beside them Welford's sum of squared deviations and the lowest and highest
// code of every channel. Between passes each pixel and channel gets its
// bounds: the centre and deviation of its samples without the most extreme
// one (a single bright sample among twenty inflates the plain deviation so
// much that it would sit just above three deviations), never narrower than
// one code step at the centre (so that the quantisation of 8-bit samples
// is never taken for an outlier). The bounds are kept as the range of codes
// whose linear value lies within them: a sample's linear value grows with
// its code (the dark frame's value at that pixel subtracted, clamped at 0),
// so a range of codes is exactly the samples within the bounds. A further
// iteration takes the centre and deviation of the samples kept (sigma) or
// of the samples after replacing (winsor) in one more pass; the last pass
// adds what is kept, in input order.
//
// The median (bandMedians) takes the frames' codes of a band of pixels at
// once and selects the middle codes of every channel; a code's linear value
// gives the sample's, so the median of the codes is the median of the
// samples.
//
// Every method ends with one linear value per pixel and channel in the
// totals, divided as the mode divides: finalising them with divisor 1 gives
// the image (finaliseImageFast). Where no sample of a pixel was rejected,
// sigma and winsor hold the plain totals and divide them exactly as the
// plain finalisation does, so the result has the same bytes.
#pragma once

#include <cstdint>

#include "engine/combine.h"
#include "image/image.h"

enum class RejectMethod { None, Sigma, Winsor, Median };

constexpr double kDefaultRejectK = 3.0;
constexpr int kDefaultRejectIterations = 1;
// Below one deviation a pixel's bounds could hold none of its samples; the
// widest bounds worth asking for.
constexpr double kLeastRejectK = 1.0;
constexpr double kMostRejectK = 100.0;
constexpr int kMostRejectIterations = 20;
// The median counts its frames in 16-bit signed lanes.
constexpr int kMostMedianFrames = 32767;

struct RejectOptions {
    RejectMethod method = RejectMethod::None;
    double k = kDefaultRejectK;  // sigma and winsor: the bounds lie K deviations from the centre
    int iterations = kDefaultRejectIterations;
};

// "sigma", "winsor", "median" ("none" for None).
const char* rejectMethodName(RejectMethod method);
// Passes over the frames: 1 + iterations for sigma and winsor, 1 otherwise.
int rejectionPasses(const RejectOptions& options);

// How a pixel's mean (or median) m becomes its final linear value, as the
// job's mode divides. With merged frames N and the mode's divisor D (from
// finalDivisor): Average m; Stack m x N; Mix m x N / D.
struct FinalScale {
    DivisorRule rule = DivisorRule::MergedCount;
    int merged = 0;
    double divisor = 1.0;
    bool divide = false;  // divisorApplies(divisor)
};
FinalScale finalScaleFor(CombineMode mode, double jobDivisor, int merged);

// Samples counted and rejected (sigma) or replaced (winsor), per channel.
struct RejectTally {
    long long samples = 0;  // per channel
    long long rejected[3] = {0, 0, 0};
};

// The statistics of a sigma or winsor run beside the run's totals (three
// doubles per pixel, the accumulator of the add rule).
class SampleClipper {
public:
    // Bytes per pixel held beside the totals.
    static long bytesPerPixel(RejectMethod method, int iterations);

    // Prepares for width x height frames; the first pass begins. 0, or -1
    // after reporting (the memory cannot be had).
    int start(const RejectOptions& options, int width, int height);
    int passes() const { return passes_; }
    int pass() const { return pass_; }  // 1 to passes()
    bool lastPass() const { return pass_ == passes_; }
    // Merges count 32-bit frames into the pass, in input order: every pass
    // takes the same frames in the same order. Thresholds are applied to the
    // frames in place, as the add rule applies them. threads as in
    // mergeFrames. 0, or -1 after reporting (a frame that does not fit).
    int merge(StackImage& totals, StackImage* const* frames, int count, const MergeSettings& settings,
              int threads);
    // Ends a pass before the last: each pixel's bounds from what the pass
    // gathered, and the totals cleared for the next pass. Before the last
    // pass, a pixel whose every channel leaves out at most its lowest and
    // its highest sample is settled at once from its sums.
    void endPass(StackImage& totals, const MergeSettings& settings, int threads);
    // False when the pass about to begin has nothing to do: every pixel was
    // settled, and finish may follow without reading the frames again.
    bool passNeeded() const;
    // After the last pass: the final linear values into totals.
    void finish(StackImage& totals, const MergeSettings& settings, const FinalScale& scale, int threads);
    const RejectTally& tally() const { return tally_; }

private:
    // The counts of the samples kept (sigma; stride counts a pixel) and the
    // bounds (winsor; 6 floats a pixel), nullptr for the other method.
    std::uint32_t* keptCounts(int& stride) const;
    float* bounds() const;
    // endPass over pixels [begin, end).
    struct RangeTally {
        long long touched = 0;
        long long rejected[3] = {0, 0, 0};
    };
    template <bool kDark>
    void boundsRange(StackImage& totals, const MergeSettings& settings, long begin, long end, RangeTally& tally);

    RejectOptions options_;
    int passes_ = 0;
    int pass_ = 0;
    int framesThisPass_ = 0;
    long pixels_ = 0;
    // 3 doubles per pixel: Welford's sum of squared deviations; in the last
    // pass the counts or the bounds where they have no plane of their own.
    PixelMemory squares_;
    PixelMemory low_;     // 4 bytes per pixel: the lowest code (first pass), then the lowest kept
    PixelMemory high_;    // 4 bytes per pixel: the highest code, then the highest kept
    PixelMemory nextLow_;   // 4 bytes per pixel: the second lowest code (first pass)
    PixelMemory nextHigh_;  // 4 bytes per pixel: the second highest code (first pass)
    long long touched_ = 0;  // pixels the passes after the first must take
    bool untouchedCounted_ = false;  // the samples of the untouched pixels are in the tally
    PixelMemory kept_;    // sigma with further iterations: 3 counts per pixel of the samples kept
    PixelMemory bounds_;  // winsor with further iterations: 6 floats per pixel, lower and upper bounds
    RejectTally tally_;
};

// The medians of one band of pixels. band holds count frames one after the
// other, each bandPixels x 3 codes (red, green, blue of each pixel,
// thresholds already applied). Writes each pixel's final linear value
// (scale) into totals (three doubles per pixel of the band); dark is the
// dark frame's 32-bit pixels of the band, or nullptr. count from 1 to
// kMostMedianFrames; threads as in mergeFrames.
void bandMedians(const unsigned char* band, int count, long bandPixels, double* totals, const unsigned char* dark,
                 const double* table, const FinalScale& scale, int threads);
