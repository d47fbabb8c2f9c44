#include "engine/combine.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "engine/darkframe.h"
#include "engine/pixelrules.h"
#include "support/diagnostics.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What one pass of the merge reads and writes; pixels are addressed by their
// index y * width + x.
struct MergePass {
    double* totals;                      // 3 doubles per pixel
    std::vector<unsigned char*> frames;  // 4 bytes per pixel each, in input order
    const unsigned char* darkFrame;      // 4 bytes per pixel, or nullptr
    const double* table;
    int lowSum;
    int highSum;
};

namespace {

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

// The test of mergeImage: false after reporting when image cannot be merged
// into accumulator with settings.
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

// True when a dark frame is given and fits the image: one of another size is
// never read, its offsets would leave its memory.
bool darkFrameFits(const StackImage* darkFrame, const StackImage& image) {
    return darkFrame != nullptr && darkFrame->bitsPerPixel == 32 && darkFrame->width == image.width &&
           darkFrame->height == image.height && holdsPixels(*darkFrame, 4);
}

constexpr int kMostThreads = 64;

// Splits pixels [0, count) into up to threads (at most kMostThreads)
// contiguous ranges whose inner bounds are multiples of 16 pixels (whole
// cache lines of the 32-bit frames), runs work(index, begin, end) for each,
// the last range on the calling thread, and returns when all are done. A
// thread that cannot be started leaves its range to the calling thread.
template <typename Work>
void forEachRange(long count, int threads, Work work) {
    constexpr long kAlign = 16;
    long ranges = threads < 1 ? 1 : threads;
    if (ranges > kMostThreads) ranges = kMostThreads;
    if (ranges > count / kAlign) ranges = count / kAlign;
    if (ranges < 1) ranges = 1;
    std::vector<long> bounds(static_cast<std::size_t>(ranges) + 1);
    for (long k = 0; k < ranges; ++k) bounds[k] = count / ranges * k / kAlign * kAlign;
    bounds[ranges] = count;

    std::vector<std::thread> workers;
    std::vector<long> leftOver;
    workers.reserve(static_cast<std::size_t>(ranges));
    leftOver.reserve(static_cast<std::size_t>(ranges));
    for (long k = 0; k + 1 < ranges; ++k) {
        try {
            workers.emplace_back(work, k, bounds[k], bounds[k + 1]);
        } catch (const std::exception&) {
            leftOver.push_back(k);
        }
    }
    work(ranges - 1, bounds[ranges - 1], bounds[ranges]);
    for (long k : leftOver) work(k, bounds[k], bounds[k + 1]);
    for (std::thread& worker : workers) worker.join();
}

// The merge of pixels [begin, end) of every frame. Each pixel's totals stay
// in registers while the frames are applied in order, so every total goes
// through exactly the operations mergeImage applies one frame at a time.
template <bool kBrightest, bool kThresholds, bool kDark>
void mergeRange(const MergePass& pass, long begin, long end) {
    // Copied out of pass: stores through the frames' bytes could alias it.
    const double* table = pass.table;
    double* totals = pass.totals;
    const unsigned char* darkFrame = pass.darkFrame;
    const int lowSum = pass.lowSum;
    const int highSum = pass.highSum;
    const int frameCount = static_cast<int>(pass.frames.size());
    unsigned char* const* frames = pass.frames.data();
    long i = begin;
    if constexpr (!kBrightest) {
        // Two pixels' six totals as three pairs (red and green of the first,
        // its blue and the second's red, the second's green and blue): each
        // lane still adds one channel's values in frame order.
        for (; i + 2 <= end; i += 2) {
            double* total = totals + 3 * i;
            Pair first = loadPair(total), middle = loadPair(total + 2), last = loadPair(total + 4);
            Pair darkFirst = pairOf(0.0, 0.0), darkMiddle = darkFirst, darkLast = darkFirst;
            if constexpr (kDark) {
                const unsigned char* dark = darkFrame + 4 * i;
                darkFirst = tablePair(table, dark[1], dark[2]);
                darkMiddle = tablePair(table, dark[3], dark[5]);
                darkLast = tablePair(table, dark[6], dark[7]);
            }
            for (int f = 0; f < frameCount; ++f) {
                unsigned char* in = frames[f] + 4 * i;
                if constexpr (kThresholds) {
                    thresholdPixel(in, lowSum, highSum);
                    thresholdPixel(in + 4, lowSum, highSum);
                }
                Pair newFirst = tablePair(table, in[1], in[2]);
                Pair newMiddle = tablePair(table, in[3], in[5]);
                Pair newLast = tablePair(table, in[6], in[7]);
                if constexpr (kDark) {
                    newFirst = zeroIfNegative(newFirst - darkFirst);
                    newMiddle = zeroIfNegative(newMiddle - darkMiddle);
                    newLast = zeroIfNegative(newLast - darkLast);
                }
                first = first + newFirst;
                middle = middle + newMiddle;
                last = last + newLast;
            }
            storePair(total, first);
            storePair(total + 2, middle);
            storePair(total + 4, last);
        }
    }
    for (; i < end; ++i) {
        double* total = totals + 3 * i;
        Pair redGreen = loadPair(total);
        double blue = total[2];
        // The dark pixel is the same for every frame: linearised once.
        Pair darkRedGreen = pairOf(0.0, 0.0);
        double darkBlue = 0.0;
        if constexpr (kDark) {
            const unsigned char* dark = darkFrame + 4 * i;
            darkRedGreen = tablePair(table, dark[1], dark[2]);
            darkBlue = table[dark[3]];
        }
        // The brightest rule compares red + green + blue (added in that
        // order) of the held pixel, kept next to its blue.
        Pair sumBlue = pairOf(0.0, 0.0);
        if constexpr (kBrightest) sumBlue = pairOf(firstOf(redGreen) + secondOf(redGreen) + blue, blue);
        for (int f = 0; f < frameCount; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if constexpr (kThresholds) thresholdPixel(in, lowSum, highSum);
            Pair newRedGreen = tablePair(table, in[1], in[2]);
            double newBlue = table[in[3]];
            if constexpr (kDark) {
                newRedGreen = zeroIfNegative(newRedGreen - darkRedGreen);
                newBlue = zeroIfNegative(newBlue - darkBlue);
            }
            if constexpr (kBrightest) {
                // Ties keep the held pixel.
                const double newSum = firstOf(newRedGreen) + secondOf(newRedGreen) + newBlue;
                const Choice take = isLess(firstOf(sumBlue), newSum);
                redGreen = select(take, newRedGreen, redGreen);
                sumBlue = select(take, pairOf(newSum, newBlue), sumBlue);
            } else {
                redGreen = redGreen + newRedGreen;
                blue += newBlue;
            }
        }
        storePair(total, redGreen);
        total[2] = kBrightest ? secondOf(sumBlue) : blue;
    }
}


// Divides (when divide) and converts pixels [begin, end) to 32-bit codes
// written from out onwards. out may be the totals of pixel begin: each pixel's
// bytes then land below its own totals, which are read first.
template <bool kDivide>
void finaliseRange(const double* totals, long begin, long end, unsigned char* out, double divisor,
                   const TransferCurve& curve) {
    for (long i = begin; i < end; ++i, out += 4) {
        Pair redGreen = loadPair(totals + 3 * i);
        double blue = totals[3 * i + 2];
        if constexpr (kDivide) {
            redGreen = redGreen / divisor;
            blue /= divisor;
        }
        const unsigned char codes[4] = {255, curve.toCode(firstOf(redGreen)), curve.toCode(secondOf(redGreen)),
                                        curve.toCode(blue)};
        std::memcpy(out, codes, 4);
    }
}

// A held pixel's code k as a linear value: the entry less the dark frame's
// linear value, clamped at 0.0, as the dark-frame subtraction leaves it.
template <bool kDark>
inline double heldLinear(const double* table, unsigned k, double dark) {
    double v = table[k];
    if constexpr (kDark) {
        v -= dark;
        if (v < 0.0) v = 0.0;
    }
    return v;
}

// The mark byte (the first of a held pixel) set in a pixel read as one
// 32-bit word.
constexpr std::uint32_t kMarkBits = std::endian::native == std::endian::little ? 0xFFu : 0xFF000000u;

struct HeldPass {
    unsigned char* held;                 // mark, red, green, blue per pixel
    std::vector<unsigned char*> frames;  // 4 bytes per pixel each, in input order
    const unsigned char* darkFrame;      // 4 bytes per pixel, or nullptr
    const double* table;
    // Without a dark frame: entry red + 256 * green holds red's value plus
    // green's, added as the rule adds them.
    const double* redGreen;
    int lowSum;
    int highSum;
};

// The held pixel's sum, red + green + blue, or 0.0 while it holds the
// starting zeros.
template <bool kDark>
inline double keptSumOf(const double* table, const unsigned char* keep, Pair darkRedGreen, double darkBlue) {
    if (keep[0] == 0) return 0.0;
    Pair redGreen = tablePair(table, keep[1], keep[2]);
    double blue = table[keep[3]];
    if constexpr (kDark) {
        redGreen = zeroIfNegative(redGreen - darkRedGreen);
        blue = zeroIfNegative(blue - darkBlue);
    }
    return firstOf(redGreen) + secondOf(redGreen) + blue;
}

// One frame's pixel against the held one: takes it (codes and sum) when
// its sum is larger. Ties keep the held pixel. The choice is made with
// masks, as in mergeRange: a branch would mispredict on a noisy sky.
template <bool kDark>
inline void offerPixel(const double* table, const unsigned char* in, Pair darkRedGreen, double darkBlue,
                       std::uint32_t& kept, double& keptSum) {
    Pair redGreen = tablePair(table, in[1], in[2]);
    double blue = table[in[3]];
    if constexpr (kDark) {
        redGreen = zeroIfNegative(redGreen - darkRedGreen);
        blue = zeroIfNegative(blue - darkBlue);
    }
    const double newSum = firstOf(redGreen) + secondOf(redGreen) + blue;
    const Choice take = isLess(keptSum, newSum);
    keptSum = firstOf(select(take, pairOf(newSum, 0.0), pairOf(keptSum, 0.0)));
    std::uint32_t taken;
    std::memcpy(&taken, in, 4);
    taken |= kMarkBits;
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(chosen(take));
    kept = (taken & mask) | (kept & ~mask);
}

// The sums red + green + blue of two neighbouring pixels, one in each lane,
// as the brightest rule adds them: with a dark frame each channel less the
// dark pixel's and clamped, without one red + green from a table of the
// same additions.
template <bool kDark>
struct PairSums {
    const double* table;
    const double* redGreen;  // without a dark frame
    Pair darkRed, darkGreen, darkBlue;

