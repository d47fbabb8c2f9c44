#include "gui/inputlist.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

#include "gui/filedialogs.h"
#include "gui/trace.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/filenames.h"

namespace {

// The open dialog's result must fit this many characters with every
// terminator, as the folder-plus-names form lays it out.
constexpr qsizetype kDialogBufferSize = 8192;
constexpr int kColumnWidth = 500;

// What follows the last '/' of a path.
QByteArray baseName(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// The folder of a path as the open dialog reports it for several files: no
// trailing '/', except for the root itself.
QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArray();
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

}  // namespace

InputList::InputList(QTreeWidget* list, QLabel* countLabel) : list_(list), countLabel_(countLabel) {
    list_->setColumnCount(1);
    list_->setHeaderLabels({QStringLiteral("Image Name")});
    list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->header()->setStretchLastSection(false);
    list_->setColumnWidth(0, kColumnWidth);
}

int InputList::count() const { return list_->topLevelItemCount(); }

QByteArray InputList::entry(int index) const { return fileNameBytes(list_->topLevelItem(index)->text(0)); }

void InputList::add(const char* name) {
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{QFile::decodeName(name)}));
    updateCount();
}

void InputList::updateCount() {
    countLabel_->setText(QString::fromStdString(formatString("%d images loaded", count())));
}

void InputList::removeSelected() {
    qDeleteAll(list_->selectedItems());
    updateCount();
}

void InputList::removeAll() {
    list_->clear();
    updateCount();
}

void InputList::sort() {
    const int total = count();
    trace(formatString("GUI input file count: %d\n", total));
    std::vector<QByteArray> names;
    names.reserve(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        names.push_back(entry(i));
        trace(formatString("Getting file from GUI: %s\n", names.back().constData()));
    }
    std::vector<char*> order;
    order.reserve(names.size());
    for (QByteArray& name : names) order.push_back(name.data());
    sortStringArray(order.data(), static_cast<int>(order.size()));
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (const char* name : order) add(name);
    list_->setUpdatesEnabled(true);
}

bool InputList::addFromDialog(QWidget* owner, DialogPath& dialogPath) {
    const FileDialogSetup setup = dialogPath.setup(owner, QStringLiteral("Select input image file(s)"));
    const QStringList chosen = uiServices().openFileNames(setup.owner, setup.title, setup.folder, setup.filter, true);
    if (chosen.isEmpty()) return false;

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
    if (needed > kDialogBufferSize) return false;

    dialogPath.remember(first);
    trace(formatString("FileBuffer: %s\n", first.constData()));
    trace(formatString("FileTitleBuffer: %s\n", title.constData()));
    // The dialog hands over full paths, so they are added one by one.
    for (const QByteArray& path : paths) add(path.constData());
    sort();
    return true;
}

void InputList::addDropped(const QStringList& paths) {
    reportInfo("In add dropped files...\n");
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QByteArray path = fileNameBytes(paths[i]);
        add(path.constData());
        reportInfo("Added file %d: %s\n", static_cast<int>(i), path.constData());
    }
    sort();
}

void InputList::viewSelected(QWidget* owner) const {
    QByteArray name;
    for (int i = 0; i < count(); ++i) {
        if (list_->topLevelItem(i)->isSelected()) {
            name = entry(i);
            break;
        }
    }
    if (name.isEmpty()) {
        uiServices().messageBox(owner, QStringLiteral("No image is currently selected"), QStringLiteral("Error"),
                                BoxIcon::None);
        return;
    }
    trace(formatString("Launching **%s**\n", name.constData()));
    if (!uiServices().openDocument(QFile::decodeName(name)))
        uiServices().messageBox(owner, QStringLiteral("Could not launch image"), QStringLiteral("Error"),
                                BoxIcon::None);
}

std::vector<std::string> InputList::runInputs() const {
    const int total = count();
    trace(formatString("%d items in list\n", total));
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        names.push_back(entry(i).toStdString());
        trace(formatString("Getting: %s\n", names.back().c_str()));
    }
    return names;
}
