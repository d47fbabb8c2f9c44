/*
 * Keeps the input list shown in a three-column tree, alongside headers_, a map from each entry's
 * path bytes to what reading its header found. addEntry adds a row and, when the path is new or is
 * being read again, posts a size read to reader_. The result comes back on the window's thread
 * through headerRead, which fills the size column, counts pending_ down and emits headersRead once
 * no read is outstanding. After each change, refreshMarks walks the rows in order and sets the
 * skip and stands-out marks from the map; markDamaged, markStandsOut and clearStandsOut feed it.
 * Map records stay after their rows are removed.
 */
#include "gui/inputlist.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTreeWidget>

#include "gui/commandtrace.h"
#include "gui/filedialogs.h"
#include "gui/uiservices.h"
#include "imageio/dispatch.h"
#include "support/diagnostics.h"
#include "support/filenames.h"

namespace {

// The open dialog's result must fit this many characters with every
// terminator, as the folder-plus-names form lays it out.
constexpr qsizetype kDialogBufferSize = 8192;
// The full path of an entry, as the bytes the run sees.
constexpr int kPathRole = Qt::UserRole;
// What the entry's stands-out mark says.
constexpr int kStandsOutRole = Qt::UserRole + 1;

// What follows the last '/' of a path.
QByteArray baseName(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// The folder of a path as the open dialog reports it for several files: no
// trailing '/', except for the root itself.
QByteArray folderOf(const QByteArray& path) {
    // Examples: "/p/a.jpg" gives "/p", "/a.jpg" gives "/", and "a.jpg" (no slash) gives an empty
    // folder.
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArray();
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// A folder as the list shows it: the home folder as "~".
QString shownFolder(const QString& folder) {
    const QString home = QDir::homePath();
    // The size check stops a home folder of "/" from turning every path into "~". The added '/'
    // stops home "/home/u" from matching "/home/uv". For example, "/home/u/pics" is shown as
    // "~/pics".
    if (home.size() > 1 && (folder == home || folder.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + folder.mid(home.size());
    return folder;
}

// Rows show only the base name, so this stored role is the only way back to an entry's full path.
QByteArray itemPath(const QTreeWidgetItem* item) { return item->data(InputList::kNameColumn, kPathRole).toByteArray(); }

}  // namespace

InputList::InputList(QTreeWidget* list, QLabel* countLabel)
    : list_(list), countLabel_(countLabel), reader_(std::make_unique<Worker>()) {
    list_->setColumnCount(3);
    list_->setHeaderLabels({QStringLiteral("Image Name"), QStringLiteral("Folder"), QStringLiteral("Pixel Size")});
    list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->header()->setStretchLastSection(false);
    // The name column can be resized and starts 14 em wide, the folder column takes the spare
    // width, and the size column fits its text; ElideMiddle keeps both ends of long names visible.
    list_->header()->setSectionResizeMode(kNameColumn, QHeaderView::Interactive);
    list_->header()->setSectionResizeMode(kFolderColumn, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(kSizeColumn, QHeaderView::ResizeToContents);
    const int em = list_->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    list_->setColumnWidth(kNameColumn, em * 14);
    list_->setTextElideMode(Qt::ElideMiddle);
}

InputList::~InputList() = default;

int InputList::count() const { return list_->topLevelItemCount(); }

QByteArray InputList::entry(int index) const { return itemPath(list_->topLevelItem(index)); }

InputList::HeaderState InputList::headerState(int index, int* width, int* height) const {
    // An entry without a record counts as Pending. width and height are written only when a record
    // exists and the pointer is non-null.
    const auto found = headers_.find(entry(index).toStdString());
    if (found == headers_.end()) return HeaderState::Pending;
    if (width) *width = found->second.width;
    if (height) *height = found->second.height;
    return found->second.state;
}

bool InputList::marked(int index) const {
    // Reads the skip flag that refreshMarks stores on the size column.
    return list_->topLevelItem(index)->data(kSizeColumn, Qt::UserRole).toBool();
}

void InputList::add(const char* name) {
    addEntry(name, true);
    emit changed();
}

void InputList::addEntry(const char* name, bool readHeader) {
    QByteArray path(name);
    // A path longer than kMaxEntryLength is cut by fileNameBytes without splitting a multi-byte
    // character.
    if (path.size() > kMaxEntryLength) path = fileNameBytes(QFile::decodeName(path));
    const QString text = QFile::decodeName(path);
    auto* item = new QTreeWidgetItem;
    item->setData(kNameColumn, kPathRole, path);
    item->setText(kNameColumn, QFile::decodeName(baseName(path)));
    item->setText(kFolderColumn, shownFolder(QFile::decodeName(folderOf(path))));
    item->setToolTip(kNameColumn, text);
    item->setToolTip(kFolderColumn, text);
    list_->addTopLevelItem(item);

    // A file added again is read again (it may have changed); one that is
    // only put back in its sorted place keeps what was read.
    const std::string key = path.toStdString();
    auto found = headers_.find(key);
    const bool known = found != headers_.end();
    // A read is posted when the path was never seen, or when it is added anew (readHeader) and its
    // last read has finished. A read already in flight is not posted twice, and a sort's re-add
    // (readHeader false) keeps the record as it is.
    if (!known || (readHeader && found->second.state != HeaderState::Pending)) {
        // The fresh record drops any damage or stands-out note, and pending_ counts this read
        // until headerRead arrives.
        headers_[key] = Header{};
        ++pending_;
        // Each result goes to the window's thread (dropped there when the
        // list is gone).
        reader_->post([this, key] {
            int width = 0, height = 0;
            const bool ok = readImageSize(key.c_str(), width, height) == 0;
            QMetaObject::invokeMethod(
                this, [this, key, ok, width, height] { headerRead(key, ok, width, height); },
                Qt::QueuedConnection);
        });
    } else if (readHeader) {
        found->second.damage.clear();  // being read again: damage is looked for again
        found->second.standsOut.clear();
    }
    showHeader(item);
    // During a sort, bulk_ is set and sortEntries refreshes the marks once after all rows are
    // back, instead of once per row.
    if (!bulk_) refreshMarks();
    updateCount();
}

void InputList::showHeader(QTreeWidgetItem* item) const {
    const auto found = headers_.find(itemPath(item).toStdString());
    // A path with no record shows as pending.
    const Header header = found == headers_.end() ? Header{} : found->second;
    switch (header.state) {
    case HeaderState::Pending:
        item->setText(kSizeColumn, QStringLiteral("\u2026"));
        break;
    case HeaderState::Known:
        // Shown as, for example, "6000 × 4000".
        item->setText(kSizeColumn, QStringLiteral("%1 \u00d7 %2").arg(header.width).arg(header.height));
        break;
    case HeaderState::Unreadable:
        item->setText(kSizeColumn, QStringLiteral("cannot be read"));
        break;
    }
}

// Marks what a run would skip: entries found damaged, entries whose header
// cannot be read, and entries whose size differs from the first readable
// one's.
void InputList::refreshMarks() {
    // first points to the earliest row, in list order, that is Known and carries no damage. Every
    // later Known size is compared with it, so removing or reordering rows can change which
    // entries are marked.
    const QIcon warning = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    const QIcon information = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
    const Header* first = nullptr;
    for (int i = 0; i < count(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        const auto found = headers_.find(itemPath(item).toStdString());
        QString problem;
        if (found != headers_.end()) {
            const Header& header = found->second;
            // Only one problem is named: damage wins over an unreadable header, which wins over a
            // size mismatch.
            if (!header.damage.isEmpty()) {
                problem = QStringLiteral("The file cannot be read (%1); the run will skip it.").arg(header.damage);
            } else if (header.state == HeaderState::Unreadable) {
                problem = QStringLiteral("The file is not an image this program can read; the run will skip it.");
            } else if (header.state == HeaderState::Known) {
                if (!first) {
                    first = &header;
                } else if (header.width != first->width || header.height != first->height) {
                    // For example, with the first image at 6000 × 4000, a 4000 × 6000 frame is
                    // marked.
                    problem = QStringLiteral("Its size differs from the first image's (%1 \u00d7 %2); the run will "
                                             "skip it.")
                                  .arg(first->width)
                                  .arg(first->height);
                }
            }
        }
        const bool mark = !problem.isEmpty();
        // A frame that stands out is marked apart from those the run skips.
        QString standing;
        if (found != headers_.end() && !found->second.standsOut.isEmpty()) {
            standing = QStringLiteral("It stands out from its neighbours (%1)%2")
                           .arg(found->second.standsOut,
                                found->second.dropped ? QStringLiteral("; the run dropped it.") : QStringLiteral("."));
        }
        // Comparing with the stored text lets the loop skip any row whose stands-out text, skip
        // flag and problem text are all unchanged, so a refresh only touches rows that differ.
        const bool standingChanged = item->data(kNameColumn, kStandsOutRole).toString() != standing;
        if (standingChanged) {
            const QString path = QFile::decodeName(itemPath(item));
            item->setData(kNameColumn, kStandsOutRole, standing);
            item->setToolTip(kNameColumn, standing.isEmpty() ? path : path + QLatin1Char('\n') + standing);
            item->setForeground(kNameColumn, standing.isEmpty() ? QBrush() : QBrush(QColor(0xb0, 0x70, 0x00)));
        }
        if (!standingChanged && item->data(kSizeColumn, Qt::UserRole).toBool() == mark &&
            item->toolTip(kSizeColumn) == problem)
            continue;
        item->setData(kSizeColumn, Qt::UserRole, mark);
        // A skipped row gets the warning icon, a stands-out row that is not skipped gets the
        // information icon, and any other row gets none.
        item->setIcon(kNameColumn, mark ? warning : standing.isEmpty() ? QIcon() : information);
        item->setToolTip(kSizeColumn, problem);
        item->setForeground(kSizeColumn, mark ? QBrush(QColor(0xc0, 0x30, 0x20)) : QBrush());
    }
}

void InputList::headerRead(const std::string& path, bool ok, int width, int height) {
    auto found = headers_.find(path);
    if (found == headers_.end()) return;
    // pending_ drops only when a Pending record settles.
    if (found->second.state == HeaderState::Pending) --pending_;
    // Only the state and size change; the damage note, the stands-out note and the dropped flag
    // survive the read.
    found->second = Header{ok ? HeaderState::Known : HeaderState::Unreadable, width, height, found->second.damage,
                           found->second.standsOut, found->second.dropped};
    const QByteArray bytes = QByteArray::fromStdString(path);
    // The same path can sit in several rows (adding does not check for duplicates), so every
    // matching row is updated.
    for (int i = 0; i < count(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (itemPath(item) == bytes) showHeader(item);
    }
    refreshMarks();
    // Emitted each time the outstanding count reaches zero, that is, after each batch of reads.
    if (pending_ == 0) emit headersRead();
}

void InputList::markDamaged(const QByteArray& path, const QString& reason) {
    auto found = headers_.find(path.toStdString());
    // Paths never added are ignored. An empty reason is stored as "unknown reason", so
    // refreshMarks still sees damage.
    if (found == headers_.end() || found->second.damage == reason) return;
    found->second.damage = reason.isEmpty() ? QStringLiteral("unknown reason") : reason;
    refreshMarks();
}

void InputList::markStandsOut(const QByteArray& path, const QString& why, bool dropped) {
    auto found = headers_.find(path.toStdString());
    if (found == headers_.end()) return;
    found->second.standsOut = why.isEmpty() ? QStringLiteral("unknown reason") : why;
    found->second.dropped = dropped;
    refreshMarks();
}

void InputList::clearStandsOut() {
    bool any = false;
    // Clears the notes of every record, including those whose rows are gone, and refreshes only if
    // some note was actually set.
    for (auto& entry : headers_) {
        any = any || !entry.second.standsOut.isEmpty();
        entry.second.standsOut.clear();
        entry.second.dropped = false;
    }
    if (any) refreshMarks();
}

QString InputList::standsOut(int index) const {
    return list_->topLevelItem(index)->data(kNameColumn, kStandsOutRole).toString();
}

void InputList::updateCount() {
    countLabel_->setText(QString::fromStdString(formatString("%d images loaded", count())));
}

void InputList::removeSelected() {
    // Deleting an item removes its row, but its record stays in headers_, so a later add of the
    // same path finds the old result.
    qDeleteAll(list_->selectedItems());
    refreshMarks();
    updateCount();
    emit changed();
}

void InputList::removeAll() {
    // No marks are refreshed here because no rows remain to mark.
    list_->clear();
    updateCount();
    emit changed();
}

void InputList::sort() {
    sortEntries();
    emit changed();
}

// The paths are copied out first because clear() deletes the items. order holds pointers into
// names, which stay valid because names is not resized afterwards. The rows are re-added with
// readHeader false, so no header is read again.
void InputList::sortEntries() {
    const int total = count();
    std::vector<QByteArray> names;
    names.reserve(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) names.push_back(entry(i));
    traceListSorted(names);
    std::vector<char*> order;
    order.reserve(names.size());
    for (QByteArray& name : names) order.push_back(name.data());
    sortStringArray(order.data(), static_cast<int>(order.size()));
    // Repainting is off while every row is removed and added back.
    list_->setUpdatesEnabled(false);
    list_->clear();
    bulk_ = true;
    for (const char* name : order) addEntry(name, false);
    bulk_ = false;
    refreshMarks();
    list_->setUpdatesEnabled(true);
}

bool InputList::addFromDialog(QWidget* owner, DialogPath& dialogPath) {
    const FileDialogSetup setup =
        dialogPath.setup(owner, QStringLiteral("Select input image file(s)"), inputFileFilter());
    const QStringList chosen = uiServices().openFileNames(setup.owner, setup.title, setup.folder, setup.filter, true);
    // Nothing is remembered or added when the dialog is cancelled, nor when the result would
    // overflow the buffer.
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
        // For example, one "/p/a.jpg" needs 8 + 2 = 10. Two files "/p/a.jpg" and "/p/bb.jpg" need
        // "/p" + 2 = 4, plus 6 and 7 for the names, 17 in all.
        needed = first.size() + 2;
    } else {
        first = folderOf(paths.front());
        needed = first.size() + 2;
        for (const QByteArray& path : paths) needed += baseName(path).size() + 1;
    }
    if (needed > kDialogBufferSize) return false;

    // Remembers the full path for a single file and the folder for several, matching what
    // DialogPath::folder expects.
    dialogPath.remember(first);
    traceOpenDialogResult(first, title);
    // The dialog hands over full paths, so they are added one by one.
    for (const QByteArray& path : paths) addEntry(path.constData(), true);
    // addEntry emits nothing itself, so sort() sends one changed signal for the whole batch.
    sort();
    return true;
}

void InputList::addDropped(const QStringList& paths) {
    reportInfo("In add dropped files...\n");
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // Each dropped name is cut to kMaxEntryLength bytes before it is added.
        const QByteArray path = fileNameBytes(paths[i]);
        addEntry(path.constData(), true);
        reportInfo("Added file %d: %s\n", static_cast<int>(i), path.constData());
    }
    sort();
}

QByteArray InputList::selectedEntry() const {
    // Returns the first selected row in list order, or an empty array when nothing is selected.
    for (int i = 0; i < count(); ++i)
        if (list_->topLevelItem(i)->isSelected()) return entry(i);
    return QByteArray();
}

void InputList::viewSelected(QWidget* owner) const {
    const QByteArray name = selectedEntry();
    if (name.isEmpty()) {
        uiServices().messageBox(owner, QStringLiteral("No image is currently selected"), programTitle(),
                                BoxIcon::Information);
        return;
    }
    traceLaunching(name);
    if (!uiServices().openDocument(QFile::decodeName(name)))
        uiServices().messageBox(owner, QStringLiteral("Could not launch image"), programTitle(), BoxIcon::Error);
}

std::vector<std::string> InputList::runInputs() const {
    const int total = count();
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(total));
    // The names come in the current row order, which is sorted after any add through the dialog or
    // a drop.
    for (int i = 0; i < total; ++i) names.push_back(entry(i).toStdString());
    traceRunInputs(names);
    return names;
}
