// Two doubles handled together, for the merge and finalisation loops of
// the engine (not a public header).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lanes {

// Two doubles handled together: the merge keeps a pixel's red and green in
// one Pair (and, for the brightest rule, its sum and blue in another), so
// that SSE2 applies each IEEE operation to both at once. Every operation
// rounds each lane exactly as the scalar operation would.
//
// Choices between doubles are masks, not branches. On a noisy sky they are
// close to coin tosses (the dark-frame clamp wherever sky and dark frame are
// alike, the brightest rule over a run's first frames), and a mispredicted
// branch stalls the stream of totals.
#if defined(__SSE2__) && !defined(LUMACOMB_PLAIN_PAIRS)
struct Pair {
    __m128d v;
};
inline Pair pairOf(double first, double second) { return {_mm_set_pd(second, first)}; }
inline Pair loadPair(const double* p) { return {_mm_loadu_pd(p)}; }
inline void storePair(double* p, Pair a) { _mm_storeu_pd(p, a.v); }
inline Pair tablePair(const double* table, unsigned first, unsigned second) {
    return {_mm_loadh_pd(_mm_load_sd(table + first), table + second)};
}
inline double firstOf(Pair a) { return _mm_cvtsd_f64(a.v); }
inline double secondOf(Pair a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }
inline Pair operator+(Pair a, Pair b) { return {_mm_add_pd(a.v, b.v)}; }
inline Pair operator-(Pair a, Pair b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Pair operator/(Pair a, double b) { return {_mm_div_pd(a.v, _mm_set1_pd(b))}; }
inline Pair operator*(Pair a, double b) { return {_mm_mul_pd(a.v, _mm_set1_pd(b))}; }
inline Pair operator*(Pair a, Pair b) { return {_mm_mul_pd(a.v, b.v)}; }
// v < 0.0 ? 0.0 : v in each lane (MAXPD returns its second operand unless
// the first is greater, so -0.0 and NaN pass through as with the test).
inline Pair zeroIfNegative(Pair a) { return {_mm_max_pd(_mm_setzero_pd(), a.v)}; }
inline double zeroIfNegative(double v) { return _mm_cvtsd_f64(_mm_max_sd(_mm_setzero_pd(), _mm_set_sd(v))); }
// a < b (false for NaN), for both lanes of a select.
struct Choice {
    __m128d mask;
};
inline Choice isLess(double a, double b) {
    const __m128d lane = _mm_cmplt_sd(_mm_set_sd(a), _mm_set_sd(b));
    return {_mm_unpacklo_pd(lane, lane)};
}
inline Pair select(Choice choice, Pair yes, Pair no) {
    return {_mm_or_pd(_mm_and_pd(choice.mask, yes.v), _mm_andnot_pd(choice.mask, no.v))};
}
inline bool chosen(Choice choice) { return (_mm_movemask_pd(choice.mask) & 1) != 0; }
// Lane by lane: a < b (false for NaN).
inline Choice lanesLess(Pair a, Pair b) { return {_mm_cmplt_pd(a.v, b.v)}; }
// Lane by lane: offered when it is greater than kept, else kept (NaN keeps
// kept), the same as selecting with lanesLess(kept, offered).
inline Pair keepGreater(Pair kept, Pair offered) { return {_mm_max_pd(offered.v, kept.v)}; }
inline Choice lanesOf(bool first, bool second) {
    return {_mm_castsi128_pd(_mm_set_epi64x(second ? -1 : 0, first ? -1 : 0))};
}
// The 4 bytes of two neighbouring pixels, one pixel in each lane of a Pair,
// so that a Choice over two sums picks each pixel's bytes.
struct CodePair {
    __m128i v;
};
inline CodePair loadCodes(const unsigned char* p) {
    const __m128i both = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return {_mm_unpacklo_epi32(both, both)};
}
inline void storeCodes(unsigned char* p, CodePair codes) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi32(codes.v, _MM_SHUFFLE(3, 3, 2, 0)));
}
inline CodePair withBits(CodePair codes, std::uint32_t bits) {
    return {_mm_or_si128(codes.v, _mm_set1_epi32(static_cast<int>(bits)))};
}
inline CodePair select(Choice choice, CodePair yes, CodePair no) {
    const __m128i mask = _mm_castpd_si128(choice.mask);
    return {_mm_or_si128(_mm_and_si128(mask, yes.v), _mm_andnot_si128(mask, no.v))};
}
#else
struct Pair {
    double first, second;
};
inline Pair pairOf(double first, double second) { return {first, second}; }
inline Pair loadPair(const double* p) { return {p[0], p[1]}; }
inline void storePair(double* p, Pair a) {
    p[0] = a.first;
    p[1] = a.second;
}
inline Pair tablePair(const double* table, unsigned first, unsigned second) { return {table[first], table[second]}; }
inline double firstOf(Pair a) { return a.first; }
inline double secondOf(Pair a) { return a.second; }
inline Pair operator+(Pair a, Pair b) { return {a.first + b.first, a.second + b.second}; }
inline Pair operator-(Pair a, Pair b) { return {a.first - b.first, a.second - b.second}; }
inline Pair operator/(Pair a, double b) { return {a.first / b, a.second / b}; }
inline Pair operator*(Pair a, double b) { return {a.first * b, a.second * b}; }
inline Pair operator*(Pair a, Pair b) { return {a.first * b.first, a.second * b.second}; }
inline double zeroIfNegative(double v) { return v < 0.0 ? 0.0 : v; }
inline Pair zeroIfNegative(Pair a) { return {zeroIfNegative(a.first), zeroIfNegative(a.second)}; }
// Either both lanes (isLess) or each lane on its own (lanesLess).
struct Choice {
    bool yes;
    bool second;
};
inline Choice isLess(double a, double b) { return {a < b, a < b}; }
inline Pair select(Choice choice, Pair yes, Pair no) {
    return {choice.yes ? yes.first : no.first, choice.second ? yes.second : no.second};
}
inline bool chosen(Choice choice) { return choice.yes; }
inline Choice lanesLess(Pair a, Pair b) { return {a.first < b.first, a.second < b.second}; }
inline Pair keepGreater(Pair kept, Pair offered) {
    return {offered.first > kept.first ? offered.first : kept.first,
            offered.second > kept.second ? offered.second : kept.second};
}
inline Choice lanesOf(bool first, bool second) { return {first, second}; }
struct CodePair {
    std::uint32_t first, second;
};
inline CodePair loadCodes(const unsigned char* p) {
    CodePair codes;
    std::memcpy(&codes.first, p, 4);
    std::memcpy(&codes.second, p + 4, 4);
    return codes;
}
inline void storeCodes(unsigned char* p, CodePair codes) {
    std::memcpy(p, &codes.first, 4);
    std::memcpy(p + 4, &codes.second, 4);
}
inline CodePair withBits(CodePair codes, std::uint32_t bits) { return {codes.first | bits, codes.second | bits}; }
inline CodePair select(Choice choice, CodePair yes, CodePair no) {
    return {choice.yes ? yes.first : no.first, choice.second ? yes.second : no.second};
}
#endif

}  // namespace lanes
