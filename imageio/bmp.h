// Uncompressed 24-bit Windows bitmaps (40-byte information header).
#pragma once

#include <cstdio>

#include "engine/image.h"

int readBMP(StackImage& image, const char* name);
int readBMPFileHeader(StackImage& image, std::FILE* file);
int writeBMP(const StackImage& image, const char* name);
