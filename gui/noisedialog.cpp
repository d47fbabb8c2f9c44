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
#include <cstring>
#include <tuple>

#include "gui/filedialogs.h"
#include "gui/trace.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/numbers.h"

namespace {

// Control numbers; the command trace names controls by them.
enum : int {
    kDarkFrameEdit = 401,
    kOkButton = 402,
    kCancelButton = 403,
    kBrowseButton = 404,
    kOpacitySlider = 405,
    kNoiseReductionCheck = 415,
};
// Longest dark-frame name taken from the field, in bytes.
constexpr int kNameLimit = 510;

// Opacity as a whole percentage, rounded to nearest so that p / 100 read
// back gives p again; extreme values from the settings file saturate.
int opacityPercent(double opacity) { return saturateToInt(std::round(opacity * 100.0)); }

}  // namespace

NoiseReductionDialog::NoiseReductionDialog(const DialogPath& dialogPath, QWidget* parent)
    : TraceDialog(QStringLiteral("Noise Reduction"), QStringLiteral("noiseReductionDialog"), parent),
      dialogPath_(dialogPath) {
    okButton = makeDialogButton(QStringLiteral("OK"), "okButton", this);
    cancelButton = makeDialogButton(QStringLiteral("Cancel"), "cancelButton", this);

    auto* explanation = new QLabel(
        QStringLiteral("Using dark-frame subtraction can reduce the appearance of image noise.  Check the box "
                       "below and select a dark-frame image to use noise-reduction.  Choose an opacity less "
                       "than 100% to reduce the appearance of dark points where noise has been reduced."),
        this);
    explanation->setWordWrap(true);

    noiseReductionCheck = new QCheckBox(QStringLiteral("Use dark-frame noise reduction"), this);
    noiseReductionCheck->setObjectName(QStringLiteral("noiseReductionCheck"));

    auto* frameGroup = new QGroupBox(QStringLiteral("Dark Frame Image:"), this);
    darkFrameEdit = new QLineEdit(frameGroup);
    darkFrameEdit->setObjectName(QStringLiteral("darkFrameEdit"));
    browseButton = makeDialogButton(QStringLiteral("Browse..."), "browseButton", frameGroup);

    auto* opacityCaption = new QLabel(QStringLiteral("Opacity:"), frameGroup);
    opacityCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    std::tie(opacitySlider, opacityLabel) = makeValueSlider(frameGroup, "opacitySlider", "opacityLabel");
    // Reached by mouse only, like a control outside the tab order.
    opacitySlider->setFocusPolicy(Qt::ClickFocus);
    auto* lowMark = new QLabel(QStringLiteral("0%"), frameGroup);
    auto* highMark = new QLabel(QStringLiteral("100%"), frameGroup);
    auto* marks = new QHBoxLayout;
    marks->addWidget(lowMark);
    marks->addStretch(1);
    marks->addWidget(highMark);

    auto* frameLayout = new QGridLayout(frameGroup);
    frameLayout->addWidget(darkFrameEdit, 0, 0, 1, 3);
    frameLayout->addWidget(browseButton, 0, 3);
    frameLayout->addWidget(opacityCaption, 1, 0);
    frameLayout->addWidget(opacitySlider, 1, 1);
    frameLayout->addWidget(opacityLabel, 1, 2);
    frameLayout->addLayout(marks, 2, 1);
    frameLayout->setColumnStretch(1, 1);
    frameLayout->setVerticalSpacing(4);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(noiseReductionCheck);
    layout->addWidget(frameGroup);
    placeButtons(layout, cancelButton, okButton, 560);

    QWidget::setTabOrder(okButton, cancelButton);
    QWidget::setTabOrder(cancelButton, darkFrameEdit);
    QWidget::setTabOrder(darkFrameEdit, browseButton);
    QWidget::setTabOrder(browseButton, noiseReductionCheck);

    connect(okButton, &QPushButton::clicked, this, &NoiseReductionDialog::confirm);
    connect(browseButton, &QPushButton::clicked, this, [this] { browseDarkFrame(*this); });
    connect(noiseReductionCheck, &QCheckBox::clicked, this, [this] { traceCommand(kNoiseReductionCheck, kClicked); });
    traceEditField(darkFrameEdit, kDarkFrameEdit);

    trace("In INIT_DIALOG");
    pushNoiseReductionToDialog(*this);
    okButton->setFocus(Qt::OtherFocusReason);
}

void NoiseReductionDialog::confirm() {
    StackOptions working{};
    readNoiseReductionFromDialog(*this, working);
    storeNoiseReduction(working);
    done(0);
}

void NoiseReductionDialog::traceCommand(int id, int code) { traceWordCommand(code, id); }

void pushNoiseReductionToDialog(NoiseReductionDialog& dialog) {
    const int percent = opacityPercent(stackOptions.darkFrameOpacity);
    dialog.opacitySlider->setValue(percent);
    // The label keeps the stored percentage even where the slider had to clamp it.
    dialog.opacityLabel->setText(QString::number(percent));
    dialog.noiseReductionCheck->setChecked(stackOptions.useNoiseReduction == 1);
    dialog.darkFrameEdit->setText(QFile::decodeName(stackOptions.darkFrameFile));
}

int readNoiseReductionFromDialog(NoiseReductionDialog& dialog, StackOptions& working) {
    working.useNoiseReduction = dialog.noiseReductionCheck->checkState() == Qt::Checked ? 1 : 0;
    const QByteArray name = fileNameBytes(dialog.darkFrameEdit->text(), kNameLimit);
    std::memcpy(working.darkFrameFile, name.constData(), static_cast<std::size_t>(name.size()));
    working.darkFrameFile[name.size()] = '\0';
    working.darkFrameOpacity = showOpacity(dialog) / 100.0;
    return 0;
}

void storeNoiseReduction(const StackOptions& working) {
    std::memcpy(stackOptions.darkFrameFile, working.darkFrameFile, sizeof stackOptions.darkFrameFile);
    stackOptions.darkFrameOpacity = working.darkFrameOpacity;
    stackOptions.useNoiseReduction = working.useNoiseReduction;
}

int showOpacity(NoiseReductionDialog& dialog) { return showSliderValue(dialog.opacitySlider, dialog.opacityLabel); }

void browseDarkFrame(NoiseReductionDialog& dialog) {
    const FileDialogSetup setup = dialog.dialogPath().setup(&dialog, QStringLiteral("Select dark frame file"));
    const QStringList chosen =
        uiServices().openFileNames(setup.owner, setup.title, setup.folder, setup.filter, false);
    if (chosen.isEmpty()) return;
    reportInfo("Selected dark-frame filename: %s\n", QFile::encodeName(chosen.first()).constData());
    dialog.darkFrameEdit->setText(chosen.first());
}

void openNoiseReductionDialog(QWidget* parent, const DialogPath& dialogPath) {
    NoiseReductionDialog dialog(dialogPath, parent);
    dialog.exec();
}
