// The input file list of the main window: the images a run combines, kept
// sorted byte-wise, with the count label beneath it.
//
// Each entry shows the file's name, its folder (the home folder as "~") and
// its pixel size. Sizes are
// read from the files' headers on a thread of the list's own, so the window
// never waits for a disk; an entry whose header cannot be read, whose size
// differs from the first readable entry's, or which the preview or a run
// found damaged, is marked (the run would skip it).
//
// Names travel as the bytes the run sees; an entry is read back up to 510
// bytes.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/worker.h"

class DialogPath;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class InputList : public QObject {
    Q_OBJECT

public:
    // Columns of the list.
    enum Column { kNameColumn = 0, kFolderColumn = 1, kSizeColumn = 2 };
    // What an entry's size column says.
    enum class HeaderState { Pending, Known, Unreadable };

    // Works on the window's list and count label; gives the list its columns
    // "Image Name", "Folder" and "Pixel Size".
    InputList(QTreeWidget* list, QLabel* countLabel);
    // Waits for the header reader to finish the file it is reading.
    ~InputList() override;
    InputList(const InputList&) = delete;
    InputList& operator=(const InputList&) = delete;

    int count() const;
    // Entry index as bytes (cut to 510): the full path.
    QByteArray entry(int index) const;
    // What is known of entry index's header, and its size when known.
    HeaderState headerState(int index, int* width = nullptr, int* height = nullptr) const;
    // True when entry index is marked as one the run would skip.
    bool marked(int index) const;
    // Marks every entry of path as one that cannot be read, for reason (the
    // reader's message), until it is added again.
    void markDamaged(const QByteArray& path, const QString& reason);
    // Marks every entry of path as a frame that stands out from its
    // neighbours (why: how, as the run says it; dropped: the run skipped
    // it), until clearStandsOut or the file is added again. Such an entry
    // is not marked() unless it is also one the run would skip anyway.
    void markStandsOut(const QByteArray& path, const QString& why, bool dropped);
    void clearStandsOut();
    // What the entry's stands-out mark says (its tooltip); empty when none.
    QString standsOut(int index) const;

    // Each of these writes "%d images loaded" into the count label after
    // changing the list.
    // Appends one entry.
    void add(const char* name);
    // Deletes every selected entry.
    void removeSelected();
    // Deletes every entry.
    void removeAll();
    // Re-orders the whole list byte-wise ascending (sortStringArray).
    void sort();

    // The Add Images command: true when files were added (then sorted and
    // their folder remembered), false when the dialog was cancelled or its
    // selection would not fit 8191 characters.
    bool addFromDialog(QWidget* owner, DialogPath& dialogPath);
    // Adds each dropped path (cut to 510 bytes) as one entry, then sorts.
    void addDropped(const QStringList& paths);
    // The full path of the topmost selected entry; empty when none is.
    QByteArray selectedEntry() const;
    // The View Selected Image command: opens the topmost selected entry in the
    // desktop's default application, or says why it cannot.
    void viewSelected(QWidget* owner) const;

    // The names a run combines, in list order.
    std::vector<std::string> runInputs() const;

signals:
    // Every header asked for so far has been read.
    void headersRead();
    // Entries were added, removed or re-ordered.
    void changed();

private:
    struct Header {
        HeaderState state = HeaderState::Pending;
        int width = 0;
        int height = 0;
        QString damage;  // why reading the whole file failed; empty while none found
        QString standsOut;  // how the frame stands out from its neighbours; empty while not
        bool dropped = false;  // ... and the run skipped it
    };

    // Appends an entry; readHeader asks for its header even when it was read before.
    void addEntry(const char* name, bool readHeader);
    void sortEntries();
    void updateCount();
    void showHeader(QTreeWidgetItem* item) const;
    void refreshMarks();
    void headerRead(const std::string& path, bool ok, int width, int height);

    QTreeWidget* list_;
    QLabel* countLabel_;
    // Window's thread only.
    std::map<std::string, Header> headers_;
    int pending_ = 0;
    bool bulk_ = false;  // re-adding in sorted order: marks are refreshed once at the end
    // Last, so it ends first: no header arrives for a list being destroyed.
    std::unique_ptr<Worker> reader_;
};
