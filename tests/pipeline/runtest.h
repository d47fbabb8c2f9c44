// Helpers shared by the run tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "image/image.h"
#include "imageio/dispatch.h"

// Writes a 32-bit image of width x height through the program's own writers;
// code(i) gives byte i of the pixel data (fill bytes included).
inline void writeTestImage(const std::string& name, int width, int height,
                           const std::function<unsigned char(long)>& code) {
    StackImage image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = 32;
    ASSERT_EQ(checkImageGeometry(width, height, 32, image.bytesPerLine, image.dataSize), 0);
    ASSERT_EQ(allocPixels(image, image.dataSize), 0);
    for (long i = 0; i < image.dataSize; ++i) image.data()[i] = code(i);
    ASSERT_EQ(saveImage(image, name.c_str(), 96), 0) << name;
}
