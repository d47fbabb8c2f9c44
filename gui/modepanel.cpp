/*
 * Builds the blending group box: one radio button per row of the merge-mode table, a divisor field
 * beside the row that divides by the user's divisor, a rejection line, two frame-check boxes and a
 * dark-frame link label. The buttons_ vector pairs each table row with its button, and mode(),
 * divides(), button(), checkMode(), tabOrder() and the layout all walk it in table order. Toggling
 * any button or changing the rejection method runs enableRejection, which enables the rejection
 * controls from the checked mode and the chosen method. showRejection fills those controls and
 * readRejection reads them back, failing only on an enabled field it cannot read.
 */
#include "gui/modepanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <cmath>
#include <string>
#include <vector>

#include "engine/modes.h"
#include "gui/commandtrace.h"
#include "gui/numberfields.h"
#include "gui/stackoptions.h"
#include "support/numbers.h"

namespace {

// The mode that divides by the divisor of the field beside its button.
bool dividesByUser(const MergeModeRow& row) { return row.divisor == DivisorRule::UsersDivisor; }

// An automatic radio button cannot be cleared while it is the checked one of
// its group, yet a mode no button shows leaves all of them clear.
void setButtonChecked(QRadioButton* button, bool checked) {
    // Turning exclusivity off first lets setChecked(false) clear even the checked button, and
    // turning it back on restores the group behaviour for the user's clicks.
    button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setAutoExclusive(true);
}

// The rejection choices, in the order of the box.
struct MethodChoice {
    // Text shown in the rejection box for this choice.
    const char* label;
    // Stored as the item's data, so lookups go by method and never by index.
    RejectMethod method;
};
// Item i of the rejection box is built from entry i here, so the first entry (None) is also the
// fallback index 0 that showRejection uses for an unknown method.
constexpr MethodChoice kMethodChoices[] = {{"None", RejectMethod::None},
                                           {"Sigma", RejectMethod::Sigma},
                                           {"Winsorized", RejectMethod::Winsor},
                                           {"Median", RejectMethod::Median}};

// enableRejection enables the K and iterations fields only where this holds, so they are disabled
// for None and Median.
bool takesK(RejectMethod method) { return method == RejectMethod::Sigma || method == RejectMethod::Winsor; }

// A whole number from least to most in text (either decimal separator, so
// "2,0" is 2).
bool readWholeField(const QString& text, int least, int most, int& value) {
    double read = 0.0;
    // Fails on unreadable text, a value outside least..most, or a fraction. With least 1 and most
    // 20, "3" gives 3, "3.5" fails because 3.5 != 3, and "0" fails below least. The range test
    // runs first, so only values inside int range ever reach static_cast<int>.
    if (!readDecimalField(text, read) || read < least || read > most || read != static_cast<int>(read)) return false;
    // value is written only on success, which lets readRejection leave the record's value in place
    // when a field is bad.
    value = static_cast<int>(read);
    return true;
}

}  // namespace

