// The ground merged apart from the sky (StackJob::groundRule): a run of its
// own over the same inputs merges them by the ground's rule (the mean, the
// median or a sigma-clipped mean: passing lights and noise gone) and finds
// the ground from the frames' stars as it goes (sky/ground.h), unless a
// mask picture gives it; then the sky's run merges by the job's mode and
// lays the ground over its finished result, feathered at the horizon.
#pragma once

#include <string>

#include "pipeline/stackrun.h"

// Why a job's ground cannot be merged apart, checked before anything is
// loaded ("" when it can, or when the job asks for none): 8-bit runs only;
// no pictures of the growing stack, which cannot show a ground that is only
// known at the end; a mask picture that can be read and is of the inputs'
// size (their first readable header).
std::string checkGround(const StackJob& job);

// runStack of a job with a ground rule (after the look at the sky and the
// check of the frames). When the ground cannot be had (a run of it that
// failed, no stars to tell the sky by) the run says so and goes on with the
// sky's merge alone.
RunResult runWithGround(const StackJob& job, RunObserver& observer, const RunControl& control);
