// The one door between the layers above and image files: the codec is
// chosen from the name's extension alone.
#pragma once

#include "image/image.h"

enum ImageFormat { kFormatNone = -1, kFormatJPEG = 0, kFormatTIFF = 1, kFormatBMP = 2, kFormatPNG = 3 };

// Extension after the last dot of the whole name, exactly three characters,
// compared case-insensitively with jpg, tif, bmp, png.
int imageFormatFromName(const char* name);
// Reads the file with its codec (see readJPEG, readTIFF, readBMP: the pixel
// block comes from reservePixels). 0 on success, -1 after reporting; on -1
// the image holds no pixel memory.
int loadImage(StackImage& image, const char* name);
// Writes JPEG at jpegQuality (1..100), TIFF or BMP. 0 or -1 after reporting.
int saveImage(StackImage& image, const char* name, int jpegQuality);
