// The desktop program's Trails group: its controls, what Start makes of
// them, the Trails section of the settings file, and a run that writes a
// video, on real widgets under the offscreen platform.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

#include "gui/inputlist.h"
#include "gui/mainwindow.h"
#include "gui/processing.h"
#include "gui/settings.h"
#include "gui/stackoptions.h"
#include "gui/trailspanel.h"
#include "guitestsupport.h"
#include "image/image.h"
#include "imageio/dispatch.h"

namespace {

// Each run may take up to 120000 ms, two minutes; after that QTRY_VERIFY_WITH_TIMEOUT stops
// waiting and fails the test.
constexpr int kRunTimeoutMs = 120000;

// A dark sky with a star that moves with index.
bool writeFrame(const QString& path, int index) {
    // The record is shaped as 96 x 64 at 32 bits per pixel and then given its block; if either
    // step fails, the function returns false before it touches any pixel.
    StackImage image;
    if (setImageGeometry(image, 96, 64, 32) != 0 || allocPixels(image, image.dataSize) != 0) return false;
    // Each pixel gets byte 0 at 255 and then three channel bytes; the background grows brighter
    // downwards, so at row 63 it reads 27, 31 and 42.
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 96; ++x) {
            // The offset assumes rows packed with no padding, 96 x 4 = 384 bytes a line; the long
            // cast keeps the product out of int arithmetic.
            unsigned char* p = image.data() + 4 * (static_cast<long>(y) * 96 + x);
            // The test x / 6 == index lights columns 6 x index to 6 x index + 5: frame 0 covers 0
            // to 5 and frame 1 covers 6 to 11, so the dash moves six pixels right with each frame.
            const bool star = y == 30 && x / 6 == index;
            p[0] = 255;
            p[1] = star ? 240 : static_cast<unsigned char>(12 + y / 4);
            p[2] = star ? 240 : static_cast<unsigned char>(16 + y / 4);
            p[3] = star ? 230 : static_cast<unsigned char>(30 + y / 5);
        }
    }
    // True only when saveImage returns 0.
    return saveImage(image, QFile::encodeName(path).constData(), 96) == 0;
}

// Reads the whole file as UTF-8; a file that cannot be opened gives an empty string, so a
// comparison against expected text fails instead of reading stale data.
QString fileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

}  // namespace

