// How the sky turns between frames, found from the frames themselves: the
// celestial pole (the point the stars turn about, possibly outside the
// frame) and the angle the sky turns from one frame to the next.
//
// Frames come one at a time, in the order they were taken; the estimator
// keeps only a reduced grey copy of the previous frame, the stars found on
// it and a few figures of each pair of frames, so its memory does not grow
// with the frames' size or (beyond those figures) their number.
//
// Coordinates are full-frame pixels: x to the right, y down, the centre of
// the top-left pixel at (0, 0). Angles are degrees; a positive angle turns
// from +x towards +y, clockwise as the picture is seen.
//
// No files, no printing, no exceptions: whatever OpenCV throws is caught
// here and leaves the pair it happened in unmatched. OpenCV is loaded with
// the estimator's module when the first estimator is made (skymodule.h);
// when it cannot be, no pair matches and the result's failure says why.
#pragma once

#include <memory>
#include <string>

#include "image/image.h"

struct SkyPoint {
    double x = 0.0;
    double y = 0.0;
};

struct SkyMotionSettings {
    // The reduced copies are the frame binned by the smallest whole factor
    // that makes their longest side at most this long.
    int longestSide = 1200;
    // Known values are taken as they are and only the other is fitted.
    bool poleGiven = false;
    SkyPoint pole;
    bool turnGiven = false;
    double degreesPerFrame = 0.0;
};

struct SkyMotion {
    // Both the pole and the turn are known (given or measured): at least
    // one pair matched, and the measured pole is held to within
    // kPoleUncertaintyLimit.
    bool found = false;
    SkyPoint pole;
    double degreesPerFrame = 0.0;
    // The pole's standard error in pixels from the spread of the matched
    // stars (0 when it was given; large when the sky barely turned).
    double poleUncertainty = 0.0;
    int frames = 0;        // frames taken (addFrame and missingFrame)
    int pairs = 0;         // pairs of successive frames: frames - 1
    int matchedPairs = 0;  // pairs whose stars were matched and fitted
    int reduction = 1;     // the binning factor of the reduced copies
    std::string failure;   // the first error that left a pair unmatched, "" when none

    // matchedPairs of pairs in percent (0 without pairs).
    double matchedPercent() const { return pairs > 0 ? 100.0 * matchedPairs / pairs : 0.0; }
};

// A pole less certain than this many pixels is not found.
constexpr double kPoleUncertaintyLimit = 25.0;

class SkyMotionEstimator {
public:
    explicit SkyMotionEstimator(const SkyMotionSettings& settings = {});
    ~SkyMotionEstimator();
    SkyMotionEstimator(const SkyMotionEstimator&) = delete;
    SkyMotionEstimator& operator=(const SkyMotionEstimator&) = delete;

    // Takes the next frame: 32 bits per pixel (fill, red, green, blue), 48
    // (red, green, blue, 16-bit) or 64 (fill, red, green, blue, 16-bit).
    // Returns true when the pair it closes with the previous frame matched;
    // a frame of another size than the first, or of another layout, is
    // taken as missing.
    bool addFrame(const StackImage& frame);
    // A frame that could not be loaded: both pairs it belongs to are
    // unmatched, and the frame after it starts afresh.
    void missingFrame();

    // What the frames taken so far say.
    SkyMotion result() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The smallest whole factor that brings width x height within longestSide.
inline int skyReduction(int width, int height, int longestSide) {
    const int longest = width > height ? width : height;
    if (longestSide < 1 || longest <= longestSide) return 1;
    return (longest + longestSide - 1) / longestSide;
}
