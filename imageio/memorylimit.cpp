/*
 * A process-wide limit, kept in an atomic and read on every call, and a per-thread pixel allowance
 * decide whether a reader may take an image's memory; checkReaderMemory passes an image that fits
 * either one.
 */
#include "imageio/memorylimit.h"

#include <atomic>

#include "support/diagnostics.h"
#include "support/memory.h"

namespace {

std::atomic<long> chosenLimit{0};
thread_local long allowedPixels = 0;

}  // namespace

void setReaderMemoryLimit(long bytes) { chosenLimit.store(bytes > 0 ? bytes : 0); }

long readerMemoryLimit() {
    if (const long chosen = chosenLimit.load()) return chosen;
    return availableMemory() / 2;
}

ReaderAllowanceScope::ReaderAllowanceScope(long pixels) : previous_(allowedPixels) { allowedPixels = pixels; }

ReaderAllowanceScope::~ReaderAllowanceScope() { allowedPixels = previous_; }

int checkReaderMemory(long bytes, int width, int height) {
    const long limit = readerMemoryLimit();
    if (bytes <= limit) return 0;
    // Width is widened to long before the product, so 40000 x 40000 gives 1600000000 without int
    // overflow.
    if (width > 0 && height > 0 && static_cast<long>(width) * height <= allowedPixels) return 0;
    // Twice the limit in MB, without forming a product that could overflow.
    const long availableMB = limit / (1L << 19);
    reportError("Image too large: %d x %d pixels need %ld MB, more than half of the memory available (%ld MB)",
                width, height, bytes >> 20, availableMB);
    return -1;
}
