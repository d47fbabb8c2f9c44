#include "gui/optionsdialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <tuple>

#include "engine/transfer.h"
#include "gui/numberfields.h"
#include "gui/trace.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/numbers.h"

namespace {

// Control numbers; the command trace names controls by them.
enum : int {
    kQualitySlider = 201,
    kGammaEdit = 207,
    kLowPassEdit = 209,
    kHighPassEdit = 210,
    kOkButton = 215,
    kCancelButton = 216,
    kLaunchCheck = 217,
    kAutosuggestCheck = 219,
    kSrgbRadio = 221,
    kHighContrastRadio = 222,
    kCustomRadio = 223,
};
// Longest text read back from a field.
constexpr int kFieldTextLimit = 510;

const char* const kGammaMessage =
    "Gamma must be between 0.2 and 10.0 (typical values are between 1.5 and 2.8)";
const char* const kLowPassMessage =
    "Low pass threshold must be between 0 and 255 (typical values are between 0 and 50)";
const char* const kHighPassMessage =
    "High pass threshold must be between 0 and 255 (typical values are between 150 and 255)";

QString fieldText(const QLineEdit* edit) { return edit->text().left(kFieldTextLimit); }

// A threshold field: a decimal number (either separator) truncated toward
// zero, 0 to 255.
bool readThreshold(const QLineEdit* edit, int& value) {
    double number = 0.0;
    if (!readDecimalField(fieldText(edit), number)) return false;
    const int whole = saturateToInt(number);
    if (whole < 0 || whole > 255) return false;
    value = whole;
    return true;
}

// Says why the value of field is refused; the field keeps the focus, its
// text selected for typing over.
void refuse(OptionsDialog& dialog, QLineEdit* field, const char* message) {
    uiServices().messageBox(&dialog, QString::fromUtf8(message), QString(), BoxIcon::None);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

QLineEdit* makeNumberField(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // Wide enough for "10.000" and "255" with a little air.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("10.0000")) + 12);
    return edit;
}

QLabel* makeExplanation(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

OptionsDialog::OptionsDialog(QWidget* parent)
    : TraceDialog(QStringLiteral("Options"), QStringLiteral("optionsDialog"), parent) {
    // Gamma group: explanation, then the three curve choices with the custom value beside the last.
    auto* gammaGroup = new QGroupBox(QStringLiteral("Gamma Settings:"), this);
    auto* gammaText = makeExplanation(
        QStringLiteral("Specify the gamma curve used by your input images.  sRGB works best for most "
                       "images.  \"High Contrast\" is best for contrasty images.  Or, enter a custom "
                       "value (typically between 2.0 and 2.5)."),
        gammaGroup);
    srgbRadio = new QRadioButton(QStringLiteral("sRGB (Default)"), gammaGroup);
    srgbRadio->setObjectName(QStringLiteral("srgbRadio"));
    highContrastRadio = new QRadioButton(QStringLiteral("High Contrast"), gammaGroup);
    highContrastRadio->setObjectName(QStringLiteral("highContrastRadio"));
    customRadio = new QRadioButton(QStringLiteral("Custom: "), gammaGroup);
    customRadio->setObjectName(QStringLiteral("customRadio"));
    gammaEdit = makeNumberField(gammaGroup, "gammaEdit");
    auto* curveRow = new QHBoxLayout;
    curveRow->addWidget(srgbRadio);
    curveRow->addSpacing(8);
    curveRow->addWidget(highContrastRadio);
    curveRow->addStretch(1);
    curveRow->addWidget(customRadio);
    curveRow->addWidget(gammaEdit);
    auto* gammaLayout = new QVBoxLayout(gammaGroup);
    gammaLayout->addWidget(gammaText);
    gammaLayout->addLayout(curveRow);

    // Threshold group: explanation, then the two fields with their captions.
    auto* thresholdGroup = new QGroupBox(QStringLiteral("Threshold Filters:"), this);
    auto* thresholdText = makeExplanation(
        QStringLiteral("Pixels with intensity values below the low pass threshold will be set to black.  "
                       "Pixels with intensity above the high pass threshold will be set to pure white."),
        thresholdGroup);
    lowPassEdit = makeNumberField(thresholdGroup, "lowPassEdit");
    highPassEdit = makeNumberField(thresholdGroup, "highPassEdit");
    auto* lowPassCaption = new QLabel(QStringLiteral("&Low Pass (0-255):"), thresholdGroup);
    lowPassCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lowPassCaption->setBuddy(lowPassEdit);
    auto* highPassCaption = new QLabel(QStringLiteral("&High Pass (0-255):"), thresholdGroup);
    highPassCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    highPassCaption->setBuddy(highPassEdit);
    auto* thresholdRow = new QHBoxLayout;
    thresholdRow->addWidget(lowPassCaption, 1);
    thresholdRow->addWidget(lowPassEdit);
    thresholdRow->addSpacing(12);
    thresholdRow->addWidget(highPassCaption, 1);
    thresholdRow->addWidget(highPassEdit);
    auto* thresholdLayout = new QVBoxLayout(thresholdGroup);
    thresholdLayout->addWidget(thresholdText);
    thresholdLayout->addLayout(thresholdRow);

    launchCheck = new QCheckBox(QStringLiteral("Launch output image in default viewer when complete"), this);
    launchCheck->setObjectName(QStringLiteral("launchCheck"));
    autosuggestCheck =
        new QCheckBox(QStringLiteral("Automatically suggest output name when input files are added"), this);
    autosuggestCheck->setObjectName(QStringLiteral("autosuggestCheck"));

    // JPEG quality: caption, slider, and the slider's position as a number.
    auto* qualityCaption = new QLabel(QStringLiteral("JPEG Save Quality:"), this);
    qualityCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    std::tie(qualitySlider, qualityLabel) = makeValueSlider(this, "jpegQualitySlider", "jpegQualityLabel");
    qualityLabel->setAlignment(Qt::AlignCenter);
    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(qualityCaption);
    qualityRow->addWidget(qualitySlider, 1);
    qualityRow->addWidget(qualityLabel);

    okButton = makeDialogButton(QStringLiteral("&OK"), "okButton", this);
    cancelButton = makeDialogButton(QStringLiteral("&Cancel"), "cancelButton", this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gammaGroup);
    layout->addWidget(thresholdGroup);
    layout->addWidget(launchCheck);
    layout->addWidget(autosuggestCheck);
    layout->addSpacing(6);
    layout->addLayout(qualityRow);
    placeButtons(layout, cancelButton, okButton, 460);

    // Tab order follows the order of the controls on a printed form of the dialog.
    QWidget::setTabOrder(qualitySlider, gammaEdit);
    QWidget::setTabOrder(gammaEdit, lowPassEdit);
    QWidget::setTabOrder(lowPassEdit, highPassEdit);
    QWidget::setTabOrder(highPassEdit, okButton);
    QWidget::setTabOrder(okButton, cancelButton);
    QWidget::setTabOrder(cancelButton, launchCheck);
    QWidget::setTabOrder(launchCheck, autosuggestCheck);
    QWidget::setTabOrder(autosuggestCheck, srgbRadio);
    QWidget::setTabOrder(srgbRadio, highContrastRadio);
    QWidget::setTabOrder(highContrastRadio, customRadio);

    connect(okButton, &QPushButton::clicked, this, &OptionsDialog::confirm);
    const std::pair<QAbstractButton*, int> buttons[] = {
        {launchCheck, kLaunchCheck}, {autosuggestCheck, kAutosuggestCheck}, {srgbRadio, kSrgbRadio},
        {highContrastRadio, kHighContrastRadio}, {customRadio, kCustomRadio}};
    for (const auto& [button, id] : buttons)
        connect(button, &QAbstractButton::clicked, this, [this, id = id] { traceCommand(id, kClicked); });
    const std::pair<QLineEdit*, int> fields[] = {
        {gammaEdit, kGammaEdit}, {lowPassEdit, kLowPassEdit}, {highPassEdit, kHighPassEdit}};
    for (const auto& [edit, id] : fields) traceEditField(edit, id);

    trace("In INIT_DIALOG");
    pushOptionsToDialog(*this);
    qualitySlider->setFocus(Qt::OtherFocusReason);
}

void OptionsDialog::confirm() {
    StackOptions working{};
    if (readOptionsFromDialog(*this, working) != 0) return;
    storeDialogOptions(working);
    done(0);
}

void OptionsDialog::traceCommand(int id, int code) {
    // No window handle exists for a control here, so the second parameter is 0.
    trace(formatString("WM_COMMAND received: wParam (LO|HI) = %d | %d, lParam = %d\n", id, code, 0));
}

void pushOptionsToDialog(OptionsDialog& dialog) {
    dialog.gammaEdit->setText(decimalFieldText(stackOptions.gamma));

    // Exactly one preset button, or none for an unknown curve number.
    QRadioButton* radios[] = {dialog.srgbRadio, dialog.highContrastRadio, dialog.customRadio};
    for (QRadioButton* radio : radios) radio->setAutoExclusive(false);
    dialog.srgbRadio->setChecked(stackOptions.presetGammaCurve == kCurveSRGB);
    dialog.highContrastRadio->setChecked(stackOptions.presetGammaCurve == kCurveHighContrast);
    dialog.customRadio->setChecked(stackOptions.presetGammaCurve == kCurveCustom);
    for (QRadioButton* radio : radios) radio->setAutoExclusive(true);

    dialog.lowPassEdit->setText(QString::number(stackOptions.low_pass_threshold));
    dialog.highPassEdit->setText(QString::number(stackOptions.high_pass_threshold));

    // The slider brings a quality outside 1 to 100 to the nearer end.
    dialog.qualitySlider->setValue(stackOptions.jpeg_quality);
    showJpegQuality(dialog);

    dialog.launchCheck->setChecked(stackOptions.launch_after_processing == 1);
    dialog.autosuggestCheck->setChecked(stackOptions.autosuggest_output_name == 1);
}

int readOptionsFromDialog(OptionsDialog& dialog, StackOptions& working) {
    // The custom value is checked even when a preset curve is chosen; text
    // that is not one number is refused like a value out of range.
    working.presetGammaCurve = dialog.srgbRadio->isChecked()           ? kCurveSRGB
                               : dialog.highContrastRadio->isChecked() ? kCurveHighContrast
                                                                       : kCurveCustom;
    double gamma = 0.0;
    if (!readDecimalField(fieldText(dialog.gammaEdit), gamma) || !(gamma >= 0.2 && gamma <= 10.0)) {
        refuse(dialog, dialog.gammaEdit, kGammaMessage);
        return -1;
    }
    working.gamma = gamma;
    if (!readThreshold(dialog.lowPassEdit, working.low_pass_threshold)) {
        refuse(dialog, dialog.lowPassEdit, kLowPassMessage);
        return -1;
    }
    if (!readThreshold(dialog.highPassEdit, working.high_pass_threshold)) {
        refuse(dialog, dialog.highPassEdit, kHighPassMessage);
        return -1;
    }
    working.jpeg_quality = showJpegQuality(dialog);
    working.launch_after_processing = dialog.launchCheck->checkState() == Qt::Checked ? 1 : 0;
    working.autosuggest_output_name = dialog.autosuggestCheck->checkState() == Qt::Checked ? 1 : 0;
    return 0;
}

void storeDialogOptions(const StackOptions& working) {
    stackOptions.gamma = working.gamma;
    stackOptions.presetGammaCurve = working.presetGammaCurve;
    stackOptions.low_pass_threshold = working.low_pass_threshold;
    stackOptions.high_pass_threshold = working.high_pass_threshold;
    stackOptions.jpeg_quality = working.jpeg_quality;
    stackOptions.launch_after_processing = working.launch_after_processing;
    stackOptions.autosuggest_output_name = working.autosuggest_output_name;
}

int showJpegQuality(OptionsDialog& dialog) { return showSliderValue(dialog.qualitySlider, dialog.qualityLabel); }

void openOptionsDialog(QWidget* parent) {
    OptionsDialog dialog(parent);
    dialog.exec();
}
