/*
 * Builds the Trails group box and moves a TrailOptions into its controls and back. showTrails
 * writes every field into the widgets and readTrails reads them out again. The two size combo
 * boxes carry each size as one packed int in their item data, so both directions agree on it.
 * Enabling depends on each line's check box and on the brighten_ flag that setBrighten sets, and
 * every path that changes either one ends in enableControls. The Browse buttons only emit signals;
 * choosing the path is left to whoever listens.
 */
#include "gui/trailspanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

// A size as a combo box entry holds it: width in the first 16 bits, height
// in the next.
int packed(int width, int height) { return width | height << 16; }
// Reverses packed for sides that fit in 16 bits: 1920 x 1080 packs to 1920 + 1080 * 65536 =
// 70780800, whose low 16 bits give back 1920 and whose high bits give back 1080.
int widthOf(int value) { return value & 0xFFFF; }
int heightOf(int value) { return value >> 16 & 0xFFFF; }

void addSize(QComboBox* box, const QString& text, int width, int height) { box->addItem(text, packed(width, height)); }

// Selects the entry of width x height, adding one when none has it.
void selectSize(QComboBox* box, int width, int height) {
    // Matching is on the packed value, not the text, so an entry added here is found again on the
    // next call with the same size.
    int index = box->findData(packed(width, height));
    if (index < 0) {
        // The text follows the pattern of the entries the constructor adds, where a side of 0 is
        // left out: 2560 x 0 becomes "2560 wide" and 0 x 0 becomes "Full size".
        QString text = width == 0 && height == 0 ? QStringLiteral("Full size")
                       : height == 0              ? QStringLiteral("%1 wide").arg(width)
                       : width == 0               ? QStringLiteral("%1 high").arg(height)
                                                  : QStringLiteral("%1 x %2").arg(width).arg(height);
        addSize(box, text, width, height);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

// TrailOptions keeps paths as bytes; QFile's decodeName and encodeName convert them through the
// file system's local encoding in each direction.
QString fromBytes(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }
std::string toBytes(const QString& name) { return QFile::encodeName(name).toStdString(); }

}  // namespace

TrailsPanel::TrailsPanel(QWidget* parent) : QGroupBox(QStringLiteral("Trails"), parent) {
    setObjectName(QStringLiteral("trailsGroup"));
    const auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };

    cometBox_ = new QCheckBox(QStringLiteral("&Comet trails, fading over"), this);
    cometFrames_ = new QSpinBox(this);
    cometFrames_->setRange(1, 100000);
    cometFrames_->setSuffix(QStringLiteral(" frames"));
    cometFrames_->setToolTip(
        QStringLiteral("Brighten mode: each star's trail fades behind it to about a third of its brightness "
                       "this many frames back"));
    named(cometBox_, "cometBox");
    named(cometFrames_, "cometFrames");

    sequenceBox_ = new QCheckBox(QStringLiteral("Save the &growing stack as frames in"), this);
    sequenceFolder_ = new QLineEdit(this);
    sequenceFolder_->setAcceptDrops(false);
    sequenceFolder_->setPlaceholderText(QStringLiteral("folder"));
    sequenceBrowse_ = new QPushButton(QStringLiteral("Browse..."), this);
    sequenceFormat_ = new QComboBox(this);
    // readTrails stores the item data, not the caption, as sequenceFormat, and showTrails searches
    // for that same data.
    sequenceFormat_->addItem(QStringLiteral("JPEG"), QStringLiteral("jpg"));
    sequenceFormat_->addItem(QStringLiteral("PNG"), QStringLiteral("png"));
    sequenceFormat_->addItem(QStringLiteral("TIFF"), QStringLiteral("tif"));
    sequenceSize_ = new QComboBox(this);
    addSize(sequenceSize_, QStringLiteral("Full size"), 0, 0);
    addSize(sequenceSize_, QStringLiteral("3840 wide"), 3840, 0);
    addSize(sequenceSize_, QStringLiteral("1920 wide"), 1920, 0);
    addSize(sequenceSize_, QStringLiteral("1280 wide"), 1280, 0);
    sequenceFolder_->setToolTip(
        QStringLiteral("After every merged image the result so far is written here as NAME_0001, NAME_0002, ..."));
    named(sequenceBox_, "sequenceBox");
    named(sequenceFolder_, "sequenceFolder");
    named(sequenceBrowse_, "sequenceBrowse");
    named(sequenceFormat_, "sequenceFormat");
    named(sequenceSize_, "sequenceSize");

    videoBox_ = new QCheckBox(QStringLiteral("Save it as a &video"), this);
    videoFile_ = new QLineEdit(this);
    videoFile_->setAcceptDrops(false);
    videoFile_->setPlaceholderText(QStringLiteral("file.mp4"));
    videoBrowse_ = new QPushButton(QStringLiteral("Browse..."), this);
    videoFps_ = new QSpinBox(this);
    videoFps_->setRange(1, 240);
    videoFps_->setSuffix(QStringLiteral(" fps"));
    videoFps_->setToolTip(QStringLiteral("Frames per second of the video"));
    videoSize_ = new QComboBox(this);
    addSize(videoSize_, QStringLiteral("1920 x 1080"), 1920, 1080);
    addSize(videoSize_, QStringLiteral("1280 x 720"), 1280, 720);
    addSize(videoSize_, QStringLiteral("3840 x 2160"), 3840, 2160);
    videoFile_->setToolTip(QStringLiteral("An H.264 video (MP4) of the stack growing, frame by frame"));
    named(videoBox_, "videoBox");
    named(videoFile_, "videoFile");
    named(videoBrowse_, "videoBrowse");
    named(videoFps_, "videoFps");
    named(videoSize_, "videoSize");

    auto* layout = new QGridLayout(this);
    layout->addWidget(cometBox_, 0, 0);
    layout->addWidget(cometFrames_, 0, 1);
    layout->addWidget(sequenceBox_, 1, 0);
    layout->addWidget(sequenceFolder_, 1, 1, 1, 2);
    layout->addWidget(sequenceBrowse_, 1, 3);
    layout->addWidget(sequenceFormat_, 1, 4);
    layout->addWidget(sequenceSize_, 1, 5);
    layout->addWidget(videoBox_, 2, 0);
    layout->addWidget(videoFile_, 2, 1, 1, 2);
    layout->addWidget(videoBrowse_, 2, 3);
    layout->addWidget(videoFps_, 2, 4);
    layout->addWidget(videoSize_, 2, 5);
    // The folder and file fields span columns 1 and 2, so stretching column 2 gives them any extra
    // width while the buttons and boxes keep their size.
    layout->setColumnStretch(2, 1);

    // Any change to a check box recomputes which controls are enabled.
    for (QCheckBox* box : {cometBox_, sequenceBox_, videoBox_}) connect(box, &QCheckBox::toggled, this, [this] {
            enableControls();
        });
    connect(sequenceBrowse_, &QPushButton::clicked, this, &TrailsPanel::sequenceFolderWanted);
    connect(videoBrowse_, &QPushButton::clicked, this, &TrailsPanel::videoFileWanted);
    // Starts from default options; brighten_ is still false here, so the comet controls stay
    // disabled until setBrighten(true) is called.
    showTrails(TrailOptions{});
}

