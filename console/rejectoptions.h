// The console options of rejection and of frames that stand out: rows of
// the option table (console/options.h) in the Rejection group.
#pragma once

#include <vector>

#include "console/options.h"

std::vector<ConsoleOption> rejectionOptions();
