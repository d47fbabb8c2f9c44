/*
 * Builds three parts of the main window's run area. The run panel holds the status label and the
 * Start and Stop buttons. The progress row pairs a bar with its text, and the problems panel lists
 * problems by file. The problems panel stays hidden until its first problem and hides again when
 * cleared.
 */
#include "gui/runpanel.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/inputpanel.h"

RunPanel::RunPanel(QWidget* parent) : QWidget(parent) {
    // Start first: it leads the window's tab order.
    startButton_ = makeWindowButton("&Start", "startButton", this);
    stopButton_ = makeWindowButton("St&op", "stopButton", this);
    stopButton_->setFocusPolicy(Qt::ClickFocus);  // reachable by mouse and mnemonic, not by Tab
    // Both buttons share one width, a quarter more than the wider hint: 80 px gives 100 px. Each
    // height also grows by a quarter.
    const int width = std::max(startButton_->sizeHint().width(), stopButton_->sizeHint().width()) * 5 / 4;
    for (QPushButton* button : {startButton_, stopButton_}) {
        button->setMinimumWidth(width);
        button->setMinimumHeight(button->sizeHint().height() * 5 / 4);
    }

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setWordWrap(true);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps room for three wrapped lines of status.
    statusLabel_->setMinimumHeight(statusLabel_->fontMetrics().lineSpacing() * 3);
    statusLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    // A status line naming a long path must not widen the window: it wraps
    // where it can and is clipped where it cannot.
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Though ignored horizontally, the label keeps a minimum of about 30 average characters.
    statusLabel_->setMinimumWidth(statusLabel_->fontMetrics().averageCharWidth() * 30);

    auto* buttons = new QHBoxLayout;
    // The stretch pushes both buttons to the right edge, with Stop left of Start.
    buttons->addStretch(1);
    buttons->addWidget(stopButton_);
    buttons->addWidget(startButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(statusLabel_);
    // The stretch keeps the buttons at the bottom and the status at the top.
    layout->addStretch(1);
    layout->addLayout(buttons);
}

ProgressRow::ProgressRow(QWidget* parent) : QWidget(parent) {
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("progressLabel"));
    // Wide enough for a long progress text, so the bar keeps its width as the text changes.
    label_->setMinimumWidth(
        label_->fontMetrics().horizontalAdvance(QStringLiteral("000 / 000 merged, about 00 min left")));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar_, 1);
    layout->addWidget(label_);
}

void ProgressRow::showProgress(int merged, int total, const QString& text) {
    // A percentage of the 0 to 100 range: 12 of 40 gives 30. A total of 0 divides by 1 instead.
    bar_->setValue(static_cast<int>(merged * 100.0 / (total > 0 ? total : 1)));
    label_->setText(text);
}

// Fills the bar without touching the text.
void ProgressRow::showComplete() { bar_->setValue(bar_->maximum()); }

void ProgressRow::clear() {
    bar_->setValue(0);
    label_->clear();
}

ProblemsPanel::ProblemsPanel(QWidget* parent) : QGroupBox(QStringLiteral("Problems"), parent) {
    setObjectName(QStringLiteral("problemsFrame"));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("problemsList"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Problem")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setColumnWidth(0, list_->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 12);
    list_->setMinimumHeight(list_->fontMetrics().height() * 5);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    hide();
}

void ProblemsPanel::addProblem(const QString& file, const QString& message) {
    const int rows = list_->topLevelItemCount();
    QTreeWidgetItem* last = rows > 0 ? list_->topLevelItem(rows - 1) : nullptr;
    // Consecutive problems for the same file join one row, with messages separated by "; ". A
    // problem about no file always gets a row of its own.
    if (last && !file.isEmpty() && last->data(0, Qt::UserRole).toString() == file) {
        last->setText(1, last->text(1) + QStringLiteral("; ") + message);
        last->setToolTip(1, last->text(1));
    } else {
        auto* item = new QTreeWidgetItem(list_);
        // The full path under UserRole is what the merge test compares; the column shows only the
        // file name, or a dash for no file.
        item->setData(0, Qt::UserRole, file);
        item->setText(0, file.isEmpty() ? QStringLiteral("\u2014") : QFileInfo(file).fileName());
        item->setToolTip(0, file);
        item->setText(1, message);
        item->setToolTip(1, message);
        item->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
    }
    // The count is of rows, so problems merged for one file count once.
    setTitle(QStringLiteral("Problems (%1)").arg(list_->topLevelItemCount()));
    show();
}

void ProblemsPanel::clear() {
    list_->clear();
    setTitle(QStringLiteral("Problems"));
    hide();
}

void ProblemsPanel::reveal() {
    // With no problems the panel stays hidden.
    if (list_->topLevelItemCount() == 0) return;
    show();
    list_->setFocus(Qt::OtherFocusReason);
    // Selects the first row only when none is current, keeping an earlier selection.
    if (!list_->currentItem()) list_->setCurrentItem(list_->topLevelItem(0));
}
