// The entry of the sky's OpenCV module (lumacomb-sky.so, skyopencv.cpp),
// loaded by the estimator (skymotion.cpp) when a program first looks at
// the sky: OpenCV and the libraries it brings are mapped only then, so a
// run that does not look at the sky neither pays their start-up nor gives
// them its address space.
#pragma once

#include <string>

#include "sky/skymotion.h"
#include "sky/streakmodule.h"

struct SkyModule {
    int version;  // kSkyModuleVersion
    // An estimator, or nullptr when its memory could not be had.
    void* (*create)(const SkyMotionSettings& settings);
    void (*destroy)(void* estimator);
    // As SkyMotionEstimator's; the frame's layout is already checked
    // (32, 48 or 64 bits per pixel, rows held).
    bool (*addFrame)(void* estimator, const StackImage& frame);
    void (*missingFrame)(void* estimator);
    void (*result)(const void* estimator, SkyMotion& motion);
    // Streaks the sky's motion does not explain (skystreaks.h).
    const StreakModule* streaks;
};

constexpr int kSkyModuleVersion = 2;

// The module, loaded on the first call (skymotion.cpp), or nullptr with
// problem saying why it is not there.
const SkyModule* loadedSkyModule(std::string& problem);

// The module's one exported symbol.
extern "C" const SkyModule* lumacombSkyModule();
