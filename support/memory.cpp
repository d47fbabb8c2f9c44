#include "support/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/diagnostics.h"

namespace {

// The decimal number at the start of text, or -1 ("max", empty, garbage).
// Values beyond a long saturate.
long parseCount(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > (LONG_MAX - (c - '0')) / 10) return LONG_MAX;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A number from the first word of a file, or -1 (missing, "max", garbage).
long readNumber(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) return -1;
    return parseCount(text);
}

// The value of key in a "key value" file such as memory.stat, or -1.
long readKey(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string name, value;
    while (in >> name >> value)
        if (name == key) return parseCount(value);
    return -1;
}

long physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return LONG_MAX;
    return pages > LONG_MAX / pageSize ? LONG_MAX : pages * pageSize;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes a blank, tab, line end and backslash in a path as \040,
// \011, \012 and \134.
std::string unescapeMountPath(const std::string& text) {
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
            isOctal(text[i + 3])) {
            const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            path += static_cast<char>(value);
            i += 3;
        } else {
            path += text[i];
        }
    }
    return path;
}

bool listHas(const std::string& list, const std::string& item) {
    std::stringstream items(list);
    std::string one;
    while (std::getline(items, one, ','))
        if (one == item) return true;
    return false;
}

struct Mount {
    std::string root;   // the part of the hierarchy the mount shows
    std::string point;  // where it is mounted
};

// The cgroup mounts of mountinfo: the unified hierarchy's, and the memory
// controller's.
void readMounts(const std::string& path, std::vector<Mount>& unified, std::vector<Mount>& memory) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::vector<std::string> before;
        std::string field;
        while (fields >> field && field != "-") before.push_back(field);
        std::string type, source, options;
        if (before.size() < 5 || !(fields >> type >> source >> options)) continue;
        const Mount mount{unescapeMountPath(before[3]), unescapeMountPath(before[4])};
        if (type == "cgroup2") unified.push_back(mount);
        if (type == "cgroup" && listHas(options, "memory")) memory.push_back(mount);
    }
}

// The group's path relative to a mount whose root holds it; false when the
// root does not hold it.
bool relativeTo(const std::string& root, const std::string& group, std::string& relative) {
    if (root == "/") {
        relative = group;
        return true;
    }
    if (group.compare(0, root.size(), root) != 0) return false;
    if (group.size() > root.size() && group[root.size()] != '/') return false;
    relative = group.substr(root.size());
    return true;
}

// The folders from the group's own up to the mount point, under root.
void addLevels(const std::string& root, const std::vector<Mount>& mounts, const std::string& fallbackPoint,
               const std::string& group, bool unified, std::vector<CgroupLevel>& levels) {
    std::string point = fallbackPoint;
    std::string relative = group;
    // A group outside every mount's root (another namespace's view) is
    // represented by the top of the mount, which the process then sits in.
    bool found = false;
    std::size_t best = 0;
    for (const Mount& mount : mounts) {
        std::string rest;
        if (relativeTo(mount.root, group, rest) && (!found || mount.root.size() > best)) {
            found = true;
            best = mount.root.size();
            point = mount.point;
            relative = rest;
        }
    }
    if (!found && !mounts.empty()) {
        point = mounts.front().point;
        relative.clear();
    }
    if (relative.find("/..") != std::string::npos) relative.clear();
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    for (;;) {
        levels.push_back({root + point + relative, unified});
        if (relative.empty()) break;
        const std::size_t slash = relative.rfind('/');
        relative.erase(slash == std::string::npos ? 0 : slash);
    }
}

// What one level leaves, or LONG_MAX when it sets no limit.
long levelRoom(const CgroupLevel& level) {
    const std::string& folder = level.folder;
    const long limit = readNumber(folder + (level.unified ? "/memory.max" : "/memory.limit_in_bytes"));
    // v1 reports "no limit" as a huge number (a page count short of LONG_MAX).
    if (limit < 0 || limit >= LONG_MAX / 2) return LONG_MAX;
    long used = readNumber(folder + (level.unified ? "/memory.current" : "/memory.usage_in_bytes"));
    if (used < 0) return limit;
    // Pages of files not touched lately go at once when memory is short;
    // counting them would turn jobs away that fit.
    const long cache = readKey(folder + "/memory.stat", level.unified ? "inactive_file" : "total_inactive_file");
    if (cache > 0 && cache <= used) used -= cache;
    return used < limit ? limit - used : 0;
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

std::vector<CgroupLevel> cgroupLevels(const CgroupPlaces& places) {
    std::vector<Mount> unified, memory;
    readMounts(places.procSelf + "/mountinfo", unified, memory);
    std::vector<CgroupLevel> levels;
    std::ifstream in(places.procSelf + "/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // hierarchy-ID:controller-list:cgroup-path
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (group.empty() || group[0] != '/') continue;
        if (id == "0" && controllers.empty()) {
            addLevels(places.root, unified, "/sys/fs/cgroup", group, true, levels);
        } else if (listHas(controllers, "memory")) {
            addLevels(places.root, memory, "/sys/fs/cgroup/memory", group, false, levels);
        }
    }
    return levels;
}

long cgroupMemoryRoom(const CgroupPlaces& places) {
    long room = LONG_MAX;
    for (const CgroupLevel& level : cgroupLevels(places)) {
        const long here = levelRoom(level);
        if (here < room) room = here;
    }
    return room;
}

long availableMemory() {
    // The process stays in its group: where the groups are is found once,
    // what they hold is read every time.
    static const std::vector<CgroupLevel> levels = cgroupLevels(CgroupPlaces{});
    long room = physicalMemory();
    for (const CgroupLevel& level : levels) {
        const long group = levelRoom(level);
        if (group < room) room = group;
    }
    const long space = addressSpaceRoom();
    if (space < room) room = space;
    return room;
}

std::string memoryText(long bytes) {
    if (bytes >= 1000L * 1000 * 1000) return formatString("%.1f GB", bytes / 1e9);
    return formatString("%.1f MB", bytes / 1e6);
}
