// Sigma clipping and winsorizing in passes over the frames, holding per-pixel
// statistics only (see rejection.h).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/clippass.h"
#include "engine/lanes.h"
#include "engine/mergepass.h"
#include "engine/pixelrules.h"
#include "engine/ranges.h"
#include "engine/rejection.h"
#include "support/diagnostics.h"

namespace {

using lanes::zeroIfNegative;

// The codes' linear values at one pixel and channel, ascending (not
// strictly where the dark frame clamps them at 0), and the codes of values:
// the curve's inverse gives a first guess that a step or two settles.
template <bool kDark>
struct Values {
    const TransferCurve& curve;
    double dark;
    double operator()(int code) const {
        const double value = curve.toLinear(static_cast<unsigned char>(code));
        if constexpr (kDark) return zeroIfNegative(value - dark);
        return value;
    }
    // The last code whose value is at most v (-1 when none is).
    int lastAtMost(double v) const {
        if (!(v >= 0.0)) return -1;
        int code = curve.toCode(kDark ? v + dark : v);
        while (code < 255 && (*this)(code + 1) <= v) ++code;
        while (code >= 0 && (*this)(code) > v) --code;
        return code;
    }
    // The first code whose value is at least v (256 when none is).
    int firstAtLeast(double v) const {
        if (!(v > 0.0)) return 0;
        const int code = lastAtMost(v);
        // Above 0 the values rise strictly: only the code at v itself can
        // share it.
        return code >= 0 && (*this)(code) == v ? code : code + 1;
    }
};

// What the first pass settles of a pixel channel: the lowest or highest
// sample left out, its value and its bound.
struct Settled {
    bool low = false, high = false;
    double lowValue = 0.0, highValue = 0.0;
    float lowBound = 0.0f, highBound = 0.0f;
};

// The settled sum of a pixel channel: the sum of all its samples less those
// left out (sigma), or with each replaced by its bound (winsor), the
// highest first. Returns how many were left out or replaced.
int settledSum(const Settled& one, bool sigma, double sum, double& settledTotal) {
    double total = sum;
    if (sigma) {
        if (one.high) total = total - one.highValue;
        if (one.low) total = total - one.lowValue;
    } else {
        if (one.high) total = total + (static_cast<double>(one.highBound) - one.highValue);
        if (one.low) total = total + (static_cast<double>(one.lowBound) - one.lowValue);
    }
    settledTotal = total;
    return (one.high ? 1 : 0) + (one.low ? 1 : 0);
}

// A pixel channel's centre and deviation, from what a pass gathered.
struct Spread {
    double centre;
    double deviation;
};

// The expected square of the largest of n standard normal deviations in
// absolute value: the integral over t of 2t P(max |Z| > t).
double expectedLargestSquare(int n) {
    double sum = 0.0;
    constexpr double kStep = 1.0 / 512;
    for (double t = kStep / 2; t < 12.0; t += kStep) {
        sum += 2.0 * t * (1.0 - std::pow(std::erf(t / std::sqrt(2.0)), n)) * kStep;
    }
    return sum;
}

// n as a count of the first pass's samples, with the reciprocals the
// estimate without the extreme sample multiplies by. The squared deviations
// without the sample farthest from the mean fall short of those of n - 1
// ordinary samples by about n / (n - 1) times its expected square: the
// estimate is widened by that much, so that K deviations reject as many
// ordinary samples as K deviations of the plain estimate would (about 0.3 %
// at K 3), never by more than half.
struct FirstCount {
    explicit FirstCount(int samples)
        : n(samples), all(1.0 / samples), rest(1.0 / (samples - 1)), restLessOne(1.0 / (samples - 2)) {
        const double expected = (samples - 1) - expectedLargestSquare(samples) * samples / (samples - 1.0);
        double widen = expected > 0.0 ? (samples - 2) / expected : 2.25;
        widen = widen < 1.0 ? 1.0 : widen > 2.25 ? 2.25 : widen;
        restLessOne *= widen;
    }
    int n;
    double all, rest, restLessOne;
};

// The centre and deviation of the first pass's samples without the most
// extreme one (the lowest or the highest, whichever lies farther from the
// mean), from their sum and squared deviations; variance is the deviation's
// square, without the root.
struct Estimate {
    double centre;
    double variance;
};
Estimate withoutExtreme(double sum, double squares, const FirstCount& count, double lowest, double highest) {
    const double mean = sum * count.all;
    const double extreme = mean - lowest > highest - mean ? lowest : highest;
    const double centre = (sum - extreme) * count.rest;
    double restSquares = squares - (extreme - mean) * (extreme - centre);
    if (!(restSquares > 0.0)) restSquares = 0.0;
    return {centre, restSquares * count.restLessOne};
}

// Sets the range of codes (and for winsor the bounds) of one pixel channel:
// the values within k deviations of the centre, the deviation never below
// one code step at the centre. Never empty: it holds at least the code at
// the centre. With allWithin, low and high are the lowest and highest codes
// of every sample: a side the bounds do not cut stays as it is (the wider
// range of the bounds keeps no more samples).
template <bool kDark>
void setBounds(const Values<kDark>& values, const Spread& spread, double k, bool allWithin, unsigned char& low,
               unsigned char& high, float* lowBound, float* highBound) {
    const int below = values.lastAtMost(spread.centre);
    const int atCentre = below < 0 ? 0 : below;
    const double step = atCentre < 255 ? values(atCentre + 1) - values(atCentre) : values(255) - values(254);
    const double deviation = spread.deviation > step ? spread.deviation : step;
    const double lower = spread.centre - k * deviation;
    const double upper = spread.centre + k * deviation;
    if (lowBound != nullptr) {
        *lowBound = static_cast<float>(lower);
        *highBound = static_cast<float>(upper);
    }
    const bool keepLow = allWithin && values(low) >= lower;
    const bool keepHigh = allWithin && values(high) <= upper;
    int first = keepLow ? low : values.firstAtLeast(lower);
    int last = keepHigh ? high : values.lastAtMost(upper);
    if (first > last) first = last = atCentre;
    low = static_cast<unsigned char>(first);
    high = static_cast<unsigned char>(last);
}

}  // namespace

