// The one seam between the desktop program and modal user interaction:
// message boxes, file dialogs and opening documents in the desktop's default
// application. The program uses QMessageBox, QFileDialog and
// QDesktopServices; tests install their own UiServices to answer without a
// display or a human.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

enum class BoxIcon { None, Information, Warning, Error, Question };

class UiServices {
public:
    virtual ~UiServices() = default;
    // Modal box with one OK button; returns when dismissed. owner may be null.
    virtual void messageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon);
    // The same box shown without waiting (GUI thread only): modal to its
    // owner, or blocking no window when owner is null. dismissed (may be
    // empty) runs on the GUI thread once the user has closed it.
    virtual void messageBoxAsync(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon,
                                 std::function<void()> dismissed);
    // Modal box with a choice of buttons (at least one): text, then details
    // below it in the box's smaller informative text. Button defaultButton
    // answers Enter; the last one also answers Escape and the close box. A
    // box with a tag can be withdrawn (withdrawQuestion) while it is open.
    // Returns the index of the button chosen.
    virtual int choiceBox(QWidget* owner, const QString& caption, const QString& text, const QString& details,
                          BoxIcon icon, const QStringList& buttons, int defaultButton = 0,
                          const QString& tag = QString());
    // Closes the open choice box of tag as if button answer had been chosen,
    // when one is open; else nothing happens.
    virtual void withdrawQuestion(const QString& tag, int answer);
    // The About box: rich text beside the program's icon, one OK button.
    virtual void aboutBox(QWidget* owner, const QString& caption, const QString& richText);
    // Open dialog; full paths of the chosen existing files, empty when cancelled.
    virtual QStringList openFileNames(QWidget* owner, const QString& title, const QString& folder,
                                      const QString& filter, bool multiple);
    // Save dialog (asks before replacing a file); empty when cancelled.
    virtual QString saveFileName(QWidget* owner, const QString& title, const QString& folder,
                                 const QString& filter);
    // Folder dialog; the full path of the chosen folder, empty when cancelled.
    virtual QString existingFolder(QWidget* owner, const QString& title, const QString& folder);
    // Opens a local file with the desktop's default application; true when started.
    virtual bool openDocument(const QString& path);
};

// The caption of every box of the program: its name.
QString programTitle();

// The services in force (the real ones unless a test installed others).
UiServices& uiServices();
// Installs services (nullptr restores the real ones). Not owned.
void setUiServices(UiServices* services);

// The filter of every image file dialog: every extension the program reads,
// in lower and upper case, then all files:
// "Images (*.jpg *.jpeg *.tif *.tiff *.png *.bmp *.JPG ... *.BMP);;All files (*)".
QString imageFileFilter();
// The filter of the dialogs that choose inputs and the dark frame: the
// images the program writes and the camera raw files it reads, then the
// camera raw files alone, then all files:
// "Images (*.jpg ... *.BMP *.dng ... *.DNG ...);;Camera raw files (*.dng ...);;All files (*)".
QString inputFileFilter();
// Where a file dialog opens before any was used: the user's Pictures folder,
// else the home folder.
QString picturesFolder();

// The error box (the program's name as caption, the error icon) without an
// owner, through uiServices() on the GUI
// thread. A caller on another thread waits until the box is dismissed, while
// the program's windows stay usable (the box blocks none of them).
void showErrorBox(const QString& text);
// Routes reportError's process default to showErrorBox.
void installErrorBoxes();
