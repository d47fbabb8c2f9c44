// The input file list of the main window: the images a run combines, kept
// sorted byte-wise, with the count label beneath it.
//
// Names travel as the bytes the run sees; an entry is read back up to 510
// bytes.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <string>
#include <vector>

class DialogPath;
class QLabel;
class QTreeWidget;
class QWidget;

class InputList {
public:
    // Works on the window's list and count label; gives the list its one
    // column "Image Name" (500 px).
    InputList(QTreeWidget* list, QLabel* countLabel);

    int count() const;
    // Entry index as bytes (cut to 510).
    QByteArray entry(int index) const;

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
    // The View Selected Image command: opens the topmost selected entry in the
    // desktop's default application, or says why it cannot.
    void viewSelected(QWidget* owner) const;

    // The names a run combines, in list order.
    std::vector<std::string> runInputs() const;

private:
    void updateCount();

    QTreeWidget* list_;
    QLabel* countLabel_;
};
