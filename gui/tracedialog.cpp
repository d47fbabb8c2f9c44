/*
 * Base for the program's dialogs, plus helpers that build their controls. The dialog handles keys
 * itself: Escape rejects, and a plain Enter clicks the focused button or else reports kEnterKey
 * through traceCommand, never triggering a default button, which makeDialogButton turns off to
 * match. placeButtons puts Cancel and OK at the bottom right and fixes the dialog's size;
 * makeValueSlider pairs a 1 to 100 slider with a label showing its value.
 */
#include "gui/tracedialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>


TraceDialog::TraceDialog(const QString& title, const QString& objectName, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    setObjectName(objectName);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/icons/lumacomb.png")));
}

// Ends the edit-field traces set up through traceEditField for this dialog.
TraceDialog::~TraceDialog() { endEditFieldTraces(this); }

// Wraps the free traceEditField, forwarding each notification to this dialog's traceCommand.
void TraceDialog::traceEditField(QLineEdit* edit, int id) {
    ::traceEditField(edit, id, [this](int control, Notify code) { traceCommand(control, code); });
}

void TraceDialog::placeButtons(QVBoxLayout* layout, QPushButton* cancel, QPushButton* ok, int minimumWidth) {
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(cancel);
    buttonRow->addWidget(ok);
    layout->addSpacing(6);
    layout->addLayout(buttonRow);
    setMinimumWidth(minimumWidth);
    // The layout fixes the dialog to its size hint, so it cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Only Cancel is wired here; what OK does is left to the caller.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TraceDialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        reject();
        return;
    }
    // Keypad Enter arrives with the keypad modifier; it is still a plain Enter.
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // The focused button is clicked, so Enter on Cancel cancels instead of confirming.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
        } else {
            traceCommand(TraceId::kEnterKey, Notify::Clicked);
        }
        return;
    }
    // Keys not handled above get QDialog's own handling.
    QDialog::keyPressEvent(event);
}

QPushButton* makeDialogButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    // With neither default nor auto-default, no button is picked by QDialog's own Enter handling;
    // keyPressEvent decides instead.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setMinimumWidth(90);
    return button;
}

std::pair<QSlider*, QLabel*> makeValueSlider(QWidget* parent, const char* sliderName, const char* labelName) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(sliderName));
    slider->setRange(1, 100);
    auto* label = new QLabel(QStringLiteral("100"), parent);
    label->setObjectName(QString::fromLatin1(labelName));
    // Room for any position, and a little more, so the layout does not jump.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("1000")));
    QObject::connect(slider, &QSlider::valueChanged, label, [slider, label] { showSliderValue(slider, label); });
    // Tracing on release records one line per drag, not one per value passed.
    QObject::connect(slider, &QSlider::sliderReleased, slider, [] { traceSliderReleased(); });
    return {slider, label};
}

int showSliderValue(QSlider* slider, QLabel* label) {
    const int value = slider->value();
    label->setText(QString::number(value));
    // Returns the value, so a caller can refresh the label and use the number in one call.
    return value;
}
