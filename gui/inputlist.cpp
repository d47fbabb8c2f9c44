#include "gui/inputlist.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/options.h"
#include "gui/mainwindow.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/filenames.h"

char lastDialogPath[kDialogPathSize];

namespace {

// The open dialog's result must fit this many characters with every
// terminator, as the folder-plus-names form lays it out.
constexpr qsizetype kDialogBufferSize = 8192;
constexpr int kColumnWidth = 500;

QTreeWidget* theList() {
    MainWindow* window = mainWindow();
    return window ? window->fileList() : nullptr;
}

// malloc'd copy of at most maxLength bytes of text (freeStrings releases it).
char* copyName(const char* text, std::size_t maxLength) {
    std::size_t length = std::strlen(text);
    if (length > maxLength) length = maxLength;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

QByteArray entryBytes(QTreeWidget* list, int index) {
    return fileNameBytes(list->topLevelItem(index)->text(0));
}

// What follows the last '/' of a path.
QByteArray baseName(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// The folder of a path as the open dialog reports it for several files: no
// trailing '/', except for the root itself.
QByteArray folderOf(const QByteArray& path) {
    qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArray();
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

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

FileDialogSetup prepareFileDialog(QWidget* owner) {
    QString remembered = QFile::decodeName(lastDialogPath);
    QString folder = remembered;
    // A remembered file stands for its folder: offering the file itself would
    // prefill the dialog's name box.
    if (!remembered.isEmpty() && !QFileInfo(remembered).isDir()) {
        qsizetype slash = remembered.lastIndexOf('/');
        if (slash == 0) folder = QStringLiteral("/");
        else if (slash > 0) folder = remembered.left(slash);
    }
    return FileDialogSetup{owner, QString(), folder, QString::fromLatin1(kImageFileFilter)};
}

void setupListColumns(QTreeWidget* list) {
    list->setColumnCount(1);
    list->setHeaderLabels({QStringLiteral("Image Name")});
    list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->header()->setStretchLastSection(false);
    list->setColumnWidth(0, kColumnWidth);
}

void addListEntry(const char* name) {
    QTreeWidget* list = theList();
    if (!list) return;
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{QFile::decodeName(name)}));
    updateImageCount();
}

void updateImageCount() {
    MainWindow* window = mainWindow();
    if (!window) return;
    char text[64];
    formatText(text, sizeof text, "%d images loaded", window->listCount());
    window->countLabel()->setText(QString::fromLatin1(text));
}

void removeSelectedImages() {
    QTreeWidget* list = theList();
    if (!list) return;
    qDeleteAll(list->selectedItems());
    updateImageCount();
}

void removeAllImages() {
    QTreeWidget* list = theList();
    if (!list) return;
    list->clear();
    updateImageCount();
}

void sortFileList() {
    QTreeWidget* list = theList();
    if (!list) return;
    int count = list->topLevelItemCount();
    printText("GUI input file count: %d\n", count);
    std::vector<char*> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char* name = copyName(entryBytes(list, i).constData(), kMaxEntryLength);
        if (!name) break;
        names.push_back(name);
        printText("Getting file from GUI: %s\n", name);
    }
    int kept = static_cast<int>(names.size());
    if (kept != count) {
        // Out of memory: leave the list as it was rather than lose entries.
        freeStrings(names.data(), kept);
        return;
    }
    sortStringArray(names.data(), kept);
    list->setUpdatesEnabled(false);
    list->clear();
    for (char* name : names) addListEntry(name);
    list->setUpdatesEnabled(true);
    freeStrings(names.data(), kept);
}

int splitMultiSelection(const char* buffer, char** names) {
    std::string folder = buffer;
    const char* name = buffer + folder.size() + 1;
    int count = 0;
    while (*name && count < kMaxListNames) {
        std::string path = folder;
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
        char* copy = copyName(path.c_str(), kMaxNameLength);
        if (!copy) break;
        names[count] = copy;
        reportInfo("Input file: %d = %s\n", count, copy);
        ++count;
        name += std::strlen(name) + 1;
    }
    return count;
}

void addFileSelection(const char* buffer) {
    if (buffer[std::strlen(buffer) + 1] == '\0') {
        addListEntry(buffer);
        return;
    }
    std::vector<char*> names(kMaxListNames, nullptr);
    int count = splitMultiSelection(buffer, names.data());
    for (int i = 0; i < count; ++i) addListEntry(names[static_cast<std::size_t>(i)]);
    freeStrings(names.data(), count);
}

int addImagesFromDialog(QWidget* window) {
    FileDialogSetup setup = prepareFileDialog(window);
    setup.title = QStringLiteral("Select input image file(s)");
    QStringList chosen = uiServices().openFileNames(setup.owner, setup.title, setup.folder, setup.filter, true);
    if (chosen.isEmpty()) return 0;

    QList<QByteArray> paths;
    for (const QString& path : chosen) paths.append(QFile::encodeName(path));
    // The result as the folder-plus-names form would hold it: one path, or
    // the folder followed by the names; either must fit the dialog's buffer.
    QByteArray first;
    QByteArray title;
    qsizetype needed = 0;
    if (paths.size() == 1) {
        first = paths.front();
        title = baseName(first);
        needed = first.size() + 2;
    } else {
        first = folderOf(paths.front());
        needed = first.size() + 2;
        for (const QByteArray& path : paths) needed += baseName(path).size() + 1;
    }
    if (needed > kDialogBufferSize) return 0;

    std::snprintf(lastDialogPath, sizeof lastDialogPath, "%s", first.constData());
    printText("FileBuffer: %s\n", first.constData());
    printText("FileTitleBuffer: %s\n", title.constData());
    // The dialog hands over full paths, so they are added one by one.
    for (const QByteArray& path : paths) addListEntry(path.constData());
    sortFileList();
    return 1;
}

void addDroppedFiles(const QStringList& paths) {
    reportInfo("In add dropped files...\n");
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QByteArray path = fileNameBytes(paths[i]);
        addListEntry(path.constData());
        reportInfo("Added file %d: %s\n", static_cast<int>(i), path.constData());
    }
    sortFileList();
}

