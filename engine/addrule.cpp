// The add rule: every frame's linear values are added to the totals, channel
// by channel (Stack, Average and Mix; they differ only in what finalisation
// divides by).

#include "engine/lanes.h"
#include "engine/mergepass.h"
#include "engine/pixelrules.h"

namespace {

using namespace lanes;

// The add rule over pixels [begin, end) of every frame. Each pixel's totals
// stay in registers while the frames are applied in order, so every total
// goes through exactly the operations the per-pixel merge applies one frame
// at a time.
template <bool kThresholds, bool kDark>
void addRange(const MergePass& pass, long begin, long end) {
    // Copied out of pass: stores through the frames' bytes could alias it.
    const double* table = pass.table;
    double* totals = pass.totals;
    const unsigned char* darkFrame = pass.darkFrame;
    const int lowSum = pass.lowSum;
    const int highSum = pass.highSum;
    const int frameCount = static_cast<int>(pass.frames.size());
    unsigned char* const* frames = pass.frames.data();
    long i = begin;
    // Two pixels' six totals as three pairs (red and green of the first, its
    // blue and the second's red, the second's green and blue): each lane
    // still adds one channel's values in frame order.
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
        for (int f = 0; f < frameCount; ++f) {
            unsigned char* in = frames[f] + 4 * i;
            if constexpr (kThresholds) thresholdPixel(in, lowSum, highSum);
            Pair newRedGreen = tablePair(table, in[1], in[2]);
            double newBlue = table[in[3]];
            if constexpr (kDark) {
                newRedGreen = zeroIfNegative(newRedGreen - darkRedGreen);
                newBlue = zeroIfNegative(newBlue - darkBlue);
            }
            redGreen = redGreen + newRedGreen;
            blue += newBlue;
        }
        storePair(total, redGreen);
        total[2] = blue;
    }
}

}  // namespace

void combineAdd(double& newRed, double& newGreen, double& newBlue, double& accRed, double& accGreen,
                double& accBlue) {
    accRed += newRed;
    accGreen += newGreen;
    accBlue += newBlue;
}

const MergeRule addRule = {combineAdd,
                           {{addRange<false, false>, addRange<false, true>},
                            {addRange<true, false>, addRange<true, true>}}};
