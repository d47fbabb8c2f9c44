// The memory a run may take: checked from the inputs' headers before
// anything large is allocated, and again for the accumulator at the first
// frame.

#include <algorithm>
#include <climits>
#include <vector>

#include "imageio/dispatch.h"
#include "imageio/memorylimit.h"
#include "pipeline/runner.h"
#include "support/memory.h"

namespace {

// Names looked at after the first size that fits, for a second header of a
// size seen before.
constexpr int kNamesCompared = 16;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

}  // namespace

bool StackRun::memoryFits() {
    // The totals, the frames decoding or waiting, and the dark frame.
    const bool fast = path_ == Path::Fast;
    const long framesHeld = fast ? framesInFlight() : 1;
    // Frames of a deep run hold 16-bit samples; a camera raw frame also
    // needs the library's own copies while it is developed.
    const long frameBytes = !deep_.active() ? 4 : deep_.raw() ? 16 : 8;
    const long bytesPerPixel = accumulatorBytesPerPixel(kind_) + frameBytes * framesHeld +
                               (noiseReduction_ ? frameBytes : 0) + rejectionBytesPerPixel();
    const long available = availableMemory();
    const long readerPixels = readerMemoryLimit() / 4;
    const auto needed = [&](Size size) {
        // Full-size pictures of the growing stack: the one being finished
        // and the one being written.
        const long perPixel = bytesPerPixel + (fast && fullSizePictures(size.width, size.height) ? 8 : 0);
        const long pixels = static_cast<long>(size.width) * size.height;
        return pixels > LONG_MAX / perPixel ? LONG_MAX : pixels * perPixel;
    };
    // A size fits when the readers take frames of it and the job's memory
    // can be had.
    const auto fits = [&](Size size) {
        return static_cast<long>(size.width) * size.height <= readerPixels && needed(size) <= available;
    };
    // The headers size the run: the first size two of them agree on among
    // those that fit, else the first that fits. A damaged file (a header
    // claiming a size no reader takes, or one too large for the memory, or
    // merely another size) never sizes the run alone, nor turns the whole
    // job away: its frame is skipped when it loads. In a plain job the first
    // two headers agree.
    Size first, firstTaken, chosen;
    std::vector<Size> fitting;
    int looked = 0;  // names looked at since a size fitted
    for (const std::string& name : job_.inputs) {
        if (!fitting.empty() && ++looked > kNamesCompared) break;
        Size size;
        if (!nameFits(name) || readImageSize(name.c_str(), size.width, size.height) != 0 || size.width <= 0 ||
            size.height <= 0) {
            continue;
        }
        if (first.width == 0) first = size;
        if (firstTaken.width == 0 && static_cast<long>(size.width) * size.height <= readerPixels) firstTaken = size;
        if (!fits(size)) continue;
        if (std::find(fitting.begin(), fitting.end(), size) != fitting.end()) {
            chosen = size;
            break;
        }
        fitting.push_back(size);
    }
    if (chosen.width == 0 && !fitting.empty()) chosen = fitting.front();
    if (first.width == 0) return true;  // the frames tell when they load
    // Without a fitting size: the first the readers take, else the first
    // there is, when its memory can be had (frames of it are then let
    // through the readers' limit), or says what the job would need.
    const Size told = firstTaken.width != 0 ? firstTaken : first;
    if (chosen.width == 0 && needed(told) <= available) chosen = told;
    if (chosen.width != 0) {
        // While a filled batch (a pass of a rejection) merges, every
        // decoder keeps a frame to decode, when those frames fit as well
        // (within the job's memory budget when it has one): else the
        // decoders wait for the merge, and a core idles.
        if (fast && fillBatches() && decoders() > 1) {
            const long pixels = static_cast<long>(chosen.width) * chosen.height;
            const long room = job_.memoryBudget > 0 ? std::min(available, job_.memoryBudget) : available;
            const long more = frameBytes * (decoders() - 1);
            if (pixels <= (room - needed(chosen)) / more) extraFrames_ = decoders() - 1;
        }
        admittedWidth_ = chosen.width;
        admittedHeight_ = chosen.height;
        allowedPixels_ = static_cast<long>(chosen.width) * chosen.height;
        if (fast) early_.start(kind_, chosen.width, chosen.height, control_);
        return true;
    }
    reportError("Combining %d x %d pixels needs %s; %s available", told.width, told.height,
                memoryText(needed(told)).c_str(), memoryText(available).c_str());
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
