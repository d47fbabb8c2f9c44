// The input file list of the main window: the images a run combines, kept
// sorted byte-wise, plus the shared file-dialog set-up and the remembered
// dialog folder.
//
// Every function works on the list of the main window that exists now (the
// process has one); without a main window they do nothing and count 0.
// Names travel as UTF-8 bytes; an entry is read back up to 510 bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>

class QTreeWidget;
class QWidget;

// Longest name read back from the list or a control.
constexpr int kMaxEntryLength = 510;

// A name as the bytes the engine sees (the file-system encoding), cut to at
// most maxBytes without splitting a character.
QByteArray fileNameBytes(const QString& name, int maxBytes = kMaxEntryLength);

constexpr std::size_t kDialogPathSize = 512;
// The first string of the last confirmed Add Images or output Browse dialog:
// the folder of a multiple selection, the full path of a single file. Empty
// at start; not saved.
extern char lastDialogPath[kDialogPathSize];

// What every image file dialog opens with.
struct FileDialogSetup {
    QWidget* owner;
    QString title;   // set by each caller
    QString folder;  // lastDialogPath, or its folder when it names a file
    QString filter;  // kImageFileFilter
};
FileDialogSetup prepareFileDialog(QWidget* owner);

// Inserts the one column "Image Name" (500 px) into list.
void setupListColumns(QTreeWidget* list);
// Appends one entry, then updateImageCount.
void addListEntry(const char* name);
// Writes "%d images loaded" into the count label.
void updateImageCount();
// Deletes every selected entry, then updateImageCount.
void removeSelectedImages();
// Deletes every entry, then updateImageCount.
void removeAllImages();
// Re-orders the whole list byte-wise ascending (sortStringArray).
void sortFileList();

// Capacity of the working arrays of the list functions.
constexpr int kMaxListNames = 65536;
// A multiple selection in the folder-plus-names form ("folder\0a\0b\0\0"):
// stores folder/name for each name (malloc'd, cut to 511 bytes) in names
// (room for kMaxListNames) and returns how many. Free them with freeStrings.
int splitMultiSelection(const char* buffer, char** names);
// Adds one name ("path\0\0") or a multiple selection to the list (unsorted).
void addFileSelection(const char* buffer);

// The Add Images command: 1 when files were added (then sorted), 0 when the
// dialog was cancelled or its selection would not fit 8191 characters.
int addImagesFromDialog(QWidget* window);
// Adds each dropped path (cut to 510 bytes) as one entry, then sorts.
void addDroppedFiles(const QStringList& paths);
// The View Selected Image command: opens the topmost selected entry in the
// desktop's default application, or says why it cannot.
void viewSelectedImage(QWidget* window);

// Builds stackOptions.inputNames (entry 0 empty, then the entries in list
// order) and inputCount; returns inputCount. A list still held in
// stackOptions (one no run took over) is released first.
int collectRunFileList();