    Pair operator()(const unsigned char* p) const {
        if constexpr (kDark) {
            const Pair red = zeroIfNegative(tablePair(table, p[1], p[5]) - darkRed);
            const Pair green = zeroIfNegative(tablePair(table, p[2], p[6]) - darkGreen);
            const Pair blue = zeroIfNegative(tablePair(table, p[3], p[7]) - darkBlue);
            return red + green + blue;
        } else {
            return tablePair(redGreen, p[1] | p[2] << 8, p[5] | p[6] << 8) + tablePair(table, p[3], p[7]);
        }
    }
};

// The brightest rule over pixels [begin, end) of every frame, in input
// order. The sums are added red, green, blue, as the rule adds them; a
// pixel that holds the starting zeros compares with 0.0.
template <bool kThresholds, bool kDark>
void mergeHeldRange(const HeldPass& pass, long begin, long end) {
    const double* table = pass.table;
    unsigned char* held = pass.held;
    const unsigned char* darkFrame = pass.darkFrame;
    const int lowSum = pass.lowSum;
    const int highSum = pass.highSum;
    const int frameCount = static_cast<int>(pass.frames.size());
    unsigned char* const* frames = pass.frames.data();
    long i = begin;
    // Two pixels at once, one in each lane: the same operations on each.
    PairSums<kDark> sums{table, pass.redGreen, pairOf(0.0, 0.0), pairOf(0.0, 0.0), pairOf(0.0, 0.0)};
    for (; i + 2 <= end; i += 2) {
        unsigned char* keep = held + 4 * i;
        if constexpr (kDark) {
            const unsigned char* dark = darkFrame + 4 * i;
            sums.darkRed = tablePair(table, dark[1], dark[5]);
            sums.darkGreen = tablePair(table, dark[2], dark[6]);
            sums.darkBlue = tablePair(table, dark[3], dark[7]);
        }
        CodePair kept = loadCodes(keep);
        Pair keptSum = pairOf(0.0, 0.0);
        if ((keep[0] | keep[4]) != 0) keptSum = select(lanesOf(keep[0] != 0, keep[4] != 0), sums(keep), keptSum);
        for (int f = 0; f < frameCount; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if constexpr (kThresholds) {
                thresholdPixel(in, lowSum, highSum);
                thresholdPixel(in + 4, lowSum, highSum);
            }
            const Pair newSum = sums(in);
            // Ties keep the held pixel.
            const Choice take = lanesLess(keptSum, newSum);
            keptSum = keepGreater(keptSum, newSum);
            kept = select(take, withBits(loadCodes(in), kMarkBits), kept);
        }
        storeCodes(keep, kept);
    }
    for (; i < end; ++i) {
        unsigned char* keep = held + 4 * i;
        Pair darkRedGreen = pairOf(0.0, 0.0);
        double darkBlue = 0.0;
        if constexpr (kDark) {
            const unsigned char* dark = darkFrame + 4 * i;
            darkRedGreen = tablePair(table, dark[1], dark[2]);
            darkBlue = table[dark[3]];
        }
        std::uint32_t kept;
        std::memcpy(&kept, keep, 4);
        double keptSum = keptSumOf<kDark>(table, keep, darkRedGreen, darkBlue);
        for (int f = 0; f < frameCount; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if constexpr (kThresholds) thresholdPixel(in, lowSum, highSum);
            offerPixel<kDark>(table, in, darkRedGreen, darkBlue, kept, keptSum);
        }
        std::memcpy(keep, &kept, 4);
    }
}

using MergeHeldFunc = void (*)(const HeldPass&, long, long);

// The test of mergeHeld, with mergeImage's messages.
bool heldMergeable(const StackImage& held, const StackImage* image, const MergeSettings& settings) {
    if (settings.curve == nullptr || !compareImages(&held, image) || held.bitsPerPixel != 32 ||
        image->bitsPerPixel != 32 || !holdsPixels(held, 4) || !holdsPixels(*image, 4)) {
        reportError("Can't combine incompatible images");
        return false;
    }
    return true;
}

}  // namespace

