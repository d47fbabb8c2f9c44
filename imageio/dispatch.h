// The one door between the engine and image files: the codec is chosen from
// the name's extension alone.
#pragma once

#include "engine/image.h"

enum ImageFormat { kFormatNone = -1, kFormatJPEG = 0, kFormatTIFF = 1, kFormatBMP = 2, kFormatPNG = 3 };

// Extension after the last dot of the whole name, exactly three characters,
// compared case-insensitively with jpg, tif, bmp, png.
int imageFormatFromName(const char* name);
// 0 on success, -1 after reporting.
int loadImage(StackImage& image, const char* name);
// Writes JPEG with the job's jpeg_quality, TIFF or BMP. 0 or -1.
int saveImage(StackImage& image, const char* name);
