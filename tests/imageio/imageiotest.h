// Shared helpers of the image-file tests: a scratch directory, the reported
// errors of a call, and images with known pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image.h"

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

// Collects every reportError text while it lives (through the message-box
// seam, so nothing reaches the error stream).
class ErrorLog {
public:
    ErrorLog();
    ~ErrorLog();
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;
    const std::vector<std::string>& messages() const;
    void clear();
};

// An image that owns its pixel memory.
struct OwnedImage {
    StackImage image;
    OwnedImage();
    ~OwnedImage();
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    unsigned char* data() { return pixelData(image); }
};

// Fills an 8-bit image of 24 or 32 bits per pixel (fill byte 255 for 32)
// with a pattern every pixel of which differs from its neighbours.
void makePatternImage(OwnedImage& out, int width, int height, int bitsPerPixel);
// Red, green and blue of pixel (x, y) of a 32-bit image.
std::vector<int> rgbAt(const StackImage& image, int x, int y);

std::vector<unsigned char> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);
bool fileExists(const std::string& path);
