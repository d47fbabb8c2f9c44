/*
 * Implements the noise-reduction dialog over a referenced StackOptions record. The constructor
 * builds and lays out the controls, chains their tab order, wires tracing, fills the controls from
 * the record and focuses OK. OK runs confirm, which reads the controls into a fresh working
 * record, copies its three dark-frame fields back into the record and closes. Browse only changes
 * the name field. openNoiseReductionDialog runs the dialog modally on the stack.
 */
#include "gui/noisedialog.h"

#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>
#include <tuple>

#include "gui/filedialogs.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/numbers.h"

namespace {

// Longest dark-frame name taken from the field, in bytes.
constexpr int kNameLimit = 510;

// Opacity as a whole percentage, rounded to nearest so that p / 100 read
// back gives p again; extreme values from the settings file saturate.
int opacityPercent(double opacity) { return saturateToInt(std::round(opacity * 100.0)); }

}  // namespace

NoiseReductionDialog::NoiseReductionDialog(StackOptions& options, const DialogPath& dialogPath, QWidget* parent)
    : TraceDialog(QStringLiteral("Noise Reduction"), QStringLiteral("noiseReductionDialog"), parent),
      options_(options),
      dialogPath_(dialogPath) {
    okButton_ = makeDialogButton(QStringLiteral("OK"), "okButton", this);
    cancelButton_ = makeDialogButton(QStringLiteral("Cancel"), "cancelButton", this);

    auto* explanation = new QLabel(
        QStringLiteral("Using dark-frame subtraction can reduce the appearance of image noise.  Check the box "
                       "below and select a dark-frame image to use noise-reduction.  Choose an opacity less "
                       "than 100% to reduce the appearance of dark points where noise has been reduced."),
        this);
    explanation->setWordWrap(true);

    noiseReductionCheck_ = new QCheckBox(QStringLiteral("Use dark-frame noise reduction"), this);
    noiseReductionCheck_->setObjectName(QStringLiteral("noiseReductionCheck"));

    auto* frameGroup = new QGroupBox(QStringLiteral("Dark Frame Image:"), this);
    darkFrameEdit_ = new QLineEdit(frameGroup);
    darkFrameEdit_->setObjectName(QStringLiteral("darkFrameEdit"));
    browseButton_ = makeDialogButton(QStringLiteral("Browse..."), "browseButton", frameGroup);

    auto* opacityCaption = new QLabel(QStringLiteral("Opacity:"), frameGroup);
    opacityCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // makeValueSlider returns the slider and the label that shows its value, built together and
    // unpacked into both members.
    std::tie(opacitySlider_, opacityLabel_) = makeValueSlider(frameGroup, "opacitySlider", "opacityLabel");
    // Reached by mouse only, like a control outside the tab order.
    opacitySlider_->setFocusPolicy(Qt::ClickFocus);
    auto* lowMark = new QLabel(QStringLiteral("0%"), frameGroup);
    auto* highMark = new QLabel(QStringLiteral("100%"), frameGroup);
    auto* marks = new QHBoxLayout;
    marks->addWidget(lowMark);
    marks->addStretch(1);
    marks->addWidget(highMark);

    auto* frameLayout = new QGridLayout(frameGroup);
    frameLayout->addWidget(darkFrameEdit_, 0, 0, 1, 3);
    frameLayout->addWidget(browseButton_, 0, 3);
    frameLayout->addWidget(opacityCaption, 1, 0);
    frameLayout->addWidget(opacitySlider_, 1, 1);
    frameLayout->addWidget(opacityLabel_, 1, 2);
    frameLayout->addLayout(marks, 2, 1);
    frameLayout->setColumnStretch(1, 1);
    frameLayout->setVerticalSpacing(4);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(noiseReductionCheck_);
    layout->addWidget(frameGroup);
    placeButtons(layout, cancelButton_, okButton_, 560);

    // The chain runs OK, Cancel, name field, Browse, then the check box, starting from the button
    // the constructor focuses.
    QWidget::setTabOrder(okButton_, cancelButton_);
    QWidget::setTabOrder(cancelButton_, darkFrameEdit_);
    QWidget::setTabOrder(darkFrameEdit_, browseButton_);
    QWidget::setTabOrder(browseButton_, noiseReductionCheck_);

    connect(okButton_, &QPushButton::clicked, this, &NoiseReductionDialog::confirm);
    connect(browseButton_, &QPushButton::clicked, this, &NoiseReductionDialog::browseDarkFrame);
    // Only clicks are traced for the check box, under kNoiseReductionCheck.
    connect(noiseReductionCheck_, &QCheckBox::clicked, this,
            [this] { traceCommand(TraceId::kNoiseReductionCheck, Notify::Clicked); });
    traceEditField(darkFrameEdit_, TraceId::kDarkFrameEdit);

    traceDialogOpened();
    // Filling the controls comes after the opening trace and before focus moves to OK.
    showOptions();
    okButton_->setFocus(Qt::OtherFocusReason);
}

