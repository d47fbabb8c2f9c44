#include "imageio/dispatch.h"

#include <cstring>

#include "imageio/bmp.h"
#include "imageio/jpeg.h"
#include "imageio/tiff.h"
#include "support/diagnostics.h"

int imageFormatFromName(const char* name) {
    // The last dot of the whole name counts, even inside a directory name.
    const char* dot = std::strrchr(name, '.');
    if (!dot || std::strlen(dot) != 4) {
        reportError("File (%s) must have extension JPG, PNG, TIF or BMP", name);
        return kFormatNone;
    }
    char extension[4];
    for (int i = 0; i < 3; ++i) {
        const char c = dot[1 + i];
        extension[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    extension[3] = '\0';
    if (std::strcmp(extension, "jpg") == 0) return kFormatJPEG;
    if (std::strcmp(extension, "tif") == 0) return kFormatTIFF;
    if (std::strcmp(extension, "bmp") == 0) return kFormatBMP;
    if (std::strcmp(extension, "png") == 0) return kFormatPNG;
    return kFormatNone;
}

int loadImage(StackImage& image, const char* name) {
    switch (imageFormatFromName(name)) {
    case kFormatJPEG:
        return readJPEG(image, name);
    case kFormatTIFF:
        return readTIFF(image, name);
    case kFormatBMP:
        return readBMP(image, name);
    default:
        reportError("Unsupported Input File Format: Must be JPEG, TIFF or BMP");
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
    default:
        reportError("Unsupported Output File Format: Must be JPEG, TIFF or BMP");
        return -1;
    }
}
