/*
 * Draws one preview image, scaled once per size, and reads inputs for it off the window's thread.
 * PreviewPane keeps the full image, a pixmap at its drawn size, its source, the file a double
 * click opens and a fallback note. PreviewLoader decodes a file on its Worker, and a generation
 * counter drops every result except that of the newest request.
 */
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
    // Three bytes a pixel with no row padding; the buffer must hold exactly width times height
    // pixels, or the image is refused.
    const std::size_t row = static_cast<std::size_t>(preview.width) * 3;
    if (preview.rgb.size() != row * static_cast<std::size_t>(preview.height)) return QImage();
    QImage image(preview.width, preview.height, QImage::Format_RGB888);
    if (image.isNull()) return image;
    // QImage pads each scan line to a multiple of four bytes, so rows are copied one by one: width
    // 5 gives 15 bytes a row in a 16-byte line.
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
    // A 400 x 300 pane at ratio 2 asks for 800 x 600; qMax keeps a pane of zero size at 1 x 1.
    return QSize(qMax(1, qRound(width() * ratio)), qMax(1, qRound(height() * ratio)));
}

void PreviewPane::showImage(const QImage& image, Source source, const QString& path) {
    image_ = image;
    // A null image counts as no source, and shown is emitted only for a real one.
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
    // A 4000 x 3000 image in an 800 x 600 target gives 800 x 600; a 300 x 200 image would fit as
    // 1200 x 800, so it stays 300 x 200.
    const QSize fit = image_.size().scaled(wantedSize(), Qt::KeepAspectRatio);
    // Never enlarged beyond the image's own pixels.
    const QSize target = fit.width() > image_.width() ? image_.size() : fit;
    QPixmap pixmap = QPixmap::fromImage(
        target == image_.size() ? image_ : image_.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // With the ratio set, deviceIndependentSize in paintEvent gives widget units: 800 x 600 device
    // pixels at ratio 2 draw as 400 x 300.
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
    // Centres the pixmap: a pane 500 wide holding a pixmap 400 wide starts it at x 50.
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

// Keeps the first error of a read, for the list's mark of an unreadable file.
class FirstError : public MessageSink {
public:
    void error(const std::string& text) override {
        if (first.empty()) first = text;
    }
    void info(const std::string&) override {}
    std::string first;
};

}  // namespace

PreviewLoader::PreviewLoader(QObject* parent) : QObject(parent), worker_(std::make_unique<Worker>()) {}

PreviewLoader::~PreviewLoader() = default;

void PreviewLoader::request(const QByteArray& path, QSize size) {
    // Each request takes a new number on the window's thread, and the worker's result carries it
    // back for comparison.
    const unsigned long generation = ++generation_;
    const std::string wanted = path.toStdString();
    const int width = size.width();
    const int height = size.height();
    worker_->replace([this, wanted, width, height, generation] {
        QImage shown;
        FirstError errors;
        {
            // While the scope lives, the image layer's messages go to errors rather than to an
            // error box.
            MessageSinkScope scope(errors);
            StackImage image;
            // A camera raw file is shown from its mosaic's 2 x 2 blocks:
            // four times fewer pixels to develop and no demosaicing, which
            // a picture the size of the pane cannot show anyway.
            RawDecoding quickLook;
            quickLook.halfSize = true;
            // A non-zero result is a failed read; a failure that left no message still gets a
            // text.
            if (loadImageWith(image, wanted.c_str(), SampleDepth::EightBit, quickLook) == 0)
                shown = toQImage(previewOfImage(image, width, height));
            else if (errors.first.empty())
                errors.first = "The file cannot be read";
            // The pixels of a large photograph are not kept between requests.
        }
        const QByteArray bytes = QByteArray::fromStdString(wanted);
        const QString problem = QString::fromLocal8Bit(errors.first.c_str()).trimmed();
        // The result is queued to this object's thread. If a later request or cancel has raised
        // generation_ by then, the stale image is dropped instead of emitted.
        QMetaObject::invokeMethod(
            this,
            [this, bytes, shown, problem, generation] {
                if (generation == generation_) emit loaded(bytes, shown, problem);
            },
            Qt::QueuedConnection);
    });
}

void PreviewLoader::cancel() {
    // Raising the counter drops a read already under way when it finishes; clear drops one not yet
    // started.
    ++generation_;
    worker_->clear();
}
