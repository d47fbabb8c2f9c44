// Helpers shared by the engine tests: test images and a message recorder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/image.h"
#include "support/diagnostics.h"

// Shapes a 32-bit image of width x height whose every pixel is
// (255, red, green, blue).
inline void makeImage32(StackImage& image, int width, int height, unsigned char red, unsigned char green,
                        unsigned char blue) {
    image.width = width;
    image.height = height;
    image.bitsPerPixel = 32;
    ASSERT_EQ(checkImageGeometry(width, height, 32, image.bytesPerLine, image.dataSize), 0);
    ASSERT_EQ(allocPixels(image, image.dataSize), 0);
    for (long i = 0; i < image.dataSize; i += 4) {
        unsigned char* p = image.data() + i;
        p[0] = 255;
        p[1] = red;
        p[2] = green;
        p[3] = blue;
    }
}

inline unsigned char* pixelAt(StackImage& image, int x, int y) {
    return image.data() + 4 * (static_cast<long>(y) * image.width + x);
}

// Every message the calling thread reports while the recorder lives.
class MessageRecorder : public MessageSink {
public:
    MessageRecorder() : scope_(*this) {}
    void error(const std::string& text) override { errors.push_back(text); }
    void info(const std::string& text) override { infos.push_back(text); }

    std::vector<std::string> errors;
    std::vector<std::string> infos;

private:
    MessageSinkScope scope_;
};

inline std::string capturedStdout() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
inline std::string capturedStderr() {
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}
