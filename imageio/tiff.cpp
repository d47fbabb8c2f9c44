#include "imageio/tiff.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "imageio/memorylimit.h"
#include "support/diagnostics.h"

namespace {

#if TIFFLIB_VERSION < 20221213
#error "libtiff 4.5 or later is needed: messages are routed per open file"
#endif

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Errors the library reports for one open file. Some decoders (CCITT fax,
// for one) report a damaged strip and still return success with the rest of
// the strip made up; counting the reports lets the reader refuse such files.
struct LibraryErrors {
    int count = 0;
};

// Passes one of the library's messages on through reportError in the words
// its own handlers print to the error stream: "module: " when there is a
// module, "Warning, " for a warning, the message, a full stop.
void reportLibraryMessage(const char* module, const char* format, va_list args, bool warning) {
    char text[kErrorTextSize];
    int used = 0;
    {
        CLocaleScope c;
        used = std::snprintf(text, sizeof text, "%s%s%s", module ? module : "", module ? ": " : "",
                             warning ? "Warning, " : "");
        if (used < 0) used = 0;
        if (static_cast<std::size_t>(used) < sizeof text) {
            const int more = std::vsnprintf(text + used, sizeof text - used, format, args);
            if (more > 0) used += more;
        }
    }
    if (static_cast<std::size_t>(used) + 1 < sizeof text) {
        text[used] = '.';
        text[used + 1] = '\0';
    }
    reportError("%s", text);
}

int onFileError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
    if (userData) ++static_cast<LibraryErrors*>(userData)->count;
    reportLibraryMessage(module, format, args, false);
    return 1;  // handled: the process-wide handlers stay silent
}

int onFileWarning(TIFF*, void*, const char* module, const char* format, va_list args) {
    reportLibraryMessage(module, format, args, true);
    return 1;
}

// The process-wide handlers receive only what the library cannot tie to an
// open file's own handlers. Inside this adaptor's calls such a message takes
// the same route as the others; everywhere else (other code in the process
// may use the library too) it goes to the handler that was there before.
thread_local LibraryErrors* errorsOfThisThread = nullptr;
thread_local int adaptorCalls = 0;
std::atomic<TIFFErrorHandler> earlierErrorHandler{nullptr};
std::atomic<TIFFErrorHandler> earlierWarningHandler{nullptr};

void onProcessError(const char* module, const char* format, va_list args) {
    if (adaptorCalls > 0) {
        if (errorsOfThisThread) ++errorsOfThisThread->count;
        reportLibraryMessage(module, format, args, false);
    } else if (const TIFFErrorHandler earlier = earlierErrorHandler.load()) {
        earlier(module, format, args);
    }
}

void onProcessWarning(const char* module, const char* format, va_list args) {
    if (adaptorCalls > 0) {
        reportLibraryMessage(module, format, args, true);
    } else if (const TIFFErrorHandler earlier = earlierWarningHandler.load()) {
        earlier(module, format, args);
    }
}

// Marks the calling thread as inside the adaptor for its lifetime; the
// process-wide handlers are put in place by the first one.
class AdaptorCall {
public:
    explicit AdaptorCall(LibraryErrors* errors) : previous_(errorsOfThisThread) {
        static std::once_flag installed;
        std::call_once(installed, [] {
            earlierErrorHandler.store(TIFFSetErrorHandler(onProcessError));
            earlierWarningHandler.store(TIFFSetWarningHandler(onProcessWarning));
        });
        errorsOfThisThread = errors;
        ++adaptorCalls;
    }
    ~AdaptorCall() {
        --adaptorCalls;
        errorsOfThisThread = previous_;
    }
    AdaptorCall(const AdaptorCall&) = delete;
    AdaptorCall& operator=(const AdaptorCall&) = delete;

private:
    LibraryErrors* previous_;
};

// Options that send the library's messages about the file to this thread's
// message sink, counting errors in errors.
struct OpenOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using OpenOptions = std::unique_ptr<TIFFOpenOptions, OpenOptionsDeleter>;

OpenOptions routedOptions(LibraryErrors& errors) {
    OpenOptions options(TIFFOpenOptionsAlloc());
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onFileError, &errors);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onFileWarning, nullptr);
    }
    return options;
}

// Hands the library its own descriptor of the file (it closes what it is
// given); the messages it gives name the file as the caller did.
TIFF* openOnStream(const CodecFile& file, const char* mode, const OpenOptions& options) {
    if (!options) return nullptr;
    const int fd = ::dup(::fileno(file.stream));
    if (fd < 0) return nullptr;
    TIFF* tiff = TIFFFdOpenExt(fd, file.name, mode, options.get());
    if (!tiff) ::close(fd);
    return tiff;
}

