// The "Preview" area of the main window: the pane and the caption beneath
// it. Idle, it shows the selected input, read on the loader's thread; during
// a run the running result; after it the result, until the list changes.
#pragma once

#include <QByteArray>
#include <QGroupBox>

#include <memory>

class PreviewLoader;
class PreviewPane;
class QImage;
class QLabel;

class PreviewPanel : public QGroupBox {
    Q_OBJECT

public:
    // Named for tests by objectName: previewFrame, previewPane, previewCaption.
    explicit PreviewPanel(QWidget* parent = nullptr);
    ~PreviewPanel() override;

    PreviewPane* pane() const { return pane_; }
    QLabel* caption() const { return caption_; }

    // Idle: shows the input path (read in the background; "(loading...)"
    // meanwhile), or with an empty path the note that asks for a selection.
    void showInput(const QByteArray& path);
    // A run starts: the earlier picture and any read under way are dropped.
    void runStarted();
    // A preview of the running result; finished for the finished image.
    // merged is the progress line's first part ("12 / 40 merged").
    void showRunning(const QImage& image, bool finished, const QString& merged);
    // The run was stopped.
    void runStopped();
    // The completion knows where the result went (empty: not written).
    void resultKnown(const QString& path);

signals:
    // The preview found the input path unreadable: reason is the reader's message.
    void inputUnreadable(const QByteArray& path, const QString& reason);
    // A double click on a picture that names a file.
    void activated(const QString& path);

private:
    void loaded(const QByteArray& path, const QImage& image, const QString& problem);

    PreviewPane* pane_;
    QLabel* caption_;
    QByteArray requested_;  // the input being read; empty while none is
    std::unique_ptr<PreviewLoader> loader_;
};