const MergeRule addRule = {combineAdd,
                           {{mergeRange<false, false, false>, mergeRange<false, false, true>},
                            {mergeRange<false, true, false>, mergeRange<false, true, true>}}};
const MergeRule brightestRule = {combineBrightest,
                                 {{mergeRange<true, false, false>, mergeRange<true, false, true>},
                                  {mergeRange<true, true, false>, mergeRange<true, true, true>}}};

CombineMode combineModeFromNumber(int number) {
    const MergeModeRow* row = findMergeMode(number);
    return row != nullptr ? row->mode : CombineMode::Mix;
}

void combineAdd(double& newRed, double& newGreen, double& newBlue, double& accRed, double& accGreen,
                double& accBlue) {
    accRed += newRed;
    accGreen += newGreen;
    accBlue += newBlue;
}

void combineBrightest(double& newRed, double& newGreen, double& newBlue, double& accRed, double& accGreen,
                      double& accBlue) {
    if (accRed + accGreen + accBlue < newRed + newGreen + newBlue) {
        accRed = newRed;
        accGreen = newGreen;
        accBlue = newBlue;
    }
}

CombineFunc combineFuncFor(CombineMode mode) {
    const MergeModeRow* row = findMergeMode(mode);
    return row != nullptr ? row->rule->combine : combineAdd;
}

