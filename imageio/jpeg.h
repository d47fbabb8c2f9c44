// JPEG files through libjpeg's release-6 interface. Library failures never
// end the process: the library's message is reported and the call returns -1.
#pragma once

#include "image/image.h"

// Decodes a three-component JPEG into a 32-bit image (fill byte 255), every
// field set anew; the pixel block comes from reservePixels, so a block the
// image already owns is reused when large enough. Names of up to 511
// characters are taken. Greyscale and four-component files are refused
// ("Image must be rgb"), as are files whose data is cut short or damaged so
// that pixels would be missing. 0, or -1 after reporting; on -1 the image
// holds no pixel memory.
int readJPEG(StackImage& image, const char* name);
// The width and height from the file's header (up to its first scan); no
// pixels are decoded. 0, or -1 after reporting.
int readJPEGSize(const char* name, int& width, int& height);
// Encodes a 32-bit or 24-bit image as a baseline JFIF file at quality
// (1..100), replacing name only once the whole file is written. A 64- or
// 48-bit image is reduced to 32 or 24 bits in place first. 0, or -1.
int writeJPEG(StackImage& image, const char* name, int quality);
