// The "Options" dialog: gamma curve, thresholds, JPEG quality and the two
// behaviour switches.
//
// The dialog shows the settings record afresh at every opening and writes it
// back only when OK finds every value valid; Cancel, Escape and the close box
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
    // Builds the controls and fills them from options (the trace
    // "In INIT_DIALOG" is written here); OK stores into options, which must
    // outlive the dialog. Controls are named for tests by objectName:
    // jpegQualitySlider, jpegQualityLabel, gammaEdit, lowPassEdit,
    // highPassEdit, srgbRadio, highContrastRadio, customRadio, launchCheck,
    // autosuggestCheck, okButton, cancelButton.
    explicit OptionsDialog(StackOptions& options, QWidget* parent = nullptr);

private:
    // Fills every control from the record (gamma without trailing zeros).
    void showOptions();
    // Reads and checks the controls into working (gamma, presetGammaCurve,
    // the two thresholds, jpeg_quality and the two switches). Numbers are read
    // in any locale with "." or "," as the decimal separator; a field must
    // hold one number and nothing else. True when all are valid; false after
    // showing the message of the first invalid value and giving its field the
    // focus (later values are then left unread).
    bool readOptions(StackOptions& working);
    // Copies the seven fields above from working into the record.
    void storeOptions(const StackOptions& working);
    // Writes the slider's position into the value label and returns it.
    int showJpegQuality();
    // OK: stores and closes only when every value is valid.
    void confirm();
    void refuse(QLineEdit* field, const QString& message);
    void traceCommand(int id, Notify code) override;

    StackOptions& options_;
    QSlider* qualitySlider_;
    QLabel* qualityLabel_;
    QLineEdit* gammaEdit_;
    QLineEdit* lowPassEdit_;
    QLineEdit* highPassEdit_;
    QRadioButton* srgbRadio_;
    QRadioButton* highContrastRadio_;
    QRadioButton* customRadio_;
    QCheckBox* launchCheck_;
    QCheckBox* autosuggestCheck_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};

// Opens the dialog modally over parent; OK stores into options.
void openOptionsDialog(QWidget* parent, StackOptions& options);
