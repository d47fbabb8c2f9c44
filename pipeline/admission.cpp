// The memory a run may take: checked from the first header before anything
// large is allocated, and again for the accumulator at the first frame.

#include <climits>

#include "imageio/dispatch.h"
#include "imageio/memorylimit.h"
#include "pipeline/runner.h"
#include "support/memory.h"

bool StackRun::memoryFits() {
    // The first header of a frame the readers would take sizes the run. A
    // damaged file that claims a size no reader takes is skipped when it
    // loads, so its header must not turn the whole job away; when no header
    // is of a size the readers take, the first readable one says what the
    // job would need.
    int width = 0, height = 0, firstWidth = 0, firstHeight = 0;
    const long readerPixels = readerMemoryLimit() / 4;
    for (const std::string& name : job_.inputs) {
        int w = 0, h = 0;
        if (!nameFits(name) || readImageSize(name.c_str(), w, h) != 0 || w <= 0 || h <= 0) continue;
        if (firstWidth == 0) {
            firstWidth = w;
            firstHeight = h;
        }
        if (static_cast<long>(w) * h <= readerPixels) {
            width = w;
            height = h;
            break;
        }
    }
    if (width == 0) {
        width = firstWidth;
        height = firstHeight;
    }
    if (width <= 0 || height <= 0) return true;  // the frames tell when they load
    // The totals, the frames decoding or waiting, and the dark frame.
    const bool fast = path_ == Path::Fast;
    const long framesHeld = fast ? framesInFlight() : 1;
    const long bytesPerPixel =
        accumulatorBytesPerPixel(kind_) + 4 * framesHeld + (noiseReduction_ ? 4 : 0) + rejectionBytesPerPixel();
    const long pixels = static_cast<long>(width) * height;
    const long needed = pixels > LONG_MAX / bytesPerPixel ? LONG_MAX : pixels * bytesPerPixel;
    const long available = availableMemory();
    if (needed <= available) {
        allowedPixels_ = pixels;
        if (fast) early_.start(kind_, width, height, control_);
        return true;
    }
    reportError("Combining %d x %d pixels needs %s; %s available", width, height, memoryText(needed).c_str(),
                memoryText(available).c_str());
    result_.failure = "Not enough memory";
    return false;
}

bool StackRun::makeAccumulatorFor(const StackImage& first) {
    // Asking for more than the process can have would succeed on paper and
    // end in the kernel's out-of-memory killer once the totals are written.
    const long needed = accumulatorBytesPerPixel(kind_) * first.width * first.height;
    const long available = availableMemory();
    if (needed > available) {
        reportError("Combining %d x %d pixels needs %s; %s available", first.width, first.height,
                    memoryText(needed).c_str(), memoryText(available).c_str());
        result_.failure = "Not enough memory";
        return false;
    }
    if (makeAccumulatorOf(kind_, accumulator_, first.width, first.height) != 0) {
        reportError("Not enough memory to combine images of %d x %d pixels", first.width, first.height);
        return false;
    }
    return true;
}
