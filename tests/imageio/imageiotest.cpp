/*
 * Implements the test helpers: a temporary directory whose whole tree goes with the object,
 * synthetic images whose bytes follow from their coordinates, and byte-level file reads and
 * writes. A test builds a source with makePatternImage, sends it through a codec into a ScratchDir
 * file, then checks the result with pixelBytes, readBytes or rgbAt.
 */
#include "imageiotest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumacomb-imageio-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer ends up holding
    // the final name that path_ keeps.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Owner rights are added back on the top directory first, so a test that locked it does not
    // leave it behind. Both calls report into ignored, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    // Sorted so that tests can compare listings whatever order the directory iterator yields.
    std::sort(names.begin(), names.end());
    return names;
}

void makePatternImage(StackImage& out, int width, int height, int bitsPerPixel) {
    out = StackImage();
    const int step = bitsPerPixel / 8;
    out.width = width;
    out.height = height;
    out.bitsPerPixel = bitsPerPixel;
    out.bytesPerLine = width * step;
    out.dataSize = static_cast<long>(out.bytesPerLine) * height;
    if (allocPixels(out, out.dataSize) != 0) throw std::runtime_error("allocPixels failed");
    unsigned char* p = out.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Bytes 1 to 3 of a 32-bit pixel (0 to 2 at 24 bits) take the same three values, so
            // both depths carry identical colours. For example, pixel (2, 1) gets 38, 46 and 222,
            // each cast modulo 256.
            unsigned char* px = p + (static_cast<long>(y) * width + x) * step;
            int c = 0;
            if (step == 4) px[c++] = 255;
            px[c++] = static_cast<unsigned char>(17 * x + 3 * y + 1);
            px[c++] = static_cast<unsigned char>(29 * y + 5 * x + 7);
            px[c++] = static_cast<unsigned char>(11 * x * y + 200);
        }
    }
}

std::vector<unsigned char> pixelBytes(const StackImage& image) {
    // Returns an empty vector rather than reading past the block the image owns, so a missing or
    // short buffer compares as empty.
    if (!image.data() || image.dataSize <= 0 || image.dataSize > image.ownedBytes()) return {};
    return {image.data(), image.data() + image.dataSize};
}

void fillWithLeftovers(StackImage& image, long bytes) {
    if (allocPixels(image, bytes) != 0) throw std::runtime_error("allocPixels failed");
    std::fill(image.data(), image.data() + bytes, 0xA5);
}

std::vector<int> rgbAt(const StackImage& image, int x, int y) {
    // Assumes four bytes per pixel with the fill byte first, as makePatternImage lays out 32-bit
    // images.
    const unsigned char* p = image.data() + static_cast<long>(y) * image.bytesPerLine + 4 * x;
    return {p[1], p[2], p[3]};
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    // A fresh file rather than a truncated one: ext4 flushes a file that is
    // truncated and rewritten when it is closed, which makes loops slow.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }
