// The "Options" dialog: gamma curve, thresholds, JPEG quality and the two
// behaviour switches.
//
// The dialog shows stackOptions afresh at every opening and writes it back
// only when OK finds every value valid; Cancel, Escape and the close box
// store nothing. It never writes the settings file (that happens at close).
#pragma once

#include "gui/stackoptions.h"
#include "gui/tracedialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

class OptionsDialog : public TraceDialog {
    Q_OBJECT

public:
    // Builds the controls and fills them from stackOptions (the trace
    // "In INIT_DIALOG" is written here).
    explicit OptionsDialog(QWidget* parent = nullptr);

    // Controls, named for tests by objectName: jpegQualitySlider,
    // jpegQualityLabel, gammaEdit, lowPassEdit, highPassEdit, srgbRadio,
    // highContrastRadio, customRadio, launchCheck, autosuggestCheck,
    // okButton, cancelButton.
    QSlider* qualitySlider;
    QLabel* qualityLabel;
    QLineEdit* gammaEdit;
    QLineEdit* lowPassEdit;
    QLineEdit* highPassEdit;
    QRadioButton* srgbRadio;
    QRadioButton* highContrastRadio;
    QRadioButton* customRadio;
    QCheckBox* launchCheck;
    QCheckBox* autosuggestCheck;
    QPushButton* okButton;
    QPushButton* cancelButton;

private:
    // OK: stores and closes only when every value is valid.
    void confirm();
    void traceCommand(int id, int code) override;
};

// Fills every control from stackOptions (gamma without trailing zeros).
void pushOptionsToDialog(OptionsDialog& dialog);
// Reads and checks the controls into working (gamma, presetGammaCurve, the
// two thresholds, jpeg_quality and the two switches). Numbers are read in
// any locale with "." or "," as the decimal separator; a field must hold one
// number and nothing else. 0 when all are valid; -1 after showing the
// message of the first invalid value (caption empty, owned by the dialog)
// and giving its field the focus; later values are then left unread.
int readOptionsFromDialog(OptionsDialog& dialog, StackOptions& working);
// Copies the seven fields above from working into stackOptions.
void storeDialogOptions(const StackOptions& working);
// Writes the slider's position into the value label and returns it.
int showJpegQuality(OptionsDialog& dialog);

// Opens the dialog modally over parent; OK stores into stackOptions.
void openOptionsDialog(QWidget* parent);