int makeAccumulator(StackImage& accumulator, int width, int height) {
    int bytesPerLine = 0;
    long dataSize = 0;
    if (checkImageGeometry(width, height, kTotalsBits, bytesPerLine, dataSize) != 0) return -1;
    accumulator.width = width;
    accumulator.height = height;
    accumulator.bitsPerPixel = kTotalsBits;
    accumulator.bytesPerLine = bytesPerLine;
    accumulator.dataSize = dataSize;
    return allocPixels(accumulator, dataSize);
}

int mergeImage(StackImage& accumulator, StackImage& image, const MergeSettings& settings) {
    if (!mergeable(accumulator, &image, settings)) return -1;
    const TransferCurve& curve = *settings.curve;
    const CombineFunc combine = findMergeMode(settings.mode)->rule->combine;
    const int lowSum = thresholdSum(settings.lowThreshold);
    const int highSum = thresholdSum(settings.highThreshold);
    const StackImage* darkFrame = settings.darkFrame;
    const bool subtractDark = darkFrameFits(darkFrame, image);

    unsigned char* in = image.data();
    double* acc = reinterpret_cast<double*>(accumulator.data());
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x, in += 4, acc += 3) {
            thresholdPixel(in, lowSum, highSum);
            double red = curve.toLinear(in[1]);
            double green = curve.toLinear(in[2]);
            double blue = curve.toLinear(in[3]);
            if (subtractDark) subtractDarkFrame(*darkFrame, curve, x, y, red, green, blue);
            combine(red, green, blue, acc[0], acc[1], acc[2]);
        }
    }
    return 0;
}

