// The accumulator of a run: shaping, merging and finalising.
#pragma once

#include "engine/image.h"

// Turns a header copy of the first input into a 256-bit accumulator and
// allocates it zero-filled. Returns 0, or -1 when the memory is not available.
int makeAccumulator(StackImage& image);
// Merges one 32-bit image (thresholds, linearise, dark frame, combineFunc).
// Returns -1 with "Can't combine incompatible images" when sizes differ.
int mergeImage(StackImage& accumulator, StackImage& image, const StackImage& darkFrame);
// Divides as the job's mode requires and converts the accumulator in place
// into a 32-bit image. Returns -1 with "No valid input images" when nothing
// was merged.
int finaliseImage(StackImage& accumulator);
