// Common ground of the program's modal dialogs (Options, Noise Reduction):
// the frame, the keyboard and the command trace.
//
// No push button is a default button, so Enter never closes a dialog by
// itself: on a focused push button it presses that button, anywhere else it
// only leaves the trace of command 1. Escape ends the dialog without storing.
#pragma once

#include <QDialog>
#include <utility>
#include <vector>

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

protected:
    // Notification codes carried in the high half of a command.
    static constexpr int kClicked = 0;
    static constexpr int kEditSetFocus = 0x0100;
    static constexpr int kEditKillFocus = 0x0200;
    static constexpr int kEditChanged = 0x0300;

    // Makes an edit field report its changes and its gaining and losing the
    // focus as commands of control id, as the main window's fields do.
    void traceEditField(QLineEdit* edit, int id);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Puts Cancel and OK at the bottom right below what layout holds, and
    // gives the frame a fixed size at least minimumWidth wide (explanations
    // wrap at that width). Cancel rejects; OK is the dialog's to connect.
    void placeButtons(QVBoxLayout* layout, QPushButton* cancel, QPushButton* ok, int minimumWidth);

    void keyPressEvent(QKeyEvent* event) override;
    // The trace every command other than OK and Cancel leaves behind; each
    // dialog writes it in its own form.
    virtual void traceCommand(int id, int code) = 0;

private:
    std::vector<std::pair<QLineEdit*, int>> tracedEdits_;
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

// The command trace as the main window and the Noise Reduction dialog write
// it: notification code first, then the control number.
void traceWordCommand(int code, int id);