double finalDivisor(CombineMode mode, double divisor, int merged) {
    const MergeModeRow* row = findMergeMode(mode);
    if (row == nullptr || row->divisor == DivisorRule::None) return 1.0;
    if (row->divisor == DivisorRule::MergedCount) divisor = static_cast<double>(merged);
    // A divisor of 0, below 0 or not finite would turn every total into an
    // infinity or NaN; such a divisor counts as 1.0 and divides nothing.
    if (!(divisor > 0.0) || !std::isfinite(divisor)) return 1.0;
    return divisor;
}

bool divisorApplies(double divisor) { return std::fabs(1.0 - divisor) > 0.00001; }

bool mergeFits(const StackImage& accumulator, const StackImage& image, const MergeSettings& settings) {
    return settings.curve != nullptr && findMergeMode(settings.mode) != nullptr && accumulator.width == image.width && accumulator.height == image.height &&
           accumulator.format == image.format && accumulator.bitsPerPixel == kTotalsBits && image.bitsPerPixel == 32 &&
           holdsPixels(accumulator, kTotalsBytes) && holdsPixels(image, 4);
}

int mergeFrames(StackImage& accumulator, StackImage* const* frames, int count, const MergeSettings& settings,
                int threads) {
    if (count <= 0) return 0;
    for (int f = 0; f < count; ++f) {
        if (!mergeable(accumulator, frames[f], settings)) return -1;
    }
    MergePass pass;
    pass.totals = reinterpret_cast<double*>(accumulator.data());
    pass.frames.reserve(static_cast<std::size_t>(count));
    for (int f = 0; f < count; ++f) pass.frames.push_back(frames[f]->data());
    const bool dark = darkFrameFits(settings.darkFrame, *frames[0]);
    pass.darkFrame = dark ? settings.darkFrame->data() : nullptr;
    pass.table = settings.curve->table();
    pass.lowSum = thresholdSum(settings.lowThreshold);
    pass.highSum = thresholdSum(settings.highThreshold);
    // A channel sum lies in 0..765: below 0 nothing turns black, above 765
    // nothing turns white, and the test can be left out.
    const bool thresholds = pass.lowSum > 0 || pass.highSum < 765;
    const MergeRangeFunc merge = findMergeMode(settings.mode)->rule->loops[thresholds][dark];
    const long pixels = static_cast<long>(accumulator.width) * accumulator.height;
    forEachRange(pixels, threads, [&pass, merge](long, long begin, long end) { merge(pass, begin, end); });
    return 0;
}

