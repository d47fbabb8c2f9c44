// The in-memory image record and its pixel memory.
//
// Layouts by bitsPerPixel (rows top first, no gap between rows):
//   32  fill (255 after loading), red, green, blue: one byte each. The
//       engine's working layout; pixel (x, y) at byte 4 * (y * width + x).
//   24  red, green, blue (transient, inside the codecs; accepted by writers)
//   64  fill, red, green, blue as 16-bit samples (16-bit TIFF data)
//   48  red, green, blue as 16-bit samples (transient)
//   256 four doubles: unused, red, green, blue in linear intensity (the
//       accumulator of a run)
// Widths, heights and bytesPerLine are 32-bit; dataSize and every byte count
// of pixel memory are 64-bit so that accumulators above 2 GiB work.
#pragma once

#include <cstdint>

#include "support/filenames.h"

struct PixelBuffer {
    unsigned char* data;  // one zero-filled block
    long size;
};

struct StackImage {
    int width;
    int height;
    int bytesPerLine;
    int bitsPerPixel;
    long dataSize;
    PixelBuffer* pixels;  // owned, or nullptr
    int format;
    char fileName[kPathSize];
};

// Clears every field: sizes and format 0, no pixels, empty name.
void initImage(StackImage& image);
// Copies bytesPerLine, width, height, dataSize, bitsPerPixel and format.
void copyImageHeader(const StackImage& source, StackImage& target);
// True when both exist with equal width, height and format (bitsPerPixel is
// not compared). On false, the reason goes to reportInfo.
bool compareImages(const StackImage* a, const StackImage* b);
// One zero-filled block of size bytes, or nullptr after reporting
// "Error allocating %ld KB of memory".
PixelBuffer* allocPixels(long size);
// Releases the block and its descriptor; nullptr does nothing.
void freePixels(PixelBuffer* buffer);
// Releases image.pixels and clears the pointer.
void releasePixels(StackImage& image);
// Widens 24-bit to 32-bit (48 to 64) in place, walking backwards; the pixel
// memory must already hold the wider layout.
void padToFourChannels(StackImage& image);
// Diagnostic dump of the header and the first 4 x 4 pixels.
void dumpImage(const StackImage& image);
// Pixel memory of an image, or nullptr.
inline unsigned char* pixelData(const StackImage& image) {
    return image.pixels ? image.pixels->data : nullptr;
}

// Computes bytesPerLine = width * bitsPerPixel / 8 and dataSize =
// bytesPerLine * height for a width and height from a file or a user, or
// refuses (returns -1 after reporting a clear message through reportError)
// when width or height is 0 or less, or a product does not fit the record's
// fields (bytesPerLine in 32 bits, dataSize in 64 bits).
int checkImageGeometry(int width, int height, int bitsPerPixel, int& bytesPerLine, long& dataSize);
