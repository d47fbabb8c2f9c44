#include "gui/modepanel.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <cmath>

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
    button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setAutoExclusive(true);
}

}  // namespace

ModePanel::ModePanel(QWidget* parent) : QGroupBox(QStringLiteral("Image Blending Options:"), parent) {
    setObjectName(QStringLiteral("blendingGroup"));
    for (const MergeModeRow& row : mergeModes()) {
        auto* button = new QRadioButton(QString::fromUtf8(row.label), this);
        button->setObjectName(QStringLiteral("mode") + QString::fromUtf8(row.name));
        const int id = TraceId::kFirstModeButton + row.number;
        // Clicks are reported as other commands.
        connect(button, &QAbstractButton::clicked, this, [id] { traceOtherCommand(id, Notify::Clicked); });
        buttons_.emplace_back(&row, button);
    }
    divisorField_ = new QLineEdit(this);
    divisorField_->setObjectName(QStringLiteral("divisorField"));
    divisorField_->setAcceptDrops(false);
    divisorField_->setMinimumWidth(divisorField_->fontMetrics().horizontalAdvance(QStringLiteral("0000.0000")));
    divisorField_->setMaximumWidth(divisorField_->minimumWidth() * 2);
    divisorField_->setToolTip(QStringLiteral("Divide the stacked values by this number (greater than 0)"));
    traceEditField(divisorField_, TraceId::kDivisorField, traceOtherCommand);

    // The dark-frame line: its link opens the dialog.
    noiseLabel_ = new QLabel(this);
    noiseLabel_->setObjectName(QStringLiteral("noiseLabel"));
    noiseLabel_->setTextFormat(Qt::RichText);
    noiseLabel_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(noiseLabel_, &QLabel::linkActivated, this, &ModePanel::darkFrameChangeWanted);

    // Top to bottom in table order, the mode that divides last, with its
    // divisor beside it; then the dark-frame line.
    auto* layout = new QGridLayout(this);
    int row = 0;
    for (const auto& [mode, button] : buttons_)
        if (!dividesByUser(*mode)) layout->addWidget(button, row++, 0, 1, 2);
    for (const auto& [mode, button] : buttons_) {
        if (!dividesByUser(*mode)) continue;
        layout->addWidget(button, row, 0);
        layout->addWidget(divisorField_, row++, 1);
    }
    layout->addWidget(noiseLabel_, row, 0, 1, 3);
    layout->setColumnStretch(2, 1);
}

QRadioButton* ModePanel::button(CombineMode mode) const {
    for (const auto& [shown, button] : buttons_)
        if (shown->mode == mode) return button;
    return nullptr;
}

QList<QWidget*> ModePanel::tabOrder() const {
    QList<QWidget*> order;
    for (const auto& entry : buttons_) order.append(entry.second);
    order.append(divisorField_);
    return order;
}

void ModePanel::showMode(int number) {
    traceModeShown(number);
    checkMode(number);
}

void ModePanel::checkMode(int number) {
    // The checked one last, so that clearing the others cannot undo it.
    QRadioButton* checked = nullptr;
    for (const auto& [shown, button] : buttons_) {
        if (shown->number == number) checked = button;
        else setButtonChecked(button, false);
    }
    if (checked) setButtonChecked(checked, true);
}

int ModePanel::mode() const {
    for (const auto& [shown, button] : buttons_)
        if (button->isChecked()) return shown->number;
    return findMergeMode(CombineMode::Stack)->number;
}

bool ModePanel::divides() const {
    for (const auto& [shown, button] : buttons_)
        if (button->isChecked()) return dividesByUser(*shown);
    return false;
}

void ModePanel::showDivisor(double divisor) { divisorField_->setText(decimalFieldText(divisor)); }

bool ModePanel::readDivisor(double& divisor) const {
    double value = 0.0;
    if (!readDecimalField(divisorField_->text(), value) || !(value > 0.0)) return false;
    divisor = value;
    return true;
}

void ModePanel::showDarkFrame(const StackOptions& options) {
    QString state;
    if (options.useNoiseReduction != 0) {
        const QString file = QFile::decodeName(QByteArray::fromStdString(options.darkFrameFile));
        const QString name = file.isEmpty() ? QStringLiteral("none chosen") : QFileInfo(file).fileName();
        const int percent = saturateToInt(std::round(options.darkFrameOpacity * 100.0));
        state = QStringLiteral("Dark frame: %1, %2 %").arg(name.toHtmlEscaped()).arg(percent);
        noiseLabel_->setToolTip(file);
    } else {
        state = QStringLiteral("No dark frame");
        noiseLabel_->setToolTip(QString());
    }
    noiseLabel_->setText(state + QStringLiteral(" &middot; <a href=\"noise\">Change...</a>"));
}