int finaliseImageFast(StackImage& accumulator, double divisor, const TransferCurve& curve, int threads) {
    if (accumulator.bitsPerPixel != kTotalsBits || !holdsPixels(accumulator, kTotalsBytes)) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    const long count = static_cast<long>(accumulator.width) * accumulator.height;
    unsigned char* bytes = accumulator.data();
    const double* totals = reinterpret_cast<const double*>(bytes);
    const bool divide = divisorApplies(divisor);
    std::vector<long> starts;
    std::vector<long> ends;
    const int ranges = threads < 1 ? 1 : threads > kMostThreads ? kMostThreads : threads;
    starts.assign(static_cast<std::size_t>(ranges), 0);
    ends.assign(static_cast<std::size_t>(ranges), 0);
    // Each range is converted to the front of its own totals: a range never
    // writes into the totals of another one still being read.
    forEachRange(count, ranges, [&](long k, long begin, long end) {
        starts[k] = begin;
        ends[k] = end;
        unsigned char* out = bytes + kTotalsBytes * begin;
        if (divide) {
            finaliseRange<true>(totals, begin, end, out, divisor, curve);
        } else {
            finaliseRange<false>(totals, begin, end, out, divisor, curve);
        }
    });
    // Then the ranges move down into place in order: range k ends at byte
    // 4 * ends[k], below the converted bytes of every later range.
    for (int k = 1; k < ranges; ++k) {
        if (ends[k] > starts[k]) {
            std::memmove(bytes + 4 * starts[k], bytes + kTotalsBytes * starts[k],
                         static_cast<std::size_t>(4 * (ends[k] - starts[k])));
        }
    }
    accumulator.bitsPerPixel = 32;
    accumulator.dataSize /= kTotalsBytes / 4;
    accumulator.bytesPerLine /= kTotalsBytes / 4;
    return 0;
}

int finaliseTotals(StackImage& accumulator, double divisor, const MergeSettings& settings, int threads) {
    if (settings.curve == nullptr) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    return finaliseImageFast(accumulator, divisor, *settings.curve, threads);
}

