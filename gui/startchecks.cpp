/*
 * Checks made before a run from file metadata and image headers only. darkFrameProblem tests the
 * dark frame in order (name, existence, folder, read permission, extension, header, then size
 * against the inputs) and returns the first problem as a sentence. WrittenOutput keeps a stat
 * snapshot of a written file (device, inode, modification time in nanoseconds, size) and later
 * compares a path against it.
 */
#include "gui/startchecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "imageio/dispatch.h"
#include "pipeline/stackrun.h"

namespace {

QString shown(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

bool fileState(const QString& path, struct stat& info) {
    // Only a regular file counts; a missing path or a folder gives false.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

long long nanoseconds(const struct timespec& time) {
    // 2 seconds and 5 nanoseconds give 2000000005.
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

}  // namespace

QString darkFrameProblem(const StackJob& job) {
    if (!job.useDarkFrame) return QString();
    const std::string& dark = job.darkFrameFile;
    if (dark.empty()) return QStringLiteral("Noise reduction is on, but no dark frame is chosen.");
    const QString name = shown(dark);
    struct stat info;
    // Each later test assumes the ones before passed: the folder test needs stat to have
    // succeeded, and the header is read only after the extension is known.
    if (::stat(dark.c_str(), &info) != 0) return QStringLiteral("Dark frame %1 does not exist.").arg(name);
    if (S_ISDIR(info.st_mode)) return QStringLiteral("Dark frame %1 is a folder, not an image.").arg(name);
    if (::access(dark.c_str(), R_OK) != 0)
        return QStringLiteral("Dark frame %1 cannot be read: permission denied.").arg(name);
    if (!hasImageExtension(dark.c_str()))
        return QStringLiteral("Dark frame %1 is not in a format this program reads (JPEG, TIFF, PNG or BMP).")
            .arg(name);
    int darkWidth = 0, darkHeight = 0;
    if (readImageSize(dark.c_str(), darkWidth, darkHeight) != 0)
        return QStringLiteral("Dark frame %1 cannot be read: it is damaged or not an image.").arg(name);
    // Inputs whose header cannot be read are skipped; the first readable one decides, so a 6000 ×
    // 4000 dark frame against a first readable 4000 × 6000 input is refused.
    for (const std::string& input : job.inputs) {
        int width = 0, height = 0;
        if (readImageSize(input.c_str(), width, height) != 0) continue;
        if (width == darkWidth && height == darkHeight) return QString();
        return QStringLiteral("Dark frame %1 is %2 \u00d7 %3 pixels, but the images are %4 \u00d7 %5 (%6).")
            .arg(name)
            .arg(darkWidth)
            .arg(darkHeight)
            .arg(width)
            .arg(height)
            .arg(shown(input));
    }
    return QString();  // no input can be read: the run says so
}

void WrittenOutput::remember(const QString& path) {
    struct stat info;
    known_ = fileState(path, info);
    // When the path is not a regular file, known_ stays false and matches gives false until the
    // next remember.
    if (!known_) return;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    modified_ = nanoseconds(info.st_mtim);
    size_ = static_cast<long long>(info.st_size);
}

bool WrittenOutput::matches(const QString& path) const {
    struct stat info;
    // A change in any of device, inode, modification time or size makes the path count as a
    // different file.
    return known_ && fileState(path, info) && info.st_dev == device_ && info.st_ino == inode_ &&
           nanoseconds(info.st_mtim) == modified_ && static_cast<long long>(info.st_size) == size_;
}