const char* rejectMethodName(RejectMethod method) {
    switch (method) {
    case RejectMethod::Sigma:
        return "sigma";
    case RejectMethod::Winsor:
        return "winsor";
    case RejectMethod::Median:
        return "median";
    case RejectMethod::None:
        break;
    }
    return "none";
}

int rejectionPasses(const RejectOptions& options) {
    if (options.method == RejectMethod::Sigma || options.method == RejectMethod::Winsor) {
        return 1 + (options.iterations < 1 ? 1 : options.iterations);
    }
    return 1;
}

FinalScale finalScaleFor(CombineMode mode, double jobDivisor, int merged) {
    FinalScale scale;
    const MergeModeRow* row = findMergeMode(mode);
    scale.rule = row != nullptr ? row->divisor : DivisorRule::None;
    scale.merged = merged;
    scale.divisor = finalDivisor(mode, jobDivisor, merged);
    scale.divide = divisorApplies(scale.divisor);
    return scale;
}

long SampleClipper::bytesPerPixel(RejectMethod method, int iterations) {
    if (method != RejectMethod::Sigma && method != RejectMethod::Winsor) return 0;
    // Squared deviations and the two lowest and highest codes; the counts of
    // the samples kept (sigma) or the bounds (winsor) take the place of the
    // squared deviations in the last pass, and need room of their own only
    // where further iterations want both.
    const long common = 3 * 8 + 4 * 4;
    if (iterations <= 1) return common;
    return common + (method == RejectMethod::Sigma ? 3 * 4 : 6 * 4);
}

int SampleClipper::start(const RejectOptions& options, int width, int height) {
    options_ = options;
    passes_ = rejectionPasses(options);
    pass_ = 1;
    framesThisPass_ = 0;
    tally_ = RejectTally();
    pixels_ = static_cast<long>(width) * height;
    if (width <= 0 || height <= 0) return -1;
    squares_ = PixelMemory::allocate(pixels_ * 24);
    low_ = PixelMemory::allocate(pixels_ * 4);
    high_ = PixelMemory::allocate(pixels_ * 4);
    nextLow_ = PixelMemory::allocate(pixels_ * 4);
    nextHigh_ = PixelMemory::allocate(pixels_ * 4);
    if (!squares_ || !low_ || !high_ || !nextLow_ || !nextHigh_) return -1;
    touched_ = 0;
    untouchedCounted_ = false;
    if (passes_ > 2) {
        const bool sigma = options.method == RejectMethod::Sigma;
        PixelMemory& own = sigma ? kept_ : bounds_;
        own = PixelMemory::allocate(pixels_ * (sigma ? 12 : 24));
        if (!own) return -1;
    }
    // The lowest codes start above every code.
    std::memset(low_.data(), 255, static_cast<std::size_t>(pixels_) * 4);
    std::memset(nextLow_.data(), 255, static_cast<std::size_t>(pixels_) * 4);
    return 0;
}