// Each slot works on what WindowFixture holds: the window, the folder dir, the stackOptions record
// and ui, which records dialogs and answers them; QObject supplies the slots that Qt Test runs.
class TestTrails : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test slot and cleanup after it, so each slot starts on a
    // newly opened window and no control state carries over.
    void init() { QVERIFY(openWindow()); }
    void cleanup() { closeWindow(); }

    // The group and its controls; comet trails only in Brighten mode; the
    // other lines only while their box is ticked.
    void controlsFollowTheModeAndTheirBoxes() {
        // Looking the panel up by its object name proves that the window has a child under that
        // name, not only that an accessor returns it.
        TrailsPanel* panel = window->findChild<TrailsPanel*>(QStringLiteral("trailsGroup"));
        QVERIFY(panel);
        QCOMPARE(panel->title(), QStringLiteral("Trails"));
        // Each listed object name must exist among the panel's descendants; QVERIFY2 puts the
        // missing name in the failure message.
        for (const char* name : {"cometBox", "cometFrames", "sequenceBox", "sequenceFolder", "sequenceBrowse",
                                 "sequenceFormat", "sequenceSize", "videoBox", "videoFile", "videoBrowse",
                                 "videoFps", "videoSize"})
            QVERIFY2(panel->findChild<QWidget*>(QString::fromLatin1(name)), name);
        // In the starting mode the comet box is disabled; Brighten enables it, its frame count
        // stays disabled until the box is ticked, and Average disables both again even while the
        // box stays ticked.
        QVERIFY(!panel->cometBox()->isEnabled());
        window->modeButton(CombineMode::Brighten)->click();
        QVERIFY(panel->cometBox()->isEnabled());
        QVERIFY(!panel->cometFrames()->isEnabled());
        panel->cometBox()->setChecked(true);
        QVERIFY(panel->cometFrames()->isEnabled());
        window->modeButton(CombineMode::Average)->click();
        QVERIFY(!panel->cometBox()->isEnabled());
        QVERIFY(!panel->cometFrames()->isEnabled());

        // The sequence and video lines depend only on their own boxes, not on the combine mode.
        QVERIFY(!panel->sequenceFolder()->isEnabled());
        panel->sequenceBox()->setChecked(true);
        QVERIFY(panel->sequenceFolder()->isEnabled());
        QVERIFY(panel->sequenceSize()->isEnabled());
        QVERIFY(!panel->videoFile()->isEnabled());
        panel->videoBox()->setChecked(true);
        QVERIFY(panel->videoFps()->isEnabled());
    }

    // What the controls hold becomes the record, and the record the job:
    // comet trails only for Brighten, frames and video only when ticked.
    void controlsMakeTheJob() {
        // Every Trails control is set first, and readOptionsFromWindow then copies them all into
        // stackOptions.trails at once.
        TrailsPanel* panel = window->trailsPanel();
        window->modeButton(CombineMode::Brighten)->click();
        panel->cometBox()->setChecked(true);
        panel->cometFrames()->setValue(40);
        panel->sequenceBox()->setChecked(true);
        panel->sequenceFolder()->setText(QStringLiteral("/night/frames"));
        panel->sequenceFormat()->setCurrentIndex(panel->sequenceFormat()->findData(QStringLiteral("png")));
        // The "1920 wide" entry records a width alone, so sequenceHeight reads back as 0; "1280 x
        // 720" sets both sizes.
        panel->sequenceSize()->setCurrentIndex(panel->sequenceSize()->findText(QStringLiteral("1920 wide")));
        panel->videoBox()->setChecked(true);
        panel->videoFile()->setText(QStringLiteral("/night/trails.mp4"));
        panel->videoFps()->setValue(30);
        panel->videoSize()->setCurrentIndex(panel->videoSize()->findText(QStringLiteral("1280 x 720")));
        window->readOptionsFromWindow();
        const TrailOptions& trails = stackOptions.trails;
        QVERIFY(trails.comet);
        QCOMPARE(trails.cometFrames, 40);
        QCOMPARE(trails.sequenceFolder, std::string("/night/frames"));
        QCOMPARE(trails.sequenceFormat, std::string("png"));
        QCOMPARE(trails.sequenceWidth, 1920);
        QCOMPARE(trails.sequenceHeight, 0);
        QCOMPARE(trails.videoFps, 30);
        QCOMPARE(trails.videoWidth, 1280);
        QCOMPARE(trails.videoHeight, 720);

        // makeStackJob turns the record into the job: the comet frame count becomes the double
        // 40.0, and the paths pass through as std::string.
        StackJob job = makeStackJob(stackOptions, {"a.jpg"});
        QCOMPARE(job.cometFrames, 40.0);
        QCOMPARE(job.sequenceFolder, std::string("/night/frames"));
        QCOMPARE(job.sequenceFormat, std::string("png"));
        QCOMPARE(job.sequenceWidth, 1920);
        QCOMPARE(job.videoFile, std::string("/night/trails.mp4"));
        QCOMPARE(job.videoFps, 30);
        QCOMPARE(job.videoHeight, 720);

        // Switched off, or comet trails in another mode: not part of the job,
        // though the record keeps the values.
        StackOptions other = stackOptions;
        other.trails.sequence = false;
        other.trails.video = false;
        other.combine_mode = findMergeMode(CombineMode::Average)->number;
        job = makeStackJob(other, {"a.jpg"});
        // An infinite cometFrames is how the job shows that comet trails are off, and empty paths
        // show that the frames and the video are off.
        QVERIFY(std::isinf(job.cometFrames));
        QVERIFY(job.sequenceFolder.empty());
        QVERIFY(job.videoFile.empty());

        // The record back into the controls.
        setDefaultOptions(stackOptions);
        // showOptions writes the record back into the controls: the defaults leave the comet box
        // unticked and select the "1920 x 1080" video size.
        window->showOptions(stackOptions);
        QVERIFY(!panel->cometBox()->isChecked());
        QCOMPARE(panel->videoSize()->currentText(), QStringLiteral("1920 x 1080"));
        // A size that none of the listed entries has still shows up, as its own "1000 x 500" text.
        stackOptions.trails.videoWidth = 1000;
        stackOptions.trails.videoHeight = 500;
        window->showOptions(stackOptions);
        QCOMPARE(panel->videoSize()->currentText(), QStringLiteral("1000 x 500"));
    }

    // Defaults write no Trails section: a settings file of today stays
    // byte for byte; a changed value writes its key alone, and reads back.
    void settingsSectionOnlyWhenChanged() {
        const QString ini = dir->filePath(QStringLiteral("lumacomb.ini"));
        // today is written to the file first, so loadSettings reads it and saveSettings rewrites
        // it; the comparison is on bytes, so the \r\n endings and the key order must come back
        // unchanged.
        const QByteArray today =
            "[General]\r\nDivisor=1.000000\r\nGamma=2.200000\r\npresetGammaCurve=0\r\njpeg_quality=96\r\n"
            "combine_mode=3\r\nlow_pass_threshold=0\r\nhigh_pass_threshold=255\r\nlaunch_after_processing=1\r\n"
            "autosuggest_output_name=1\r\nuseNoiseReduction=0\r\ndarkFrameFile=\r\ndarkFrameOpacity=1.000000\r\n";
        {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(today);
        }
        setDefaultOptions(stackOptions);
        loadSettings();
        saveSettings();
        QCOMPARE(fileText(ini).toUtf8(), today);

        // Three changed values give three keys; the width of 1920 with height 0 is stored as the
        // single key sequenceSize=1920x0.
        stackOptions.trails.video = true;
        stackOptions.trails.videoFile = "/night/trails.mp4";
        stackOptions.trails.sequenceWidth = 1920;
        saveSettings();
        QCOMPARE(fileText(ini).toUtf8(),
                 today + "[Trails]\r\nsequenceSize=1920x0\r\nvideo=1\r\nvideoFile=/night/trails.mp4\r\n");
        const TrailOptions saved = stackOptions.trails;
        // Resetting to defaults before loadSettings makes the == check prove that the values came
        // from the file.
        setDefaultOptions(stackOptions);
        loadSettings();
        QVERIFY(stackOptions.trails == saved);

        // Out of range or unreadable values are left at their defaults.
        StackOptions read;
        // Every key here is refused: a zero comet count, 999 frames a second, a 1 x 5 size, gif
        // frames and a size with no numbers.
        applySettingsText("[Trails]\r\ncometFrames=0\r\nvideoFps=999\r\nvideoSize=1x5\r\nsequenceFormat=gif\r\n"
                          "sequenceSize=wide\r\n",
                          read);
        QVERIFY(read.trails == TrailOptions{});
    }

    // Start refuses a ticked line without its folder or file, and asks
    // before replacing frames already in the folder.
    void startChecksTheTrails() {
        // One frame in the list and an output name are set, so the only box expected is the Trails
        // one; launch_after_processing = 0 keeps a finished run from opening its result.
        const QString frame = dir->filePath(QStringLiteral("f_1.bmp"));
        QVERIFY(writeFrame(frame, 0));
        window->inputList().add(QFile::encodeName(frame).constData());
        window->outputField()->setText(dir->filePath(QStringLiteral("out.bmp")));
        stackOptions.launch_after_processing = 0;
        TrailsPanel* panel = window->trailsPanel();
        panel->videoBox()->setChecked(true);
        window->startProcessing();
        // Start refuses before any run begins: processing is not busy and exactly one box was
        // shown; unticking video afterwards keeps this refusal from hiding the next check.
        QVERIFY(!window->processing().busy());
        QCOMPARE(ui.boxes().size(), 1);
        QCOMPARE(ui.boxes()[0].text, QStringLiteral("Choose a file for the video."));
        panel->videoBox()->setChecked(false);

        ui.clear();
        // An out_0001.jpg already in the frames folder is what makes Start ask before it replaces
        // anything.
        QDir(dir->path()).mkdir(QStringLiteral("frames"));
        QVERIFY(writeFrame(dir->filePath(QStringLiteral("frames/out_0001.jpg")), 1));
        panel->sequenceBox()->setChecked(true);
        panel->sequenceFolder()->setText(dir->filePath(QStringLiteral("frames")));
        // choiceAnswers queues the index of the button to press; 1 is Cancel in the button order
        // Replace, Cancel.
        ui.choiceAnswers = {1};  // Cancel
        window->startProcessing();
        QVERIFY(!window->processing().busy());
        QCOMPARE(ui.boxes().size(), 1);
        QCOMPARE(ui.boxes()[0].text, QStringLiteral("Frames of the growing stack are already in the folder."));
        QCOMPARE(ui.boxes()[0].buttons, QStringList({"Replace", "Cancel"}));
        ui.clear();
        // Index 0 presses Replace and the run goes ahead; with one input, the folder then holds a
        // single non-empty file under that same name.
        ui.choiceAnswers = {0};  // Replace
        window->startProcessing();
        QTRY_VERIFY_WITH_TIMEOUT(!window->processing().busy(), kRunTimeoutMs);
        QVERIFY(QFileInfo(dir->filePath(QStringLiteral("frames/out_0001.jpg"))).size() > 0);
        QCOMPARE(QDir(dir->filePath(QStringLiteral("frames"))).entryList(QDir::Files), QStringList({"out_0001.jpg"}));
    }

    // A run with comet trails, frames and a video: the video is written, and
    // the completion box offers to open it.
    void runWritesAVideo() {
        QStringList frames;
        // The six frames move the star dash across columns 0 to 35.
        for (int i = 0; i < 6; ++i) {
            frames.append(dir->filePath(QStringLiteral("frame_%1.png").arg(i)));
            QVERIFY(writeFrame(frames.last(), i));
            window->inputList().add(QFile::encodeName(frames.last()).constData());
        }
        window->outputField()->setText(dir->filePath(QStringLiteral("trails.png")));
        window->modeButton(CombineMode::Brighten)->click();
        TrailsPanel* panel = window->trailsPanel();
        panel->cometBox()->setChecked(true);
        panel->cometFrames()->setValue(3);
        panel->sequenceBox()->setChecked(true);
        // The growing folder does not exist yet; the run is expected to create it and to write one
        // file per input, six in all.
        panel->sequenceFolder()->setText(dir->filePath(QStringLiteral("growing")));
        panel->videoBox()->setChecked(true);
        const QString video = dir->filePath(QStringLiteral("trails.mp4"));
        panel->videoFile()->setText(video);
        panel->videoFps()->setValue(10);
        stackOptions.launch_after_processing = 0;
        // Index 2 answers the completion box with Open Video, the third of its four buttons, so
        // the only document opened is the video.
        ui.choiceAnswers = {2};  // Open Video
        window->startProcessing();
        QTRY_VERIFY_WITH_TIMEOUT(!window->processing().busy(), kRunTimeoutMs);

        QVERIFY(QFileInfo(video).size() > 0);
        QCOMPARE(QDir(dir->filePath(QStringLiteral("growing"))).entryList(QDir::Files).size(), 6);
        const QList<RecordedBox> boxes = ui.boxes();
        QVERIFY(!boxes.isEmpty());
        const RecordedBox& completion = boxes.last();
        QCOMPARE(completion.text, QStringLiteral("Processing Finished"));
        QCOMPARE(completion.buttons, QStringList({"Open", "Show in Folder", "Open Video", "Close"}));
        QVERIFY(completion.details.contains(QStringLiteral("Video: ") + video));
        QCOMPARE(ui.openedDocuments(), QStringList({video}));
    }
};

QTEST_MAIN(TestTrails)
#include "test_trails.moc"
