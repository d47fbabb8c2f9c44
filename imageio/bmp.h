// Uncompressed 24-bit Windows bitmaps, read and written without a library:
// a 14-byte file header, then an information header of 40 bytes (52, 56, 108
// or 124 in later versions of the format, read alike: their extra fields are
// ignored). Multi-byte fields are little-endian; rows are stored bottom-up
// (top-down when the height is negative), blue-green-red, each padded to a
// multiple of 4 bytes. Written files have the 40-byte header.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/image.h"
#include "imageio/codec.h"

// Reads a 24-bit bitmap into a 32-bit image (fill byte 255), every field
// set anew; the pixel block comes from reservePixels, so a block the image
// already owns is reused when large enough. Bitmaps with a zero or negative
// width, a zero height, or more pixel rows than the file holds are refused.
// depth is not used: the samples have 8 bits. 0, or -1 after reporting.
int decodeBMP(StackImage& image, const CodecFile& file, SampleDepth depth);
// Reads and checks both headers of a file positioned at its start, clears the
// image's header and fills its geometry (32 bits per pixel, the height
// positive; the pixel memory is left as it was) and leaves the file at the
// pixel data. topDown, when given, tells whether the rows are stored top row
// first. 0, or -1 after reporting.
int readBMPFileHeader(StackImage& image, std::FILE* file, bool* topDown = nullptr);
// The width and height from the headers of a bitmap decodeBMP would get past
// its header checks. 0, or -1 after reporting.
int readBMPSize(const CodecFile& file, std::uint32_t& width, std::uint32_t& height);
// Writes a 32-bit or 24-bit image as a 24-bit bitmap. 0, -1 after reporting,
// or kWriteFailed.
int encodeBMP(const StackImage& image, const CodecFile& file, int quality);
