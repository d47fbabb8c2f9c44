#include "imageio/png.h"

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "imageio/memorylimit.h"
#include "support/diagnostics.h"

namespace {

// Chosen for speed on large results. Every row takes the Up filter (the
// difference to the row above), and the compressor looks only for runs of
// equal bytes: on noisy night skies that is several times faster than the
// fastest full search and gives smaller files (the noise leaves it nothing
// else to find), and on smooth pictures it still packs the flat areas well.
constexpr int kCompressionLevel = 1;
constexpr int kCompressionStrategy = Z_RLE;
constexpr int kRowFilter = PNG_FILTER_UP;
constexpr png_uint_32 kLargestDimension = 0x7fffffff;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// State of one library call, reached through the error pointer. Plain data
// only: it lives in the frame a library error jumps back to.
struct PngCall {
    std::FILE* file;
    volatile bool pixelsComplete;  // every row decoded: later damage costs no pixels
    volatile int writeError;       // errno of a write that failed, else 0
};

[[noreturn]] void abandonCall(png_structp png, png_const_charp message) {
    // A failed write is told by the dispatch, with the system's reason.
    if (static_cast<PngCall*>(png_get_error_ptr(png))->writeError == 0) reportError("%s", message);
    png_longjmp(png, 1);
}

void reportWarning(png_structp, png_const_charp message) { reportError("%s", message); }

void readFromFile(png_structp png, png_bytep data, std::size_t length) {
    auto* call = static_cast<PngCall*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, call->file) != length)
        png_error(png, std::ferror(call->file) ? "Read error" : "Premature end of PNG file");
}

void writeToFile(png_structp png, png_bytep data, std::size_t length) {
    auto* call = static_cast<PngCall*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, call->file) != length) {
        call->writeError = errno != 0 ? errno : EIO;
        png_error(png, std::strerror(call->writeError));
    }
}

// The stream is flushed and synced once, when the whole file is written.
void flushNothing(png_structp) {}

// The library part of decodePNG. Only plain locals live here, since a
// library error longjmps back into this frame. The pixel memory hangs on the
// image so the dispatch can release it after a failure.
int decodeWithLibrary(StackImage& image, std::FILE* file, SampleDepth depth) {
    PngCall call{file, false, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &call, abandonCall, reportWarning);
    if (!png) {
        reportError("Not enough memory");
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        reportError("Not enough memory");
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return call.pixelsComplete ? 0 : -1;
    }
    png_set_read_fn(png, &call, readFromFile);
    // The sizes are checked against the reader's memory limit below instead
    // of the library's default of a million pixels a side.
    png_set_user_limits(png, kLargestDimension, kLargestDimension);
    // Only the pixels matter: every ancillary chunk but the transparency
    // chunk (dropped below) is skipped unread, colour profiles included.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    clearImageHeader(image);
    // 16-bit samples stay 16-bit only when asked for; otherwise the library
    // keeps the high byte of each.
    // The limits are those of the file's own depth whatever depth is asked
    // for, so that the same files are taken and refused with the same words.
    const bool wide = bitDepth == 16 && depth == SampleDepth::Stored;
    const int storedBits = bitDepth == 16 ? 64 : 32;
    const int bitsPerPixel = wide ? 64 : 32;
    if (shapeDecodedImage(image, width, height, storedBits, bitsPerPixel) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }

    // Rows come out as fill, red, green, blue whatever the file holds.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_strip_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (bitDepth == 16 && !wide) png_set_strip_16(png);
    png_set_filler(png, wide ? 0xffff : 0xff, PNG_FILLER_BEFORE);
    if (wide && kLittleEndian) png_set_swap(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int bytesPerLine = image.bytesPerLine;
    if (png_get_channels(png, info) != 4 || png_get_rowbytes(png, info) != static_cast<std::size_t>(bytesPerLine)) {
        reportError("PNG rows of %zu bytes do not match the %d-bit layout", png_get_rowbytes(png, info), bitsPerPixel);
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    if (reserveDecodedPixels(image) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    // Every pass writes its own pixels of the rows it touches and together
    // they cover each pixel, so nothing of an earlier frame in a reused block
    // survives.
    unsigned char* pixels = image.data();
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, pixels + static_cast<std::int64_t>(y) * bytesPerLine, nullptr);
    call.pixelsComplete = true;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

// The library part of encodePNG; plain locals only, as in decodeWithLibrary.
int encodeWithLibrary(const StackImage& image, std::FILE* file) {
    PngCall call{file, false, 0};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &call, abandonCall, reportWarning);
    if (!png) {
        reportError("Not enough memory");
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        reportError("Not enough memory");
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // Whatever stopped the library, the file is not written: the
        // dispatch says so, with the system's reason when a write failed.
        errno = call.writeError;
        return kWriteFailed;
    }
    png_set_write_fn(png, &call, writeToFile, flushNothing);
    const bool wide = image.bitsPerPixel >= 48;
    const bool filled = image.bitsPerPixel == 32 || image.bitsPerPixel == 64;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 wide ? 16 : 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kCompressionLevel);
    png_set_compression_strategy(png, kCompressionStrategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kRowFilter);
    png_write_info(png, info);
    // The library drops the fill channel and orders 16-bit samples itself,
    // on its own copy of each row.
    if (filled) png_set_filler(png, 0, PNG_FILLER_BEFORE);
    if (wide && kLittleEndian) png_set_swap(png);
    const unsigned char* pixels = image.data();
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, pixels + static_cast<std::int64_t>(y) * image.bytesPerLine);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

}  // namespace

int decodePNG(StackImage& image, const CodecFile& file, SampleDepth depth) {
    return decodeWithLibrary(image, file.stream, depth);
}

int readPNGSize(const CodecFile& file, std::uint32_t& width, std::uint32_t& height) {
    // The signature, then the IHDR chunk's length, type, width and height.
    unsigned char start[24];
    if (std::fread(start, 1, sizeof start, file.stream) != sizeof start || png_sig_cmp(start, 0, 8) != 0 ||
        png_get_uint_32(start + 8) != 13 || std::memcmp(start + 12, "IHDR", 4) != 0) {
        reportError("Not a PNG file");
        return -1;
    }
    width = png_get_uint_32(start + 16);
    height = png_get_uint_32(start + 20);
    return 0;
}

int encodePNG(const StackImage& image, const CodecFile& file, int) {
    const int bits = image.bitsPerPixel;
    const bool supported = bits == 24 || bits == 32 || bits == 48 || bits == 64;
    if (!supported || !holdsRows(image)) {
        reportError("Could not create PNG file: unsupported image layout (%d bits per pixel)", bits);
        return -1;
    }
    return encodeWithLibrary(image, file.stream);
}
