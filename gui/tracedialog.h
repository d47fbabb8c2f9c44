// Common ground of the program's modal dialogs (Options, Noise Reduction):
// the frame, the keyboard and the command trace.
//
// No push button is a default button, so Enter never closes a dialog by
// itself: on a focused push button it presses that button, anywhere else it
// only leaves the trace of command 1. Escape ends the dialog without storing.
#pragma once

#include <QDialog>
#include <utility>

#include "gui/commandtrace.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

class TraceDialog : public QDialog {
    Q_OBJECT

public:
    // A fixed frame with title and close box, named for tests by objectName,
    // carrying the program's icon.
    TraceDialog(const QString& title, const QString& objectName, QWidget* parent);
    // Ends the fields' reports first: closing the frame moves the focus.
    ~TraceDialog() override;

protected:
    // Makes an edit field report its changes and its gaining and losing the
    // focus as commands of control id, as the main window's fields do.
    void traceEditField(QLineEdit* edit, int id);

    // Puts Cancel and OK at the bottom right below what layout holds, and
    // gives the frame a fixed size at least minimumWidth wide (explanations
    // wrap at that width). Cancel rejects; OK is the dialog's to connect.
    void placeButtons(QVBoxLayout* layout, QPushButton* cancel, QPushButton* ok, int minimumWidth);

    void keyPressEvent(QKeyEvent* event) override;
    // The trace every command other than OK and Cancel leaves behind; each
    // dialog writes it in its own form.
    virtual void traceCommand(int id, Notify code) = 0;
};

// A push button named for tests that is neither default nor auto-default,
// so Enter in a field cannot close the dialog through it.
QPushButton* makeDialogButton(const QString& caption, const char* name, QWidget* parent);

// A horizontal slider from 1 to 100 and the label that shows its position as
// it moves, both named for tests; releasing the handle leaves the trace
// "WM_notify".
std::pair<QSlider*, QLabel*> makeValueSlider(QWidget* parent, const char* sliderName, const char* labelName);
// Writes the slider's position into the label and returns it.
int showSliderValue(QSlider* slider, QLabel* label);
