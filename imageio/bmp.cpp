#include "imageio/bmp.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <sys/stat.h>
#include <vector>

#include "imageio/memorylimit.h"
#include "support/diagnostics.h"

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;  // the one header writeBMP writes
constexpr int kLargestInfoHeader = 124;
constexpr int kHeaderBytes = kFileHeaderSize + kInfoHeaderSize;
constexpr std::uint32_t kPixelsPerMetre = 7085;  // about 180 dots per inch

std::uint16_t getU16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t getU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void putU16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void putU32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Bytes of one stored row: three per pixel, padded to a multiple of four.
std::int64_t bmpRowSize(std::int64_t width) { return (3 * width + 3) & ~std::int64_t{3}; }

// The information headers of the format's versions 3 (40 bytes), its two
// extensions with colour masks (52 and 56), 4 (108) and 5 (124). They share
// the first 40 bytes; what follows them matters only to other pixel formats.
bool knownInfoHeaderSize(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

}  // namespace

int readBMPFileHeader(StackImage& image, std::FILE* file, bool* topDown) {
    unsigned char header[kFileHeaderSize + kLargestInfoHeader];
    if (std::fread(header, 1, kFileHeaderSize, file) != kFileHeaderSize) {
        reportError("Error reading first BMP header segment");
        return -1;
    }
    if (getU16(header) != 0x4D42) {
        reportError("readBMPFileHeader, BMP bad magic No");
        return -1;
    }
    unsigned char* info = header + kFileHeaderSize;
    if (std::fread(info, 1, kInfoHeaderSize, file) != kInfoHeaderSize) {
        reportError("Error reading second BMP header segment");
        return -1;
    }
    const std::uint32_t infoSize = getU32(info);
    if (!knownInfoHeaderSize(infoSize)) {
        reportError("readBMPFileHeader, secondary header length wrong -- Not MS version 3 compatible");
        return -1;
    }
    const std::size_t rest = infoSize - kInfoHeaderSize;
    if (std::fread(info + kInfoHeaderSize, 1, rest, file) != rest) {
        reportError("Error reading second BMP header segment");
        return -1;
    }
    if (getU16(info + 12) != 1) {
        reportError("readBMPFileHeader, should be 1 image plane");
        return -1;
    }
    if (getU16(info + 14) != 24) {
        reportError("readBMPFileHeader, only 24 bit color supported");
        return -1;
    }
    if (getU32(info + 16) != 0) {
        reportError("readBMPFileHeader, only uncompressed BMP supported");
        return -1;
    }
    const auto width = static_cast<std::int32_t>(getU32(info + 4));
    const auto storedHeight = static_cast<std::int32_t>(getU32(info + 8));
    // A negative height stores the rows top first. The most negative value
    // has no positive twin and goes to the geometry check as it is.
    const bool rowsTopDown = storedHeight < 0 && storedHeight != INT_MIN;
    const std::int32_t height = rowsTopDown ? -storedHeight : storedHeight;
    clearImageHeader(image);
    if (setImageGeometry(image, width, height, 32) != 0) return -1;
    if (topDown) *topDown = rowsTopDown;

    // A pixel-data offset past the end of the file is caught by the first
    // short row read.
    const std::uint32_t offset = getU32(header + 10);
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
        reportError("Error reading image data");
        return -1;
    }
    return 0;
}

