// The preview beside the main window's controls: the selected input while
// idle, the running result while a run goes (star trails growing), the
// finished result after it. Images are scaled to fit and drawn in device
// pixels, so they stay crisp on high-density screens.
//
// PreviewLoader reads a selected input on a thread of its own; the window
// never waits for a file.
#pragma once

#include <QImage>
#include <QObject>
#include <QWidget>

#include <memory>

#include "gui/worker.h"
#include "pipeline/stackrun.h"

// A copy of a run's preview as an image the window can draw (null when the
// preview is empty or malformed).
QImage toQImage(const PreviewImage& preview);

class PreviewPane : public QWidget {
    Q_OBJECT

public:
    enum class Source { None, Input, Running, Result };

    explicit PreviewPane(QWidget* parent = nullptr);

    // The largest preview worth making: the pane's size in device pixels.
    QSize wantedSize() const;

    // Shows image (scaled to fit) from source; path is the file a double
    // click opens (empty: none).
    void showImage(const QImage& image, Source source, const QString& path);
    // Shows no image, only note in the middle of the pane.
    void showNote(const QString& note);
    // Keeps the image, with another source or file to open.
    void relabel(Source source, const QString& path);

    Source source() const { return source_; }
    const QImage& image() const { return image_; }
    QString path() const { return path_; }
    QString note() const { return note_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // An image from source is shown now.
    void shown(PreviewPane::Source source);
    // Double click on a pane that names a file.
    void activated(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void rescale();

    QImage image_;
    QPixmap scaled_;
    Source source_ = Source::None;
    QString path_;
    QString note_;
};

// Reads one input at a time for the preview, always the latest asked for;
// requests made meanwhile replace each other. Messages of the image layer
// stay on the loader's thread (no error box).
class PreviewLoader : public QObject {
    Q_OBJECT

public:
    explicit PreviewLoader(QObject* parent = nullptr);
    // Finishes the file being read; nothing more is delivered.
    ~PreviewLoader() override;

    // Asks for path scaled to fit size; cancels any earlier request.
    void request(const QByteArray& path, QSize size);
    // Forgets the pending request; a file being read is not delivered.
    void cancel();

signals:
    // The latest request's image, or a null image and the reader's first
    // message when it cannot be read.
    void loaded(const QByteArray& path, const QImage& image, const QString& problem);

private:
    unsigned long generation_ = 0;  // of the latest request or cancel (window's thread)
    std::unique_ptr<Worker> worker_;
};
