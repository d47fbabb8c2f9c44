/*
 * Implements the Options dialog over a referenced StackOptions record: gamma curve and custom
 * gamma, the low and high threshold filters, two checkboxes and the JPEG quality slider. The
 * constructor builds and lays out the controls, sets the tab order, wires click and edit tracing,
 * traces the opening, fills the controls from the record and focuses the slider. OK runs confirm,
 * which validates into a working record. On the first bad field it shows a message and keeps the
 * dialog open; otherwise it copies seven fields back and closes. openOptionsDialog runs the dialog
 * modally.
 */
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
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/numbers.h"

namespace {

// Longest text read back from a field.
constexpr int kFieldTextLimit = 510;

// The typical range the explanation above the curve choices names too.
// The typical range is the one the explanation above the curves names.
const char* const kGammaMessage =
    "Gamma must be between 0.2 and 10.0 (typical values are between 1.5 and 2.8)";
const char* const kLowPassMessage =
    "Low pass threshold must be between 0 and 255 (typical values are between 0 and 50)";
const char* const kHighPassMessage =
    "High pass threshold must be between 0 and 255 (typical values are between 150 and 255)";

// Text is cut to kFieldTextLimit characters before any parsing.
QString fieldText(const QLineEdit* edit) { return edit->text().left(kFieldTextLimit); }

// A threshold field: a decimal number (either separator) truncated toward
// zero, 0 to 255.
bool readThreshold(const QLineEdit* edit, int& value) {
    double number = 0.0;
    if (!readDecimalField(fieldText(edit), number)) return false;
    // The range test is applied to the int from saturateToInt, and value is written only when it
    // passes.
    const int whole = saturateToInt(number);
    if (whole < 0 || whole > 255) return false;
    value = whole;
    return true;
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

OptionsDialog::OptionsDialog(StackOptions& options, QWidget* parent)
    : TraceDialog(QStringLiteral("Options"), QStringLiteral("optionsDialog"), parent), options_(options) {
    // Gamma group: explanation, then the three curve choices with the custom value beside the last.
    auto* gammaGroup = new QGroupBox(QStringLiteral("Gamma Settings:"), this);
    auto* gammaText = makeExplanation(
        QStringLiteral("Specify the gamma curve used by your input images.  sRGB works best for most "
                       "images.  \"High Contrast\" is best for contrasty images.  Or, enter a custom "
                       "value (typically between 1.5 and 2.8)."),
        gammaGroup);
    srgbRadio_ = new QRadioButton(QStringLiteral("sRGB (Default)"), gammaGroup);
    srgbRadio_->setObjectName(QStringLiteral("srgbRadio"));
    highContrastRadio_ = new QRadioButton(QStringLiteral("High Contrast"), gammaGroup);
    highContrastRadio_->setObjectName(QStringLiteral("highContrastRadio"));
    customRadio_ = new QRadioButton(QStringLiteral("Custom: "), gammaGroup);
    customRadio_->setObjectName(QStringLiteral("customRadio"));
    gammaEdit_ = makeNumberField(gammaGroup, "gammaEdit");
    auto* curveRow = new QHBoxLayout;
    curveRow->addWidget(srgbRadio_);
    curveRow->addSpacing(8);
    curveRow->addWidget(highContrastRadio_);
    curveRow->addStretch(1);
    curveRow->addWidget(customRadio_);
    curveRow->addWidget(gammaEdit_);
    auto* gammaLayout = new QVBoxLayout(gammaGroup);
    gammaLayout->addWidget(gammaText);
    gammaLayout->addLayout(curveRow);

    // Threshold group: explanation, then the two fields with their captions.
    auto* thresholdGroup = new QGroupBox(QStringLiteral("Threshold Filters:"), this);
    auto* thresholdText = makeExplanation(
        QStringLiteral("Pixels with intensity values below the low pass threshold will be set to black.  "
                       "Pixels with intensity above the high pass threshold will be set to pure white."),
        thresholdGroup);
    lowPassEdit_ = makeNumberField(thresholdGroup, "lowPassEdit");
    highPassEdit_ = makeNumberField(thresholdGroup, "highPassEdit");
    auto* lowPassCaption = new QLabel(QStringLiteral("&Low Pass (0-255):"), thresholdGroup);
    lowPassCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lowPassCaption->setBuddy(lowPassEdit_);
    auto* highPassCaption = new QLabel(QStringLiteral("&High Pass (0-255):"), thresholdGroup);
    highPassCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    highPassCaption->setBuddy(highPassEdit_);
    auto* thresholdRow = new QHBoxLayout;
    thresholdRow->addWidget(lowPassCaption, 1);
    thresholdRow->addWidget(lowPassEdit_);
    thresholdRow->addSpacing(12);
    thresholdRow->addWidget(highPassCaption, 1);
    thresholdRow->addWidget(highPassEdit_);
    auto* thresholdLayout = new QVBoxLayout(thresholdGroup);
    thresholdLayout->addWidget(thresholdText);
    thresholdLayout->addLayout(thresholdRow);

    launchCheck_ = new QCheckBox(QStringLiteral("Launch output image in default viewer when complete"), this);
    launchCheck_->setObjectName(QStringLiteral("launchCheck"));
    autosuggestCheck_ =
        new QCheckBox(QStringLiteral("Automatically suggest output name when input files are added"), this);
    autosuggestCheck_->setObjectName(QStringLiteral("autosuggestCheck"));

    // JPEG quality: caption, slider, and the slider's position as a number.
    auto* qualityCaption = new QLabel(QStringLiteral("JPEG Save Quality:"), this);
    qualityCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The slider and its value label are built together; showJpegQuality keeps the label in step
    // with the slider.
    std::tie(qualitySlider_, qualityLabel_) = makeValueSlider(this, "jpegQualitySlider", "jpegQualityLabel");
    qualityLabel_->setAlignment(Qt::AlignCenter);
    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(qualityCaption);
    qualityRow->addWidget(qualitySlider_, 1);
    qualityRow->addWidget(qualityLabel_);

    okButton_ = makeDialogButton(QStringLiteral("&OK"), "okButton", this);
    cancelButton_ = makeDialogButton(QStringLiteral("&Cancel"), "cancelButton", this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gammaGroup);
    layout->addWidget(thresholdGroup);
    layout->addWidget(launchCheck_);
    layout->addWidget(autosuggestCheck_);
    layout->addSpacing(6);
    layout->addLayout(qualityRow);
    placeButtons(layout, cancelButton_, okButton_, 460);

    // Tab order follows the order of the controls on a printed form of the dialog.
    QWidget::setTabOrder(qualitySlider_, gammaEdit_);
    QWidget::setTabOrder(gammaEdit_, lowPassEdit_);
    QWidget::setTabOrder(lowPassEdit_, highPassEdit_);
    QWidget::setTabOrder(highPassEdit_, okButton_);
    QWidget::setTabOrder(okButton_, cancelButton_);
    QWidget::setTabOrder(cancelButton_, launchCheck_);
    QWidget::setTabOrder(launchCheck_, autosuggestCheck_);
    QWidget::setTabOrder(autosuggestCheck_, srgbRadio_);
    QWidget::setTabOrder(srgbRadio_, highContrastRadio_);
    QWidget::setTabOrder(highContrastRadio_, customRadio_);

    connect(okButton_, &QPushButton::clicked, this, &OptionsDialog::confirm);
    const std::pair<QAbstractButton*, int> buttons[] = {
        {launchCheck_, TraceId::kLaunchCheck}, {autosuggestCheck_, TraceId::kAutosuggestCheck},
        {srgbRadio_, TraceId::kSrgbRadio}, {highContrastRadio_, TraceId::kHighContrastRadio},
        {customRadio_, TraceId::kCustomRadio}};
    for (const auto& [button, id] : buttons)
        connect(button, &QAbstractButton::clicked, this, [this, id = id] { traceCommand(id, Notify::Clicked); });
    const std::pair<QLineEdit*, int> fields[] = {{gammaEdit_, TraceId::kGammaEdit},
                                                 {lowPassEdit_, TraceId::kLowPassEdit},
                                                 {highPassEdit_, TraceId::kHighPassEdit}};
    // Edits in the three number fields are traced, each under its own id.
    for (const auto& [edit, id] : fields) traceEditField(edit, id);

    traceDialogOpened();
    showOptions();
    qualitySlider_->setFocus(Qt::OtherFocusReason);
}

void OptionsDialog::confirm() {
    StackOptions working;
    // On a refusal, nothing is stored and the dialog stays open with focus on the bad field.
    if (!readOptions(working)) return;
    storeOptions(working);
    done(0);
}

// Commands in this dialog go to the options trace rather than the general one.
void OptionsDialog::traceCommand(int id, Notify code) { traceOptionsCommand(id, code); }

void OptionsDialog::showOptions() {
    // A gamma of 2.2 shows as "2.2", and 2 shows as "2".
    gammaEdit_->setText(decimalFieldText(options_.gamma));

    // Exactly one preset button, or none for an unknown curve number.
    QRadioButton* radios[] = {srgbRadio_, highContrastRadio_, customRadio_};
    // An auto-exclusive checked button cannot be cleared, so exclusivity is off while the three
    // states are set; an unknown curve number then leaves all three clear.
    for (QRadioButton* radio : radios) radio->setAutoExclusive(false);
    srgbRadio_->setChecked(options_.presetGammaCurve == kCurveSRGB);
    highContrastRadio_->setChecked(options_.presetGammaCurve == kCurveHighContrast);
    customRadio_->setChecked(options_.presetGammaCurve == kCurveCustom);
    for (QRadioButton* radio : radios) radio->setAutoExclusive(true);

    lowPassEdit_->setText(QString::number(options_.low_pass_threshold));
    highPassEdit_->setText(QString::number(options_.high_pass_threshold));

    // The slider brings a quality outside 1 to 100 to the nearer end.
    qualitySlider_->setValue(options_.jpeg_quality);
    // The label shows the slider's position after any clamping, not the stored value.
    showJpegQuality();

    // Each box is checked only for exactly 1, and reading back stores 1 or 0.
    launchCheck_->setChecked(options_.launch_after_processing == 1);
    autosuggestCheck_->setChecked(options_.autosuggest_output_name == 1);
}

// Says why the value of field is refused; the field keeps the focus, its
// text selected for typing over.
void OptionsDialog::refuse(QLineEdit* field, const QString& message) {
    // A modal warning under the program's title comes first, then focus returns to the field.
    uiServices().messageBox(this, message, programTitle(), BoxIcon::Warning);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

// With no curve button checked (an unknown curve shown), the curve is read as custom.
bool OptionsDialog::readOptions(StackOptions& working) {
    // The custom value is checked even when a preset curve is chosen; text
    // that is not one number is refused like a value out of range.
    working.presetGammaCurve = srgbRadio_->isChecked()           ? kCurveSRGB
                               : highContrastRadio_->isChecked() ? kCurveHighContrast
                                                                 : kCurveCustom;
    double gamma = 0.0;
    // "2,2" is accepted as 2.2, while "0.1", "11" and "abc" are all refused with the same message.
    if (!readDecimalField(fieldText(gammaEdit_), gamma) || !(gamma >= 0.2 && gamma <= 10.0)) {
        refuse(gammaEdit_, QString::fromUtf8(kGammaMessage));
        return false;
    }
    working.gamma = gamma;
    // Each threshold is checked only on its own; the low value is never compared with the high
    // one.
    if (!readThreshold(lowPassEdit_, working.low_pass_threshold)) {
        refuse(lowPassEdit_, QString::fromUtf8(kLowPassMessage));
        return false;
    }
    if (!readThreshold(highPassEdit_, working.high_pass_threshold)) {
        refuse(highPassEdit_, QString::fromUtf8(kHighPassMessage));
        return false;
    }
    // Quality is the slider's position, which also refreshes the label.
    working.jpeg_quality = showJpegQuality();
    // A checkState other than Checked stores 0.
    working.launch_after_processing = launchCheck_->checkState() == Qt::Checked ? 1 : 0;
    working.autosuggest_output_name = autosuggestCheck_->checkState() == Qt::Checked ? 1 : 0;
    return true;
}

void OptionsDialog::storeOptions(const StackOptions& working) {
    // Only these seven fields are copied; all other fields of the record keep their values.
    options_.gamma = working.gamma;
    options_.presetGammaCurve = working.presetGammaCurve;
    options_.low_pass_threshold = working.low_pass_threshold;
    options_.high_pass_threshold = working.high_pass_threshold;
    options_.jpeg_quality = working.jpeg_quality;
    options_.launch_after_processing = working.launch_after_processing;
    options_.autosuggest_output_name = working.autosuggest_output_name;
}

int OptionsDialog::showJpegQuality() { return showSliderValue(qualitySlider_, qualityLabel_); }

void openOptionsDialog(QWidget* parent, StackOptions& options) {
    // The dialog lives on the stack, and exec blocks until OK or a cancel closes it.
    OptionsDialog dialog(options, parent);
    dialog.exec();
}