std::uint32_t* SampleClipper::keptCounts(int& stride) const {
    if (options_.method != RejectMethod::Sigma) return nullptr;
    stride = kept_ ? 3 : 6;
    return reinterpret_cast<std::uint32_t*>(kept_ ? kept_.data() : squares_.data());
}

float* SampleClipper::bounds() const {
    if (options_.method != RejectMethod::Winsor) return nullptr;
    return reinterpret_cast<float*>(bounds_ ? bounds_.data() : squares_.data());
}

int SampleClipper::merge(StackImage& totals, StackImage* const* frames, int count, const MergeSettings& settings,
                         int threads) {
    if (count <= 0) return 0;
    const long pixels = static_cast<long>(totals.width) * totals.height;
    for (int f = 0; f < count; ++f) {
        if (pixels != pixels_ || !mergeFits(totals, *frames[f], settings)) {
            reportError("Can't combine incompatible images");
            return -1;
        }
    }
    ClipPass pass;
    pass.totals = reinterpret_cast<double*>(totals.data());
    pass.squares = reinterpret_cast<double*>(squares_.data());
    pass.low = low_.data();
    pass.high = high_.data();
    pass.nextLow = nextLow_.data();
    pass.nextHigh = nextHigh_.data();
    pass.keptStride = 3;
    pass.kept = keptCounts(pass.keptStride);
    pass.bounds = bounds();
    for (int f = 0; f < count; ++f) pass.frames.push_back(frames[f]->data());
    const bool dark = darkFrameFits(settings.darkFrame, *frames[0]);
    pass.dark = dark ? settings.darkFrame->data() : nullptr;
    pass.table = settings.curve->table();
    double keptTable[257];
    std::memcpy(keptTable, pass.table, 256 * sizeof(double));
    keptTable[256] = 0.0;
    pass.keptTable = keptTable;
    pass.lowSum = thresholdSum(settings.lowThreshold);
    pass.highSum = thresholdSum(settings.highThreshold);
    pass.thresholds = thresholdsApply(pass.lowSum, pass.highSum);
    for (int f = 0; f < count; ++f) {
        const double n = framesThisPass_ + f + 1;
        pass.counts.push_back(n);
        pass.scales.push_back(n > 1 ? 1.0 / (n * (n - 1)) : 0.0);
    }
    if (pass_ > 1 && !lastPass()) {
        for (int n = 0; n <= framesThisPass_ + count; ++n) {
            pass.scaleOf.push_back(n > 1 ? 1.0 / (static_cast<double>(n) * (n - 1)) : 0.0);
        }
    }
    pass.skipUntouched = pass_ > 1;

    const bool sigma = options_.method == RejectMethod::Sigma;
    ClipRangeFunc range = nullptr;
    if (pass_ == 1) {
        range = gatherLoop(dark);
    } else if (!lastPass()) {
        range = sigma ? keptStatisticsLoop(dark) : winsorStatisticsLoop(dark);
    } else {
        range = sigma ? keptSumLoop(dark) : winsorSumLoop(dark);
    }
    std::vector<ClipCounts> counts(kMostThreads, ClipCounts{0, 0, 0});
    forEachRange(pixels_, threads, [&](long k, long begin, long end) { range(pass, begin, end, counts[k]); });
    for (const ClipCounts& range : counts) {
        for (int c = 0; c < 3; ++c) tally_.rejected[c] += range[c];
    }
    framesThisPass_ += count;
    // The pixels settled before the last pass were counted then.
    if (lastPass()) tally_.samples += static_cast<long long>(count) * touched_;
    return 0;
}

