#include "pipeline/paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace {

// The absolute name a path stands for, links resolved: the file itself when
// it exists, else its resolved folder and its own name. "" when neither
// resolves.
std::string resolvedName(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return buffer;
    if (::realpath(folderOf(path).c_str(), buffer)) return std::string(buffer) + "/" + baseOf(path);
    return std::string();
}

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat statusA, statusB;
    const bool existsA = ::stat(a.c_str(), &statusA) == 0;
    const bool existsB = ::stat(b.c_str(), &statusB) == 0;
    if (existsA && existsB) return statusA.st_dev == statusB.st_dev && statusA.st_ino == statusB.st_ino;
    if (existsA != existsB) return false;
    const std::string resolvedA = resolvedName(a);
    return !resolvedA.empty() && resolvedA == resolvedName(b);
}