int decodeBMP(StackImage& image, const CodecFile& file, SampleDepth) {
    bool topDown = false;
    if (readBMPFileHeader(image, file.stream, &topDown) != 0) {
        reportError("readBMP, error reading bitmap file header");
        return -1;
    }
    const std::int64_t rowSize = bmpRowSize(image.width);
    // Refuse before allocating when the file cannot hold the rows the header
    // promises: the short read would fail anyway, and a forged header must
    // not cost gigabytes of memory first.
    struct stat status {};
    const long position = std::ftell(file.stream);
    if (position < 0 || ::fstat(::fileno(file.stream), &status) != 0 ||
        static_cast<std::int64_t>(status.st_size) - position < rowSize * image.height) {
        reportError("Error reading image data");
        return -1;
    }

    if (checkReaderMemory(image.dataSize, image.width, image.height) != 0) return -1;
    if (reserveDecodedPixels(image) != 0) return -1;
    std::vector<unsigned char> row(static_cast<std::size_t>(rowSize));
    unsigned char* pixels = image.data();
    // Every byte of every pixel is written: the block may hold an earlier frame.
    for (int stored = 0; stored < image.height; ++stored) {
        if (std::fread(row.data(), 1, row.size(), file.stream) != row.size()) {
            reportError("Error reading image data");
            return -1;
        }
        const int y = topDown ? stored : image.height - 1 - stored;
        unsigned char* out = pixels + static_cast<std::int64_t>(y) * image.bytesPerLine;
        const unsigned char* in = row.data();
        for (int x = 0; x < image.width; ++x, in += 3, out += 4) {
            out[0] = 255;
            out[1] = in[2];
            out[2] = in[1];
            out[3] = in[0];
        }
    }
    return 0;
}

int readBMPSize(const CodecFile& file, std::uint32_t& width, std::uint32_t& height) {
    StackImage header;
    if (readBMPFileHeader(header, file.stream) != 0) return -1;
    width = static_cast<std::uint32_t>(header.width);
    height = static_cast<std::uint32_t>(header.height);
    return 0;
}

int encodeBMP(const StackImage& image, const CodecFile& file, int) {
    const int step = image.bitsPerPixel / 8;
    const std::int64_t rowSize = bmpRowSize(image.width);
    const std::int64_t imageBytes = rowSize * image.height;
    const unsigned char* pixels = image.data();
    if ((image.bitsPerPixel != 32 && image.bitsPerPixel != 24) || image.width <= 0 || image.height <= 0 ||
        !pixels || image.bytesPerLine < static_cast<std::int64_t>(image.width) * step ||
        image.dataSize < static_cast<std::int64_t>(image.bytesPerLine) * image.height) {
        reportError("writeBMP, only 24 or 32 bit images can be written");
        return -1;
    }
    if (imageBytes + kHeaderBytes > 0xFFFFFFFFLL) {
        reportError("writeBMP, image too large for a BMP file");
        return -1;
    }

    unsigned char header[kHeaderBytes] = {};
    header[0] = 'B';
    header[1] = 'M';
    putU32(header + 2, static_cast<std::uint32_t>(kHeaderBytes + imageBytes));
    putU32(header + 10, kHeaderBytes);
    unsigned char* info = header + kFileHeaderSize;
    putU32(info, kInfoHeaderSize);
    putU32(info + 4, static_cast<std::uint32_t>(image.width));
    putU32(info + 8, static_cast<std::uint32_t>(image.height));
    putU16(info + 12, 1);
    putU16(info + 14, 24);
    putU32(info + 16, 0);
    putU32(info + 20, static_cast<std::uint32_t>(imageBytes));
    putU32(info + 24, kPixelsPerMetre);
    putU32(info + 28, kPixelsPerMetre);

    if (std::fwrite(header, 1, kFileHeaderSize, file.stream) != kFileHeaderSize ||
        std::fwrite(info, 1, kInfoHeaderSize, file.stream) != kInfoHeaderSize) {
        reportWithReason("writeBMP, could not write header", errno);
        return -1;
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(rowSize), 0);
    // Red, green and blue sit at bytes 1..3 of a 32-bit pixel, 0..2 of a 24-bit one.
    const int redOffset = image.bitsPerPixel == 32 ? 1 : 0;
    for (int y = image.height - 1; y >= 0; --y) {
        const unsigned char* in = pixels + static_cast<std::int64_t>(y) * image.bytesPerLine + redOffset;
        unsigned char* out = row.data();
        for (int x = 0; x < image.width; ++x, in += step, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        if (std::fwrite(row.data(), 1, row.size(), file.stream) != row.size()) return kWriteFailed;
    }
    return 0;
}
