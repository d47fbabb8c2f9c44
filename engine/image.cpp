#include "engine/image.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.h"

void initImage(StackImage& image) {
    image.width = 0;
    image.height = 0;
    image.bytesPerLine = 0;
    image.bitsPerPixel = 0;
    image.dataSize = 0;
    image.pixels = nullptr;
    image.format = 0;
    image.fileName[0] = '\0';
}

void copyImageHeader(const StackImage& source, StackImage& target) {
    target.bytesPerLine = source.bytesPerLine;
    target.width = source.width;
    target.height = source.height;
    target.dataSize = source.dataSize;
    target.bitsPerPixel = source.bitsPerPixel;
    target.format = source.format;
}

bool compareImages(const StackImage* a, const StackImage* b) {
    if (!a || !b) {
        reportInfo("Null Image");
        return false;
    }
    if (a->height != b->height || a->width != b->width) {
        reportInfo("Mismatched dimensions [%d x %d] vs [%d x %d]", a->width, a->height, b->width,
                   b->height);
        return false;
    }
    if (a->format != b->format) {
        reportInfo("Incompatible data format");
        return false;
    }
    return true;
}

PixelBuffer* allocPixels(long size) {
    // calloc hands out one zero-filled block, which the accumulator relies on
    // to start at 0.0 without a clearing pass. A size of 0 or less can only
    // come from a broken header and is refused like a failed allocation.
    PixelBuffer* buffer = nullptr;
    if (size > 0) {
        buffer = static_cast<PixelBuffer*>(std::calloc(1, sizeof(PixelBuffer)));
        if (buffer) {
            buffer->data = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(size), 1));
            if (buffer->data) {
                buffer->size = size;
                return buffer;
            }
            std::free(buffer);
            buffer = nullptr;
        }
    }
    reportError("Error allocating %ld KB of memory", size / 1024);
    return nullptr;
}

void freePixels(PixelBuffer* buffer) {
    if (!buffer) return;
    std::free(buffer->data);
    std::free(buffer);
}

void releasePixels(StackImage& image) {
    freePixels(image.pixels);
    image.pixels = nullptr;
}

namespace {

// Bytes of pixel memory the image owns (0 without pixels).
long ownedBytes(const StackImage& image) { return image.pixels && image.pixels->data ? image.pixels->size : 0; }

}  // namespace

void padToFourChannels(StackImage& image) {
    const int bits = image.bitsPerPixel;
    if (bits == 32 || bits == 64) return;
    if (bits == 24 || bits == 48) {
        const long width = image.width;
        const long height = image.height;
        const long inLine = image.bytesPerLine;
        const long wide = bits == 24 ? 4 : 8;
        const long narrow = bits == 24 ? 3 : 6;
        // The widened layout must fit the block, and every source row must lie
        // at or below its widened position so the backwards walk stays valid.
        if (width <= 0 || height <= 0 || inLine < narrow * width || inLine > wide * width ||
            ownedBytes(image) < wide * width * height) {
            reportError("Cannot widen a %d-bit image of %d x %d pixels in %ld bytes", bits, image.width,
                        image.height, ownedBytes(image));
            return;
        }
        unsigned char* data = image.pixels->data;
        // Walking from the last pixel to the first never overwrites a source
        // pixel that is still to be read: each one moves up or stays.
        for (long y = height - 1; y >= 0; --y) {
            for (long x = width - 1; x >= 0; --x) {
                if (bits == 24) {
                    const unsigned char* in = data + y * inLine + 3 * x;
                    const unsigned char red = in[0], green = in[1], blue = in[2];
                    unsigned char* out = data + 4 * (y * width + x);
                    out[0] = 255;
                    out[1] = red;
                    out[2] = green;
                    out[3] = blue;
                } else {
                    std::uint16_t rgb[3];
                    std::memcpy(rgb, data + 2 * (y * (inLine / 2) + 3 * x), sizeof rgb);
                    const std::uint16_t out[4] = {65535, rgb[0], rgb[1], rgb[2]};
                    std::memcpy(data + 2 * (4 * (y * width + x)), out, sizeof out);
                }
            }
        }
        image.bitsPerPixel = bits == 24 ? 32 : 64;
        image.bytesPerLine = static_cast<int>(wide * width);
    }
    image.dataSize = static_cast<long>(image.height) * image.bytesPerLine;
}

void dumpImage(const StackImage& image) {
    printText("Size: %dx%d\n", image.width, image.height);
    printText("Bits per Pixel: %d\n", image.bitsPerPixel);
    printText("Bytes per line: %d\n", image.bytesPerLine);
    printText("Data Size: %ld\n", image.dataSize);
    const long available = ownedBytes(image);
    const int rows = image.height < 4 ? image.height : 4;
    const int columns = image.width < 4 ? image.width : 4;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const long offset = static_cast<long>(row) * image.bytesPerLine +
                                static_cast<long>(column) * image.bitsPerPixel / 8;
            if (offset < 0 || offset + 4 > available) continue;  // nothing to show there
            const unsigned char* p = image.pixels->data + offset;
            printText("[%d,%d] %d : %d : %d : %d\n", column, row, p[0], p[1], p[2], p[3]);
        }
    }
}

int checkImageGeometry(int width, int height, int bitsPerPixel, int& bytesPerLine, long& dataSize) {
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0 || bitsPerPixel % 8 != 0) {
        reportError("Invalid image geometry: %d x %d pixels at %d bits per pixel", width, height,
                    bitsPerPixel);
        return -1;
    }
    // Both products are formed in 64 bits: a row must fit the 32-bit
    // bytesPerLine, and a 32-bit row times a 32-bit height always fits a long.
    const long long line = static_cast<long long>(width) * (bitsPerPixel / 8);
    if (line > INT_MAX) {
        reportError("Image too large: %d x %d pixels at %d bits per pixel", width, height, bitsPerPixel);
        return -1;
    }
    long total = 0;
    if (__builtin_mul_overflow(static_cast<long>(line), static_cast<long>(height), &total)) {
        reportError("Image too large: %d x %d pixels at %d bits per pixel", width, height, bitsPerPixel);
        return -1;
    }
    bytesPerLine = static_cast<int>(line);
    dataSize = total;
    return 0;
}