TIFF* openForReading(const CodecFile& file, const char* mode, LibraryErrors& errors) {
    OpenOptions options = routedOptions(errors);
    if (!options) {
        reportError("Not enough memory");
        return nullptr;
    }
    // The library sizes its strip and tile buffers from the header too.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), readerMemoryLimit());
    return openOnStream(file, mode, options);
}

// An alpha sample the file calls unassociated would make the library's RGBA
// reader multiply the colours by it. Calling it associated (in this open
// handle only: nothing is written to the file) keeps the colour samples as
// they are stored, as every other reader does.
void keepStoredColours(TIFF* tiff) {
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count == 0 || !kinds) return;
    // A copy: the library frees its own array when the field is set.
    std::vector<std::uint16_t> changed(kinds, kinds + count);
    bool unassociated = false;
    for (std::uint16_t& kind : changed) {
        if (kind == EXTRASAMPLE_UNASSALPHA) {
            kind = EXTRASAMPLE_ASSOCALPHA;
            unassociated = true;
        }
    }
    if (unassociated) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, count, changed.data());
}

// Sets the first byte of every 32-bit pixel of a row to the fill value:
// alpha and other extra samples are not kept.
void fillFirstChannel(unsigned char* row, int width) {
    for (int x = 0; x < width; ++x) row[4 * static_cast<std::size_t>(x)] = 255;
}

// Rotates each pixel's four channels of T one place: towards the front when
// forward (R G B A -> A R G B), towards the back otherwise.
template <typename T>
void rotateChannels(unsigned char* row, int width, bool forward) {
    for (int x = 0; x < width; ++x) {
        T c[4];
        std::memcpy(c, row + static_cast<std::size_t>(x) * sizeof c, sizeof c);
        T r[4];
        for (int i = 0; i < 4; ++i) r[i] = forward ? c[(i + 3) % 4] : c[(i + 1) % 4];
        std::memcpy(row + static_cast<std::size_t>(x) * sizeof r, r, sizeof r);
    }
}

// The RGBA reader delivers the picture bottom row first as R, G, B, A bytes;
// turn it upside down and into the fill-first layout in one pass.
void toFillFirst(unsigned char* row, int width) {
    rgbaRowToArgb(row, width, 32);
    fillFirstChannel(row, width);
}

// One row of the direct path, kSamples samples of In per pixel (red, green,
// blue, maybe one more), into fill-first pixels of Out: the fill value, then
// red, green and blue. 16-bit samples going into 8-bit pixels keep their
// high byte, as reduceToEightBit would. The sizes are constants and 8-bit
// pixels are put together in a register, so that the compiler can turn the
// loops into vector shuffles.
template <typename In, typename Out, int kSamples>
void rowToFillFirst(const unsigned char* in, unsigned char* out, int width) {
    constexpr bool kLittle = std::endian::native == std::endian::little;
    if constexpr (sizeof(Out) == 2) {
        for (int x = 0; x < width; ++x, in += kSamples * sizeof(In), out += 8) {
            std::uint16_t rgb[3];
            std::memcpy(rgb, in, sizeof rgb);
            const std::uint16_t pixel[4] = {65535, rgb[0], rgb[1], rgb[2]};
            std::memcpy(out, pixel, sizeof pixel);
        }
    } else if constexpr (sizeof(In) == 1 && kSamples == 4) {
        // R G B A -> fill R G B: the word moves one byte towards its end.
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            std::uint32_t word;
            std::memcpy(&word, in, 4);
            word = kLittle ? (word << 8) | 0xFFu : (word >> 8) | 0xFF000000u;
            std::memcpy(out, &word, 4);
        }
    } else {
        // The byte of each sample that is kept: the sample itself, or the
        // high byte of a 16-bit one as the library hands it over (native order).
        constexpr int kHigh = sizeof(In) == 2 && kLittle ? 1 : 0;
        constexpr int kStep = static_cast<int>(sizeof(In));
        for (int x = 0; x < width; ++x, in += kSamples * sizeof(In), out += 4) {
            const std::uint32_t red = in[kHigh], green = in[kHigh + kStep], blue = in[kHigh + 2 * kStep];
            const std::uint32_t word = kLittle ? 0xFFu | red << 8 | green << 16 | blue << 24
                                               : 0xFF000000u | red << 16 | green << 8 | blue;
            std::memcpy(out, &word, 4);
        }
    }
}

