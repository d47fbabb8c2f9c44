// What of a file is in the page cache, and dropping it from there: for tests
// of reading ahead.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace pagecache {

// Pages of the file now in the page cache, and its pages in all; -1, -1
// when the file cannot be looked at.
inline std::pair<long, long> cachedPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return {-1, -1};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) {
        ::close(fd);
        return {-1, -1};
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    const long page = ::sysconf(_SC_PAGESIZE);
    const long pages = static_cast<long>((size + page - 1) / page);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return {-1, -1};
    std::vector<unsigned char> resident(static_cast<std::size_t>(pages));
    long cached = -1;
    if (::mincore(map, size, resident.data()) == 0) {
        cached = 0;
        for (unsigned char r : resident) cached += r & 1;
    }
    ::munmap(map, size);
    return {cached, pages};
}

// Asks the kernel to drop the file from the page cache; true when none of
// it is cached afterwards (a file system held in memory keeps it).
inline bool dropFromCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return cachedPages(path).first == 0;
}

}  // namespace pagecache
