// Camera raw frames for tests, benchmarks and the demonstration: a rendered
// frame written as the DNG file a camera with a Bayer sensor would have made
// of the same scene.
//
// The sensor model: each 8-bit code of the frame is taken as sRGB and turned
// into linear light; the camera sees that light through its own primaries
// (a mild cross-talk of the colours, kCameraFromSRGB) and its white balance
// (the light of each channel times the as-shot neutral), for a time
// exposureSeconds (kReferenceSeconds gives the full scale to linear 1.0);
// each site of the RGGB mosaic keeps its colour's count, from the black
// level up to the white level, rounded. The file carries what a raw
// developer needs to undo all this: black and white levels, the as-shot
// neutral, a colour matrix from XYZ to the camera's primaries (D65), and in
// its EXIF directory the exposure time, the date and the ISO speed.
#pragma once

#include <string>

#include "image/image.h"

struct DngSettings {
    int bits = 14;  // 12 or 14: white level 2^bits - 1
    double exposureSeconds = 30.0;
    std::string dateTime = "2024:08:12 22:30:00";  // EXIF form
    double neutral[3] = {0.5, 1.0, 0.65};          // as-shot neutral: red, green, blue
    int isoSpeed = 1600;
    std::string make = "Lumacomb";
    std::string model = "Synthetic Sky";
};

// The exposure time that fills the sensor with a frame's code 255.
constexpr double kReferenceSeconds = 30.0;

// The camera's view of linear sRGB light: rows sum to 1, so white stays white.
extern const double kCameraFromSRGB[3][3];

// The black level of a sensor of bits bits (1/32 of its range, as cameras
// commonly have).
int dngBlackLevel(int bits);

// Writes the 32-bit frame as a DNG file name. Prints nothing; 0, or -1 with
// a reason in error.
int writeDng(const StackImage& frame, const char* name, const DngSettings& settings, std::string& error);
