// JPEG files through libjpeg (release 6 interface).
#pragma once

#include "engine/image.h"

int readJPEG(StackImage& image, const char* name);
// A 64- or 48-bit image is reduced to 32 or 24 bits in place first.
int writeJPEG(StackImage& image, const char* name, int quality);
// In place: 64 -> 32 and 48 -> 24 bits, keeping the high byte of each sample.
void reduceToEightBit(StackImage& image);
