// The loops of the sigma and winsor passes over a range of pixels.

#include <algorithm>
#include <cstring>

#include "engine/clippass.h"
#include "engine/lanes.h"
#include "engine/pixelrules.h"

#if defined(__SSE2__) && !defined(LUMACOMB_PLAIN_PAIRS)
#include <emmintrin.h>
#define LUMACOMB_CLIP_SSE2 1
#endif

namespace {

using namespace lanes;

// The 8 code bytes of two neighbouring pixels, for their lowest and highest
// codes.
#if LUMACOMB_CLIP_SSE2
struct Codes8 {
    __m128i v;
};
inline Codes8 loadCodes8(const unsigned char* p) { return {_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))}; }
inline void storeCodes8(unsigned char* p, Codes8 c) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), c.v); }
inline Codes8 lowerOf(Codes8 a, Codes8 b) { return {_mm_min_epu8(a.v, b.v)}; }
inline Codes8 higherOf(Codes8 a, Codes8 b) { return {_mm_max_epu8(a.v, b.v)}; }
#else
struct Codes8 {
    unsigned char b[8];
};
inline Codes8 loadCodes8(const unsigned char* p) {
    Codes8 c;
    std::memcpy(c.b, p, 8);
    return c;
}
inline void storeCodes8(unsigned char* p, Codes8 c) { std::memcpy(p, c.b, 8); }
inline Codes8 lowerOf(Codes8 a, Codes8 b) {
    for (int k = 0; k < 8; ++k) a.b[k] = b.b[k] < a.b[k] ? b.b[k] : a.b[k];
    return a;
}
inline Codes8 higherOf(Codes8 a, Codes8 b) {
    for (int k = 0; k < 8; ++k) a.b[k] = b.b[k] > a.b[k] ? b.b[k] : a.b[k];
    return a;
}
#endif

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

template <bool kDark>
inline void darkValues(const ClipPass& pass, long i, double dark[3]) {
    for (int c = 0; c < 3; ++c) dark[c] = kDark ? pass.table[pass.dark[4 * i + 1 + c]] : 0.0;
}

inline bool inRange(unsigned code, unsigned low, unsigned high) { return code - low <= high - low; }

// Welford's update with the mean kept as a sum: sum grows by x to its n-th
// sample, and squares by (x - old mean)(x - new mean), which is
// (n x - sum)^2 / (n (n - 1)); scale is 1 / (n (n - 1)).
inline void welford(double x, double n, double scale, double& sum, double& squares) {
    sum = sum + x;
    const double d = x * n - sum;
    squares = squares + d * d * scale;
}
inline void welford(Pair x, Pair n, Pair scale, Pair& sum, Pair& squares) {
    sum = sum + x;
    const Pair d = x * n - sum;
    squares = squares + d * d * scale;
}

