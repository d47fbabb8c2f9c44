#include "gui/filedialogs.h"

#include <QFile>
#include <QFileInfo>

#include "gui/uiservices.h"

namespace {

// Longest remembered path, in bytes.
constexpr qsizetype kMaxDialogPath = 511;

}  // namespace

QByteArray fileNameBytes(const QString& name, int maxBytes) {
    QByteArray bytes = QFile::encodeName(name);
    if (bytes.size() > maxBytes) {
        qsizetype cut = maxBytes;
        // Never leave half of a multi-byte character behind.
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes.truncate(cut);
    }
    return bytes;
}

void DialogPath::remember(const QByteArray& path) { path_ = path.left(kMaxDialogPath); }

QString DialogPath::folder() const {
    const QString remembered = QFile::decodeName(path_);
    QString folder = remembered;
    // A remembered file stands for its folder: offering the file itself would
    // prefill the dialog's name box.
    if (!remembered.isEmpty() && !QFileInfo(remembered).isDir()) {
        const qsizetype slash = remembered.lastIndexOf('/');
        if (slash == 0) folder = QStringLiteral("/");
        else if (slash > 0) folder = remembered.left(slash);
    }
    return folder;
}

FileDialogSetup DialogPath::setup(QWidget* owner, const QString& title, const QString& filter) const {
    QString shown = folder();
    if (shown.isEmpty()) shown = picturesFolder();
    return FileDialogSetup{owner, title, shown, filter.isEmpty() ? imageFileFilter() : filter};
}
