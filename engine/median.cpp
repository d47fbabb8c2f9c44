// The exact median of every pixel channel of a band of frames (see
// rejection.h). The codes of 16 channels side by side are selected at once:
// the k-th smallest code of each is found bit by bit from the top, counting
// the codes below each candidate.

#include <cstdint>
#include <cstring>

#include "engine/lanes.h"
#include "engine/ranges.h"
#include "engine/rejection.h"

#if defined(__SSE2__) && !defined(LUMACOMB_PLAIN_PAIRS)
#include <emmintrin.h>
#define LUMACOMB_MEDIAN_SSE2 1
#endif

namespace {

constexpr int kLanes = 16;

// The middle codes of kLanes channels side by side: lane j's samples are
// codes[s * stride + j] for s from 0 to count - 1. lower gets the k-th
// smallest (0-based k = (count - 1) / 2), upper the next one for an even
// count (the same code for an odd count).
struct Middle {
    unsigned char lower[kLanes];
    unsigned char upper[kLanes];
};

// The same for lanes channels (up to kLanes), one at a time.
void middleCodesPlain(const unsigned char* codes, long stride, int count, int lanes, Middle& middle) {
    const int k = (count - 1) / 2;
    for (int j = 0; j < lanes; ++j) {
        unsigned prefix = 0;
        for (unsigned bit = 128; bit != 0; bit >>= 1) {
            const unsigned candidate = prefix | bit;
            int below = 0;
            for (int s = 0; s < count; ++s) below += codes[s * stride + j] < candidate ? 1 : 0;
            if (below <= k) prefix = candidate;
        }
        middle.lower[j] = static_cast<unsigned char>(prefix);
        unsigned upper = prefix;
        if (count % 2 == 0) {
            int atMost = 0;
            unsigned above = 255;
            for (int s = 0; s < count; ++s) {
                const unsigned code = codes[s * stride + j];
                if (code <= prefix) {
                    ++atMost;
                } else if (code < above) {
                    above = code;
                }
            }
            upper = atMost >= k + 2 ? prefix : above;
        }
        middle.upper[j] = static_cast<unsigned char>(upper);
    }
}

#if LUMACOMB_MEDIAN_SSE2
// Counts, per byte lane, the codes below candidate; into two halves of 16-bit
// counts. Byte counters are emptied into the halves every 255 samples.
inline void countBelow(const unsigned char* codes, long stride, int count, __m128i candidate, __m128i& lowHalf,
                       __m128i& highHalf) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i biased = _mm_xor_si128(candidate, bias);
    const __m128i zero = _mm_setzero_si128();
    lowHalf = zero;
    highHalf = zero;
    for (int s = 0; s < count;) {
        const int end = count - s > 255 ? s + 255 : count;
        __m128i bytes = zero;
        for (; s < end; ++s) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + s * stride));
            // x < candidate as signed bytes after the bias: -1 where below.
            bytes = _mm_sub_epi8(bytes, _mm_cmplt_epi8(_mm_xor_si128(x, bias), biased));
        }
        lowHalf = _mm_add_epi16(lowHalf, _mm_unpacklo_epi8(bytes, zero));
        highHalf = _mm_add_epi16(highHalf, _mm_unpackhi_epi8(bytes, zero));
    }
}

