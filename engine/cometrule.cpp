// Comet trails: the brightest rule whose kept pixel fades. Before each frame
// the kept pixel's linear values are multiplied by the fade, then the
// brighter of it and the frame's pixel is kept (by the plain sum of its
// channels, ties keeping the held pixel), so a star's trail dims behind it
// like a comet's tail. The kept values are no longer any frame's own, so the
// rule works on totals.

#include <cmath>

#include "engine/lanes.h"
#include "engine/mergepass.h"
#include "engine/pixelrules.h"

namespace {

using namespace lanes;

// The fading brightest rule over pixels [begin, end) of every frame, in
// input order, with the operations of the per-pixel reference: each channel
// times the fade, then red + green + blue of each pixel compared.
template <bool kThresholds, bool kDark>
void fadingRange(const MergePass& pass, long begin, long end) {
    // Copied out of pass: stores through the frames' bytes could alias it.
    const double* table = pass.table;
    double* totals = pass.totals;
    const unsigned char* darkFrame = pass.darkFrame;
    const int lowSum = pass.lowSum;
    const int highSum = pass.highSum;
    const double fade = pass.fade;
    const int frameCount = static_cast<int>(pass.frames.size());
    unsigned char* const* frames = pass.frames.data();
    long i = begin;
    // Two pixels at once, one in each lane: their reds, greens and blues as
    // three pairs, each lane going through the operations of its pixel.
    for (; i + 2 <= end; i += 2) {
        double* total = totals + 3 * i;
        const Pair redGreen0 = loadPair(total), blue0Red1 = loadPair(total + 2), greenBlue1 = loadPair(total + 4);
        Pair red = pairOf(firstOf(redGreen0), secondOf(blue0Red1));
        Pair green = pairOf(secondOf(redGreen0), firstOf(greenBlue1));
        Pair blue = pairOf(firstOf(blue0Red1), secondOf(greenBlue1));
        Pair darkRed = pairOf(0.0, 0.0), darkGreen = darkRed, darkBlue = darkRed;
        if constexpr (kDark) {
            const unsigned char* dark = darkFrame + 4 * i;
            darkRed = tablePair(table, dark[1], dark[5]);
            darkGreen = tablePair(table, dark[2], dark[6]);
            darkBlue = tablePair(table, dark[3], dark[7]);
        }
        for (int f = 0; f < frameCount; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if constexpr (kThresholds) {
                thresholdPixel(in, lowSum, highSum);
                thresholdPixel(in + 4, lowSum, highSum);
            }
            Pair newRed = tablePair(table, in[1], in[5]);
            Pair newGreen = tablePair(table, in[2], in[6]);
            Pair newBlue = tablePair(table, in[3], in[7]);
            if constexpr (kDark) {
                newRed = zeroIfNegative(newRed - darkRed);
                newGreen = zeroIfNegative(newGreen - darkGreen);
                newBlue = zeroIfNegative(newBlue - darkBlue);
            }
            red = red * fade;
            green = green * fade;
            blue = blue * fade;
            // Red + green + blue in each lane, in the order the rule adds them.
            const Choice take = lanesLess(red + green + blue, newRed + newGreen + newBlue);
            red = select(take, newRed, red);
            green = select(take, newGreen, green);
            blue = select(take, newBlue, blue);
        }
        storePair(total, pairOf(firstOf(red), firstOf(green)));
        storePair(total + 2, pairOf(firstOf(blue), secondOf(red)));
        storePair(total + 4, pairOf(secondOf(green), secondOf(blue)));
    }
    for (; i < end; ++i) {
        double* total = totals + 3 * i;
        Pair redGreen = loadPair(total);
        // The blue kept, in the first lane; the second is not used.
        Pair blue = pairOf(total[2], 0.0);
        Pair darkRedGreen = pairOf(0.0, 0.0);
        double darkBlue = 0.0;
        if constexpr (kDark) {
            const unsigned char* dark = darkFrame + 4 * i;
            darkRedGreen = tablePair(table, dark[1], dark[2]);
            darkBlue = table[dark[3]];
        }
        for (int f = 0; f < frameCount; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if constexpr (kThresholds) thresholdPixel(in, lowSum, highSum);
            Pair newRedGreen = tablePair(table, in[1], in[2]);
            double newBlue = table[in[3]];
            if constexpr (kDark) {
                newRedGreen = zeroIfNegative(newRedGreen - darkRedGreen);
                newBlue = zeroIfNegative(newBlue - darkBlue);
            }
            redGreen = redGreen * fade;
            blue = blue * fade;
            const double keptSum = firstOf(redGreen) + secondOf(redGreen) + firstOf(blue);
            const double newSum = firstOf(newRedGreen) + secondOf(newRedGreen) + newBlue;
            // A mask, not a branch: on a noisy sky the choice is a coin toss.
            const Choice take = isLess(keptSum, newSum);
            redGreen = select(take, newRedGreen, redGreen);
            blue = select(take, pairOf(newBlue, 0.0), blue);
        }
        storePair(total, redGreen);
        total[2] = firstOf(blue);
    }
}

}  // namespace

double fadeOfTrail(double tau) { return std::isinf(tau) ? 1.0 : std::exp(-1.0 / tau); }

const MergeRule fadingBrightestRule = {combineBrightest,
                                       {{fadingRange<false, false>, fadingRange<false, true>},
                                        {fadingRange<true, false>, fadingRange<true, true>}}};
