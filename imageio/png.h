// PNG files through libpng. Library failures never end the process: the
// library's message is reported and the call returns -1.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "imageio/codec.h"

// Decodes any PNG (grey, grey with alpha, palette, RGB or RGBA at any bit
// depth, interlaced or not) into a 32-bit image, or a 64-bit one for 16-bit
// samples (native byte order, as 16-bit TIFF files are read). Grey becomes
// equal red, green and blue; a palette is looked up. Alpha (an alpha channel
// or a transparency chunk) is not kept: the colours come as stored and the
// first channel is the fill value (255, or 65535). Gamma, colour-profile and
// every other ancillary chunk is ignored, so samples are never converted.
// Every field of the image is set anew; the pixel block comes from
// reservePixels, so a block the image already owns is reused when large
// enough. A file cut short or damaged before its last row is refused; damage
// after the last row is reported and the picture kept. depth says what
// 16-bit files become (64-bit pixels, or 32-bit with the high byte of each
// sample). 0, or -1 after reporting.
int decodePNG(StackImage& image, const CodecFile& file, SampleDepth depth);
// The width and height from the file's IHDR chunk. 0, or -1 after reporting.
int readPNGSize(const CodecFile& file, std::uint32_t& width, std::uint32_t& height);
// Encodes a 24- or 32-bit image as 8-bit RGB, a 48- or 64-bit one as 16-bit
// RGB (the fill channel is not written), not interlaced, with fast
// compression. The image is not changed. 0, -1 after reporting, or
// kWriteFailed.
int encodePNG(const StackImage& image, const CodecFile& file, int quality);
