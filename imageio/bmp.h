// Uncompressed 24-bit Windows bitmaps (14-byte file header, 40-byte
// information header), read and written without a library. Multi-byte fields
// are little-endian; rows are stored bottom-up, blue-green-red, each padded
// to a multiple of 4 bytes.
#pragma once

#include <cstdio>

#include "image/image.h"

// Reads a 24-bit bitmap into a 32-bit image (fill byte 255), every field
// set anew; the pixel block comes from reservePixels, so a block the image
// already owns is reused when large enough. Bitmaps with a negative
// (top-down) or zero height or width, or with more pixel rows than the file
// holds, are refused. 0, or -1 after reporting; on -1 the image holds no
// pixel memory.
int readBMP(StackImage& image, const char* name);
// Reads and checks both headers of a file positioned at its start, clears the
// image's header and fills its geometry (32 bits per pixel; the pixel memory
// is left as it was) and leaves the file at the pixel data. 0, or -1 after
// reporting.
int readBMPFileHeader(StackImage& image, std::FILE* file);
// Writes a 32-bit or 24-bit image as a 24-bit bitmap, replacing name only
// once the whole file is written. 0, or -1 after reporting.
int writeBMP(const StackImage& image, const char* name);
