#include "support/outputfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

// The directory part of a name, with its trailing '/', or "" for a bare name.
std::string directoryOf(const char* target) {
    const char* slash = std::strrchr(target, '/');
    return slash ? std::string(target, slash + 1) : std::string();
}

}  // namespace

PendingOutput::~PendingOutput() { discard(); }

int PendingOutput::create(const char* target) {
    discard();
    target_ = target;
    const std::string directory = directoryOf(target);
    // open(O_EXCL) with mode 0666 instead of mkstemp, whose 0600 would leave
    // the finished image unreadable to everybody else; the kernel applies the
    // umask (and any default ACL) as for any new file.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand generator(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = directory + ".lumacomb-";
        for (int i = 0; i < 8; ++i) name += letters[generator() % (sizeof letters - 1)];
        name += ".part";
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary_ = std::move(name);
            pending_ = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

std::FILE* PendingOutput::createStream(const char* target) {
    int fd = create(target);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        int saved = errno;
        ::close(fd);
        discard();
        errno = saved;
    }
    return file;
}

int PendingOutput::commit() {
    if (!pending_) {
        errno = ENOENT;
        return -1;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        int saved = errno;
        discard();
        errno = saved;
        return -1;
    }
    pending_ = false;
    return 0;
}

void PendingOutput::discard() {
    if (pending_) {
        int saved = errno;
        ::unlink(temporary_.c_str());
        errno = saved;
        pending_ = false;
    }
}

int finishStream(std::FILE* file) {
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    // Data must be on disk before the rename makes it visible as the target.
    if (ok && ::fsync(::fileno(file)) != 0 && errno != EINVAL) ok = false;
    if (std::fclose(file) != 0) ok = false;
    return ok ? 0 : -1;
}
