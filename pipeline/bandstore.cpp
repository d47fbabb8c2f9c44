/*
 * Keeps the red, green and blue codes of each frame for the median. They go either into one memory
 * block that holds every frame, or into a temporary file laid out band by band. plan sizes the
 * bands from the budget, checkSpace compares the file's size with the folder's free space, open
 * takes the memory and makes the file, put stores one whole frame, and load brings back one band
 * of the first count frames. The calls run in that order: plan, then open, then put or load. In
 * the file the frames of one band lie next to each other, so one read fetches a band.
 */
#include "pipeline/bandstore.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.h"
#include "support/memory.h"

namespace {

// Copies the red, green and blue codes of pixels 32-bit pixels.
void packCodes(const unsigned char* pixels, long count, unsigned char* codes) {
    // Keeps bytes 1 to 3 of each 4-byte pixel and drops byte 0. For example, pixel 2 reads bytes
    // 9, 10 and 11 into codes 6, 7 and 8.
    for (long i = 0; i < count; ++i) {
        codes[3 * i] = pixels[4 * i + 1];
        codes[3 * i + 1] = pixels[4 * i + 2];
        codes[3 * i + 2] = pixels[4 * i + 3];
    }
}

// Writes or reads all of size bytes at offset; false with errno set.
bool writeAll(int file, const unsigned char* data, long long size, long long offset) {
    // A write cut short by a signal is retried, and a partial write goes on from where it stopped.
    // A write of nothing is taken as a full disk (ENOSPC), so the caller's message has a reason.
    while (size > 0) {
        const ssize_t done = ::pwrite(file, data, static_cast<std::size_t>(size), offset);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = ENOSPC;
            return false;
        }
        data += done;
        size -= done;
        offset += done;
    }
    return true;
}

bool readAll(int file, unsigned char* data, long long size, long long offset) {
    // A read of nothing means the file ended before the band did, and errno is not set then, so it
    // is reported as EIO.
    while (size > 0) {
        const ssize_t done = ::pread(file, data, static_cast<std::size_t>(size), offset);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return false;
        }
        data += done;
        size -= done;
        offset += done;
    }
    return true;
}

}  // namespace

BandStore::~BandStore() {
    if (file_ >= 0) ::close(file_);
}

void BandStore::plan(int width, int height, int frames, long budget) {
    width_ = width;
    height_ = height;
    frames_ = frames;
    const long long row = 3LL * width * frames;
    const long long all = row * height;
    // Example: width 1000, 10 frames and height 500 give rows of 30,000 bytes and 15,000,000 bytes
    // in all. A budget of 10,000,000 then gives 333 rows a band and 2 bands, the second of 167
    // rows.
    if (all <= budget) {
        memory_ = true;
        bandRows_ = height;
    } else {
        memory_ = false;
        // A budget below one row still gets one row a band, and an empty row (width or frames 0)
        // skips the division.
        const long long rows = row > 0 ? budget / row : 1;
        bandRows_ = rows < 1 ? 1 : rows > height ? height : static_cast<int>(rows);
    }
    bands_ = bandRows_ > 0 ? (height + bandRows_ - 1) / bandRows_ : 0;
    // A single band that does not fit is still read from the file: the
    // decoded frames arrive one by one and must go somewhere.
}

int BandStore::rows(int band) const {
    const int first = firstRow(band);
    // Only the last band can be shorter than bandRows_.
    return first + bandRows_ <= height_ ? bandRows_ : height_ - first;
}

long long BandStore::fileBytes() const { return memory_ ? 0 : 3LL * width_ * height_ * frames_; }

long BandStore::memoryBytes() const {
    const long long pixels = static_cast<long long>(width_) * height_;
    // On file, the store holds one band of every frame plus the staging block of one whole frame.
    if (memory_) return static_cast<long>(3 * pixels * frames_);
    return static_cast<long>(3LL * width_ * bandRows_ * frames_ + 3 * pixels);
}

