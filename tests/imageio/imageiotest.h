// Shared helpers of the image-file tests: a scratch directory, the reported
// errors of a call, and images with known pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "imageio/dispatch.h"
#include "support/diagnostics.h"

// Each codec through the dispatch, whatever the name's extension: the front
// door (name, open, common messages) and the codec together, as the
// programs reach them.
inline int readBMP(StackImage& image, const char* name) { return loadImageAs(kFormatBMP, image, name); }
inline int readJPEG(StackImage& image, const char* name) { return loadImageAs(kFormatJPEG, image, name); }
inline int readPNG(StackImage& image, const char* name, SampleDepth depth = SampleDepth::Stored) {
    return loadImageAs(kFormatPNG, image, name, depth);
}
inline int readTIFF(StackImage& image, const char* name, SampleDepth depth = SampleDepth::Stored) {
    return loadImageAs(kFormatTIFF, image, name, depth);
}
inline int writeBMP(StackImage& image, const char* name) { return saveImageAs(kFormatBMP, image, name, 0); }
inline int writeJPEG(StackImage& image, const char* name, int quality) {
    return saveImageAs(kFormatJPEG, image, name, quality);
}
inline int writePNG(StackImage& image, const char* name) { return saveImageAs(kFormatPNG, image, name, 0); }
inline int writeTIFF(StackImage& image, const char* name) { return saveImageAs(kFormatTIFF, image, name, 0); }
// The size from a bitmap's headers (the name ends in .bmp).
inline int readBMPSize(const char* name, int& width, int& height) { return readImageSize(name, width, height); }

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// Collects every reportError text of the calling thread while it lives (as
// that thread's message sink, so nothing reaches the error stream);
// information lines take the default route.
class ErrorLog : public MessageSink {
public:
    ErrorLog() : scope_(*this) {}
    const std::vector<std::string>& messages() const { return messages_; }
    void clear() { messages_.clear(); }

    void error(const std::string& text) override { messages_.push_back(text); }
    void info(const std::string& text) override { writeInfoLine(text); }

private:
    std::vector<std::string> messages_;
    MessageSinkScope scope_;
};

// Fills an 8-bit image of 24 or 32 bits per pixel (fill byte 255 for 32)
// with a pattern every pixel of which differs from its neighbours.
void makePatternImage(StackImage& out, int width, int height, int bitsPerPixel);
// The image's pixel bytes (dataSize of them), for comparing whole pictures.
std::vector<unsigned char> pixelBytes(const StackImage& image);
// Gives image a block of bytes bytes filled with a value no reader writes
// everywhere (0xA5), as a block left over from an earlier frame would be.
void fillWithLeftovers(StackImage& image, long bytes);
// Red, green and blue of pixel (x, y) of a 32-bit image.
std::vector<int> rgbAt(const StackImage& image, int x, int y);

std::vector<unsigned char> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);
bool fileExists(const std::string& path);
