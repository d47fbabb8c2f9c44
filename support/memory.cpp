#include "support/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/diagnostics.h"

namespace {

// A number from the first line of a file, or -1 ("max", missing, garbage).
long readNumber(const char* path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text[0] < '0' || text[0] > '9') return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > (LONG_MAX - (c - '0')) / 10) return LONG_MAX;
        value = value * 10 + (c - '0');
    }
    return value;
}

long physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return LONG_MAX;
    return pages > LONG_MAX / pageSize ? LONG_MAX : pages * pageSize;
}

// cgroup v2 (the unified hierarchy at /sys/fs/cgroup), else v1.
long cgroupRoom() {
    long limit = readNumber("/sys/fs/cgroup/memory.max");
    long used = readNumber("/sys/fs/cgroup/memory.current");
    if (limit < 0) {
        limit = readNumber("/sys/fs/cgroup/memory/memory.limit_in_bytes");
        used = readNumber("/sys/fs/cgroup/memory/memory.usage_in_bytes");
    }
    // v1 reports "no limit" as a huge number.
    if (limit < 0 || limit >= (LONG_MAX / 2)) return LONG_MAX;
    return used > 0 && used < limit ? limit - used : limit;
}

long addressSpaceRoom() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return LONG_MAX;
    const long cap = limit.rlim_cur > static_cast<rlim_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(limit.rlim_cur);
    // The first figure of statm is the mapped size in pages.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!(statm >> pages) || pages < 0 || pageSize <= 0) return cap;
    const long mapped = pages * pageSize;
    return mapped < cap ? cap - mapped : 0;
}

}  // namespace

long availableMemory() {
    long room = physicalMemory();
    const long group = cgroupRoom();
    if (group < room) room = group;
    const long space = addressSpaceRoom();
    if (space < room) room = space;
    return room;
}

std::string memoryText(long bytes) {
    if (bytes >= 1000L * 1000 * 1000) return formatString("%.1f GB", bytes / 1e9);
    return formatString("%.1f MB", bytes / 1e6);
}
