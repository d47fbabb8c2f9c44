// Dark-frame subtraction.
#pragma once

#include "engine/image.h"

// Weakens the loaded dark frame by the job's darkFrameOpacity (only for
// 0.0 <= opacity < 1.0), re-quantising through the active curve.
void scaleDarkFrame(StackImage& darkFrame);
// Lowers the three linear values by the dark frame's pixel at (x, y),
// clamping at 0.0. Does nothing when the dark frame has no pixels.
void subtractDarkFrame(const StackImage& darkFrame, int x, int y,
                       double& red, double& green, double& blue);