template <typename In, typename Out>
void rowToFillFirst(const unsigned char* in, unsigned char* out, int width, int samples) {
    if (samples == 3) {
        rowToFillFirst<In, Out, 3>(in, out, width);
    } else {
        rowToFillFirst<In, Out, 4>(in, out, width);
    }
}

int flipRaster(StackImage& image) {
    std::vector<unsigned char> temporary;
    try {
        temporary.resize(static_cast<std::size_t>(image.bytesPerLine));
    } catch (const std::bad_alloc&) {
        reportError("Not enough memory");
        return -1;
    }
    unsigned char* pixels = image.data();
    const auto rowAt = [&](int y) { return pixels + static_cast<std::int64_t>(y) * image.bytesPerLine; };
    for (int i = 0; i < image.height / 2; ++i) {
        unsigned char* top = rowAt(i);
        unsigned char* bottom = rowAt(image.height - 1 - i);
        toFillFirst(top, image.width);
        toFillFirst(bottom, image.width);
        std::memcpy(temporary.data(), top, temporary.size());
        std::memcpy(top, bottom, temporary.size());
        std::memcpy(bottom, temporary.data(), temporary.size());
    }
    if (image.height % 2 != 0) toFillFirst(rowAt(image.height / 2), image.width);
    return 0;
}

}  // namespace

void rgbaRowToArgb(unsigned char* row, int width, int bitsPerPixel) {
    if (bitsPerPixel == 32) rotateChannels<std::uint8_t>(row, width, true);
    else if (bitsPerPixel == 64) rotateChannels<std::uint16_t>(row, width, true);
}

void argbRowToRgba(unsigned char* row, int width, int bitsPerPixel) {
    if (bitsPerPixel == 32) rotateChannels<std::uint8_t>(row, width, false);
    else if (bitsPerPixel == 64) rotateChannels<std::uint16_t>(row, width, false);
}

int decodeTIFF(StackImage& image, const CodecFile& file, SampleDepth depth) {
    LibraryErrors errors;
    AdaptorCall call(&errors);
    TiffPtr tiff(openForReading(file, "r", errors));
    if (!tiff) {
        reportError("Could not open tiff-file");
        return -1;
    }
    // Complaints while reading the directory did not stop the library;
    // only those about the pixel data count.
    errors.count = 0;
    if (readTIFFData(&image, tiff.get(), depth) != 0) return -1;
    if (errors.count > 0) {
        reportError("Could not read tiff-data");
        return -1;
    }
    return 0;
}

int readTIFFData(StackImage* image, TIFF* tiff, SampleDepth depth) {
    if (!image || !tiff) return -1;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bitsPerSample = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t samplesPerPixel = 1, sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    const bool hasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);

    clearImageHeader(*image);
    // Only layouts the engine can use are read row by row: everything else
    // (other sample sizes, signed or floating-point samples, tiles, extra
    // samples) is left to the RGBA reader, which converts or refuses it.
    const bool direct = hasPhotometric && photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG &&
                        (bitsPerSample == 8 || bitsPerSample == 16) && sampleFormat == SAMPLEFORMAT_UINT &&
                        (samplesPerPixel == 3 || samplesPerPixel == 4) && !TIFFIsTiled(tiff);
    // The limits are those of the file's own depth whatever depth is asked
    // for, so that the same files are taken and refused with the same words.
    const int storedBits = direct ? 4 * bitsPerSample : 32;
    const int bitsPerPixel = direct && bitsPerSample == 16 && depth == SampleDepth::Stored ? 64 : 32;
    if (shapeDecodedImage(*image, width, height, storedBits, bitsPerPixel) != 0 ||
        reserveDecodedPixels(*image) != 0)
        return -1;
    if (direct) return readTIFFScanlines(*image, tiff);

    // Stop at the first damaged strip or tile rather than hand back a
    // picture with holes in it. On success the reader has written every
    // pixel of the raster, so a reused block needs no clearing.
    keepStoredColours(tiff);
    if (!TIFFReadRGBAImage(tiff, width, height, reinterpret_cast<std::uint32_t*>(image->data()), 1)) {
        reportError("Could not read tiff-data");
        return -1;
    }
    return flipRaster(*image);
}

