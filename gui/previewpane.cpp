#include "gui/previewpane.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <cstring>

#include "image/image.h"
#include "imageio/dispatch.h"
#include "pipeline/preview.h"
#include "support/diagnostics.h"

QImage toQImage(const PreviewImage& preview) {
    if (preview.width <= 0 || preview.height <= 0) return QImage();
    const std::size_t row = static_cast<std::size_t>(preview.width) * 3;
    if (preview.rgb.size() != row * static_cast<std::size_t>(preview.height)) return QImage();
    QImage image(preview.width, preview.height, QImage::Format_RGB888);
    if (image.isNull()) return image;
    for (int y = 0; y < preview.height; ++y)
        std::memcpy(image.scanLine(y), preview.rgb.data() + row * static_cast<std::size_t>(y), row);
    return image;
}

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette shade = palette();
    shade.setColor(QPalette::Window, QColor(0x20, 0x22, 0x26));
    shade.setColor(QPalette::WindowText, QColor(0xb0, 0xb4, 0xbc));
    setPalette(shade);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize PreviewPane::sizeHint() const {
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    return QSize(em * 26, em * 18);
}

QSize PreviewPane::minimumSizeHint() const {
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    return QSize(em * 12, em * 8);
}

QSize PreviewPane::wantedSize() const {
    const qreal ratio = devicePixelRatioF();
    return QSize(qMax(1, qRound(width() * ratio)), qMax(1, qRound(height() * ratio)));
}

void PreviewPane::showImage(const QImage& image, Source source, const QString& path) {
    image_ = image;
    source_ = image.isNull() ? Source::None : source;
    path_ = path;
    note_.clear();
    rescale();
    update();
    if (!image.isNull()) emit shown(source);
}

void PreviewPane::showNote(const QString& note) {
    image_ = QImage();
    scaled_ = QPixmap();
    source_ = Source::None;
    path_.clear();
    note_ = note;
    update();
}

void PreviewPane::relabel(Source source, const QString& path) {
    if (image_.isNull()) return;
    source_ = source;
    path_ = path;
}

// The image at the size it is drawn, in device pixels, made once per image
// and size rather than at every paint.
void PreviewPane::rescale() {
    scaled_ = QPixmap();
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    const QSize fit = image_.size().scaled(wantedSize(), Qt::KeepAspectRatio);
    // Never enlarged beyond the image's own pixels.
    const QSize target = fit.width() > image_.width() ? image_.size() : fit;
    QPixmap pixmap = QPixmap::fromImage(
        target == image_.size() ? image_ : image_.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    scaled_ = pixmap;
}

void PreviewPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (scaled_.isNull()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         note_.isEmpty() ? QStringLiteral("No preview") : note_);
        return;
    }
    const QSizeF shown = scaled_.deviceIndependentSize();
    const QPointF corner((width() - shown.width()) / 2.0, (height() - shown.height()) / 2.0);
    painter.drawPixmap(corner, scaled_);
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rescale();
}

void PreviewPane::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !path_.isEmpty()) {
        emit activated(path_);
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

namespace {

class Quiet : public MessageSink {
public:
    void error(const std::string&) override {}
    void info(const std::string&) override {}
};

}  // namespace

PreviewLoader::PreviewLoader(QObject* parent) : QObject(parent) { thread_ = std::thread(&PreviewLoader::work, this); }

PreviewLoader::~PreviewLoader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PreviewLoader::request(const QByteArray& path, QSize size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = path.toStdString();
        width_ = size.width();
        height_ = size.height();
        ++generation_;
        pending_ = true;
    }
    wake_.notify_one();
}

void PreviewLoader::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    pending_ = false;
}

void PreviewLoader::work() {
    Quiet quiet;
    MessageSinkScope scope(quiet);
    StackImage image;
    for (;;) {
        std::string path;
        int width = 0, height = 0;
        unsigned long generation = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || pending_; });
            if (quit_) return;
            path = wanted_;
            width = width_;
            height = height_;
            generation = generation_;
            pending_ = false;
        }
        QImage shown;
        if (loadImage(image, path.c_str(), SampleDepth::EightBit) == 0) {
            shown = toQImage(previewOfImage(image, width, height));
        }
        // The pixels of a large photograph are not kept between requests.
        image = StackImage();
        const QByteArray bytes = QByteArray::fromStdString(path);
        QMetaObject::invokeMethod(
            this,
            [this, bytes, shown, generation] {
                bool latest = false;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    latest = generation == generation_;
                }
                if (latest) emit loaded(bytes, shown);
            },
            Qt::QueuedConnection);
    }
}
