/*
 * Builds the output group box and keeps the name field, the depth box and two flags in step. Every
 * text change, whether typed or set by code, refreshes the path tooltip and the depth box, but
 * only typing marks the name as the user's. depth_ keeps the user's chosen depth apart from what
 * the box shows, and showingDepth_ stops the box's own index changes from overwriting that choice.
 */
#include "gui/outputpanel.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

#include "gui/inputpanel.h"
#include "gui/outputnaming.h"
#include "gui/stackoptions.h"

namespace {

// The depths offered, in item order; 8 is the fallback that setDepth and showDepth use for
// anything else.
constexpr int kDepths[] = {8, 16, 32};

}  // namespace

OutputPanel::OutputPanel(QWidget* parent) : QGroupBox(QStringLiteral("Output File:"), parent) {
    setObjectName(QStringLiteral("outputFrame"));
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("outputField"));
    // Names arrive as files dropped on the frame, never as text.
    field_->setAcceptDrops(false);
    depthBox_ = new QComboBox(this);
    depthBox_->setObjectName(QStringLiteral("depthBox"));
    for (int depth : kDepths) depthBox_->addItem(QStringLiteral("%1 bits").arg(depth), depth);
    browseButton_ = makeWindowButton("Bro&wse...", "browseButton", this);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(field_, 1);
    layout->addWidget(depthBox_);
    layout->addWidget(browseButton_);

    // A name typed by the user is the user's from then on.
    connect(field_, &QLineEdit::textEdited, this, [this] { automatic_ = false; });
    // textChanged fires for setText as well as for typing, so names set by the program also
    // refresh the tooltip and the depth box.
    connect(field_, &QLineEdit::textChanged, this, &OutputPanel::showResolvedName);
    connect(field_, &QLineEdit::textChanged, this, &OutputPanel::showDepth);
    // A depth picked in the box is the user's choice; one shown because the
    // name allows no other is not.
    connect(depthBox_, &QComboBox::currentIndexChanged, this, [this] {
        if (!showingDepth_) depth_ = depthBox_->currentData().toInt();
    });
    showDepth();
}

void OutputPanel::setDepth(int depth) {
    // Any depth outside kDepths, such as 12 or 0 read from the settings, leaves 8.
    depth_ = 8;
    for (int known : kDepths)
        if (depth == known) depth_ = depth;
    showDepth();
}

void OutputPanel::showDepth() {
    const std::string name = QFile::encodeName(field_->text()).toStdString();
    auto* model = qobject_cast<QStandardItemModel*>(depthBox_->model());
    int deepest = 8;
    for (int i = 0; i < depthBox_->count(); ++i) {
        const int depth = depthBox_->itemData(i).toInt();
        const bool holds = outputHoldsDepth(name, depth);
        // Items are in ascending order, so deepest ends as the largest depth the name's format
        // holds.
        if (holds) deepest = depth;
        // Disabled items stay in the list but cannot be picked.
        if (model) model->item(i)->setEnabled(holds);
    }
    // A chosen 16 with a name that outputHoldsDepth rejects for 16 shows 8 while depth_ stays 16,
    // so a later name that holds 16 shows it again.
    const int shown = outputHoldsDepth(name, depth_) ? depth_ : 8;
    // setCurrentIndex emits currentIndexChanged at once; the flag makes the handler leave depth_
    // as it is.
    showingDepth_ = true;
    depthBox_->setCurrentIndex(depthBox_->findData(shown));
    showingDepth_ = false;
    depthBox_->setEnabled(deepest > 8);
    depthBox_->setToolTip(deepest > 8 ? QStringLiteral("Bits a sample of the result (16: TIFF and PNG; 32: TIFF)")
                                      : QStringLiteral("JPEG and BMP files hold 8 bits a sample; name the output .tif "
                                                       "or .png for 16 bits, .tif for 32"));
}

QString OutputPanel::name() const { return field_->text(); }

QString OutputPanel::resolvedName() const { return resolveOutputName(field_->text(), baseFolder_); }

void OutputPanel::setProgramName(const QString& name) {
    field_->setText(name);
    // This is set after setText, whose textChanged never clears automatic_; only textEdited does.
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
