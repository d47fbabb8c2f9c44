#include "imageio/codec.h"

#include <climits>
#include <cstring>

#include "imageio/memorylimit.h"
#include "support/diagnostics.h"

int shapeDecodedImage(StackImage& image, std::uint32_t width, std::uint32_t height, int storedBits, int bitsPerPixel) {
    if (width > static_cast<std::uint32_t>(INT_MAX) || height > static_cast<std::uint32_t>(INT_MAX)) {
        reportError("Image size %u x %u is not supported", static_cast<unsigned>(width), static_cast<unsigned>(height));
        return -1;
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // The limits are those of the file's own depth whatever depth is asked
    // for, so that the same files are taken and refused with the same words.
    int bytesPerLine = 0;
    long dataSize = 0;
    if (checkImageGeometry(w, h, storedBits, bytesPerLine, dataSize) != 0) return -1;
    if (checkReaderMemory(dataSize, w, h) != 0) return -1;
    // A shallower layout of a size that passed fits as well.
    return setImageGeometry(image, w, h, bitsPerPixel);
}

int reserveDecodedPixels(StackImage& image) {
    if (reservePixels(image, image.dataSize) == 0) return 0;
    reportError("Not enough memory");
    return -1;
}

void reportWithReason(const std::string& text, int error) {
    reportError("%s", text.c_str());
    if (error != 0) reportError("%s", std::strerror(error));
}
