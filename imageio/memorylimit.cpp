#include "imageio/memorylimit.h"

#include <atomic>
#include <unistd.h>

#include "support/diagnostics.h"

namespace {

std::atomic<long> chosenLimit{0};

}  // namespace

void setReaderMemoryLimit(long bytes) { chosenLimit.store(bytes > 0 ? bytes : 0); }

long readerMemoryLimit() {
    if (const long chosen = chosenLimit.load()) return chosen;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 1L << 31;  // unknown: 2 GiB
    return pages / 2 * pageSize;
}

int checkReaderMemory(long bytes, int width, int height) {
    const long limit = readerMemoryLimit();
    if (bytes <= limit) return 0;
    reportError("Image too large: %d x %d pixels need %ld MB, more than half of this computer's memory (%ld MB)",
                width, height, bytes >> 20, limit >> 20);
    return -1;
}