ModePanel::ModePanel(QWidget* parent) : QGroupBox(QStringLiteral("Image Blending Options:"), parent) {
    setObjectName(QStringLiteral("blendingGroup"));
    for (const MergeModeRow& row : mergeModes()) {
        auto* button = new QRadioButton(QString::fromUtf8(row.label), this);
        button->setObjectName(QStringLiteral("mode") + QString::fromUtf8(row.name));
        // Each mode's clicks carry their own trace id, offset by the row's number; a row numbered
        // 2 is traced as kFirstModeButton + 2.
        const int id = TraceId::kFirstModeButton + row.number;
        // Clicks are reported as other commands.
        connect(button, &QAbstractButton::clicked, this, [id] { traceOtherCommand(id, Notify::Clicked); });
        buttons_.emplace_back(&row, button);
    }
    divisorField_ = new QLineEdit(this);
    divisorField_->setObjectName(QStringLiteral("divisorField"));
    divisorField_->setAcceptDrops(false);
    // At least as wide as "0000.0000" in the field's font, and at most twice that.
    divisorField_->setMinimumWidth(divisorField_->fontMetrics().horizontalAdvance(QStringLiteral("0000.0000")));
    divisorField_->setMaximumWidth(divisorField_->minimumWidth() * 2);
    divisorField_->setToolTip(QStringLiteral("Divide the stacked values by this number (greater than 0)"));
    // Edits of the divisor are traced under kDivisorField through the same reporting function the
    // mode buttons use.
    traceEditField(divisorField_, TraceId::kDivisorField, traceOtherCommand);

    // The rejection line: the method, and K beside it.
    rejectionBox_ = new QComboBox(this);
    rejectionBox_->setObjectName(QStringLiteral("rejectionBox"));
    // Each item's data is the method as an int; showRejection finds items by this data and
    // readRejection and enableRejection read it back.
    for (const MethodChoice& choice : kMethodChoices)
        rejectionBox_->addItem(QString::fromLatin1(choice.label), static_cast<int>(choice.method));
    rejectionK_ = new QLineEdit(this);
    rejectionK_->setObjectName(QStringLiteral("rejectionK"));
    rejectionK_->setAcceptDrops(false);
    rejectionK_->setMaximumWidth(rejectionK_->fontMetrics().horizontalAdvance(QStringLiteral("000.000")) * 2);
    rejectionK_->setToolTip(
        QStringLiteral("Samples farther than K deviations from the centre are left out (Sigma) or pulled in to "
                       "the bound (Winsorized); from %1 to %2")
            .arg(kLeastRejectK)
            .arg(kMostRejectK));
    rejectionIterations_ = new QLineEdit(this);
    rejectionIterations_->setObjectName(QStringLiteral("rejectionIterations"));
    rejectionIterations_->setAcceptDrops(false);
    rejectionIterations_->setMaximumWidth(rejectionIterations_->fontMetrics().horizontalAdvance(QStringLiteral("000"))
                                          * 2);
    rejectionIterations_->setToolTip(QStringLiteral("Each further iteration finds the bounds again from the samples "
                                                    "kept, in one more reading of the frames; from 1 to %1")
                                         .arg(kMostRejectIterations));
    medianMemory_ = new QLineEdit(this);
    medianMemory_->setObjectName(QStringLiteral("medianMemory"));
    medianMemory_->setAcceptDrops(false);
    // An empty field shows "auto". readRejection reads empty text as memoryMB 0, and showRejection
    // writes empty text for any memoryMB of 0 or below, so the two agree.
    medianMemory_->setPlaceholderText(QStringLiteral("auto"));
    // Room for the placeholder or a few digits, and for the frame around
    // them.
    const int memoryWidth = medianMemory_->fontMetrics().horizontalAdvance(QStringLiteral("00000"));
    // Five digits' width plus two average characters for the frame.
    medianMemory_->setMinimumWidth(memoryWidth + 2 * medianMemory_->fontMetrics().averageCharWidth());
    medianMemory_->setMaximumWidth(memoryWidth * 2);
    medianMemory_->setToolTip(QStringLiteral("Megabytes the median may hold its frames in (from 1 to %1); empty: "
                                             "what the computer has available")
                                  .arg(kMostMedianMemoryMB));
    checkFramesBox_ = new QCheckBox(QStringLiteral("Check frames"), this);
    checkFramesBox_->setObjectName(QStringLiteral("checkFramesBox"));
    checkFramesBox_->setToolTip(QStringLiteral("Look at every frame first and mark the ones that stand out from "
                                               "their neighbours in the list"));
    dropOutliersBox_ = new QCheckBox(QStringLiteral("Drop frames that stand out"), this);
    dropOutliersBox_->setObjectName(QStringLiteral("dropOutliersBox"));
    dropOutliersBox_->setToolTip(QStringLiteral("Skip the frames that stand out from their neighbours"));
    // A change of mode emits toggled twice, once for the button cleared and once for the button
    // checked. enableRejection recomputes from the current state each time, so the last call
    // decides.
    for (const auto& entry : buttons_)
        connect(entry.second, &QRadioButton::toggled, this, &ModePanel::enableRejection);
    connect(rejectionBox_, &QComboBox::currentIndexChanged, this, &ModePanel::enableRejection);

    // The dark-frame line: its link opens the dialog.
    noiseLabel_ = new QLabel(this);
    noiseLabel_->setObjectName(QStringLiteral("noiseLabel"));
    noiseLabel_->setTextFormat(Qt::RichText);
    noiseLabel_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The href is not examined, so any link in the label raises darkFrameChangeWanted.
    connect(noiseLabel_, &QLabel::linkActivated, this, &ModePanel::darkFrameChangeWanted);

    // Top to bottom in table order, the mode that divides last, with its
    // divisor beside it; then the dark-frame line.
    auto* layout = new QGridLayout(this);
    int row = 0;
    // Non-dividing buttons span columns 0 and 1, so they take the width shared with the divisor
    // field.
    for (const auto& [mode, button] : buttons_)
        if (!dividesByUser(*mode)) layout->addWidget(button, row++, 0, 1, 2);
    // Each dividing button goes in column 0 of its own row, with the divisor field in column 1.
    for (const auto& [mode, button] : buttons_) {
        if (!dividesByUser(*mode)) continue;
        layout->addWidget(button, row, 0);
        layout->addWidget(divisorField_, row++, 1);
    }
    auto* rejection = new QHBoxLayout;
    auto* rejectionLabel = new QLabel(QStringLiteral("Re&jection:"), this);
    // The buddy lets the "&j" mnemonic (Alt+J) move focus to the rejection box.
    rejectionLabel->setBuddy(rejectionBox_);
    auto* kLabel = new QLabel(QStringLiteral("K:"), this);
    kLabel->setBuddy(rejectionK_);
    rejection->addWidget(rejectionLabel);
    rejection->addWidget(rejectionBox_);
    rejection->addWidget(kLabel);
    rejection->addWidget(rejectionK_);
    auto* iterationsLabel = new QLabel(QStringLiteral("Iterations:"), this);
    iterationsLabel->setBuddy(rejectionIterations_);
    rejection->addWidget(iterationsLabel);
    rejection->addWidget(rejectionIterations_);
    auto* memoryLabel = new QLabel(QStringLiteral("Memory:"), this);
    memoryLabel->setBuddy(medianMemory_);
    rejection->addWidget(memoryLabel);
    rejection->addWidget(medianMemory_);
    rejection->addWidget(new QLabel(QStringLiteral("MB"), this));
    rejection->addStretch(1);
    // The lines below span three columns; column 2 gets all extra width, so the buttons and
    // divisor keep their natural size.
    layout->addLayout(rejection, row++, 0, 1, 3);
    auto* frames = new QHBoxLayout;
    frames->addWidget(checkFramesBox_);
    frames->addWidget(dropOutliersBox_);
    frames->addStretch(1);
    layout->addLayout(frames, row++, 0, 1, 3);
    layout->addWidget(noiseLabel_, row, 0, 1, 3);
    layout->setColumnStretch(2, 1);
    // Puts default settings into the controls and runs enableRejection, so the enabled states are
    // right before any caller shows real settings.
    showRejection(RejectionSettings{});
}

