// The plain run: one input loaded and merged after the other on the calling
// thread, every frame through the per-pixel reference merge. What runStack
// does must match it byte for byte; the tests compare the two.
#pragma once

#include "pipeline/stackrun.h"

RunResult runStackReference(const StackJob& job, RunObserver& observer, const RunControl& control);
