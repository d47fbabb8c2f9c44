// The plain per-pixel merge and finalisation: the reference the fast loops
// of the engine are compared against, byte for byte. A library of its own
// (lumacomb_engine_reference) that only the tests and the benchmarks link.
#pragma once

#include "engine/combine.h"

// Merges one 32-bit image: thresholds (applied to the image in place),
// linearisation, dark frame, and the per-pixel rule of the settings' mode
// (its row's rule->combine). Returns -1 with "Can't combine incompatible
// images" when the sizes or layouts do not fit (with "Unknown merge mode"
// for a mode no row has).
int mergeImage(StackImage& accumulator, StackImage& image, const MergeSettings& settings);

// Divides the totals by divisor when divisorApplies, then converts the
// accumulator in place into a 32-bit image (fill byte 255) through curve
// (TransferCurve::toCodeReference). -1 with "No accumulated image to
// finalise" when there is no accumulator.
int finaliseImage(StackImage& accumulator, double divisor, const TransferCurve& curve);
