// Camera raw files (DNG and the cameras' own formats) through LibRaw.
//
// A frame is developed into linear light: the black level subtracted, white
// balanced, demosaiced, turned from the camera's colours into linear values
// on the sRGB primaries, with no brightening and no gamma, scaled so that
// the sensor's white level is 65535. What the library says about a file goes
// through reportError; nothing is printed directly.
#pragma once

#include <cstdint>
#include <string>

#include "image/image.h"
#include "imageio/codec.h"
#include "imageio/rawoptions.h"

// Decodes a raw file with file.raw's settings (the defaults when it is
// null). depth Stored gives a 48-bit image of linear 16-bit samples (red,
// green, blue); EightBit a 32-bit image of sRGB-encoded codes (fill 255
// first), for showing the picture. A file the library cannot open, whose
// data are damaged or whose size passes the readers' limit is refused.
// 0, or -1 after reporting.
int decodeRaw(StackImage& image, const CodecFile& file, SampleDepth depth);
// The pixel size of the developed picture (turned upright as the camera
// recorded), from the file's header; nothing is decoded. 0, or -1.
int readRawSize(const CodecFile& file, std::uint32_t& width, std::uint32_t& height);

// What a raw file's header says about the shot, for the metadata of an
// output when no other reader knows the file. Empty texts and zeros where
// the file says nothing.
struct RawShotInfo {
    std::string make;
    std::string model;
    std::string lens;
    double exposureSeconds = 0.0;
    double isoSpeed = 0.0;
    double aperture = 0.0;     // f-number
    double focalLength = 0.0;  // millimetres
    long long timestamp = 0;   // seconds since 1970, local time of the camera as the library reads it
};
// Reads the header of the raw file name. 0, or -1 (nothing reported).
int readRawShotInfo(const char* name, RawShotInfo& info);