std::string BandStore::folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] != '\0' ? std::string(tmp) : std::string("/tmp");
}

std::string BandStore::checkSpace() const {
    if (memory_) return std::string();
    const std::string where = folder();
    struct statvfs space;
    if (::statvfs(where.c_str(), &space) != 0) {
        return formatString("The median's temporary store cannot be made in %s: %s", where.c_str(),
                            std::strerror(errno));
    }
    // f_bavail counts the blocks free to an unprivileged process and f_frsize gives their size.
    const long long free = static_cast<long long>(space.f_bavail) * static_cast<long long>(space.f_frsize);
    if (free >= fileBytes()) return std::string();
    return formatString("The median's temporary store needs %s in %s; %s free (set TMPDIR to a larger disk, "
                        "or give the median more memory)",
                        memoryText(static_cast<long>(fileBytes())).c_str(), where.c_str(),
                        memoryText(static_cast<long>(free)).c_str());
}

int BandStore::open() {
    // The memory is taken before the file is made, so a failed allocation leaves no file behind.
    // In memory nothing more is needed.
    codes_ = PixelMemory::allocate(memory_ ? 3L * width_ * height_ * frames_ : 3L * width_ * bandRows_ * frames_);
    if (!codes_) return -1;
    if (memory_) return 0;
    staging_ = PixelMemory::allocate(3L * width_ * height_);
    if (!staging_) return -1;
    // A file-size limit then fails the write instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::string where = folder();
    file_ = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file_ < 0) {
        // A file system without unnamed files: a name removed at once.
        std::string name = where + "/lumacomb-median-XXXXXX";
        file_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (file_ >= 0) ::unlink(name.c_str());
    }
    if (file_ < 0) {
        reportError("The median's temporary store cannot be made in %s: %s", where.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

// A band's region begins after every frame's rows of the earlier bands. With the example above,
// band 1 starts at 3 x 333 x 1000 x 10 = 9,990,000 bytes.
long long BandStore::bandOffset(int band) const { return 3LL * firstRow(band) * width_ * frames_; }

int BandStore::put(int slot, const StackImage& frame) {
    if (slot < 0 || slot >= frames_ || frame.width != width_ || frame.height != height_ || !holdsPixels(frame, 4)) {
        reportError("Can't combine incompatible images");
        return -1;
    }
    const long pixels = static_cast<long>(width_) * height_;
    if (memory_) {
        // In memory the slots are whole frames one after another. That is also band 0's layout, so
        // load can hand out the block as it is.
        packCodes(frame.data(), pixels, codes_.data() + 3L * pixels * slot);
        return 0;
    }
    packCodes(frame.data(), pixels, staging_.data());
    // This frame's rows of each band go to the slot's place within that band's region. In the
    // example, slot 4 of band 1 starts 4 x 501,000 = 2,004,000 bytes into the region.
    for (int band = 0; band < bands_; ++band) {
        const long long bytes = 3LL * width_ * rows(band);
        const unsigned char* from = staging_.data() + 3LL * width_ * firstRow(band);
        if (!writeAll(file_, from, bytes, bandOffset(band) + bytes * slot)) {
            reportError("The median's temporary store in %s could not be written: %s", folder().c_str(),
                        std::strerror(errno));
            return -1;
        }
    }
    return 0;
}

int BandStore::load(int band, int count, const unsigned char*& codes) {
    // In memory there is one band, the whole picture, and the block already holds it.
    codes = codes_.data();
    if (memory_) return 0;
    // count must not exceed the planned frames, since codes_ holds one band of frames_ frames.
    // Frames 0 to count - 1 of a band are adjacent, so one read fills the block.
    if (!readAll(file_, codes_.data(), 3LL * width_ * rows(band) * count, bandOffset(band))) {
        reportError("The median's temporary store in %s could not be read: %s", folder().c_str(),
                    std::strerror(errno));
        return -1;
    }
    return 0;
}
