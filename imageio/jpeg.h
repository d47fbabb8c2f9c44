// JPEG files through libjpeg's release-6 interface. Library failures never
// end the process: the library's message is reported and the call returns -1.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "imageio/codec.h"

// Decodes a three-component JPEG into a 32-bit image (fill byte 255), every
// field set anew; the pixel block comes from reservePixels, so a block the
// image already owns is reused when large enough. Greyscale and
// four-component files are refused ("Image must be rgb"), as are files whose
// data is cut short or damaged so that pixels would be missing. depth is not
// used: the samples have 8 bits. 0, or -1 after reporting.
int decodeJPEG(StackImage& image, const CodecFile& file, SampleDepth depth);
// The width and height from the file's header (up to its first scan); no
// pixels are decoded. 0, or -1 after reporting.
int readJPEGSize(const CodecFile& file, std::uint32_t& width, std::uint32_t& height);
// Encodes a 32-bit or 24-bit image as a baseline JFIF file at quality
// (1..100). 0, -1 after reporting, or kWriteFailed when the library could not
// write its bytes (the library's own line is then left to the dispatch's).
int encodeJPEG(const StackImage& image, const CodecFile& file, int quality);
