// The "Noise Reduction" dialog: dark frame, its opacity, on or off.
//
// The dialog shows stackOptions afresh at every opening and writes it back
// when OK is pressed (nothing is validated; a wrong file name is reported by
// the next run). Cancel, Escape and the close box store nothing. It never
// writes the settings file (that happens at close).
#pragma once

#include "gui/stackoptions.h"
#include "gui/tracedialog.h"

class DialogPath;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class NoiseReductionDialog : public TraceDialog {
    Q_OBJECT

public:
    // Builds the controls and fills them from stackOptions (the trace
    // "In INIT_DIALOG" is written here). Browse opens in the folder of
    // dialogPath, which must outlive the dialog.
    explicit NoiseReductionDialog(const DialogPath& dialogPath, QWidget* parent = nullptr);

    // Controls, named for tests by objectName: okButton, cancelButton,
    // opacitySlider, darkFrameEdit, browseButton, opacityLabel,
    // noiseReductionCheck.
    QPushButton* okButton;
    QPushButton* cancelButton;
    QSlider* opacitySlider;
    QLineEdit* darkFrameEdit;
    QPushButton* browseButton;
    QLabel* opacityLabel;
    QCheckBox* noiseReductionCheck;

    const DialogPath& dialogPath() const { return dialogPath_; }

private:
    void confirm();
    // The trace every command other than OK, Cancel and Browse leaves behind.
    void traceCommand(int id, int code) override;

    const DialogPath& dialogPath_;
};

// Fills the controls from stackOptions. The slider shows the opacity in per
// cent rounded to the nearest integer (brought into 1 to 100); the value
// label shows that percentage even outside 1 to 100.
void pushNoiseReductionToDialog(NoiseReductionDialog& dialog);
// Reads the controls into working (useNoiseReduction, darkFrameFile cut to
// 510 bytes, darkFrameOpacity = slider position / 100). Always 0.
int readNoiseReductionFromDialog(NoiseReductionDialog& dialog, StackOptions& working);
// Copies darkFrameFile, darkFrameOpacity and useNoiseReduction from working
// into stackOptions.
void storeNoiseReduction(const StackOptions& working);
// Writes the slider's position into the value label and returns it.
int showOpacity(NoiseReductionDialog& dialog);
// Lets the user pick one existing image ("Select dark frame file", starting
// in the folder of the last file dialog) and puts its path into the name
// field; a cancelled dialog changes nothing.
void browseDarkFrame(NoiseReductionDialog& dialog);

// Opens the dialog modally over parent; OK stores into stackOptions.
void openNoiseReductionDialog(QWidget* parent, const DialogPath& dialogPath);