void TrailsPanel::showTrails(const TrailOptions& trails) {
    cometBox_->setChecked(trails.comet);
    cometFrames_->setValue(trails.cometFrames);
    sequenceBox_->setChecked(trails.sequence);
    sequenceFolder_->setText(fromBytes(trails.sequenceFolder));
    // A format that no entry carries falls back to the first entry, JPEG.
    const int format = sequenceFormat_->findData(QString::fromStdString(trails.sequenceFormat));
    sequenceFormat_->setCurrentIndex(format < 0 ? 0 : format);
    selectSize(sequenceSize_, trails.sequenceWidth, trails.sequenceHeight);
    videoBox_->setChecked(trails.video);
    videoFile_->setText(fromBytes(trails.videoFile));
    videoFps_->setValue(trails.videoFps);
    selectSize(videoSize_, trails.videoWidth, trails.videoHeight);
    // setChecked emits toggled only when the state changes, so enabling is refreshed here for the
    // case where every box kept its state.
    enableControls();
}

void TrailsPanel::readTrails(TrailOptions& trails) const {
    trails.comet = cometBox_->isChecked();
    trails.cometFrames = cometFrames_->value();
    trails.sequence = sequenceBox_->isChecked();
    trails.sequenceFolder = toBytes(sequenceFolder_->text());
    trails.sequenceFormat = sequenceFormat_->currentData().toString().toStdString();
    // Unpacks the entry's data; an entry added by selectSize carries the size it was added for, so
    // a size outside the list reads back unchanged.
    const int sequenceSize = sequenceSize_->currentData().toInt();
    trails.sequenceWidth = widthOf(sequenceSize);
    trails.sequenceHeight = heightOf(sequenceSize);
    trails.video = videoBox_->isChecked();
    trails.videoFile = toBytes(videoFile_->text());
    trails.videoFps = videoFps_->value();
    const int videoSize = videoSize_->currentData().toInt();
    trails.videoWidth = widthOf(videoSize);
    trails.videoHeight = heightOf(videoSize);
}

QList<QWidget*> TrailsPanel::tabOrder() const {
    return {cometBox_,  cometFrames_, sequenceBox_, sequenceFolder_, sequenceBrowse_, sequenceFormat_,
            sequenceSize_, videoBox_, videoFile_, videoBrowse_, videoFps_, videoSize_};
}

void TrailsPanel::setBrighten(bool brighten) {
    brighten_ = brighten;
    enableControls();
}

void TrailsPanel::enableControls() {
    // The comet check box needs Brighten mode, and the spin box also needs that box checked. A
    // disabled box keeps its check state, and readTrails still reports it.
    cometBox_->setEnabled(brighten_);
    cometFrames_->setEnabled(brighten_ && cometBox_->isChecked());
    // The frames and video lines ignore brighten_ and follow only their own check box; those boxes
    // themselves are never disabled here.
    for (QWidget* widget : {static_cast<QWidget*>(sequenceFolder_), static_cast<QWidget*>(sequenceBrowse_),
                            static_cast<QWidget*>(sequenceFormat_), static_cast<QWidget*>(sequenceSize_)})
        widget->setEnabled(sequenceBox_->isChecked());
    for (QWidget* widget : {static_cast<QWidget*>(videoFile_), static_cast<QWidget*>(videoBrowse_),
                            static_cast<QWidget*>(videoFps_), static_cast<QWidget*>(videoSize_)})
        widget->setEnabled(videoBox_->isChecked());
}
