/*
 * Shows in the pane either the selected input, read in the background by the loader, or the run's
 * result, with a caption naming what is shown. showInput records the path in requested_ and asks
 * the loader. The loader's loaded signal comes back to loaded, which ignores any answer that is
 * not for requested_. runStarted cancels any read and clears requested_, so a late input can never
 * replace the running result. showRunning, runStopped and resultKnown then only update the pane
 * and the caption.
 */
#include "gui/previewpanel.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/previewpane.h"

namespace {

const char* const kIdleNote = "Select an image to see it here";

}  // namespace

PreviewPanel::PreviewPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Preview"), parent), loader_(std::make_unique<PreviewLoader>()) {
    setObjectName(QStringLiteral("previewFrame"));
    pane_ = new PreviewPane(this);
    pane_->setObjectName(QStringLiteral("previewPane"));
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("previewCaption"));
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setTextFormat(Qt::PlainText);
    // Ignored horizontally so that a long file name in the caption cannot widen the panel.
    caption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pane_->showNote(QString::fromLatin1(kIdleNote));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pane_, 1);
    layout->addWidget(caption_);

    connect(loader_.get(), &PreviewLoader::loaded, this, &PreviewPanel::loaded);
    connect(pane_, &PreviewPane::activated, this, &PreviewPanel::activated);
}

PreviewPanel::~PreviewPanel() = default;

void PreviewPanel::showInput(const QByteArray& path) {
    if (path.isEmpty()) {
        loader_->cancel();
        requested_.clear();
        pane_->showNote(QString::fromLatin1(kIdleNote));
        caption_->clear();
        return;
    }
    const QString name = QFile::decodeName(path);
    // Choosing again the path already being read, or the input already on the pane, does nothing.
    // The read is not restarted and the loading caption does not flash.
    if (path == requested_ || (pane_->source() == PreviewPane::Source::Input && pane_->path() == name)) return;
    requested_ = path;
    caption_->setText(QFileInfo(QFile::decodeName(path)).fileName() + QStringLiteral(" (loading...)"));
    loader_->request(path, pane_->wantedSize());
}

void PreviewPanel::loaded(const QByteArray& path, const QImage& image, const QString& problem) {
    // An answer for a path no longer wanted is dropped: one that was cancelled, replaced by a
    // newer request, or cleared by runStarted.
    if (path != requested_) return;
    requested_.clear();
    const QString name = QFile::decodeName(path);
    if (image.isNull()) {
        pane_->showNote(QStringLiteral("This file cannot be shown"));
        emit inputUnreadable(path, problem);
    } else {
        pane_->showImage(image, PreviewPane::Source::Input, name);
    }
    // The caption loses its loading suffix whether the read worked or not.
    caption_->setText(QFileInfo(name).fileName());
}

void PreviewPanel::runStarted() {
    loader_->cancel();
    requested_.clear();
    pane_->showNote(QStringLiteral("The result appears here once the first image is merged"));
    caption_->clear();
}

void PreviewPanel::showRunning(const QImage& image, bool finished, const QString& merged) {
    pane_->showImage(image, finished ? PreviewPane::Source::Result : PreviewPane::Source::Running, QString());
    caption_->setText(finished ? QStringLiteral("Result")
                               : QStringLiteral("Running result") +
                                     (merged.isEmpty() ? QString() : QStringLiteral(": ") + merged));
}

void PreviewPanel::runStopped() {
    // With nothing on the pane there is no result to call stopped, so the caption stays as it is.
    if (pane_->source() != PreviewPane::Source::None) caption_->setText(QStringLiteral("Stopped: nothing was written"));
}

void PreviewPanel::resultKnown(const QString& path) {
    // With an empty pane nothing changes; otherwise the picture already shown is relabelled as the
    // result under path.
    if (pane_->source() == PreviewPane::Source::None) return;
    pane_->relabel(PreviewPane::Source::Result, path);
    caption_->setText(path.isEmpty() ? QStringLiteral("Result (not saved)")
                                     : QStringLiteral("Result: ") + QFileInfo(path).fileName());
}
