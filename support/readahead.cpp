#include "support/readahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One request queues this much reading: small enough that a stop is heard
// soon even on a slow card.
constexpr long long kPieceBytes = 2LL << 20;

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

long long adviseWillRead(const char* path, long long limit, const std::function<bool()>& stop) {
    // stat first: opening a pipe could wait for a writer, and opening some
    // devices has effects of its own.
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    const Descriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return 0;
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    const long long size = info.st_size < limit ? info.st_size : limit;
    long long asked = 0;
    while (asked < size) {
        if (stop && stop()) break;
        const long long length = size - asked < kPieceBytes ? size - asked : kPieceBytes;
        if (::posix_fadvise(file.get(), static_cast<off_t>(asked), static_cast<off_t>(length),
                            POSIX_FADV_WILLNEED) != 0) {
            break;
        }
        asked += length;
    }
    return asked;
}
