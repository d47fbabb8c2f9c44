// Synthetic night-sky frames for demonstrations, tests and benchmarks.
//
// A series shows a few thousand stars turning about a celestial pole by a
// fixed angle per frame, over a light-polluted sky and a dark hill in the
// foreground, with sensor noise and a fixed pattern of hot pixels. The dark
// frame of the series holds only the black level, noise and the same hot
// pixels. Everything follows from the seed: the same parameters give the
// same pixels on every machine.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image.h"

struct SkyParameters {
    int width = 1920;
    int height = 1280;
    std::uint64_t seed = 1;
    double stepDegrees = 0.5;  // rotation of the sky from one frame to the next
    // The pole the sky turns about, in pixels with the top-left pixel's
    // centre at (0, 0), possibly outside the frame; when not given, a point
    // of the frame's upper part.
    bool poleGiven = false;
    double poleX = 0.0;
    double poleY = 0.0;
    // The share of the time from one frame's start to the next's that is
    // not exposed (0 <= deadTime < 1): each star's arc is that much shorter.
    double deadTime = 0.0;
    // A plane crossing the sky in frames planeFirst to planeLast (indices
    // from 0; no plane while planeLast < planeFirst): its steady wing-tip
    // lights draw two close lines, its blinking strobe and beacon a dashed
    // line beside them, from one side of the picture to the other.
    int planeFirst = 0;
    int planeLast = -1;
    // Frames (indices from 0) with a meteor: a short bright streak, in that
    // frame only, placed by the seed and the frame.
    std::vector<int> meteorFrames;
    // Frames (indices from 0) with a satellite: a thin, even line fainter
    // than a plane's, across the whole sky within that one frame, placed by
    // the seed and the frame.
    std::vector<int> satelliteFrames;
    // Frames (indices from 0) lit by passing headlights: warm light from the
    // left or the right, strongest at that edge and fading across the frame,
    // the foreground lit more than the sky.
    std::vector<int> headlightFrames;
};

// Renders frame index (0 for the first) into a newly allocated 32-bit image.
// Frames without a plane, meteor, satellite or headlights are the same
// whether or not another frame of the series has one.
// Returns 0, or -1 after reporting when the size is unusable or memory is
// short (image then holds no pixels).
int renderSkyFrame(const SkyParameters& parameters, int index, StackImage& image);

// Renders the matching dark frame the same way.
int renderDarkFrame(const SkyParameters& parameters, StackImage& image);
