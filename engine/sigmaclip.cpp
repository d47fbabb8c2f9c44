// Sigma clipping and winsorizing in passes over the frames, holding per-pixel
// statistics only (see rejection.h).

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/lanes.h"
#include "engine/mergepass.h"
#include "engine/pixelrules.h"
#include "engine/ranges.h"
#include "engine/rejection.h"
#include "support/diagnostics.h"

namespace {

using lanes::zeroIfNegative;

// What one pass reads and writes; pixels are addressed by y * width + x.
struct ClipPass {
    double* totals;
    double* squares;
    unsigned char* low;
    unsigned char* high;
    std::uint32_t* kept;
    float* bounds;
    std::vector<unsigned char*> frames;
    const unsigned char* dark;
    const double* table;
    int lowSum;
    int highSum;
    bool thresholds;
    // 1 / n for the number of samples n a uniform count reaches (inverse[0]
    // is 0: before the first sample there is no mean).
    std::vector<double> inverse;
    int before;  // frames of the pass merged before this batch
};

using Counts = std::array<long long, 3>;

// The linear value of a code at a pixel whose dark-frame value is dark.
template <bool kDark>
inline double valueOf(const double* table, unsigned code, double dark) {
    if constexpr (kDark) {
        return zeroIfNegative(table[code] - dark);
    } else {
        (void)dark;
        return table[code];
    }
}

// The dark-frame values of pixel i (0 without a dark frame).
template <bool kDark>
inline void darkValues(const ClipPass& pass, long i, double dark[3]) {
    for (int c = 0; c < 3; ++c) dark[c] = kDark ? pass.table[pass.dark[4 * i + 1 + c]] : 0.0;
}

inline bool inRange(unsigned code, unsigned low, unsigned high) { return code - low <= high - low; }

// The first pass: every sample added to the totals in input order (the add
// rule's additions exactly), Welford's update of the squared deviations with
// the means taken from the totals, and the lowest and highest code.
template <bool kDark>
void gatherRange(const ClipPass& pass, long begin, long end, Counts&) {
    const double* table = pass.table;
    const int count = static_cast<int>(pass.frames.size());
    for (long i = begin; i < end; ++i) {
        double* total = pass.totals + 3 * i;
        double* square = pass.squares + 3 * i;
        unsigned char* low = pass.low + 4 * i;
        unsigned char* high = pass.high + 4 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        double s[3] = {total[0], total[1], total[2]};
        double m[3] = {square[0], square[1], square[2]};
        unsigned char lo[3] = {low[1], low[2], low[3]};
        unsigned char hi[3] = {high[1], high[2], high[3]};
        for (int f = 0; f < count; ++f) {
            unsigned char* in = pass.frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            const int n = pass.before + f + 1;
            const double previous = pass.inverse[n - 1];
            const double now = pass.inverse[n];
            for (int c = 0; c < 3; ++c) {
                const unsigned char code = in[1 + c];
                const double x = valueOf<kDark>(table, code, dark[c]);
                const double sum = s[c] + x;
                m[c] += (x - s[c] * previous) * (x - sum * now);
                s[c] = sum;
                lo[c] = code < lo[c] ? code : lo[c];
                hi[c] = code > hi[c] ? code : hi[c];
            }
        }
        for (int c = 0; c < 3; ++c) {
            total[c] = s[c];
            square[c] = m[c];
            low[1 + c] = lo[c];
            high[1 + c] = hi[c];
        }
    }
}

// A further sigma iteration: the samples within each pixel's range added and
// counted, with Welford's update over them.
template <bool kDark>
void keptStatisticsRange(const ClipPass& pass, long begin, long end, Counts&) {
    const int count = static_cast<int>(pass.frames.size());
    for (long i = begin; i < end; ++i) {
        double* total = pass.totals + 3 * i;
        double* square = pass.squares + 3 * i;
        std::uint32_t* kept = pass.kept + 3 * i;
        const unsigned char* low = pass.low + 4 * i;
        const unsigned char* high = pass.high + 4 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        for (int f = 0; f < count; ++f) {
            unsigned char* in = pass.frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            for (int c = 0; c < 3; ++c) {
                if (!inRange(in[1 + c], low[1 + c], high[1 + c])) continue;
                const double x = valueOf<kDark>(pass.table, in[1 + c], dark[c]);
                const std::uint32_t n = ++kept[c];
                const double sum = total[c] + x;
                const double before = n > 1 ? total[c] / static_cast<double>(n - 1) : 0.0;
                square[c] += (x - before) * (x - sum / static_cast<double>(n));
                total[c] = sum;
            }
        }
    }
}

// The winsorized value of a sample: its own within the range, else the bound
// it lies beyond.
template <bool kDark>
inline double winsorized(const ClipPass& pass, long i, int c, unsigned code, double dark, bool& replaced) {
    const unsigned low = pass.low[4 * i + 1 + c];
    const unsigned high = pass.high[4 * i + 1 + c];
    replaced = !inRange(code, low, high);
    if (!replaced) return valueOf<kDark>(pass.table, code, dark);
    return code < low ? pass.bounds[6 * i + c] : pass.bounds[6 * i + 3 + c];
}

// A further winsor iteration: Welford's update over the winsorized samples.
template <bool kDark>
void winsorStatisticsRange(const ClipPass& pass, long begin, long end, Counts&) {
    const int count = static_cast<int>(pass.frames.size());
    for (long i = begin; i < end; ++i) {
        double* total = pass.totals + 3 * i;
        double* square = pass.squares + 3 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        for (int f = 0; f < count; ++f) {
            unsigned char* in = pass.frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            const int n = pass.before + f + 1;
            for (int c = 0; c < 3; ++c) {
                bool replaced = false;
                const double x = winsorized<kDark>(pass, i, c, in[1 + c], dark[c], replaced);
                const double sum = total[c] + x;
                square[c] += (x - total[c] * pass.inverse[n - 1]) * (x - sum * pass.inverse[n]);
                total[c] = sum;
            }
        }
    }
}

// The last sigma pass: the samples within range added in input order (a
// rejected one adds nothing: s + 0.0 is s) and counted.
template <bool kDark>
void keptSumRange(const ClipPass& pass, long begin, long end, Counts& rejected) {
    const int count = static_cast<int>(pass.frames.size());
    for (long i = begin; i < end; ++i) {
        double* total = pass.totals + 3 * i;
        std::uint32_t* kept = pass.kept + 3 * i;
        const unsigned char* low = pass.low + 4 * i;
        const unsigned char* high = pass.high + 4 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        double s[3] = {total[0], total[1], total[2]};
        std::uint32_t k[3] = {kept[0], kept[1], kept[2]};
        for (int f = 0; f < count; ++f) {
            unsigned char* in = pass.frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            for (int c = 0; c < 3; ++c) {
                const unsigned code = in[1 + c];
                const bool keep = inRange(code, low[1 + c], high[1 + c]);
                s[c] += keep ? valueOf<kDark>(pass.table, code, dark[c]) : 0.0;
                k[c] += keep ? 1 : 0;
                rejected[c] += keep ? 0 : 1;
            }
        }
        for (int c = 0; c < 3; ++c) {
            total[c] = s[c];
            kept[c] = k[c];
        }
    }
}

// The last winsor pass: the winsorized samples added in input order.
template <bool kDark>
void winsorSumRange(const ClipPass& pass, long begin, long end, Counts& replacedCount) {
    const int count = static_cast<int>(pass.frames.size());
    for (long i = begin; i < end; ++i) {
        double* total = pass.totals + 3 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        double s[3] = {total[0], total[1], total[2]};
        for (int f = 0; f < count; ++f) {
            unsigned char* in = pass.frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            for (int c = 0; c < 3; ++c) {
                bool replaced = false;
                s[c] += winsorized<kDark>(pass, i, c, in[1 + c], dark[c], replaced);
                replacedCount[c] += replaced ? 1 : 0;
            }
        }
        for (int c = 0; c < 3; ++c) total[c] = s[c];
    }
}

using RangeFunc = void (*)(const ClipPass&, long, long, Counts&);

// The codes' linear values at one pixel and channel, ascending (not
// strictly where the dark frame clamps them at 0).
struct Values {
    const double* table;
    double dark;
    bool subtract;
    double operator()(int code) const {
        return subtract ? zeroIfNegative(table[code] - dark) : table[code];
    }
    // The first code whose value is at least v (256 when none is).
    int firstAtLeast(double v) const {
        int low = 0, high = 256;
        while (low < high) {
            const int middle = (low + high) / 2;
            if ((*this)(middle) >= v) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        return low;
    }
    // The last code whose value is at most v (-1 when none is).
    int lastAtMost(double v) const {
        int low = 0, high = 256;
        while (low < high) {
            const int middle = (low + high) / 2;
            if ((*this)(middle) > v) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        return low - 1;
    }
};

// A pixel channel's centre and deviation, from what a pass gathered. False
// when too few samples were gathered to tell an outlier: its range then
// stays as it is.
struct Spread {
    double centre;
    double deviation;
};

// The centre and deviation of the first pass's samples without the most
// extreme one (the lowest or the highest, whichever lies farther from the
// mean): n samples with total sum and squared deviations squares.
Spread withoutExtreme(double sum, double squares, int n, double lowest, double highest) {
    const double mean = sum / n;
    const double extreme = mean - lowest > highest - mean ? lowest : highest;
    const int rest = n - 1;
    const double centre = (sum - extreme) / rest;
    double restSquares = squares - (extreme - mean) * (extreme - centre);
    if (!(restSquares > 0.0)) restSquares = 0.0;
    return {centre, std::sqrt(restSquares / (rest - 1))};
}

// Sets the range of codes (and for winsor the bounds) of one pixel channel:
// the values within k deviations of the centre, the deviation never below
// one code step at the centre. Never empty: it holds at least the code at
// the centre.
void setBounds(const Values& values, const Spread& spread, double k, unsigned char& low, unsigned char& high,
               float* lowBound, float* highBound) {
    const int atCentre = values.lastAtMost(spread.centre) < 0 ? 0 : values.lastAtMost(spread.centre);
    const double step = atCentre < 255 ? values(atCentre + 1) - values(atCentre) : values(255) - values(254);
    const double deviation = spread.deviation > step ? spread.deviation : step;
    const double lower = spread.centre - k * deviation;
    const double upper = spread.centre + k * deviation;
    int first = values.firstAtLeast(lower);
    int last = values.lastAtMost(upper);
    if (first > last) first = last = atCentre;
    low = static_cast<unsigned char>(first);
    high = static_cast<unsigned char>(last);
    if (lowBound != nullptr) {
        *lowBound = static_cast<float>(lower);
        *highBound = static_cast<float>(upper);
    }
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

long SampleClipper::bytesPerPixel(RejectMethod method) {
    // Squared deviations, the lowest and highest codes, then the counts of
    // the samples kept (sigma) or the bounds (winsor).
    const long common = 3 * 8 + 4 + 4;
    if (method == RejectMethod::Sigma) return common + 3 * 4;
    if (method == RejectMethod::Winsor) return common + 6 * 4;
    return 0;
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
    if (!squares_ || !low_ || !high_) return -1;
    if (options.method == RejectMethod::Sigma) {
        kept_ = PixelMemory::allocate(pixels_ * 12);
        if (!kept_) return -1;
    } else {
        bounds_ = PixelMemory::allocate(pixels_ * 24);
        if (!bounds_) return -1;
    }
    // The lowest codes start above every code.
    std::memset(low_.data(), 255, static_cast<std::size_t>(pixels_) * 4);
    return 0;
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
    pass.kept = reinterpret_cast<std::uint32_t*>(kept_.data());
    pass.bounds = reinterpret_cast<float*>(bounds_.data());
    for (int f = 0; f < count; ++f) pass.frames.push_back(frames[f]->data());
    const bool dark = darkFrameFits(settings.darkFrame, *frames[0]);
    pass.dark = dark ? settings.darkFrame->data() : nullptr;
    pass.table = settings.curve->table();
    pass.lowSum = thresholdSum(settings.lowThreshold);
    pass.highSum = thresholdSum(settings.highThreshold);
    pass.thresholds = thresholdsApply(pass.lowSum, pass.highSum);
    pass.before = framesThisPass_;
    pass.inverse.assign(static_cast<std::size_t>(framesThisPass_ + count + 1), 0.0);
    for (int n = 1; n <= framesThisPass_ + count; ++n) pass.inverse[n] = 1.0 / n;

    const bool sigma = options_.method == RejectMethod::Sigma;
    RangeFunc range = nullptr;
    if (pass_ == 1) {
        range = dark ? gatherRange<true> : gatherRange<false>;
    } else if (!lastPass()) {
        range = sigma ? (dark ? keptStatisticsRange<true> : keptStatisticsRange<false>)
                      : (dark ? winsorStatisticsRange<true> : winsorStatisticsRange<false>);
    } else {
        range = sigma ? (dark ? keptSumRange<true> : keptSumRange<false>)
                      : (dark ? winsorSumRange<true> : winsorSumRange<false>);
    }
    std::vector<Counts> counts(kMostThreads, Counts{0, 0, 0});
    forEachRange(pixels_, threads, [&](long k, long begin, long end) { range(pass, begin, end, counts[k]); });
    for (const Counts& range : counts) {
        for (int c = 0; c < 3; ++c) tally_.rejected[c] += range[c];
    }
    framesThisPass_ += count;
    if (lastPass()) tally_.samples += static_cast<long long>(count) * pixels_;
    return 0;
}

void SampleClipper::endPass(StackImage& totals, const MergeSettings& settings, int threads) {
    double* sums = reinterpret_cast<double*>(totals.data());
    double* squares = reinterpret_cast<double*>(squares_.data());
    std::uint32_t* kept = reinterpret_cast<std::uint32_t*>(kept_.data());
    float* bounds = reinterpret_cast<float*>(bounds_.data());
    unsigned char* lows = low_.data();
    unsigned char* highs = high_.data();
    const unsigned char* dark = darkFrameFits(settings.darkFrame, totals) ? settings.darkFrame->data() : nullptr;
    const double* table = settings.curve->table();
    const bool sigma = options_.method == RejectMethod::Sigma;
    const bool first = pass_ == 1;
    const int n = framesThisPass_;
    forEachRange(pixels_, threads, [&](long, long begin, long end) {
        for (long i = begin; i < end; ++i) {
            for (int c = 0; c < 3; ++c) {
                const Values values{table, dark != nullptr ? table[dark[4 * i + 1 + c]] : 0.0, dark != nullptr};
                unsigned char& low = lows[4 * i + 1 + c];
                unsigned char& high = highs[4 * i + 1 + c];
                const double sum = sums[3 * i + c];
                const double square = squares[3 * i + c];
                Spread spread{0.0, 0.0};
                bool known = true;
                if (first) {
                    known = n >= 3;
                    if (known) spread = withoutExtreme(sum, square, n, values(low), values(high));
                } else {
                    const long samples = sigma ? static_cast<long>(kept[3 * i + c]) : n;
                    known = n >= 3 && samples >= 2;
                    if (known) spread = {sum / samples, std::sqrt(square / (samples - 1))};
                }
                float* bound = bounds != nullptr ? bounds + 6 * i + c : nullptr;
                if (known) {
                    setBounds(values, spread, options_.k, low, high, bound, bound != nullptr ? bound + 3 : nullptr);
                } else if (first) {
                    low = 0;
                    high = 255;
                }
                sums[3 * i + c] = 0.0;
                squares[3 * i + c] = 0.0;
                if (kept != nullptr) kept[3 * i + c] = 0;
            }
        }
    });
    ++pass_;
    framesThisPass_ = 0;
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
    const std::uint32_t* kept = reinterpret_cast<const std::uint32_t*>(kept_.data());
    const unsigned char* lows = low_.data();
    const unsigned char* highs = high_.data();
    const unsigned char* dark = darkFrameFits(settings.darkFrame, totals) ? settings.darkFrame->data() : nullptr;
    const double* table = settings.curve->table();
    const long merged = scale.merged;
    forEachRange(pixels_, threads, [&](long, long begin, long end) {
        for (long i = begin; i < end; ++i) {
            for (int c = 0; c < 3; ++c) {
                double& value = sums[3 * i + c];
                const long samples = kept != nullptr ? static_cast<long>(kept[3 * i + c]) : merged;
                if (samples > 0) {
                    value = finalValue(value, samples, scale);
                    continue;
                }
                // Nothing within the range (bounds of less than one
                // deviation on a spread-out pixel): the value at its middle.
                const Values values{table, dark != nullptr ? table[dark[4 * i + 1 + c]] : 0.0, dark != nullptr};
                const double middle = values((lows[4 * i + 1 + c] + highs[4 * i + 1 + c]) / 2);
                value = finalValue(middle * merged, merged, scale);
            }
        }
    });
}
