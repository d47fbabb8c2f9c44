// Synthetic star fields turning about a known pole, for the tests of the
// sky's motion: random stars as small Gaussian spots on a dim sky with
// sensor noise, a few hot pixels, and a dark band of ground at the bottom
// (with a few lit windows) that does not turn.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "tests/console/consoletest.h"

struct SkyScene {
    int width = 1600;
    int height = 1000;
    double poleX = 900.0;  // full-frame pixels, the top-left pixel's centre at (0, 0)
    double poleY = 380.0;
    double degreesPerFrame = 0.25;  // positive: from +x towards +y (clockwise as seen)
    int frames = 10;                // frames the stars must cover while turning
    int groundRows = 120;           // the band of ground at the bottom
    std::uint32_t seed = 1;
};

// Frame index (from 0) of the scene: the stars turned by index times the
// scene's angle about its pole. Deterministic for a scene and index.
consoletest::Picture renderSky(const SkyScene& scene, int index);

// The picture as a 32-bit image record (fill, red, green, blue).
StackImage toStackImage(const consoletest::Picture& picture);
