#include "support/outputfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

namespace {

// The directory part of a name, with its trailing '/', or "" for a bare name.
std::string directoryOf(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

}  // namespace

std::string followOutputLinks(const std::string& target) {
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

namespace {

constexpr char kPartLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kPartPrefix[] = ".lumacomb-";
constexpr char kPartSuffix[] = ".part";
constexpr std::size_t kPartRandomLength = 8;

std::string temporaryName(const std::string& directory) {
    static thread_local std::minstd_rand generator(std::random_device{}());
    std::string name = directory + kPartPrefix;
    for (std::size_t i = 0; i < kPartRandomLength; ++i) name += kPartLetters[generator() % (sizeof kPartLetters - 1)];
    return name + kPartSuffix;
}

// True for a name temporaryName gives: the prefix, eight letters or digits,
// the suffix.
bool isPartName(const char* name) {
    const std::size_t prefix = sizeof kPartPrefix - 1;
    const std::size_t suffix = sizeof kPartSuffix - 1;
    if (std::strlen(name) != prefix + kPartRandomLength + suffix) return false;
    if (std::strncmp(name, kPartPrefix, prefix) != 0) return false;
    if (std::strcmp(name + prefix + kPartRandomLength, kPartSuffix) != 0) return false;
    for (std::size_t i = 0; i < kPartRandomLength; ++i) {
        const char c = name[prefix + i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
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

// Gives the unnamed file behind fd the name name. AT_EMPTY_PATH needs a
// capability a normal user lacks; the link through /proc does the same.
int linkUnnamedAs(int fd, const std::string& name) {
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, viaProc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

// Links the unnamed file behind fd into directory under a fresh hidden name.
// Returns that name, or "" with errno set.
std::string linkUnnamed(int fd, const std::string& directory) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(directory);
        registerTemporary(name);
        if (linkUnnamedAs(fd, name) == 0) return name;
        const int saved = errno;
        unregisterTemporary(name);
        errno = saved;
        if (errno != EEXIST) return std::string();
    }
    errno = EEXIST;
    return std::string();
}

// True when the hidden part file entry of folder is left from an earlier
// process: nobody holds its lock, and it was last written at least
// minimumAge seconds ago. Then it is removed.
bool removeIfStale(int folder, const char* entry, int minimumAge) {
    const int fd = ::openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat named {};
        // The name must still be the file that was locked.
        if (std::time(nullptr) - status.st_mtime >= minimumAge &&
            ::fstatat(folder, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
            removed = ::unlinkat(folder, entry, 0) == 0;
        }
    }
    ::close(fd);
    return removed;
}

}  // namespace

PendingOutput::~PendingOutput() { discard(); }

int PendingOutput::create(const char* target) {
    discard();
    installHandlersOnce();
    target_ = followOutputLinks(target);
    const std::string directory = directoryOf(target_);
    const std::string folder = directory.empty() ? std::string(".") : directory;

    // An existing file keeps its permission bits; a new one gets those of any
    // new file (0666 less the umask, applied by the kernel).
    struct stat existing;
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    const bool replacing = exists && S_ISREG(existing.st_mode);
    // A rename would put a regular file in place of a pipe or a device node
    // (as root even of /dev/null); a folder cannot be replaced at all.
    if (exists && !replacing) {
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EEXIST;
        return -1;
    }
    // The new file would be renamed over the old one, which needs only the
    // folder to be writable: a file its owner protected would be lost.
    if (replacing && isWriteProtected(target_.c_str())) {
        errno = EACCES;
        return -1;
    }
    removeStaleParts(directory);

    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // No unnamed files on this file system: a hidden named one instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            std::string name = temporaryName(directory);
            registerTemporary(name);
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                // Held until the file is renamed or removed: no other run
                // takes it for a stale one meanwhile.
                ::flock(fd, LOCK_EX | LOCK_NB);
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
    // An unnamed file is locked before it ever gets a hidden name. The lock
    // belongs to the open file, which keep_ shares.
    if (temporary_.empty()) ::flock(fd, LOCK_EX | LOCK_NB);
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
        // A new target gets its name in one step: nothing is left behind
        // whenever the process dies.
        struct stat status;
        if (::lstat(target_.c_str(), &status) != 0 && errno == ENOENT) {
            if (linkUnnamedAs(keep_, target_) == 0) {
                ::close(keep_);
                keep_ = -1;
                pending_ = false;
                return 0;
            }
            if (errno != EEXIST) {
                const int saved = errno;
                discard();
                errno = saved;
                return -1;
            }
        }
        // A link cannot replace a file: a hidden name first, then a rename.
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
    // errno tells the first failure's reason, whatever closing says after it.
    int error = 0;
    if (std::fflush(file) != 0 || std::ferror(file)) error = errno != 0 ? errno : EIO;
    // Data must be on disk before the rename makes it visible as the target.
    if (error == 0 && ::fsync(::fileno(file)) != 0 && errno != EINVAL) error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error == 0) return 0;
    errno = error;
    return -1;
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

int removeStaleParts(const std::string& folder, int minimumAge) {
    DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!directory) return 0;
    int removed = 0;
    const int fd = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (isPartName(entry->d_name) && removeIfStale(fd, entry->d_name, minimumAge)) ++removed;
    }
    ::closedir(directory);
    return removed;
}