void SampleClipper::endPass(StackImage& totals, const MergeSettings& settings, int threads) {
    const bool dark = darkFrameFits(settings.darkFrame, totals);
    std::vector<RangeTally> tallies(kMostThreads);
    forEachRange(pixels_, threads, [&](long k, long begin, long end) {
        if (dark) {
            boundsRange<true>(totals, settings, begin, end, tallies[k]);
        } else {
            boundsRange<false>(totals, settings, begin, end, tallies[k]);
        }
    });
    touched_ = 0;
    for (const RangeTally& tally : tallies) {
        touched_ += tally.touched;
        for (int c = 0; c < 3; ++c) tally_.rejected[c] += tally.rejected[c];
    }
    // Pixels settled here count among the last pass's samples.
    // (Untouched pixels take no further pass: when none is touched, the
    // passes left are not needed.)
    if ((pass_ + 1 == passes_ || touched_ == 0) && !untouchedCounted_) {
        tally_.samples += static_cast<long long>(framesThisPass_) * (pixels_ - touched_);
        untouchedCounted_ = true;
    }
    ++pass_;
    framesThisPass_ = 0;
}

bool SampleClipper::passNeeded() const { return touched_ > 0; }

template <bool kDark>
void SampleClipper::boundsRange(StackImage& totals, const MergeSettings& settings, long begin, long end,
                                RangeTally& tally) {
    double* sums = reinterpret_cast<double*>(totals.data());
    double* squares = reinterpret_cast<double*>(squares_.data());
    int keptStride = 3;
    std::uint32_t* kept = keptCounts(keptStride);
    float* bounds = this->bounds();
    unsigned char* lows = low_.data();
    unsigned char* highs = high_.data();
    unsigned char* nextLows = nextLow_.data();
    unsigned char* nextHighs = nextHigh_.data();
    const unsigned char* dark = kDark ? settings.darkFrame->data() : nullptr;
    const TransferCurve& curve = *settings.curve;
    const bool first = pass_ == 1;
    // Before the last pass a pixel whose channels each leave out at most
    // one sample on either side is settled now, from its sums and its
    // extreme codes; the last pass takes the others. With further
    // iterations the second lowest and highest codes give way to the
    // lowest and highest, which tell whether a range keeps every sample.
    const bool settle = first && pass_ + 1 == passes_;
    const bool keepExtremes = first && !settle;
    const bool sigma = options_.method == RejectMethod::Sigma;
    const bool again = pass_ + 1 < passes_;
    const int n = framesThisPass_;
    const FirstCount count(n >= 3 ? n : 3);
    const double k = options_.k;
    for (long i = begin; i < end; ++i) {
        // An untouched pixel (every pass but the first) still holds the sums
        // of all its samples, as the first pass left them.
        const bool untouched = !first && lows[4 * i] == kUntouched;
        // Read first: the counts or the bounds may take the place of the
        // squared deviations.
        double square[3], sum[3];
        long samples[3];
        for (int c = 0; c < 3; ++c) {
            square[c] = squares[3 * i + c];
            sum[c] = sums[3 * i + c];
            samples[c] = kept != nullptr && !first && !untouched ? static_cast<long>(kept[keptStride * i + c]) : n;
            if (keepExtremes) {
                nextLows[4 * i + 1 + c] = lows[4 * i + 1 + c];
                nextHighs[4 * i + 1 + c] = highs[4 * i + 1 + c];
            }
        }
        bool touched = !first && !untouched;
        Settled settled[3];
        for (int c = 0; c < 3; ++c) {
            const Values<kDark> values{curve, kDark ? curve.toLinear(dark[4 * i + 1 + c]) : 0.0};
            unsigned char& low = lows[4 * i + 1 + c];
            unsigned char& high = highs[4 * i + 1 + c];
            float* bound = bounds != nullptr ? bounds + 6 * i + c : nullptr;
            if (n < 3 || samples[c] < 2) {
                // Too few samples to tell an outlier: all of them (the first
                // pass), or the range as it is.
                if (first) low = 0, high = 255;
                continue;
            }
            if (!first && !untouched) {
                const Spread spread{sum[c] / samples[c], std::sqrt(square[c] / (samples[c] - 1))};
                setBounds(values, spread, k, false, low, high, bound, bound != nullptr ? bound + 3 : nullptr);
                continue;
            }
            if (low == high) continue;  // every sample alike
            const double lowest = values(low), highest = values(high);
            // The first pass: the centre and deviation without the extreme
            // sample; an untouched pixel later: those of all its samples.
            const Estimate estimate =
                first ? withoutExtreme(sum[c], square[c], count, lowest, highest)
                      : Estimate{sum[c] / n, square[c] / (n - 1)};
            // Well within k deviations even without the floor of one code
            // step, so within the bounds: nothing to search. (The margin
            // covers the rounding of the square against the root.)
            const double reach = std::max(estimate.centre - lowest, highest - estimate.centre);
            if (reach * reach <= k * k * estimate.variance * (1.0 - 1e-9)) continue;
            const Spread spread{estimate.centre, std::sqrt(estimate.variance)};
            const unsigned char lowCode = low, highCode = high;
            setBounds(values, spread, k, true, low, high, bound, bound != nullptr ? bound + 3 : nullptr);
            if (!settle) {
                touched = touched || low > lowCode || high < highCode;
                continue;
            }
            // The samples beyond the range: the lowest and highest codes,
            // unless the next ones lie beyond it too.
            Settled& one = settled[c];
            if (lowCode < low) {
                touched = touched || nextLows[4 * i + 1 + c] < low;
                one.low = true;
                one.lowValue = lowest;
                one.lowBound = bound != nullptr ? bound[0] : 0.0f;
            }
            if (highCode > high) {
                touched = touched || nextHighs[4 * i + 1 + c] > high;
                one.high = true;
                one.highValue = highest;
                one.highBound = bound != nullptr ? bound[3] : 0.0f;
            }
        }
        if (settle && !touched) {
            lows[4 * i] = kUntouched;
            for (int c = 0; c < 3; ++c) {
                const int left = settledSum(settled[c], sigma, sum[c], sums[3 * i + c]);
                if (kept != nullptr) kept[keptStride * i + c] = static_cast<std::uint32_t>(n - left);
                tally.rejected[c] += left;
            }
            continue;
        }
        if (!touched) {
            // Every sample within the range: the sums of all of them stand.
            lows[4 * i] = kUntouched;
            continue;
        }
        lows[4 * i] = kTouched;
        ++tally.touched;
        for (int c = 0; c < 3; ++c) {
            sums[3 * i + c] = 0.0;
            if (kept != nullptr) kept[keptStride * i + c] = 0;
            if (again) squares[3 * i + c] = 0.0;
        }
    }
}

