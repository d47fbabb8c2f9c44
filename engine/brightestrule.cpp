// The brightest rule: each pixel keeps the frame's pixel whose linear red +
// green + blue is the largest (Brighten). On a totals accumulator it keeps
// that pixel's linear values; on a held accumulator (the fast path of its
// run) the codes of that pixel, 4 bytes instead of 24.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/lanes.h"
#include "engine/mergepass.h"
#include "engine/pixelrules.h"
#include "engine/ranges.h"
#include "support/diagnostics.h"

namespace {

using namespace lanes;

// The brightest rule over pixels [begin, end) of every frame on totals, in
// input order: the held pixel's red + green + blue (added in that order) is
// kept next to its blue, and a frame's pixel with a larger sum replaces it.
template <bool kThresholds, bool kDark>
void brightestRange(const MergePass& pass, long begin, long end) {
    // Copied out of pass: stores through the frames' bytes could alias it.
    const double* table = pass.table;
    double* totals = pass.totals;
    const unsigned char* darkFrame = pass.darkFrame;
    const int lowSum = pass.lowSum;
    const int highSum = pass.highSum;
    const int frameCount = static_cast<int>(pass.frames.size());
    unsigned char* const* frames = pass.frames.data();
    for (long i = begin; i < end; ++i) {
        double* total = totals + 3 * i;
        Pair redGreen = loadPair(total);
        const double blue = total[2];
        // The dark pixel is the same for every frame: linearised once.
        Pair darkRedGreen = pairOf(0.0, 0.0);
        double darkBlue = 0.0;
        if constexpr (kDark) {
            const unsigned char* dark = darkFrame + 4 * i;
            darkRedGreen = tablePair(table, dark[1], dark[2]);
            darkBlue = table[dark[3]];
        }
        Pair sumBlue = pairOf(firstOf(redGreen) + secondOf(redGreen) + blue, blue);
        for (int f = 0; f < frameCount; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if constexpr (kThresholds) thresholdPixel(in, lowSum, highSum);
            Pair newRedGreen = tablePair(table, in[1], in[2]);
            double newBlue = table[in[3]];
            if constexpr (kDark) {
                newRedGreen = zeroIfNegative(newRedGreen - darkRedGreen);
                newBlue = zeroIfNegative(newBlue - darkBlue);
            }
            // Ties keep the held pixel. The choice is a mask, not a branch:
            // on a noisy sky it is close to a coin toss.
            const double newSum = firstOf(newRedGreen) + secondOf(newRedGreen) + newBlue;
            const Choice take = isLess(firstOf(sumBlue), newSum);
            redGreen = select(take, newRedGreen, redGreen);
            sumBlue = select(take, pairOf(newSum, newBlue), sumBlue);
        }
        storePair(total, redGreen);
        total[2] = secondOf(sumBlue);
    }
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
// same additions (or, when the table's memory could not be had, added here).
template <bool kDark, bool kTable>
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
        } else if constexpr (kTable) {
            return tablePair(redGreen, p[1] | p[2] << 8, p[5] | p[6] << 8) + tablePair(table, p[3], p[7]);
        } else {
            return tablePair(table, p[1], p[5]) + tablePair(table, p[2], p[6]) + tablePair(table, p[3], p[7]);
        }
    }
};

// The brightest rule over pixels [begin, end) of every frame, in input
// order. The sums are added red, green, blue, as the rule adds them; a
// pixel that holds the starting zeros compares with 0.0.
template <bool kThresholds, bool kDark, bool kTable = true>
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
    PairSums<kDark, kTable> sums{table, pass.redGreen, pairOf(0.0, 0.0), pairOf(0.0, 0.0), pairOf(0.0, 0.0)};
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

void combineBrightest(double& newRed, double& newGreen, double& newBlue, double& accRed, double& accGreen,
                      double& accBlue) {
    if (accRed + accGreen + accBlue < newRed + newGreen + newBlue) {
        accRed = newRed;
        accGreen = newGreen;
        accBlue = newBlue;
    }
}

const MergeRule brightestRule = {combineBrightest,
                                 {{brightestRange<false, false>, brightestRange<false, true>},
                                  {brightestRange<true, false>, brightestRange<true, true>}}};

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
    // Built for each call: 64 K additions, nothing next to the merge. A
    // merge under memory pressure does without it rather than fail.
    std::unique_ptr<double[]> redGreen;
    if (!dark) {
        redGreen.reset(new (std::nothrow) double[256 * 256]);
        if (redGreen) {
            for (int green = 0; green < 256; ++green) {
                for (int red = 0; red < 256; ++red) redGreen[red + 256 * green] = pass.table[red] + pass.table[green];
            }
            pass.redGreen = redGreen.get();
        }
    }
    pass.lowSum = thresholdSum(settings.lowThreshold);
    pass.highSum = thresholdSum(settings.highThreshold);
    const bool thresholds = thresholdsApply(pass.lowSum, pass.highSum);
    MergeHeldFunc merge = nullptr;
    if (thresholds) {
        merge = dark ? mergeHeldRange<true, true> : mergeHeldRange<true, false>;
        if (!dark && !redGreen) merge = mergeHeldRange<true, false, false>;
    } else {
        merge = dark ? mergeHeldRange<false, true> : mergeHeldRange<false, false>;
        if (!dark && !redGreen) merge = mergeHeldRange<false, false, false>;
    }
    const long pixels = static_cast<long>(held.width) * held.height;
    forEachRange(pixels, threads, [&pass, merge](long, long begin, long end) { merge(pass, begin, end); });
    return 0;
}
