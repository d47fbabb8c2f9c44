// Streaks the sky's motion does not explain: planes, satellites and meteors.
//
// Frames come one at a time, in the order they were taken. Each frame is
// compared with its neighbours turned onto it with the sky (and as they
// are, for the ground and hot pixels, which stay): the stars cancel, and
// what is left brighter than the noise in this frame only is searched for
// straight lines. A frame's streaks are known once the frame after it has
// been seen (or the last frame has been taken). The finder keeps reduced
// grey copies of three frames at most, so its memory does not grow with
// their number.
//
// Coordinates are full-frame pixels, as in skymotion.h. No files, no
// printing, no exceptions; OpenCV does the work in the sky's module.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/image.h"
#include "sky/skymotion.h"

struct StreakSettings {
    SkyPoint pole;                 // the point the sky turns about
    double degreesPerFrame = 0.0;  // its turn from one frame to the next
    // The reduced copies are the frame binned by the smallest whole factor
    // that makes their longest side at most this long.
    int longestSide = 2048;
};

// One straight streak of a frame.
struct SkyStreak {
    SkyPoint from;            // its ends
    SkyPoint to;
    double halfWidth = 0.0;   // pixels either side of the line its light reaches
    int edgesReached = 0;     // ends at the frame's border (0, 1 or 2)
    // The parts of its length lit well above the rest: 0 for an even line,
    // towards 0.5 for a line of dashes.
    double dashes = 0.0;
    // Lines beside it, parallel and close (a plane's wing-tip lights).
    int companions = 0;

    double length() const;
};

class StreakFinder {
public:
    explicit StreakFinder(const StreakSettings& settings);
    ~StreakFinder();
    StreakFinder(const StreakFinder&) = delete;
    StreakFinder& operator=(const StreakFinder&) = delete;

    // Takes the next frame (32 bits per pixel; nullptr or another layout or
    // size: a frame that could not be read). True when the frame before it
    // was a frame and its streaks are now in found (else found is empty).
    bool addFrame(const StackImage* frame, std::vector<SkyStreak>& found);
    // After the last frame: the last frame's streaks, as addFrame.
    bool finish(std::vector<SkyStreak>& found);
    // The first error that left a frame unsearched, "" when none.
    std::string failure() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
