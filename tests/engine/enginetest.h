// Helpers shared by the engine tests: owned test images, output capture and
// a decimal-comma process locale.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "engine/image.h"
#include "engine/options.h"

// A StackImage that releases its pixels when the test ends.
struct OwnedImage {
    StackImage image;
    OwnedImage() { initImage(image); }
    ~OwnedImage() { releasePixels(image); }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    StackImage* operator->() { return &image; }
};

// Shapes a 32-bit image of width x height whose every pixel is
// (255, red, green, blue).
inline void makeImage32(StackImage& image, int width, int height, unsigned char red, unsigned char green,
                        unsigned char blue) {
    initImage(image);
    image.width = width;
    image.height = height;
    image.bitsPerPixel = 32;
    ASSERT_EQ(checkImageGeometry(width, height, 32, image.bytesPerLine, image.dataSize), 0);
    image.pixels = allocPixels(image.dataSize);
    ASSERT_NE(image.pixels, nullptr);
    for (long i = 0; i < image.dataSize; i += 4) {
        unsigned char* p = image.pixels->data + i;
        p[0] = 255;
        p[1] = red;
        p[2] = green;
        p[3] = blue;
    }
}

inline unsigned char* pixelAt(StackImage& image, int x, int y) {
    return image.pixels->data + 4 * (static_cast<long>(y) * image.width + x);
}

inline std::string capturedStdout() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
inline std::string capturedStderr() {
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

// Switches the whole process to a locale whose decimal separator is a comma
// for the test's lifetime; available() is false when none is installed.
class CommaLocale {
public:
    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (std::setlocale(LC_ALL, name)) {
                ok_ = true;
                break;
            }
        }
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    bool available() const { return ok_ && std::localeconv()->decimal_point[0] == ','; }

private:
    bool ok_ = false;
};

// Every engine test starts from the defaults and an empty run state.
class EngineTest : public testing::Test {
protected:
    void SetUp() override {
        setDefaultOptions(stackOptions);
        imagesProcessed.store(0);
    }
    void TearDown() override {
        setDefaultOptions(stackOptions);
        imagesProcessed.store(0);
    }
};
