// The streak search's part of the sky's module (streakopencv.cpp), reached
// through SkyModule::streaks (skymodule.h).
#pragma once

#include <string>
#include <vector>

#include "sky/skystreaks.h"

struct StreakModule {
    // A finder, or nullptr when its memory could not be had.
    void* (*create)(const StreakSettings& settings);
    void (*destroy)(void* finder);
    // As StreakFinder::addFrame; frame is nullptr or a 32-bit frame with its
    // rows held.
    bool (*addFrame)(void* finder, const StackImage* frame, std::vector<SkyStreak>& found);
    void (*failure)(const void* finder, std::string& failure);
};

extern const StreakModule kStreakModule;
