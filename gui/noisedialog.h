// The "Noise Reduction" dialog: dark frame, its opacity, on or off.
//
// The dialog shows the settings record afresh at every opening and writes it
// back when OK is pressed (nothing is validated; a wrong file name is reported by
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
    // Builds the controls and fills them from options (the trace
    // "In INIT_DIALOG" is written here); OK stores into options. Browse opens
    // in the folder of dialogPath. Both must outlive the dialog. Controls are
    // named for tests by objectName: okButton, cancelButton, opacitySlider,
    // darkFrameEdit, browseButton, opacityLabel, noiseReductionCheck.
    NoiseReductionDialog(StackOptions& options, const DialogPath& dialogPath, QWidget* parent = nullptr);

private:
    // Fills the controls from the record. The slider shows the opacity in per
    // cent rounded to the nearest integer (brought into 1 to 100); the value
    // label shows that percentage even outside 1 to 100.
    void showOptions();
    // Reads the controls into working (useNoiseReduction, darkFrameFile cut
    // to 510 bytes, darkFrameOpacity = slider position / 100).
    void readOptions(StackOptions& working);
    // Copies darkFrameFile, darkFrameOpacity and useNoiseReduction from
    // working into the record.
    void storeOptions(const StackOptions& working);
    // Writes the slider's position into the value label and returns it.
    int showOpacity();
    // Lets the user pick one existing image ("Select dark frame file",
    // starting in the folder of the last file dialog) and puts its path into
    // the name field; a cancelled dialog changes nothing.
    void browseDarkFrame();
    void confirm();
    // The trace every command other than OK, Cancel and Browse leaves behind.
    void traceCommand(int id, Notify code) override;

    StackOptions& options_;
    const DialogPath& dialogPath_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QSlider* opacitySlider_;
    QLineEdit* darkFrameEdit_;
    QPushButton* browseButton_;
    QLabel* opacityLabel_;
    QCheckBox* noiseReductionCheck_;
};

// Opens the dialog modally over parent; OK stores into options.
void openNoiseReductionDialog(QWidget* parent, StackOptions& options, const DialogPath& dialogPath);