int finaliseImage(StackImage& accumulator, double divisor, const TransferCurve& curve) {
    if (accumulator.bitsPerPixel != kTotalsBits || !holdsPixels(accumulator, kTotalsBytes)) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    const long count = static_cast<long>(accumulator.width) * accumulator.height;
    double* acc = reinterpret_cast<double*>(accumulator.data());

    if (divisorApplies(divisor)) {
        for (long i = 0; i < count; ++i) {
            acc[3 * i] /= divisor;
            acc[3 * i + 1] /= divisor;
            acc[3 * i + 2] /= divisor;
        }
    }

    // In place and forwards: the bytes of pixel i lie below element 3i,
    // so no total is overwritten before it is read.
    unsigned char* out = accumulator.data();
    for (long i = 0; i < count; ++i) {
        const double red = acc[3 * i];
        const double green = acc[3 * i + 1];
        const double blue = acc[3 * i + 2];
        unsigned char* pixel = out + 4 * i;
        // The fill byte is made opaque so writers that keep a fourth sample
        // store 255 there rather than leftover bytes of the totals.
        pixel[0] = 255;
        pixel[1] = curve.toCodeReference(red);
        pixel[2] = curve.toCodeReference(green);
        pixel[3] = curve.toCodeReference(blue);
    }
    accumulator.bitsPerPixel = 32;
    accumulator.dataSize /= kTotalsBytes / 4;
    accumulator.bytesPerLine /= kTotalsBytes / 4;
    return 0;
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

int mergeHeld(StackImage& held, StackImage* const* frames, int count, const MergeSettings& settings, int threads) {
    if (count <= 0) return 0;
    for (int f = 0; f < count; ++f) {
        if (!heldMergeable(held, frames[f], settings)) return -1;
    }
    HeldPass pass;
    pass.held = held.data();
    pass.frames.reserve(static_cast<std::size_t>(count));
    for (int f = 0; f < count; ++f) pass.frames.push_back(frames[f]->data());
    const bool dark = darkFrameFits(settings.darkFrame, *frames[0]);
    pass.darkFrame = dark ? settings.darkFrame->data() : nullptr;
    pass.table = settings.curve->table();
    pass.redGreen = nullptr;
    // Built for each call: 64 K additions, nothing next to the merge.
    std::vector<double> redGreen;
    if (!dark) {
        redGreen.resize(256 * 256);
        for (int green = 0; green < 256; ++green) {
            for (int red = 0; red < 256; ++red) redGreen[red + 256 * green] = pass.table[red] + pass.table[green];
        }
        pass.redGreen = redGreen.data();
    }
    pass.lowSum = thresholdSum(settings.lowThreshold);
    pass.highSum = thresholdSum(settings.highThreshold);
    const bool thresholds = pass.lowSum > 0 || pass.highSum < 765;
    MergeHeldFunc merge = nullptr;
    if (thresholds) {
        merge = dark ? mergeHeldRange<true, true> : mergeHeldRange<true, false>;
    } else {
        merge = dark ? mergeHeldRange<false, true> : mergeHeldRange<false, false>;
    }
    const long pixels = static_cast<long>(held.width) * held.height;
    forEachRange(pixels, threads, [&pass, merge](long, long begin, long end) { merge(pass, begin, end); });
    return 0;
}

bool heldFits(const StackImage& held, const StackImage& image, const MergeSettings& settings) {
    return settings.curve != nullptr && held.width == image.width && held.height == image.height &&
           held.format == image.format && held.bitsPerPixel == 32 && image.bitsPerPixel == 32 &&
           holdsPixels(held, 4) && holdsPixels(image, 4);
}

int finaliseHeld(StackImage& held, double divisor, const MergeSettings& settings, int threads) {
    if (settings.curve == nullptr || held.bitsPerPixel != 32 || !holdsPixels(held, 4)) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    const TransferCurve& curve = *settings.curve;
    const bool divide = divisorApplies(divisor);
    const unsigned char* dark =
        darkFrameFits(settings.darkFrame, held) ? settings.darkFrame->data() : nullptr;
    // Without a dark frame a code always stands for the same value: its final
    // code comes from a table, as does that of the starting zeros.
    unsigned char finalCode[256];
    unsigned char zeroCode = 0;
    if (dark == nullptr) {
        const double* table = curve.table();
        for (int k = 0; k < 256; ++k) finalCode[k] = curve.toCode(divide ? table[k] / divisor : table[k]);
        zeroCode = curve.toCode(divide ? 0.0 / divisor : 0.0);
    }
    unsigned char* pixels = held.data();
    const long count = static_cast<long>(held.width) * held.height;
    forEachRange(count, threads, [&](long, long begin, long end) {
        for (long i = begin; i < end; ++i) {
            unsigned char* pixel = pixels + 4 * i;
            if (dark == nullptr) {
                for (int c = 1; c <= 3; ++c) pixel[c] = pixel[0] != 0 ? finalCode[pixel[c]] : zeroCode;
            } else {
                double values[3];
                heldValues(pixel, dark + 4 * i, curve, values);
                for (int c = 0; c < 3; ++c) pixel[c + 1] = curve.toCode(divide ? values[c] / divisor : values[c]);
            }
            pixel[0] = 255;
        }
    });
    return 0;
}