void ModePanel::enableRejection() {
    // mode() returns Stack's number when no button is checked. findMergeMode may give null for a
    // number no row has, which the next line handles.
    const MergeModeRow* row = findMergeMode(mode());
    std::string why;
    // A mode no button shows runs like Mix.
    const bool allowed = modeAllowsRejection(row ? row->mode : CombineMode::Mix, &why);
    rejectionBox_->setEnabled(allowed);
    rejectionBox_->setToolTip(allowed ? QStringLiteral("Leave the samples that stand out (a plane's lights, a "
                                                       "satellite) out of each pixel's mean")
                                      : QString::fromStdString(why) + QLatin1Char('.'));
    // The method is read even from a disabled box, but allowed gates every field below, so a
    // refused mode disables them all.
    const auto method = static_cast<RejectMethod>(rejectionBox_->currentData().toInt());
    rejectionK_->setEnabled(allowed && takesK(method));
    rejectionIterations_->setEnabled(allowed && takesK(method));
    medianMemory_->setEnabled(allowed && method == RejectMethod::Median);
}

void ModePanel::showRejection(const RejectionSettings& settings) {
    // findData returns -1 for a method not in the box, and index 0 (None) is used instead.
    const int index = rejectionBox_->findData(static_cast<int>(settings.method));
    rejectionBox_->setCurrentIndex(index < 0 ? 0 : index);
    rejectionK_->setText(decimalFieldText(settings.k));
    rejectionIterations_->setText(QString::number(settings.iterations));
    // A memoryMB of 0 or below means automatic and shows as an empty field with the "auto"
    // placeholder.
    medianMemory_->setText(settings.memoryMB > 0 ? QString::number(settings.memoryMB) : QString());
    checkFramesBox_->setChecked(settings.checkFrames);
    dropOutliersBox_->setChecked(settings.dropOutliers);
    // setCurrentIndex emits currentIndexChanged only when the index changes, so this explicit call
    // covers the case where it stays the same.
    enableRejection();
}