int readTIFFScanlines(StackImage& image, TIFF* tiff) {
    std::uint16_t samplesPerPixel = 0, bitsPerSample = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    if (samplesPerPixel != 3 && samplesPerPixel != 4) return -1;
    const bool wide = image.bitsPerPixel == 64;
    if ((bitsPerSample != 8 && bitsPerSample != 16) || (wide && bitsPerSample != 16) ||
        (!wide && image.bitsPerPixel != 32))
        return -1;
    // A scanline shorter than the row would leave part of every row unread.
    const std::int64_t fileRow = static_cast<std::int64_t>(image.width) * samplesPerPixel * (bitsPerSample / 8);
    const tmsize_t scanlineSize = TIFFScanlineSize(tiff);
    if (scanlineSize < fileRow) {
        reportError("Could not read tiff-data");
        return -1;
    }
    std::vector<unsigned char> row;
    try {
        row.resize(static_cast<std::size_t>(scanlineSize));
    } catch (const std::bad_alloc&) {
        reportError("Not enough memory");
        return -1;
    }
    // Each row is written whole, so a reused block keeps nothing of before.
    unsigned char* pixels = image.data();
    for (int r = 0; r < image.height; ++r) {
        if (TIFFReadScanline(tiff, row.data(), static_cast<std::uint32_t>(r), 0) < 0) {
            reportError("Could not read tiff-data");
            return -1;
        }
        unsigned char* out = pixels + static_cast<std::int64_t>(r) * image.bytesPerLine;
        if (bitsPerSample == 8) {
            rowToFillFirst<std::uint8_t, std::uint8_t>(row.data(), out, image.width, samplesPerPixel);
        } else if (wide) {
            rowToFillFirst<std::uint16_t, std::uint16_t>(row.data(), out, image.width, samplesPerPixel);
        } else {
            rowToFillFirst<std::uint16_t, std::uint8_t>(row.data(), out, image.width, samplesPerPixel);
        }
    }
    return 0;
}

int encodeTIFF(const StackImage& image, const CodecFile& file, int) {
    const int bitsPerPixel = image.bitsPerPixel;
    const bool floats = bitsPerPixel == 96;  // red, green, blue as 32-bit floats
    const bool supported =
        bitsPerPixel == 24 || bitsPerPixel == 32 || bitsPerPixel == 48 || bitsPerPixel == 64 || floats;
    if (!supported || !holdsRows(image)) {
        reportError("Could not create TIFF-file: unsupported image layout (%d bits per pixel)", bitsPerPixel);
        return -1;
    }
    LibraryErrors errors;
    AdaptorCall call(&errors);
    TiffPtr tiff(openOnStream(file, "w", routedOptions(errors)));
    if (!tiff) {
        // The library writes the file's header at once: a full disk can
        // stop it here already.
        reportWithReason("Could not create TIFF-file", errno);
        return -1;
    }
    const std::uint16_t bitsPerSample = floats ? 32 : bitsPerPixel >= 48 ? 16 : 8;
    const std::uint16_t samplesPerPixel = (bitsPerPixel == 24 || bitsPerPixel == 48 || floats) ? 3 : 4;
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, bitsPerSample);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
    if (samplesPerPixel == 4) {
        // The fourth sample is the fill channel: no alpha, nothing a reader
        // should use.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Floats rarely repeat byte for byte: PackBits would only grow them.
    if (floats) TIFFSetField(tiff.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, floats ? COMPRESSION_NONE : COMPRESSION_PACKBITS);
    TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.height));

    const tmsize_t scanlineSize = TIFFScanlineSize(tiff.get());
    std::vector<unsigned char> row;
    try {
        row.resize(static_cast<std::size_t>(std::max<std::int64_t>(scanlineSize, image.bytesPerLine)));
    } catch (const std::bad_alloc&) {
        reportError("Not enough memory");
        return -1;
    }
    const unsigned char* pixels = image.data();
    bool complete = true;
    for (int r = 0; r < image.height && complete; ++r) {
        std::memcpy(row.data(), pixels + static_cast<std::int64_t>(r) * image.bytesPerLine,
                    static_cast<std::size_t>(image.bytesPerLine));
        argbRowToRgba(row.data(), image.width, bitsPerPixel);
        if (TIFFWriteScanline(tiff.get(), row.data(), static_cast<std::uint32_t>(r), 0) < 0) complete = false;
    }
    // The strip and the directory reach the file in TIFFFlush; TIFFClose
    // cannot tell us whether they did. The dispatch syncs the file.
    if (complete && TIFFFlush(tiff.get()) != 1) complete = false;
    // What made a write fail, kept past the library's closing calls.
    const int error = complete ? 0 : errno;
    tiff.reset();
    if (complete) return 0;
    errno = error;
    return kWriteFailed;
}

int readTIFFSize(const CodecFile& file, std::uint32_t& width, std::uint32_t& height) {
    LibraryErrors errors;
    AdaptorCall call(&errors);
    // Strip offsets are read only when asked for: none are needed here.
    TiffPtr tiff(openForReading(file, "rO", errors));
    if (!tiff) {
        reportError("Could not open tiff-file");
        return -1;
    }
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    return 0;
}