void viewSelectedImage(QWidget* window) {
    QTreeWidget* list = theList();
    QByteArray name;
    if (list) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->isSelected()) {
                name = entryBytes(list, i);
                break;
            }
        }
    }
    if (name.isEmpty()) {
        uiServices().messageBox(window, QStringLiteral("No image is currently selected"), QStringLiteral("Error"),
                                BoxIcon::None);
        return;
    }
    printText("Launching **%s**\n", name.constData());
    if (!uiServices().openDocument(QFile::decodeName(name)))
        uiServices().messageBox(window, QStringLiteral("Could not launch image"), QStringLiteral("Error"),
                                BoxIcon::None);
}

int collectRunFileList() {
    // A list that a run took over is no longer in stackOptions; whatever is
    // still there was never handed to a run and would otherwise be lost.
    releaseInputNames(stackOptions);
    QTreeWidget* list = theList();
    int count = list ? list->topLevelItemCount() : 0;
    printText("%d items in list\n", count);
    auto** names = static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
    if (!names) return 0;
    // releaseInputNames frees only non-empty names, so empty ones share one
    // static text instead of an allocation of their own.
    static char noName[1] = "";
    names[0] = noName;
    for (int i = 0; i < count; ++i) {
        QByteArray name = entryBytes(list, i);
        char* copy = name.isEmpty() ? nullptr : copyName(name.constData(), kMaxEntryLength);
        names[i + 1] = copy ? copy : noName;
        printText("Getting: %s\n", names[i + 1]);
    }
    stackOptions.inputNames = names;
    stackOptions.inputCount = count + 1;
    return count + 1;
}
