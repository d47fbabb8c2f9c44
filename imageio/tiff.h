// TIFF files through libtiff.
#pragma once

#include <tiffio.h>

#include "engine/image.h"

int readTIFF(StackImage& image, const char* name);
int readTIFFData(StackImage* image, TIFF* tiff);
int readTIFFScanlines(StackImage& image, TIFF* tiff);
int writeTIFF(const StackImage& image, const char* name);
void rgbaRowToArgb(unsigned char* row, int width, int bitsPerPixel);
void argbRowToRgba(unsigned char* row, int width, int bitsPerPixel);
