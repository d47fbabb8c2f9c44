// What the merge loops share (not a public header): the pass a rule's loop
// works through, and the checks every merge makes before it touches memory.
#pragma once

#include <vector>

#include "engine/combine.h"

// What one pass of the merge reads and writes; pixels are addressed by their
// index y * width + x.
struct MergePass {
    double* totals;                      // 3 doubles per pixel
    std::vector<unsigned char*> frames;  // 4 bytes per pixel each, in input order
    const unsigned char* darkFrame;      // 4 bytes per pixel, or nullptr
    const double* table;
    int lowSum;
    int highSum;
    double fade = 1.0;  // the fading brightest rule: MergeSettings::fade
};

// The test of mergeImage: false after reporting when image cannot be merged
// into a totals accumulator with settings (a mode no row has included).
bool mergeable(const StackImage& accumulator, const StackImage* image, const MergeSettings& settings);

// True when a dark frame is given and fits the image: one of another size is
// never read, its offsets would leave its memory.
bool darkFrameFits(const StackImage* darkFrame, const StackImage& image);

// The thresholds as sums of the three channels; both false when no pixel can
// reach them (a channel sum lies in 0..765), so the test can be left out.
inline bool thresholdsApply(int lowSum, int highSum) { return lowSum > 0 || highSum < 765; }
