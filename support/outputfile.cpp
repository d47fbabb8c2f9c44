#include "support/outputfile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directory part of a name, with its trailing '/', or "" for a bare name.
std::string directoryOf(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// Follows symbolic links at target (at most 40, as the kernel does) to the
// name of the file that is really to be replaced.
std::string followLinks(const std::string& target) {
    std::string path = target;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        char link[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), link, sizeof link - 1);
        if (length <= 0) return path;
        link[length] = '\0';
        path = link[0] == '/' ? std::string(link) : directoryOf(path) + link;
    }
    return path;
}

std::string temporaryName(const std::string& directory) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::minstd_rand generator(std::random_device{}());
    std::string name = directory + ".lumacomb-";
    for (int i = 0; i < 8; ++i) name += letters[generator() % (sizeof letters - 1)];
    return name + ".part";
}

// Named temporary files that exist right now, so that a terminating signal
// can remove them. Fixed slots: the handler may not allocate or lock.
constexpr int kSlots = 16;
constexpr std::size_t kSlotSize = PATH_MAX;
char slotPaths[kSlots][kSlotSize];
std::atomic<bool> slotUsed[kSlots];

extern "C" void removeTemporariesAndDie(int signal) {
    for (int i = 0; i < kSlots; ++i) {
        if (slotUsed[i].load()) ::unlink(slotPaths[i]);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A file-size limit then fails the write (EFBIG) instead of ending
        // the process without a word.
        std::signal(SIGXFSZ, SIG_IGN);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction previous;
            if (::sigaction(signal, nullptr, &previous) != 0) continue;
            // A program's own handler (or an ignored signal) is left alone.
            if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO)) continue;
            struct sigaction action {};
            action.sa_handler = removeTemporariesAndDie;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    });
}

int registerTemporary(const std::string& path) {
    if (path.size() >= kSlotSize) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (slotUsed[i].load() || !slotUsed[i].compare_exchange_strong(expected, true)) continue;
        // Marked used before the name is complete: the handler may then try
        // to remove a name that does not exist yet, which is harmless.
        std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
        return i;
    }
    return -1;
}

void unregisterTemporary(const std::string& path) {
    for (int i = 0; i < kSlots; ++i) {
        if (slotUsed[i].load() && path == slotPaths[i]) {
            slotUsed[i].store(false);
            return;
        }
    }
}

// Links the unnamed file behind fd into directory under a fresh hidden name.
// Returns that name, or "" with errno set.
std::string linkUnnamed(int fd, const std::string& directory) {
    const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(directory);
        registerTemporary(name);
        if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
            ::linkat(AT_FDCWD, viaProc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return name;
        }
        const int saved = errno;
        unregisterTemporary(name);
        errno = saved;
        if (errno != EEXIST) return std::string();
    }
    errno = EEXIST;
    return std::string();
}

}  // namespace

PendingOutput::~PendingOutput() { discard(); }

int PendingOutput::create(const char* target) {
    discard();
    installHandlersOnce();
    target_ = followLinks(target);
    const std::string directory = directoryOf(target_);
    const std::string folder = directory.empty() ? std::string(".") : directory;

    // An existing file keeps its permission bits; a new one gets those of any
    // new file (0666 less the umask, applied by the kernel).
    struct stat existing;
    const bool replacing = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    // The new file would be renamed over the old one, which needs only the
    // folder to be writable: a file its owner protected would be lost.
    if (replacing && isWriteProtected(target_.c_str())) {
        errno = EACCES;
        return -1;
    }

    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // No unnamed files on this file system: a hidden named one instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            std::string name = temporaryName(directory);
            registerTemporary(name);
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                temporary_ = std::move(name);
                break;
            }
            const int saved = errno;
            unregisterTemporary(name);
            if (saved != EEXIST) {
                errno = saved;
                return -1;
            }
        }
        if (fd < 0) {
            errno = EEXIST;
            return -1;
        }
    }
    if (replacing) ::fchmod(fd, existing.st_mode & 07777);
    keep_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (keep_ < 0) {
        const int saved = errno;
        ::close(fd);
        pending_ = true;
        discard();
        errno = saved;
        return -1;
    }
    pending_ = true;
    return fd;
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
    if (temporary_.empty()) {
        temporary_ = linkUnnamed(keep_, directoryOf(target_));
        if (temporary_.empty()) {
            const int saved = errno;
            discard();
            errno = saved;
            return -1;
        }
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int saved = errno;
        discard();
        errno = saved;
        return -1;
    }
    unregisterTemporary(temporary_);
    temporary_.clear();
    ::close(keep_);
    keep_ = -1;
    pending_ = false;
    return 0;
}

void PendingOutput::discard() {
    const int saved = errno;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        unregisterTemporary(temporary_);
        temporary_.clear();
    }
    if (keep_ >= 0) {
        ::close(keep_);  // an unnamed file disappears with its last descriptor
        keep_ = -1;
    }
    pending_ = false;
    errno = saved;
}

int finishStream(std::FILE* file) {
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    // Data must be on disk before the rename makes it visible as the target.
    if (ok && ::fsync(::fileno(file)) != 0 && errno != EINVAL) ok = false;
    if (std::fclose(file) != 0) ok = false;
    return ok ? 0 : -1;
}

bool isWriteProtected(const char* path) {
    struct stat status;
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return (status.st_mode & 0222) == 0 || ::access(path, W_OK) != 0;
}

int replaceFileContents(const char* path, const std::string& text) {
    PendingOutput output;
    std::FILE* file = output.createStream(path);
    if (!file) return -1;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (finishStream(file) != 0 || !written) return -1;
    return output.commit();
}
