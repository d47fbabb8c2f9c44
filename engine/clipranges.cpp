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

inline bool inRangeCode(unsigned code, unsigned low, unsigned high) { return code - low <= high - low; }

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

// The choices of the last pass for the 8 code bytes of two pixels (bytes 0
// and 4 are not samples), without a branch: per byte, whether the sample is
// kept (within its range, its pixel taken by the pass), whether it lies
// beyond (taken, not within) and whether below (beyond, under its range);
// the index of its value in the kept table (its code, or 256 for the 0.0 of
// a sample left out); and the counts of the kept and the beyond samples.
#if LUMACOMB_CLIP_SSE2
// 0xFF in the 4 bytes of each pixel taken.
inline Codes8 takenMask(bool first, bool second) {
    return {_mm_set_epi32(0, 0, second ? -1 : 0, first ? -1 : 0)};
}
struct SampleChoice {
    __m128i kept;    // 16-bit lanes: 0xFFFF where kept
    __m128i beyond;  // 16-bit lanes: 0xFFFF where beyond
    __m128i below;   // 16-bit lanes: 0xFFFF where below
    __m128i index;   // 16-bit lanes
};
inline SampleChoice chooseSamples(Codes8 codes, Codes8 low, Codes8 high, Codes8 taken) {
    // code - low <= high - low in bytes, as inRange: the low code never
    // exceeds the high one, so a code below wraps above the span.
    const __m128i diff = _mm_sub_epi8(codes.v, low.v);
    const __m128i span = _mm_sub_epi8(high.v, low.v);
    const __m128i within = _mm_cmpeq_epi8(_mm_max_epu8(diff, span), span);
    const __m128i kept8 = _mm_and_si128(within, taken.v);
    const __m128i beyond8 = _mm_andnot_si128(within, taken.v);
    // code < low: not code >= low.
    const __m128i atLeast = _mm_cmpeq_epi8(_mm_max_epu8(codes.v, low.v), codes.v);
    const __m128i below8 = _mm_andnot_si128(atLeast, beyond8);
    SampleChoice choice;
    choice.kept = _mm_unpacklo_epi8(kept8, kept8);
    choice.beyond = _mm_unpacklo_epi8(beyond8, beyond8);
    choice.below = _mm_unpacklo_epi8(below8, below8);
    const __m128i code16 = _mm_unpacklo_epi8(codes.v, _mm_setzero_si128());
    choice.index = _mm_or_si128(_mm_and_si128(choice.kept, code16),
                                _mm_andnot_si128(choice.kept, _mm_set1_epi16(256)));
    return choice;
}
template <int kLane>
inline unsigned laneOf(__m128i v) {
    return static_cast<unsigned>(_mm_extract_epi16(v, kLane));
}
template <int kLane>
inline unsigned indexOf(const SampleChoice& choice) {
    return laneOf<kLane>(choice.index);
}
// Which of a sample's added values applies: 0 (none, kept or not taken),
// 1 (the lower bound) or 2 (the upper bound).
template <int kLane>
inline unsigned boundOf(const SampleChoice& choice) {
    const __m128i which = _mm_sub_epi16(_mm_and_si128(choice.beyond, _mm_set1_epi16(2)),
                                        _mm_and_si128(choice.below, _mm_set1_epi16(1)));
    return laneOf<kLane>(which);
}
// Counts per 16-bit lane.
struct LaneCounts {
    __m128i kept = _mm_setzero_si128();
    __m128i beyond = _mm_setzero_si128();
    void add(const SampleChoice& choice) {
        kept = _mm_sub_epi16(kept, choice.kept);
        beyond = _mm_sub_epi16(beyond, choice.beyond);
    }
    void take(unsigned keptOut[8], unsigned beyondOut[8]) const {
        alignas(16) std::uint16_t k[8], b[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(k), kept);
        _mm_store_si128(reinterpret_cast<__m128i*>(b), beyond);
        for (int lane = 0; lane < 8; ++lane) keptOut[lane] = k[lane], beyondOut[lane] = b[lane];
    }
};
#else
inline Codes8 takenMask(bool first, bool second) {
    Codes8 c;
    for (int k = 0; k < 8; ++k) c.b[k] = (k < 4 ? first : second) ? 0xFF : 0;
    return c;
}
struct SampleChoice {
    unsigned index[8];
    unsigned bound[8];
    unsigned kept[8];
    unsigned beyond[8];
};
inline SampleChoice chooseSamples(Codes8 codes, Codes8 low, Codes8 high, Codes8 taken) {
    SampleChoice choice;
    for (int k = 0; k < 8; ++k) {
        const unsigned code = codes.b[k];
        const bool isTaken = taken.b[k] != 0;
        const bool within = inRangeCode(code, low.b[k], high.b[k]);
        choice.kept[k] = isTaken && within ? 1 : 0;
        choice.beyond[k] = isTaken && !within ? 1 : 0;
        choice.index[k] = choice.kept[k] != 0 ? code : 256;
        choice.bound[k] = choice.beyond[k] == 0 ? 0 : code < low.b[k] ? 1 : 2;
    }
    return choice;
}
template <int kLane>
inline unsigned indexOf(const SampleChoice& choice) {
    return choice.index[kLane];
}
template <int kLane>
inline unsigned boundOf(const SampleChoice& choice) {
    return choice.bound[kLane];
}
struct LaneCounts {
    unsigned kept[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    unsigned beyond[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    void add(const SampleChoice& choice) {
        for (int k = 0; k < 8; ++k) kept[k] += choice.kept[k], beyond[k] += choice.beyond[k];
    }
    void take(unsigned keptOut[8], unsigned beyondOut[8]) const {
        for (int k = 0; k < 8; ++k) keptOut[k] = kept[k], beyondOut[k] = beyond[k];
    }
};
#endif
// The frames a LaneCounts counts at most before it is taken (16-bit lanes).
constexpr int kCountedFrames = 32767;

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

inline bool inRange(unsigned code, unsigned low, unsigned high) { return inRangeCode(code, low, high); }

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

// Pixels ahead of the one merged whose memory the passes after the first
// ask for: the pixels they take lie scattered (along the trails of stars,
// say), and their sums, counts and samples are asked for well ahead, so
// that they arrive together instead of one after the other.
constexpr long kAhead = 48;

inline void fetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

// Asks for the memory of pixels i and i + 1 in a pass after the first:
// with squares for a pass that updates them.
inline void fetchAhead(const ClipPass& pass, long i, int count, bool squares) {
    const double* total = pass.totals + 3 * i;
    fetch(total);
    fetch(total + 5);
    if (squares) {
        fetch(pass.squares + 3 * i);
        fetch(pass.squares + 3 * i + 5);
    }
    if (pass.bounds != nullptr) {
        fetch(pass.bounds + 6 * i);
        fetch(pass.bounds + 6 * i + 11);
    }
    if (pass.kept != nullptr) {
        fetch(pass.kept + pass.keptStride * i);
        fetch(pass.kept + pass.keptStride * (i + 1) + 2);
    }
    fetch(pass.high + 4 * i);
    for (int f = 0; f < count; ++f) fetch(pass.frames[f] + 4 * i);
}

// Before pixel i: asks for the memory of pixels kAhead further when the
// pass takes them.
inline void fetchTaken(const ClipPass& pass, long i, long end, int count, bool squares) {
    if (i + kAhead + 2 > end) return;
    const unsigned char* ahead = pass.low + 4 * (i + kAhead);
    if ((ahead[0] | ahead[4]) != kUntouched) fetchAhead(pass, i + kAhead, count, squares);
}

// A further sigma iteration over the pixels taken, each pixel's sums and
// counts held in registers over the batch, without a branch per sample: a
// sample beyond the range is taken as 0.0 with the factor 0.0 and its count
// unchanged, which leaves the sum (s + 0.0), the squared deviations
// (m + d d 0.0) and the count as they are.
template <bool kDark>
void keptStatisticsRange(const ClipPass& pass, long begin, long end, ClipCounts&) {
    const int count = static_cast<int>(pass.frames.size());
    const double* table = pass.keptTable;
    for (long i = begin; i < end; ++i) {
        if ((i & 1) == 0) fetchTaken(pass, i, end, count, true);
        if (pass.skipUntouched && pass.low[4 * i] == kUntouched) continue;
        double* total = pass.totals + 3 * i;
        double* square = pass.squares + 3 * i;
        std::uint32_t* keptOut = pass.kept + pass.keptStride * i;
        const unsigned char* low = pass.low + 4 * i;
        const unsigned char* high = pass.high + 4 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        double sum[3] = {total[0], total[1], total[2]};
        double squares[3] = {square[0], square[1], square[2]};
        std::uint32_t kept[3] = {keptOut[0], keptOut[1], keptOut[2]};
        for (int f = 0; f < count; ++f) {
            unsigned char* in = pass.frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            for (int c = 0; c < 3; ++c) {
                const unsigned code = in[1 + c];
                const bool within = inRange(code, low[1 + c], high[1 + c]);
                kept[c] += within ? 1 : 0;
                const double x = valueOf<kDark>(table, within ? code : 256, dark[c]);
                welford(x, static_cast<double>(kept[c]), pass.scaleOf[within ? kept[c] : 0], sum[c], squares[c]);
            }
        }
        for (int c = 0; c < 3; ++c) {
            total[c] = sum[c];
            square[c] = squares[c];
            keptOut[c] = kept[c];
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

// A further winsor iteration over the pixels taken, sums held in registers:
// a sample adds its value within the range (its value plus 0.0), else its
// bound (the 0.0 of the kept table plus the bound).
template <bool kDark>
void winsorStatisticsRange(const ClipPass& pass, long begin, long end, ClipCounts&) {
    const int count = static_cast<int>(pass.frames.size());
    const double* table = pass.keptTable;
    for (long i = begin; i < end; ++i) {
        if ((i & 1) == 0) fetchTaken(pass, i, end, count, true);
        if (pass.skipUntouched && pass.low[4 * i] == kUntouched) continue;
        double* total = pass.totals + 3 * i;
        double* square = pass.squares + 3 * i;
        const unsigned char* low = pass.low + 4 * i;
        const unsigned char* high = pass.high + 4 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        double sum[3] = {total[0], total[1], total[2]};
        double squares[3] = {square[0], square[1], square[2]};
        // Per channel: nothing, the lower bound, the upper bound.
        double added[3][3];
        for (int c = 0; c < 3; ++c) {
            added[c][0] = 0.0;
            added[c][1] = static_cast<double>(pass.bounds[6 * i + c]);
            added[c][2] = static_cast<double>(pass.bounds[6 * i + 3 + c]);
        }
        for (int f = 0; f < count; ++f) {
            unsigned char* in = pass.frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            for (int c = 0; c < 3; ++c) {
                const unsigned code = in[1 + c];
                const bool within = inRange(code, low[1 + c], high[1 + c]);
                const unsigned bound = within ? 0 : code < low[1 + c] ? 1 : 2;
                const double x = valueOf<kDark>(table, within ? code : 256, dark[c]) + added[c][bound];
                welford(x, pass.counts[f], pass.scales[f], sum[c], squares[c]);
            }
        }
        for (int c = 0; c < 3; ++c) {
            total[c] = sum[c];
            square[c] = squares[c];
        }
    }
}

// The index into the kept table of a sample: its code within the range,
// else the 0.0 past the codes.
inline unsigned keptIndex(unsigned code, unsigned low, unsigned high) { return inRange(code, low, high) ? code : 256; }

// The last pass over two pixels at a time, as the add rule adds them, for
// the pixels the pass takes; a pixel it leaves (settled before) adds 0.0 to
// its sums and nothing to its counts, which leaves them as they are.
// Rejected samples add 0.0 (sigma): s + 0.0 is s, so with every sample kept
// the sum is the plain one. Winsor adds a sample beyond its range as its
// bound: the 0.0 of the kept table plus the bound, which is the bound. A
// kept sample adds its value plus 0.0, its value.
template <bool kDark, bool kWinsor>
void lastPassRange(const ClipPass& pass, long begin, long end, ClipCounts& leftOut) {
    const int count = static_cast<int>(pass.frames.size());
    unsigned char* const* frames = pass.frames.data();
    const double* table = pass.keptTable;
    long long left[3] = {0, 0, 0};
    long i = begin;
    for (; i + 2 <= end; i += 2) {
        fetchTaken(pass, i, end, count, false);
        const unsigned char* low = pass.low + 4 * i;
        const bool first = low[0] != kUntouched, second = low[4] != kUntouched;
        if (!first && !second) continue;
        const Codes8 taken = takenMask(first, second);
        const Codes8 lows = loadCodes8(low), highs = loadCodes8(pass.high + 4 * i);
        double* total = pass.totals + 3 * i;
        Pair s0 = loadPair(total), s1 = loadPair(total + 2), s2 = loadPair(total + 4);
        Pair d0 = pairOf(0.0, 0.0), d1 = d0, d2 = d0;
        if constexpr (kDark) {
            const unsigned char* dark = pass.dark + 4 * i;
            d0 = tablePair(pass.table, dark[1], dark[2]);
            d1 = tablePair(pass.table, dark[3], dark[5]);
            d2 = tablePair(pass.table, dark[6], dark[7]);
        }
        // Winsor: per sample lane (red, green, blue of each pixel) the values
        // added beyond the range: none, the lower bound, the upper bound.
        double added[6][3];
        if constexpr (kWinsor) {
            for (int p = 0; p < 2; ++p) {
                const float* bound = pass.bounds + 6 * (i + p);
                for (int c = 0; c < 3; ++c) {
                    added[3 * p + c][0] = 0.0;
                    added[3 * p + c][1] = static_cast<double>(bound[c]);
                    added[3 * p + c][2] = static_cast<double>(bound[3 + c]);
                }
            }
        }
        unsigned keptCount[8] = {0, 0, 0, 0, 0, 0, 0, 0}, beyondCount[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int from = 0; from < count; from += kCountedFrames) {
            const int to = std::min(count, from + kCountedFrames);
            LaneCounts counts;
            for (int f = from; f < to; ++f) {
                unsigned char* in = frames[f] + 4 * i;
                if (pass.thresholds) {
                    if (first) thresholdPixel(in, pass.lowSum, pass.highSum);
                    if (second) thresholdPixel(in + 4, pass.lowSum, pass.highSum);
                }
                const SampleChoice choice = chooseSamples(loadCodes8(in), lows, highs, taken);
                counts.add(choice);
                Pair x0 = tablePair(table, indexOf<1>(choice), indexOf<2>(choice));
                Pair x1 = tablePair(table, indexOf<3>(choice), indexOf<5>(choice));
                Pair x2 = tablePair(table, indexOf<6>(choice), indexOf<7>(choice));
                if constexpr (kDark) {
                    x0 = zeroIfNegative(x0 - d0);
                    x1 = zeroIfNegative(x1 - d1);
                    x2 = zeroIfNegative(x2 - d2);
                }
                if constexpr (kWinsor) {
                    x0 = x0 + pairOf(added[0][boundOf<1>(choice)], added[1][boundOf<2>(choice)]);
                    x1 = x1 + pairOf(added[2][boundOf<3>(choice)], added[3][boundOf<5>(choice)]);
                    x2 = x2 + pairOf(added[4][boundOf<6>(choice)], added[5][boundOf<7>(choice)]);
                }
                s0 = s0 + x0;
                s1 = s1 + x1;
                s2 = s2 + x2;
            }
            unsigned k[8], b[8];
            counts.take(k, b);
            for (int lane = 0; lane < 8; ++lane) keptCount[lane] += k[lane], beyondCount[lane] += b[lane];
        }
        storePair(total, s0), storePair(total + 2, s1), storePair(total + 4, s2);
        for (int c = 0; c < 3; ++c) left[c] += beyondCount[1 + c] + beyondCount[5 + c];
        if constexpr (!kWinsor) {
            std::uint32_t* kept0 = pass.kept + pass.keptStride * i;
            std::uint32_t* kept1 = kept0 + pass.keptStride;
            for (int c = 0; c < 3; ++c) {
                kept0[c] += keptCount[1 + c];
                kept1[c] += keptCount[5 + c];
            }
        }
    }
    // An odd pixel at the end of the range.
    if (i < end && pass.low[4 * i] != kUntouched) {
        const unsigned char* low = pass.low + 4 * i;
        const unsigned char* high = pass.high + 4 * i;
        double* total = pass.totals + 3 * i;
        double dark[3];
        darkValues<kDark>(pass, i, dark);
        for (int f = 0; f < count; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if (pass.thresholds) thresholdPixel(in, pass.lowSum, pass.highSum);
            for (int c = 0; c < 3; ++c) {
                if constexpr (kWinsor) {
                    bool replaced = false;
                    total[c] += winsorized<kDark>(pass, i, c, in[1 + c], dark[c], replaced);
                    left[c] += replaced ? 1 : 0;
                } else {
                    const unsigned index = keptIndex(in[1 + c], low[1 + c], high[1 + c]);
                    total[c] += valueOf<kDark>(table, index, dark[c]);
                    pass.kept[pass.keptStride * i + c] += index != 256 ? 1 : 0;
                    left[c] += index != 256 ? 0 : 1;
                }
            }
        }
    }
    for (int c = 0; c < 3; ++c) leftOut[c] += left[c];
}

}  // namespace

ClipRangeFunc gatherLoop(bool dark) { return dark ? gatherRange<true> : gatherRange<false>; }
ClipRangeFunc keptStatisticsLoop(bool dark) { return dark ? keptStatisticsRange<true> : keptStatisticsRange<false>; }
ClipRangeFunc winsorStatisticsLoop(bool dark) {
    return dark ? winsorStatisticsRange<true> : winsorStatisticsRange<false>;
}
ClipRangeFunc keptSumLoop(bool dark) { return dark ? lastPassRange<true, false> : lastPassRange<false, false>; }
ClipRangeFunc winsorSumLoop(bool dark) { return dark ? lastPassRange<true, true> : lastPassRange<false, true>; }
