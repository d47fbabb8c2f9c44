// Dark-frame weakening and subtraction.
#pragma once

#include "engine/transfer.h"
#include "image/image.h"

// True when an opacity weakens the dark frame (0.0 <= opacity < 1.0; NaN
// does not).
bool opacityWeakens(double opacity);
// Weakens a loaded 32-bit dark frame by opacity, re-quantising every channel
// through curve. Does nothing unless opacityWeakens(opacity) and the frame
// holds its pixels.
void scaleDarkFrame(StackImage& darkFrame, double opacity, const TransferCurve& curve);
// Lowers the three linear values by the dark frame's pixel at (x, y),
// clamping at 0.0. Does nothing when the dark frame has no pixels there.
void subtractDarkFrame(const StackImage& darkFrame, const TransferCurve& curve, int x, int y, double& red,
                       double& green, double& blue);
