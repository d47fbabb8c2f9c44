// How the sky turns, found before the run (StackJob::analyseSky): every
// input decoded once and handed to the sky's estimator (sky/skymotion.h),
// and what it found told to the observer (skyMotion) before anything else
// of the run.
#pragma once

#include "pipeline/stackrun.h"

// Looks at every input of the job and tells the observer how the sky turns.
// A job the run will turn away before loading is not looked at. False when
// a stop was requested while the inputs were read (nothing is told then).
// What was told is also left in told when it is given (not found when the
// job was not looked at).
bool lookAtTheSky(const StackJob& job, RunObserver& observer, const RunControl& control,
                  SkyReport* told = nullptr);

// The job a run of job goes ahead with when it fills the gaps between its
// frames (StackJob::fillGaps): the pole and the turn given, or else
// measured by looking at the sky first (and told); when they cannot be
// had, the gaps are not filled and the run says so. False when a stop was
// requested while the inputs were read.
bool skyForFilling(StackJob& job, RunObserver& observer, const RunControl& control);

// Tells the observer the pole and the turn a job gives, as a sky found.
void tellGivenSky(const StackJob& job, RunObserver& observer);

// What a run stopped before it began returns: every input still unmerged.
RunResult stoppedBeforeTheRun(const StackJob& job);
