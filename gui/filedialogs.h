// What the program's image file dialogs share: names as the bytes the run
// sees, the folder a dialog opens in, and the filter.
#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// Longest name read back from the list or a control.
constexpr int kMaxEntryLength = 510;

// A name as the bytes the run sees (the file-system encoding), cut to at
// most maxBytes without splitting a character.
QByteArray fileNameBytes(const QString& name, int maxBytes = kMaxEntryLength);

// What every image file dialog opens with.
struct FileDialogSetup {
    QWidget* owner;
    QString title;
    QString folder;  // the remembered path, or its folder when it names a file;
                     // the Pictures folder while nothing is remembered
    QString filter;  // imageFileFilter()
};

// The first string of the last confirmed Add Images or output Browse dialog:
// the folder of a multiple selection, the full path of a single file. Empty
// at start, unless the settings file kept the folder of the last session.
// The main window owns one and lends it to whatever opens a file dialog.
class DialogPath {
public:
    // Keeps path, cut to 511 bytes.
    void remember(const QByteArray& path);
    const QByteArray& bytes() const { return path_; }
    bool empty() const { return path_.isEmpty(); }
    // The folder a dialog opens in: the remembered path, or its folder when
    // it names a file; empty while nothing is remembered.
    QString folder() const;

    // A dialog titled title over owner, opening in the remembered folder.
    // filter: imageFileFilter() unless given (inputFileFilter() for inputs).
    FileDialogSetup setup(QWidget* owner, const QString& title, const QString& filter = QString()) const;

private:
    QByteArray path_;
};
