// The ground of a night-sky series: the pixels that do not turn with the
// sky, found from the frames themselves or given as a picture, as a weight
// for every pixel (0 sky, 255 ground, feathered between) so that the
// ground can be merged by a rule of its own and laid over the sky's result.
//
// Stars are what tells sky from ground: the frames are binned into small
// grey copies, and each copy's star-like peaks (brighter than their
// surroundings by several times the noise) are counted at every binned
// pixel. A peak found at the same place in most frames does not move (a hot
// pixel, a lamp), so it is no evidence of sky, and neither are the peaks of
// a frame lit unlike its neighbours (headlights lighting the edges of the
// ground): each frame's mean is held against the median of the eight
// frames around it. The horizon of each column is
// taken just below the lowest sky evidence near it: the ground is what lies
// below, down to the bottom of the picture. Where the evidence is thin the
// horizon sits lower, so a doubtful pixel stays sky and keeps its trails.
//
// No files, no printing, no exceptions.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "image/image.h"

struct GroundMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> weight;  // width x height, rows top first: 0 sky, 255 ground

    bool empty() const { return weight.empty(); }
    // The share of the picture that is ground (weights summed), 0 to 1.
    double groundShare() const;
};

// The smallest whole factor that brings width x height within longestSide
// for the ground's binned copies.
constexpr int kGroundLongestSide = 480;

class GroundFinder {
public:
    // Frames of width x height are expected; others are passed over.
    GroundFinder(int width, int height);

    // Takes the next frame: 32 bits per pixel (fill, red, green, blue).
    // False when the frame is not of the expected size or layout.
    bool addFrame(const StackImage& frame);
    int frames() const { return frames_; }

    // The ground found so far, feathered over about feather pixels. Empty
    // when no frame was taken, when the frames showed no stars to tell the
    // sky by, or when memory is short.
    GroundMask mask(int feather = 6) const;

private:
    // A frame's peaks, held until its neighbours' levels are known: a frame
    // lit unlike its neighbours (headlights, a flash) lights edges of the
    // ground as well, and its peaks are no evidence of sky.
    struct Held {
        double level = 0.0;  // the mean of its binned copy
        std::vector<std::uint32_t> peaks;
        bool judged = false;
    };
    static constexpr std::size_t kWindow = 9;
    // Counts the peaks of held frame i when its level is near the median of
    // the held frames' levels.
    void judge(std::deque<Held>& held, std::size_t i, std::vector<std::uint16_t>& hits) const;

    int width_;
    int height_;
    int factor_;
    int binnedWidth_;
    int binnedHeight_;
    int frames_ = 0;
    std::vector<std::uint16_t> hits_;  // frames with a peak at each binned pixel
    std::vector<float> grey_;          // the binned copy of the frame being taken
    std::vector<float> background_;    // its local mean
    std::deque<Held> held_;            // the last frames taken, at most kWindow
};

// A ground mask from a picture of the frames' size (white for ground): the
// mean of each pixel's red, green and blue codes. Empty when the picture is
// not 32 bits per pixel or memory is short.
GroundMask groundMaskOfPicture(const StackImage& picture);

// Lays ground over sky in place, pixel by pixel as the mask weighs them:
// both 32 bits per pixel (fill, red, green, blue) and of the mask's size.
// False (sky unchanged) when the sizes or layouts differ.
bool layGround(StackImage& sky, const StackImage& ground, const GroundMask& mask);
