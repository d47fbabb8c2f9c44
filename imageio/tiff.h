// TIFF files through libtiff. Only the first directory of a file is read.
// Whatever the library says about a file the adaptor opens goes through
// reportError on the calling thread, in the words the library's own handlers
// would print ("module: message." and "module: Warning, message."), beside
// the adaptor's one-line messages; nothing is printed directly.
// Alpha and other extra samples are not kept: colours come as stored (never
// multiplied by an alpha sample) and the first channel is the fill value.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "image/image.h"
#include "imageio/codec.h"

// Reads the first image of a TIFF file: 64-bit for contiguous 16-bit RGB
// strips when depth is Stored, 32-bit otherwise (fill first: 255, or 65535
// for 16 bits). Every field of the image is set anew; the pixel block comes
// from reservePixels, so a block the image already owns is reused when large
// enough. 0, or -1 after reporting.
int decodeTIFF(StackImage& image, const CodecFile& file, SampleDepth depth);
// Reads the current directory of an open file. Contiguous, stripped RGB with
// 3 or 4 unsigned samples of 8 or 16 bits is read directly
// (readTIFFScanlines); every other kind goes through the library's RGBA
// reader and becomes 32-bit. A damaged row refuses the file. The image's
// header is cleared and its pixels come from reservePixels. 0 or -1.
int readTIFFData(StackImage* image, TIFF* tiff, SampleDepth depth = SampleDepth::Stored);
// The direct path: the image's geometry and pixel memory are already set
// for four channels, 32 bits per pixel (8-bit samples, or the high bytes of
// 16-bit ones) or 64 (16-bit samples kept). Each row is turned into that
// layout as it is read. -1 without a message when SamplesPerPixel is not 3
// or 4 or the samples do not fit the layout; -1 after reporting when a row
// cannot be decoded.
int readTIFFScanlines(StackImage& image, TIFF* tiff);
// Writes a 24-, 32-, 48- or 64-bit image as one PackBits strip of RGB (RGB
// plus the fill channel as a fourth sample of unspecified meaning for 32 and
// 64 bits), and a 96-bit image (red, green, blue as 32-bit floats) as one
// uncompressed strip of floating-point RGB. 0, -1 after reporting, or
// kWriteFailed.
int encodeTIFF(const StackImage& image, const CodecFile& file, int quality);
// The width and height of the file's first directory. 0, or -1 after
// reporting.
int readTIFFSize(const CodecFile& file, std::uint32_t& width, std::uint32_t& height);
// In place, for 32 and 64 bits per pixel: R, G, B, A -> A, R, G, B.
// Other depths are left unchanged.
void rgbaRowToArgb(unsigned char* row, int width, int bitsPerPixel);
// The inverse: A, R, G, B -> R, G, B, A.
void argbRowToRgba(unsigned char* row, int width, int bitsPerPixel);
