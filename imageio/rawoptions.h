// How camera raw files are developed into linear RGB: the settings a run
// chooses, and the dark frame's sensor data it subtracts. Plain values, no
// library header, so that the job and the dispatch can name them.
#pragma once

#include <cstdint>
#include <vector>

// Which multipliers balance the sensor's colours.
enum class WhiteBalance {
    Camera,    // as shot: the multipliers the camera recorded (daylight when it recorded none)
    Daylight,  // the camera's daylight balance, from its colour matrix
    None,      // none: every channel as the sensor counted it
};

// How the colour of each pixel is filled in from the mosaic of the sensor.
enum class Demosaic { Bilinear, Vng, Ppg, Ahd };

// The default: the fastest of the four that leaves no zipper pattern along
// the edges of stars (measured in bench/, see the README).
constexpr Demosaic kDefaultDemosaic = Demosaic::Ppg;

// A raw dark frame's sensor data: the signal above the black level of every
// sensor site of the visible area, before demosaicing, held so that it can be
// subtracted from each frame where the light was counted.
struct RawSensorData {
    int rawWidth = 0;   // sensor sites per row, masked ones included
    int rawHeight = 0;
    int left = 0;       // first visible column and row
    int top = 0;
    int width = 0;      // visible sites
    int height = 0;
    std::uint32_t filters = 0;  // the mosaic's layout as the library codes it
    std::vector<std::uint16_t> signal;  // width x height, rows top first

    bool empty() const { return signal.empty(); }
};

struct RawDecoding {
    WhiteBalance whiteBalance = WhiteBalance::Camera;
    Demosaic demosaic = kDefaultDemosaic;
    // Subtracted from every frame's sensor data, times darkOpacity, when not
    // null and taken with the same sensor layout.
    const RawSensorData* dark = nullptr;
    double darkOpacity = 1.0;
    // When not null, receives the file's own sensor signal (a dark frame
    // being read).
    RawSensorData* keepSensor = nullptr;
    // A quick look (previews): each 2 x 2 block of the mosaic becomes one
    // pixel, without demosaicing, so the picture is half as wide and high.
    bool halfSize = false;
};