void NoiseReductionDialog::confirm() {
    // Only the three dark-frame fields of working are read and stored, so its other fields are
    // never used.
    StackOptions working;
    readOptions(working);
    storeOptions(working);
    // Closes the dialog with result 0; openNoiseReductionDialog ignores the result.
    done(0);
}

void NoiseReductionDialog::traceCommand(int id, Notify code) { traceOtherCommand(id, code); }

void NoiseReductionDialog::showOptions() {
    // An opacity of 0.29 gives 29. An opacity of 1.5 gives 150, which the slider brings to its end
    // while the label still shows 150.
    const int percent = opacityPercent(options_.darkFrameOpacity);
    opacitySlider_->setValue(percent);
    // The label keeps the stored percentage even where the slider had to clamp it.
    opacityLabel_->setText(QString::number(percent));
    // Only exactly 1 checks the box. Any other value leaves it clear, and OK then stores 0.
    noiseReductionCheck_->setChecked(options_.useNoiseReduction == 1);
    // decodeName turns the stored local 8-bit bytes into a QString; readOptions encodes them back
    // the other way.
    darkFrameEdit_->setText(QFile::decodeName(QByteArray::fromStdString(options_.darkFrameFile)));
}

void NoiseReductionDialog::readOptions(StackOptions& working) {
    working.useNoiseReduction = noiseReductionCheck_->checkState() == Qt::Checked ? 1 : 0;
    // fileNameBytes encodes the field's text and limits it to kNameLimit bytes.
    working.darkFrameFile = fileNameBytes(darkFrameEdit_->text(), kNameLimit).toStdString();
    // showOpacity also refreshes the label, so slider position 29 stores 0.29.
    working.darkFrameOpacity = showOpacity() / 100.0;
}

void NoiseReductionDialog::storeOptions(const StackOptions& working) {
    options_.darkFrameFile = working.darkFrameFile;
    options_.darkFrameOpacity = working.darkFrameOpacity;
    options_.useNoiseReduction = working.useNoiseReduction;
}

int NoiseReductionDialog::showOpacity() { return showSliderValue(opacitySlider_, opacityLabel_); }

void NoiseReductionDialog::browseDarkFrame() {
    const FileDialogSetup setup = dialogPath_.setup(this, QStringLiteral("Select dark frame file"), inputFileFilter());
    const QStringList chosen =
        uiServices().openFileNames(setup.owner, setup.title, setup.folder, setup.filter, false);
    // A cancelled file dialog returns an empty list and leaves the field as it was.
    if (chosen.isEmpty()) return;
    reportInfo("Selected dark-frame filename: %s\n", QFile::encodeName(chosen.first()).constData());
    // Only the first chosen name is used.
    darkFrameEdit_->setText(chosen.first());
}

void openNoiseReductionDialog(QWidget* parent, StackOptions& options, const DialogPath& dialogPath) {
    // The dialog lives on the stack, and exec blocks until done() or a cancel closes it.
    NoiseReductionDialog dialog(options, dialogPath, parent);
    dialog.exec();
}