bool ModePanel::readRejection(RejectionSettings& settings, QLineEdit** unreadable) const {
    // The method and both boxes are always stored; only the three text fields can fail.
    settings.method = static_cast<RejectMethod>(rejectionBox_->currentData().toInt());
    settings.checkFrames = checkFramesBox_->isChecked();
    settings.dropOutliers = dropOutliersBox_->isChecked();
    std::vector<QLineEdit*> failed;
    double k = 0.0;
    // K is taken only inside kLeastRejectK..kMostRejectK; otherwise settings.k keeps its value and
    // the field is queued as failed.
    if (readDecimalField(rejectionK_->text(), k) && k >= kLeastRejectK && k <= kMostRejectK) settings.k = k;
    else failed.push_back(rejectionK_);
    // readWholeField writes settings.iterations only on success, so a bad field leaves the old
    // count.
    if (!readWholeField(rejectionIterations_->text(), 1, kMostRejectIterations, settings.iterations))
        failed.push_back(rejectionIterations_);
    // Whitespace-only text counts as empty and means automatic (0).
    if (medianMemory_->text().trimmed().isEmpty()) settings.memoryMB = 0;
    else if (!readWholeField(medianMemory_->text(), 1, kMostMedianMemoryMB, settings.memoryMB))
        failed.push_back(medianMemory_);
    // Only a field in use stops a run: the others keep the record's value.
    for (QLineEdit* field : failed) {
        // Failures are queued in K, iterations, memory order, and disabled fields are skipped.
        // With method None and K "abc", K is disabled, so the call returns true and settings.k is
        // unchanged.
        if (!field->isEnabled()) continue;
        if (unreadable) *unreadable = field;
        return false;
    }
    return true;
}

QRadioButton* ModePanel::button(CombineMode mode) const {
    // Returns the first row whose mode matches, or nullptr once every row has been tried.
    for (const auto& [shown, button] : buttons_)
        if (shown->mode == mode) return button;
    return nullptr;
}

QList<QWidget*> ModePanel::tabOrder() const {
    // Builds only the list; the caller applies it to the focus chain.
    QList<QWidget*> order;
    for (const auto& entry : buttons_) order.append(entry.second);
    order.append(divisorField_);
    order.append(rejectionBox_);
    order.append(rejectionK_);
    order.append(rejectionIterations_);
    order.append(medianMemory_);
    order.append(checkFramesBox_);
    order.append(dropOutliersBox_);
    return order;
}

void ModePanel::showMode(int number) {
    // The trace is written before the buttons change.
    traceModeShown(number);
    checkMode(number);
}

void ModePanel::checkMode(int number) {
    // The checked one last, so that clearing the others cannot undo it.
    QRadioButton* checked = nullptr;
    for (const auto& [shown, button] : buttons_) {
        // Only the last row with this number would be kept, and every other button is cleared now.
        // For a number no row has, all buttons end up cleared and mode() then reports Stack's
        // number.
        if (shown->number == number) checked = button;
        else setButtonChecked(button, false);
    }
    if (checked) setButtonChecked(checked, true);
}

int ModePanel::mode() const {
    // The first checked button in table order decides.
    for (const auto& [shown, button] : buttons_)
        if (button->isChecked()) return shown->number;
    // With no button checked, the panel reports Stack's row number.
    return findMergeMode(CombineMode::Stack)->number;
}

bool ModePanel::divides() const {
    for (const auto& [shown, button] : buttons_)
        if (button->isChecked()) return dividesByUser(*shown);
    // With no button checked this is false, even though mode() then reports Stack.
    return false;
}

void ModePanel::showDivisor(double divisor) { divisorField_->setText(decimalFieldText(divisor)); }

bool ModePanel::readDivisor(double& divisor) const {
    double value = 0.0;
    // !(value > 0.0) refuses 0 and negatives. readDecimalField already refuses non-finite text,
    // and divisor is left unchanged on any failure.
    if (!readDecimalField(divisorField_->text(), value) || !(value > 0.0)) return false;
    divisor = value;
    return true;
}

void ModePanel::showDarkFrame(const StackOptions& options) {
    QString state;
    // Any non-zero value counts as on.
    if (options.useNoiseReduction != 0) {
        const QString file = QFile::decodeName(QByteArray::fromStdString(options.darkFrameFile));
        // Only the file's name is shown, while the full decoded path goes into the tooltip.
        const QString name = file.isEmpty() ? QStringLiteral("none chosen") : QFileInfo(file).fileName();
        // An opacity of 0.29 gives round(29.0) = 29 and shows "29 %".
        const int percent = saturateToInt(std::round(options.darkFrameOpacity * 100.0));
        // The label is rich text, so the name is escaped; otherwise a name containing "<" would be
        // read as markup.
        state = QStringLiteral("Dark frame: %1, %2 %").arg(name.toHtmlEscaped()).arg(percent);
        noiseLabel_->setToolTip(file);
    } else {
        state = QStringLiteral("No dark frame");
        noiseLabel_->setToolTip(QString());
    }
    // The href "noise" is not checked by the linkActivated connection; &middot; is an HTML entity
    // that the rich-text label renders.
    noiseLabel_->setText(state + QStringLiteral(" &middot; <a href=\"noise\">Change...</a>"));
}