template <bool kDark>
void gatherRange(const ClipPass& pass, long begin, long end, ClipCounts&) {
    const double* table = pass.table;
    const int count = static_cast<int>(pass.frames.size());
    unsigned char* const* frames = pass.frames.data();
    const double* counts = pass.counts.data();
    const double* scales = pass.scales.data();
    long i = begin;
    // Two pixels' six channels as three pairs, as the add rule holds them.
    for (; i + 2 <= end; i += 2) {
        double* total = pass.totals + 3 * i;
        double* square = pass.squares + 3 * i;
        Pair s0 = loadPair(total), s1 = loadPair(total + 2), s2 = loadPair(total + 4);
        Pair m0 = loadPair(square), m1 = loadPair(square + 2), m2 = loadPair(square + 4);
        Codes8 lowest = loadCodes8(pass.low + 4 * i), highest = loadCodes8(pass.high + 4 * i);
        Codes8 nextLowest = loadCodes8(pass.nextLow + 4 * i), nextHighest = loadCodes8(pass.nextHigh + 4 * i);
        Pair d0 = pairOf(0.0, 0.0), d1 = d0, d2 = d0;
        if constexpr (kDark) {
            const unsigned char* dark = pass.dark + 4 * i;
            d0 = tablePair(table, dark[1], dark[2]);
            d1 = tablePair(table, dark[3], dark[5]);
            d2 = tablePair(table, dark[6], dark[7]);
        }
        for (int f = 0; f < count; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if (pass.thresholds) {
                thresholdPixel(in, pass.lowSum, pass.highSum);
                thresholdPixel(in + 4, pass.lowSum, pass.highSum);
            }
            Pair x0 = tablePair(table, in[1], in[2]);
            Pair x1 = tablePair(table, in[3], in[5]);
            Pair x2 = tablePair(table, in[6], in[7]);
            if constexpr (kDark) {
                x0 = zeroIfNegative(x0 - d0);
                x1 = zeroIfNegative(x1 - d1);
                x2 = zeroIfNegative(x2 - d2);
            }
            const Pair n = pairOf(counts[f], counts[f]);
            const Pair scale = pairOf(scales[f], scales[f]);
            welford(x0, n, scale, s0, m0);
            welford(x1, n, scale, s1, m1);
            welford(x2, n, scale, s2, m2);
            const Codes8 codes = loadCodes8(in);
            nextLowest = lowerOf(nextLowest, higherOf(lowest, codes));
            lowest = lowerOf(lowest, codes);
            nextHighest = higherOf(nextHighest, lowerOf(highest, codes));
            highest = higherOf(highest, codes);
        }
        storePair(total, s0), storePair(total + 2, s1), storePair(total + 4, s2);
        storePair(square, m0), storePair(square + 2, m1), storePair(square + 4, m2);
        storeCodes8(pass.low + 4 * i, lowest);
        storeCodes8(pass.high + 4 * i, highest);
        storeCodes8(pass.nextLow + 4 * i, nextLowest);
        storeCodes8(pass.nextHigh + 4 * i, nextHighest);
    }
    for (; i < end; ++i) {
        double* total = pass.totals + 3 * i;
        double* square = pass.squares + 3 * i;
        unsigned char* low = pass.low + 4 * i;
        unsigned char* high = pass.high + 4 * i;
        unsigned char* nextLow = pass.nextLow + 4 * i;
        unsigned char* nextHigh = pass.nextHigh + 4 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        for (int f = 0; f < count; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            for (int c = 1; c <= 3; ++c) {
                const unsigned char code = in[c];
                welford(valueOf<kDark>(table, code, dark[c - 1]), counts[f], scales[f], total[c - 1], square[c - 1]);
                nextLow[c] = std::min(nextLow[c], std::max(low[c], code));
                low[c] = std::min(low[c], code);
                nextHigh[c] = std::max(nextHigh[c], std::min(high[c], code));
                high[c] = std::max(high[c], code);
            }
        }
    }
}

