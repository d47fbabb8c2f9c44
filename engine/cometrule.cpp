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
    for (long i = begin; i < end; ++i) {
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
