#include "gui/outputpanel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "gui/inputpanel.h"
#include "gui/outputnaming.h"

OutputPanel::OutputPanel(QWidget* parent) : QGroupBox(QStringLiteral("Output File:"), parent) {
    setObjectName(QStringLiteral("outputFrame"));
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("outputField"));
    // Names arrive as files dropped on the frame, never as text.
    field_->setAcceptDrops(false);
    browseButton_ = makeWindowButton("Bro&wse...", "browseButton", this);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(field_, 1);
    layout->addWidget(browseButton_);

    // A name typed by the user is the user's from then on.
    connect(field_, &QLineEdit::textEdited, this, [this] { automatic_ = false; });
    connect(field_, &QLineEdit::textChanged, this, &OutputPanel::showResolvedName);
}

QString OutputPanel::name() const { return field_->text(); }

QString OutputPanel::resolvedName() const { return resolveOutputName(field_->text(), baseFolder_); }

void OutputPanel::setProgramName(const QString& name) {
    field_->setText(name);
    automatic_ = true;
}

void OutputPanel::setUserName(const QString& name) {
    field_->setText(name);
    automatic_ = false;
}

void OutputPanel::setBaseFolder(const QString& folder) {
    if (folder == baseFolder_) return;
    baseFolder_ = folder;
    showResolvedName();
}

void OutputPanel::showResolvedName() {
    const QString name = field_->text();
    if (name.isEmpty()) {
        field_->setToolTip(QString());
    } else if (resolvedName().isEmpty()) {
        field_->setToolTip(QStringLiteral("Saved in the folder of the first input image"));
    } else {
        field_->setToolTip(QStringLiteral("Saved as %1").arg(resolvedName()));
    }
}