template <bool kDark>
void keptStatisticsRange(const ClipPass& pass, long begin, long end, ClipCounts&) {
    const int count = static_cast<int>(pass.frames.size());
    for (long i = begin; i < end; ++i) {
        if (pass.skipUntouched && pass.low[4 * i] == kUntouched) continue;
        double* total = pass.totals + 3 * i;
        double* square = pass.squares + 3 * i;
        std::uint32_t* kept = pass.kept + pass.keptStride * i;
        const unsigned char* low = pass.low + 4 * i;
        const unsigned char* high = pass.high + 4 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        for (int f = 0; f < count; ++f) {
            unsigned char* in = pass.frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            for (int c = 0; c < 3; ++c) {
                if (!inRange(in[1 + c], low[1 + c], high[1 + c])) continue;
                const double n = ++kept[c];
                welford(valueOf<kDark>(pass.table, in[1 + c], dark[c]), n, pass.scaleOf[kept[c]], total[c],
                        square[c]);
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

template <bool kDark>
void winsorStatisticsRange(const ClipPass& pass, long begin, long end, ClipCounts&) {
    const int count = static_cast<int>(pass.frames.size());
    for (long i = begin; i < end; ++i) {
        if (pass.skipUntouched && pass.low[4 * i] == kUntouched) continue;
        double* total = pass.totals + 3 * i;
        double* square = pass.squares + 3 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        for (int f = 0; f < count; ++f) {
            unsigned char* in = pass.frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            for (int c = 0; c < 3; ++c) {
                bool replaced = false;
                const double x = winsorized<kDark>(pass, i, c, in[1 + c], dark[c], replaced);
                welford(x, pass.counts[f], pass.scales[f], total[c], square[c]);
            }
        }
    }
}

// The index into the kept table of a sample: its code within the range,
// else the 0.0 past the codes.
inline unsigned keptIndex(unsigned code, unsigned low, unsigned high) { return inRange(code, low, high) ? code : 256; }

// A rejected sample adds nothing: s + 0.0 is s, so with every sample kept
// the sum is the plain one. Two pixels at a time, as the add rule adds
// them, for the pixels whose samples some bound leaves out.
template <bool kDark>
void keptSumRange(const ClipPass& pass, long begin, long end, ClipCounts& rejected) {
    const int count = static_cast<int>(pass.frames.size());
    unsigned char* const* frames = pass.frames.data();
    const double* table = pass.keptTable;
    long left[3] = {0, 0, 0};
    // One pixel's samples.
    auto single = [&](long p) {
        const unsigned char* low = pass.low + 4 * p;
        const unsigned char* high = pass.high + 4 * p;
        double* total = pass.totals + 3 * p;
        std::uint32_t* kept = pass.kept + pass.keptStride * p;
        double dark[3];
        darkValues<kDark>(pass, p, dark);
        for (int f = 0; f < count; ++f) {
            unsigned char* in = frames[f] + 4 * p;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            for (int c = 0; c < 3; ++c) {
                const unsigned index = keptIndex(in[1 + c], low[1 + c], high[1 + c]);
                total[c] += valueOf<kDark>(table, index, dark[c]);
                kept[c] += index != 256 ? 1 : 0;
                left[c] += index != 256 ? 0 : 1;
            }
        }
    };
    long i = begin;
    for (; i + 2 <= end; i += 2) {
        const unsigned char* low = pass.low + 4 * i;
        if (pass.skipUntouched && (low[0] == kUntouched || low[4] == kUntouched)) {
            if (low[0] != kUntouched) single(i);
            if (low[4] != kUntouched) single(i + 1);
            continue;
        }
        const unsigned char* high = pass.high + 4 * i;
        double* total = pass.totals + 3 * i;
        std::uint32_t* kept0 = pass.kept + pass.keptStride * i;
        std::uint32_t* kept1 = kept0 + pass.keptStride;
        Pair s0 = loadPair(total), s1 = loadPair(total + 2), s2 = loadPair(total + 4);
        Pair d0 = pairOf(0.0, 0.0), d1 = d0, d2 = d0;
        if constexpr (kDark) {
            const unsigned char* dark = pass.dark + 4 * i;
            d0 = tablePair(pass.table, dark[1], dark[2]);
            d1 = tablePair(pass.table, dark[3], dark[5]);
            d2 = tablePair(pass.table, dark[6], dark[7]);
        }
        unsigned k[6] = {0, 0, 0, 0, 0, 0};
        for (int f = 0; f < count; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if (pass.thresholds) {
                thresholdPixel(in, pass.lowSum, pass.highSum);
                thresholdPixel(in + 4, pass.lowSum, pass.highSum);
            }
            unsigned index[6];
            for (int b = 0; b < 3; ++b) {
                index[b] = keptIndex(in[1 + b], low[1 + b], high[1 + b]);
                index[3 + b] = keptIndex(in[5 + b], low[5 + b], high[5 + b]);
            }
            for (int b = 0; b < 6; ++b) k[b] += index[b] != 256 ? 1 : 0;
            Pair x0 = tablePair(table, index[0], index[1]);
            Pair x1 = tablePair(table, index[2], index[3]);
            Pair x2 = tablePair(table, index[4], index[5]);
            if constexpr (kDark) {
                x0 = zeroIfNegative(x0 - d0);
                x1 = zeroIfNegative(x1 - d1);
                x2 = zeroIfNegative(x2 - d2);
            }
            s0 = s0 + x0;
            s1 = s1 + x1;
            s2 = s2 + x2;
        }
        storePair(total, s0), storePair(total + 2, s1), storePair(total + 4, s2);
        for (int c = 0; c < 3; ++c) {
            kept0[c] += k[c];
            kept1[c] += k[3 + c];
            left[c] += 2L * count - k[c] - k[3 + c];
        }
    }
    // An odd pixel at the end of the range.
    if (i < end && !(pass.skipUntouched && pass.low[4 * i] == kUntouched)) single(i);
    for (int c = 0; c < 3; ++c) rejected[c] += left[c];
}

template <bool kDark>
void winsorSumRange(const ClipPass& pass, long begin, long end, ClipCounts& replacedCount) {
    const int count = static_cast<int>(pass.frames.size());
    for (long i = begin; i < end; ++i) {
        if (pass.skipUntouched && pass.low[4 * i] == kUntouched) continue;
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

}  // namespace

ClipRangeFunc gatherLoop(bool dark) { return dark ? gatherRange<true> : gatherRange<false>; }
ClipRangeFunc keptStatisticsLoop(bool dark) { return dark ? keptStatisticsRange<true> : keptStatisticsRange<false>; }
ClipRangeFunc winsorStatisticsLoop(bool dark) {
    return dark ? winsorStatisticsRange<true> : winsorStatisticsRange<false>;
}
ClipRangeFunc keptSumLoop(bool dark) { return dark ? keptSumRange<true> : keptSumRange<false>; }
ClipRangeFunc winsorSumLoop(bool dark) { return dark ? winsorSumRange<true> : winsorSumRange<false>; }
