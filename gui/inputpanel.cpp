/*
 * Builds the "Input Files:" group box: a tree list, a count label and two buttons in a grid, with
 * an InputList made on the list and label to hold the entries and keep the count. The panel itself
 * adds only view settings, a Delete action bound to the list, and two signals. Right clicks become
 * contextMenuWanted through the custom context menu policy, and left double clicks on the list's
 * viewport become entryActivated through an event filter. Nothing here is connected to the buttons
 * or to the action's triggered signal.
 */
#include "gui/inputpanel.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

#include "gui/inputlist.h"

QPushButton* makeWindowButton(const char* text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    // Enter on a focused button presses it, as in any dialog.
    button->setAutoDefault(true);
    return button;
}

InputPanel::InputPanel(QWidget* parent) : QGroupBox(QStringLiteral("Input Files:"), parent) {
    setObjectName(QStringLiteral("inputFrame"));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("list_files_1"));
    removeButton_ = makeWindowButton("&Remove Selected", "removeButton", this);
    addButton_ = makeWindowButton("A&dd Images...", "addButton", this);
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("countLabel"));

    // Made before the view settings below, on the list and label, which it fills and relabels from
    // then on.
    inputList_ = std::make_unique<InputList>(list_, countLabel_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setMinimumHeight(list_->fontMetrics().height() * 8);
    connect(list_, &QWidget::customContextMenuRequested, this, &InputPanel::contextMenuWanted);
    // Mouse events land on the viewport, not on the tree widget, so the filter watches the
    // viewport.
    list_->viewport()->installEventFilter(this);

    deleteAction_ = new QAction(QStringLiteral("&Remove Selected"), list_);
    deleteAction_->setObjectName(QStringLiteral("actionDeleteEntries"));
    deleteAction_->setShortcut(QKeySequence::Delete);
    // Delete fires only while the focus is in the list, so the key still edits text in the
    // window's line fields.
    deleteAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list_->addAction(deleteAction_);

    auto* layout = new QGridLayout(this);
    // Row 0 is the list across all three columns. Row 1 holds the label and both buttons, and only
    // the label's column stretches.
    layout->addWidget(list_, 0, 0, 1, 3);
    layout->addWidget(countLabel_, 1, 0);
    layout->addWidget(removeButton_, 1, 1);
    layout->addWidget(addButton_, 1, 2);
    layout->setColumnStretch(0, 1);
}

InputPanel::~InputPanel() = default;

void InputPanel::alignButtons(int width) {
    removeButton_->setMinimumWidth(width);
    addButton_->setMinimumWidth(width);
}

bool InputPanel::eventFilter(QObject* watched, QEvent* event) {
    // The view still gets the event, as its second press.
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        emit entryActivated();
    return QGroupBox::eventFilter(watched, event);
}