void middleCodes(const unsigned char* codes, long stride, int count, Middle& middle) {
    const int k = (count - 1) / 2;
    const __m128i limit = _mm_set1_epi16(static_cast<short>(k));
    __m128i prefix = _mm_setzero_si128();
    for (int bit = 128; bit != 0; bit >>= 1) {
        const __m128i candidate = _mm_or_si128(prefix, _mm_set1_epi8(static_cast<char>(bit)));
        __m128i lowHalf, highHalf;
        countBelow(codes, stride, count, candidate, lowHalf, highHalf);
        // Lanes with at most k codes below the candidate take it.
        const __m128i over = _mm_packs_epi16(_mm_cmpgt_epi16(lowHalf, limit), _mm_cmpgt_epi16(highHalf, limit));
        prefix = _mm_or_si128(_mm_and_si128(over, prefix), _mm_andnot_si128(over, candidate));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(middle.lower), prefix);
    if (count % 2 != 0) {
        std::memcpy(middle.upper, middle.lower, kLanes);
        return;
    }
    // The next code up: the lower one again when at least k + 2 codes are at
    // most it, else the smallest code above it.
    const __m128i zero = _mm_setzero_si128();
    __m128i above = _mm_set1_epi8(static_cast<char>(-1));
    __m128i lowHalf = zero, highHalf = zero;
    for (int s = 0; s < count;) {
        const int end = count - s > 255 ? s + 255 : count;
        __m128i bytes = zero;
        for (; s < end; ++s) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + s * stride));
            const __m128i atMost = _mm_cmpeq_epi8(_mm_min_epu8(x, prefix), x);  // -1 where x <= prefix
            bytes = _mm_sub_epi8(bytes, atMost);
            above = _mm_min_epu8(above, _mm_or_si128(x, atMost));
        }
        lowHalf = _mm_add_epi16(lowHalf, _mm_unpacklo_epi8(bytes, zero));
        highHalf = _mm_add_epi16(highHalf, _mm_unpackhi_epi8(bytes, zero));
    }
    const __m128i enough = _mm_set1_epi16(static_cast<short>(k + 1));
    const __m128i same = _mm_packs_epi16(_mm_cmpgt_epi16(lowHalf, enough), _mm_cmpgt_epi16(highHalf, enough));
    const __m128i upper = _mm_or_si128(_mm_and_si128(same, prefix), _mm_andnot_si128(same, above));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(middle.upper), upper);
}
#else
void middleCodes(const unsigned char* codes, long stride, int count, Middle& middle) {
    middleCodesPlain(codes, stride, count, kLanes, middle);
}
#endif

// The final values of lanes channels from their middle codes; first is the
// index of the first channel (3 * pixel + channel).
void storeMedians(const Middle& middle, int lanes, long first, double* totals, const unsigned char* dark,
                  const double* table, const FinalScale& scale) {
    for (int j = 0; j < lanes; ++j) {
        const long index = first + j;
        const long pixel = index / 3;
        const int channel = static_cast<int>(index % 3);
        double lower = table[middle.lower[j]];
        double upper = table[middle.upper[j]];
        if (dark != nullptr) {
            const double darkValue = table[dark[4 * pixel + 1 + channel]];
            lower = lanes::zeroIfNegative(lower - darkValue);
            upper = lanes::zeroIfNegative(upper - darkValue);
        }
        const double median = middle.lower[j] == middle.upper[j] ? lower : (lower + upper) / 2.0;
        double value = median;
        if (scale.rule != DivisorRule::MergedCount) {
            value = median * scale.merged;
            if (scale.divide) value /= scale.divisor;
        }
        totals[index] = value;
    }
}

}  // namespace

void bandMedians(const unsigned char* band, int count, long bandPixels, double* totals, const unsigned char* dark,
                 const double* table, const FinalScale& scale, int threads) {
    if (count <= 0 || bandPixels <= 0) return;
    const long stride = bandPixels * 3;
    forEachRange(bandPixels, threads, [&](long, long begin, long end) {
        Middle middle;
        long index = 3 * begin;
        const long stop = 3 * end;
        for (; index + kLanes <= stop; index += kLanes) {
            middleCodes(band + index, stride, count, middle);
            storeMedians(middle, kLanes, index, totals, dark, table, scale);
        }
        if (index < stop) {
            const int lanes = static_cast<int>(stop - index);
            middleCodesPlain(band + index, stride, count, lanes, middle);
            storeMedians(middle, lanes, index, totals, dark, table, scale);
        }
    });
}
