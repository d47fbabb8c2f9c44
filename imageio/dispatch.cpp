#include "imageio/dispatch.h"

#include <cstring>
#include <string>

#include "imageio/bmp.h"
#include "imageio/jpeg.h"
#include "imageio/png.h"
#include "imageio/tiff.h"
#include "support/diagnostics.h"

namespace {

constexpr std::size_t kLongestExtension = 4;

// Swallows every message of the calling thread while it is installed.
class QuietSink : public MessageSink {
public:
    void error(const std::string&) override {}
    void info(const std::string&) override {}
};

// The format of the name's extension, without a word about a name that
// has none of the known ones; length is that of the text after the dot.
int knownFormat(const char* name, std::size_t& length) {
    // The last dot of the whole name counts, even inside a directory name.
    const char* dot = std::strrchr(name, '.');
    length = dot ? std::strlen(dot + 1) : 0;
    if (dot && length <= kLongestExtension) {
        char extension[kLongestExtension + 1];
        for (std::size_t i = 0; i < length; ++i) {
            const char c = dot[1 + i];
            extension[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        extension[length] = '\0';
        for (const ImageExtension& known : kImageExtensions)
            if (std::strcmp(extension, known.text) == 0) return known.format;
    }
    return kFormatNone;
}

}  // namespace

int imageFormatFromName(const char* name) {
    std::size_t length = 0;
    const int format = knownFormat(name, length);
    if (format == kFormatNone && (!std::strrchr(name, '.') || length != 3))
        reportError("File (%s) must have extension JPG, PNG, TIF or BMP", name);
    return format;
}

bool hasImageExtension(const char* name) {
    std::size_t length = 0;
    return knownFormat(name, length) != kFormatNone;
}

int loadImage(StackImage& image, const char* name, SampleDepth depth) {
    switch (imageFormatFromName(name)) {
    case kFormatJPEG:
        return readJPEG(image, name);
    case kFormatTIFF:
        return readTIFF(image, name, depth);
    case kFormatBMP:
        return readBMP(image, name);
    case kFormatPNG:
        return readPNG(image, name, depth);
    default:
        reportError("Unsupported Input File Format: Must be JPEG, TIFF, PNG or BMP");
        image.releasePixels();
        return -1;
    }
}

int saveImage(StackImage& image, const char* name, int jpegQuality) {
    switch (imageFormatFromName(name)) {
    case kFormatJPEG:
        return writeJPEG(image, name, jpegQuality);
    case kFormatTIFF:
        return writeTIFF(image, name);
    case kFormatBMP:
        return writeBMP(image, name);
    case kFormatPNG:
        return writePNG(image, name);
    default:
        reportError("Unsupported Output File Format: Must be JPEG, TIFF, PNG or BMP");
        return -1;
    }
}

int readImageSize(const char* name, int& width, int& height) {
    width = 0;
    height = 0;
    QuietSink quiet;
    MessageSinkScope scope(quiet);
    int result = -1;
    switch (imageFormatFromName(name)) {
    case kFormatJPEG:
        result = readJPEGSize(name, width, height);
        break;
    case kFormatTIFF:
        result = readTIFFSize(name, width, height);
        break;
    case kFormatBMP:
        result = readBMPSize(name, width, height);
        break;
    case kFormatPNG:
        result = readPNGSize(name, width, height);
        break;
    default:
        break;
    }
    if (result != 0 || width <= 0 || height <= 0) {
        width = 0;
        height = 0;
        return -1;
    }
    return 0;
}
