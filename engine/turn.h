// Frames turned about a point: the sky's motion through the time a frame
// was not exposed (StackJob::fillGaps), as copies of the frame merged by
// the mode's rule beside the frame itself.
#pragma once

#include "image/image.h"

// Copies of a frame are turned in steps that move no pixel of the frame by
// more than this (pixels, along the arc).
constexpr double kLongestTurnStep = 0.5;
// Most copies a frame is turned into, however far its corners are from the
// pole: beyond this the run would stall on a pole given far outside.
constexpr int kMostTurnSteps = 4096;

// How many copies turn a width x height frame through degrees about
// (poleX, poleY) in steps of at most kLongestTurnStep at the corner
// farthest from the pole: 0 for no turn, at most kMostTurnSteps.
int turnSteps(int width, int height, double poleX, double poleY, double degrees);

// Makes target a copy of the 32-bit source turned through degrees about
// (poleX, poleY) (full-frame pixels, the top-left pixel's centre at 0, 0;
// positive degrees turn from +x towards +y, clockwise as seen). Each
// target pixel is the source sampled at the point that turns onto it, by
// Catmull-Rom's cubic over the 4 x 4 pixels around it (a star between
// pixels keeps most of its peak, which a straight line between the nearest
// two would blur away); what comes from outside the frame is black. The
// codes are interpolated as they are, the result held to 0-255. Rows are shared among up to threads threads.
// Returns 0, or -1 after reporting when the source is not a 32-bit image
// with pixels or memory is short (target then holds no pixels). target may
// keep its pixel block for the next call.
int turnFrame(const StackImage& source, StackImage& target, double poleX, double poleY, double degrees,
              int threads = 1);