namespace {

// A pixel channel's final linear value from the sum of the samples it kept
// (kept of them): with every sample kept, the plain totals divided as the
// plain finalisation divides them.
inline double finalValue(double sum, long kept, const FinalScale& scale) {
    if (scale.rule == DivisorRule::MergedCount && kept != scale.merged) return sum / static_cast<double>(kept);
    const double total = kept == scale.merged ? sum : sum / static_cast<double>(kept) * scale.merged;
    return scale.divide ? total / scale.divisor : total;
}

}  // namespace

void SampleClipper::finish(StackImage& totals, const MergeSettings& settings, const FinalScale& scale, int threads) {
    double* sums = reinterpret_cast<double*>(totals.data());
    int keptStride = 3;
    const std::uint32_t* kept = keptCounts(keptStride);
    const unsigned char* lows = low_.data();
    const unsigned char* highs = high_.data();
    const unsigned char* dark = darkFrameFits(settings.darkFrame, totals) ? settings.darkFrame->data() : nullptr;
    const TransferCurve& curve = *settings.curve;
    const long merged = scale.merged;
    forEachRange(pixels_, threads, [&](long, long begin, long end) {
        for (long i = begin; i < end; ++i) {
            for (int c = 0; c < 3; ++c) {
                double& value = sums[3 * i + c];
                // An untouched pixel kept every sample (settled ones have
                // their counts).
                const bool all = lows[4 * i] == kUntouched && passes_ > 2;
                const long samples = kept != nullptr && !all ? static_cast<long>(kept[keptStride * i + c]) : merged;
                if (samples > 0) {
                    value = finalValue(value, samples, scale);
                    continue;
                }
                // Nothing within the range (bounds of less than one
                // deviation on a spread-out pixel): the value at its middle.
                const int code = (lows[4 * i + 1 + c] + highs[4 * i + 1 + c]) / 2;
                double middle = curve.toLinear(static_cast<unsigned char>(code));
                if (dark != nullptr) middle = zeroIfNegative(middle - curve.toLinear(dark[4 * i + 1 + c]));
                value = finalValue(middle * merged, merged, scale);
            }
        }
    });
}
