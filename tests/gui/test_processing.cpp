// Runs of the desktop program: Start and Stop, the progress display, the
// completion, errors raised by a running job, and closing during a run.
// Real BMP files in a temporary folder, the real main window and engine.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <memory>


#include "gui/inputlist.h"
#include "gui/mainwindow.h"
#include "gui/noisedialog.h"
#include "gui/processing.h"
#include "gui/settings.h"
#include "gui/stackoptions.h"
#include "gui/uiservices.h"
#include "guitestsupport.h"
#include "image/image.h"
#include "imageio/dispatch.h"

namespace {

// Commands of the main window.
constexpr int kStart = 102;
constexpr int kStop = 103;
constexpr int kRemoveAll = 1012;

// Frames large enough that a run lasts a good while; the bar test's frames
// keep every image on the bar for several 10 ms looks even in an optimised
// build (about 60 ms each here).
constexpr int kLargeWidth = 1600;
constexpr int kLargeHeight = 1200;
constexpr int kBarWidth = 2000;
constexpr int kBarHeight = 1500;
constexpr int kSmallWidth = 64;
constexpr int kSmallHeight = 48;

constexpr int kRunTimeoutMs = 120000;

// A frame written with the program's own writers (the extension of path
// chooses the format): a dark sky with a sprinkling of stars that moves with
// seed, so the frames differ.
bool writeFrame(const QString& path, int width, int height, int seed) {
    StackImage image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = 32;
    if (checkImageGeometry(width, height, 32, image.bytesPerLine, image.dataSize) != 0) return false;
    if (allocPixels(image, image.dataSize) != 0) return false;
    unsigned char* pixels = image.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned hash = static_cast<unsigned>(x * 7919 + y * 104729 + seed * 31337) * 2654435761u;
            const int sky = 10 + y * 30 / height;
            const bool star = (hash >> 24) < 3;
            unsigned char* p = pixels + 4 * (static_cast<long>(y) * width + x);
            p[0] = 255;
            p[1] = static_cast<unsigned char>(star ? 230 : sky / 2);
            p[2] = static_cast<unsigned char>(star ? 240 : sky);
            p[3] = static_cast<unsigned char>(star ? 250 : sky + 8);
        }
    }
    return saveImage(image, QFile::encodeName(path).constData(), 96) == 0;
}

// Records like RecordingUi, but keeps each "Error" box of a job open for a
// while (the job waits meanwhile) and notes what the bar shows when it closes.
class PacingUi : public RecordingUi {
public:
    explicit PacingUi(QProgressBar* bar) : bar_(bar) {}
    void messageBoxAsync(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon,
                         std::function<void()> dismissed) override {
        RecordingUi::messageBox(owner, text, caption, icon);
        if (caption != QStringLiteral("Error")) {
            if (dismissed) dismissed();
            return;
        }
        QTimer::singleShot(60, bar_, [this, dismissed] {
            barAtErrors.append(bar_->value());
            if (dismissed) dismissed();
        });
    }
    QList<int> barAtErrors;  // GUI thread only

private:
    QProgressBar* bar_;
};

QList<int> withoutRepeats(const QList<int>& values) {
    QList<int> result;
    for (int v : values)
        if (result.isEmpty() || result.last() != v) result.append(v);
    return result;
}

}  // namespace

class TestProcessing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installErrorBoxes(); }
    void init();
    void cleanup();

    void fourImagesDriveTheBar();
    void completion_data();
    void completion();
    void emptyListStartsNothing();
    void secondStartIsRefused();
    void stopDuringARun();
    void progressWhileAJobWaitsOnErrors();
    void unusableDarkFrameTurnsNoiseReductionOff_data();
    void unusableDarkFrameTurnsNoiseReductionOff();
    void closingDuringARun();

private:
    QStringList makeFrames(int count, int width, int height, const QString& prefix = QStringLiteral("frame"),
                           const QString& extension = QStringLiteral("bmp"));
    void addToList(const QStringList& paths);
    QString setOutput(const QString& name);
    QStringList folderEntries() const { return QDir(dir->path()).entryList(QDir::Files, QDir::Name); }
    QProgressBar* bar() const { return window->progressBar(); }
    bool busy() const { return window->processing().busy(); }
    QLabel* status() const { return window->statusLabel(); }
    QList<RecordedBox> boxesCaptioned(const QString& caption) const;

    RecordingUi ui;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
};

void TestProcessing::init() {
    setUiServices(&ui);
    setDefaultOptions(stackOptions);
    ui.clear();
    ui.openDocumentResult = true;
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestProcessing::cleanup() {
    window->processing().finishBeforeExit();
    window.reset();
    dir.reset();
}

QStringList TestProcessing::makeFrames(int count, int width, int height, const QString& prefix,
                                       const QString& extension) {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path =
            dir->filePath(QStringLiteral("%1_%2.%3").arg(prefix).arg(i + 1, 2, 10, QLatin1Char('0')).arg(extension));
        if (!writeFrame(path, width, height, i)) qFatal("cannot write %s", qPrintable(path));
        paths.append(path);
    }
    return paths;
}

void TestProcessing::addToList(const QStringList& paths) {
    for (const QString& path : paths) window->inputList().add(QFile::encodeName(path).constData());
}

QString TestProcessing::setOutput(const QString& name) {
    const QString path = dir->filePath(name);
    window->outputField()->setText(path);
    return path;
}

QList<RecordedBox> TestProcessing::boxesCaptioned(const QString& caption) const {
    QList<RecordedBox> found;
    for (const RecordedBox& box : ui.boxes())
        if (box.caption == caption) found.append(box);
    return found;
}

void TestProcessing::fourImagesDriveTheBar() {
    // JPEG frames with a dark frame: decoding and subtracting keep each image
    // on the bar long enough to be seen.
    addToList(makeFrames(4, kBarWidth, kBarHeight, QStringLiteral("frame"), QStringLiteral("jpg")));
    const QString dark = makeFrames(1, kBarWidth, kBarHeight, QStringLiteral("dark"), QStringLiteral("jpg")).first();
    std::strcpy(stackOptions.darkFrameFile, QFile::encodeName(dark).constData());
    stackOptions.useNoiseReduction = 1;
    const QString output = setOutput(QStringLiteral("trails.jpg"));
    stackOptions.launch_after_processing = 0;
    QList<int> shown;
    connect(bar(), &QProgressBar::valueChanged, this, [&shown](int value) { shown.append(value); });
    QStringList statusLines;
    StdoutCapture out;
    QTimer statusProbe;
    connect(&statusProbe, &QTimer::timeout, this, [&] {
        if (!status()->text().isEmpty() && !statusLines.contains(status()->text())) statusLines.append(status()->text());
    });
    statusProbe.start(5);

    window->issueCommand(kStart);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QTRY_COMPARE(bar()->value(), 0);
    QTRY_VERIFY(status()->text().isEmpty());

    QCOMPARE(shown, (QList<int>{25, 50, 75, 100, 0}));
    QVERIFY(QFile::exists(output));
    QVERIFY(boxesCaptioned(QStringLiteral("Error")).isEmpty());
    const QList<RecordedBox> done = boxesCaptioned(QStringLiteral("Complete"));
    QCOMPARE(done.size(), 1);
    QCOMPARE(done[0].text, QStringLiteral("Processing Finished"));
    QCOMPARE(done[0].icon, BoxIcon::None);
    QVERIFY(done[0].hadOwner);
    // The status line mirrored the job's status lines while it ran; each was
    // also printed.
    QVERIFY(!statusLines.isEmpty());
    for (const QString& line : statusLines) {
        QVERIFY2(line.endsWith(QLatin1Char('\n')), qPrintable(line));
        QVERIFY2(out.text().contains(line), qPrintable(line));
    }
}

// What happens after a run, by launch_after_processing and the desktop's answer.
void TestProcessing::completion_data() {
    QTest::addColumn<int>("launch");
    QTest::addColumn<bool>("viewerOpens");
    QTest::addColumn<bool>("boxShown");
    QTest::addColumn<bool>("viewerAsked");

    QTest::newRow("launch off") << 0 << true << true << false;
    QTest::newRow("launch on") << 1 << true << false << true;
    QTest::newRow("launch on, no viewer") << 1 << false << true << true;
    QTest::newRow("launch 2 counts as off") << 2 << true << true << false;
}

void TestProcessing::completion() {
    QFETCH(int, launch);
    QFETCH(bool, viewerOpens);
    QFETCH(bool, boxShown);
    QFETCH(bool, viewerAsked);
    addToList(makeFrames(2, kSmallWidth, kSmallHeight));
    const QString output = setOutput(QStringLiteral("out.bmp"));
    stackOptions.launch_after_processing = launch;
    ui.openDocumentResult = viewerOpens;

    StdoutCapture out;
    window->issueCommand(kStart);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);

    QVERIFY(QFile::exists(output));
    QCOMPARE(ui.openedDocuments(), viewerAsked ? QStringList{output} : QStringList{});
    QCOMPARE(boxesCaptioned(QStringLiteral("Complete")).size(), boxShown ? 1 : 0);
    QCOMPARE(ui.boxes().size(), boxShown ? 1 : 0);
    QCOMPARE(out.text().contains(QStringLiteral("Launching image in default viewer...\n")), !boxShown);
    const QString trace = out.text();
    QVERIFY(trace.contains(QStringLiteral("Start\n")));
    QVERIFY(trace.contains(QStringLiteral("Thread started...\n\n")));
    // readOptionsFromWindow dumps the options, Start dumps them once more.
    QCOMPARE(trace.count(QStringLiteral("Program Options: \n\n")), 2);
    // The run's status and message lines reach standard output as they are.
    QVERIFY(trace.contains(QStringLiteral("Loading image 1: %1\n").arg(QFile::decodeName(window->inputList().entry(0)))));
    QVERIFY(trace.contains(QStringLiteral("Loading image 2: %1\n").arg(QFile::decodeName(window->inputList().entry(1)))));
    QVERIFY(trace.contains(QStringLiteral("Writing output image: %1\n").arg(output)));
    QVERIFY(trace.contains(QStringLiteral("Finished.\n")));
}

void TestProcessing::emptyListStartsNothing() {
    StdoutCapture out;
    window->issueCommand(kStart);
    QCOMPARE(ui.boxes().size(), 1);
    const RecordedBox box = ui.boxes()[0];
    QCOMPARE(box.text, QStringLiteral("No input images"));
    QCOMPARE(box.caption, QStringLiteral("Error"));
    QVERIFY(box.hadOwner);
    QVERIFY(!busy());
    QVERIFY(!out.text().contains(QStringLiteral("Start\n")));

    // Stop without a run only leaves its trace.
    window->issueCommand(kStop);
    QVERIFY(out.text().endsWith(QStringLiteral("Stop\n")));
    QVERIFY(!busy());
}

void TestProcessing::secondStartIsRefused() {
    addToList(makeFrames(4, kLargeWidth / 2, kLargeHeight / 2));
    const QString output = setOutput(QStringLiteral("once.tif"));
    stackOptions.launch_after_processing = 0;
    StdoutCapture out;
    window->issueCommand(kStart);
    // At once, before the job has said anything, and while it runs.
    window->issueCommand(kStart);
    QTRY_VERIFY_WITH_TIMEOUT(!status()->text().isEmpty() || !busy(), kRunTimeoutMs);
    if (busy()) window->issueCommand(kStart);
    QVERIFY(ui.boxes().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);

    const QString trace = out.text();
    QCOMPARE(trace.count(QStringLiteral("\nStart\n")) + (trace.startsWith(QStringLiteral("Start\n")) ? 1 : 0), 1);
    QVERIFY(trace.count(QStringLiteral("Cannot start while processing is already happening...\n")) >= 1);
    QCOMPARE(trace.count(QStringLiteral("Thread started...\n\n")), 1);
    QVERIFY(QFile::exists(output));
    QCOMPARE(boxesCaptioned(QStringLiteral("Complete")).size(), 1);
    QCOMPARE(ui.boxes().size(), 1);
}

void TestProcessing::stopDuringARun() {
    const QStringList frames = makeFrames(10, kLargeWidth, kLargeHeight);
    addToList(frames);
    const QString output = setOutput(QStringLiteral("stopped.jpg"));
    stackOptions.launch_after_processing = 0;

    int highest = 0;
    connect(bar(), &QProgressBar::valueChanged, this, [&highest](int value) { highest = std::max(highest, value); });
    window->issueCommand(kStart);
    QTRY_VERIFY_WITH_TIMEOUT(bar()->value() > 0, kRunTimeoutMs);
    window->issueCommand(kStop);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QTRY_COMPARE(bar()->value(), 0);
    QTRY_VERIFY(status()->text().isEmpty());

    QVERIFY(!QFile::exists(output));
    QCOMPARE(folderEntries().size(), frames.size());  // no temporary output left either
    QVERIFY(ui.boxes().isEmpty());
    QVERIFY(highest < 100);
    disconnect(bar(), &QProgressBar::valueChanged, this, nullptr);

    // The next Start is not disturbed by the earlier request.
    window->issueCommand(kRemoveAll);
    addToList(makeFrames(2, kSmallWidth, kSmallHeight, QStringLiteral("again")));
    window->issueCommand(kStart);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QVERIFY(QFile::exists(output));
    QCOMPARE(boxesCaptioned(QStringLiteral("Complete")).size(), 1);
}

// A job that waits on error boxes (inputs that cannot be read) holds still
// while the window keeps updating: the bar shows images combined out of all
// names in the list, truncated, and what it shows when a box closes is what
// had been combined by then.
void TestProcessing::progressWhileAJobWaitsOnErrors() {
    QStringList names = makeFrames(4, kSmallWidth, kSmallHeight, QStringLiteral("f"));
    for (int i = 0; i < 4; ++i) names.insert(2 * i + 1, names[2 * i] + QStringLiteral("_gone.bmp"));
    addToList(names);
    const QString output = setOutput(QStringLiteral("paced.bmp"));
    stackOptions.launch_after_processing = 0;
    QList<int> shown;
    connect(bar(), &QProgressBar::valueChanged, this, [&shown](int value) { shown.append(value); });
    {
        PacingUi pacing(bar());
        window->issueCommand(kStart);
        QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
        QCOMPARE(shown, (QList<int>{12, 25, 37, 50, 0}));
        QCOMPARE(pacing.barAtErrors.size(), 8);  // the loader's line and the run's for each missing file
        const QList<int> steps = withoutRepeats(pacing.barAtErrors);
        QVERIFY(std::is_sorted(steps.begin(), steps.end()));
        for (int value : steps) QVERIFY2(QList<int>({0, 12, 25, 37, 50}).contains(value), qPrintable(QString::number(value)));
        QVERIFY(steps.last() >= 25);
        QCOMPARE(pacing.boxes().last().caption, QStringLiteral("Complete"));
    }
    disconnect(bar(), &QProgressBar::valueChanged, this, nullptr);
    setUiServices(&ui);
    QTRY_COMPARE(bar()->value(), 0);
    QVERIFY(QFile::exists(output));
}

// A dark frame that cannot be loaded, or none named while noise reduction is
// on: the run says so in an error box, goes on without it, and the switch is
// off afterwards.
void TestProcessing::unusableDarkFrameTurnsNoiseReductionOff_data() {
    QTest::addColumn<QString>("darkName");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << QStringLiteral("no-such-dark.bmp") << QStringLiteral("Problem loading dark-frame: ");
    QTest::newRow("no name") << QString()
                             << QStringLiteral("Dark frame image can not be combined with input images -- "
                                               "Turning off noise reduction\n");
}

void TestProcessing::unusableDarkFrameTurnsNoiseReductionOff() {
    QFETCH(QString, darkName);
    QFETCH(QString, message);
    addToList(makeFrames(2, kSmallWidth, kSmallHeight));
    const QString output = setOutput(QStringLiteral("dark.bmp"));
    const QByteArray dark = darkName.isEmpty() ? QByteArray() : QFile::encodeName(dir->filePath(darkName));
    std::strcpy(stackOptions.darkFrameFile, dark.constData());
    stackOptions.darkFrameOpacity = 0.6;
    stackOptions.useNoiseReduction = 1;
    stackOptions.launch_after_processing = 0;

    window->issueCommand(kStart);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);

    QCOMPARE(stackOptions.useNoiseReduction, 0);
    const QString expected = darkName.isEmpty() ? message : message + QFile::decodeName(dark);
    bool reported = false;
    for (const RecordedBox& box : boxesCaptioned(QStringLiteral("Error")))
        reported = reported || (box.text.startsWith(expected) && box.icon == BoxIcon::Error && !box.hadOwner);
    QVERIFY(reported);
    QVERIFY(QFile::exists(output));
    QCOMPARE(ui.boxes().last().caption, QStringLiteral("Complete"));

    // The dialog shows the switch off, with the name and opacity of before.
    NoiseReductionDialog dialog(window->dialogPath());
    QVERIFY(!dialog.noiseReductionCheck->isChecked());
    QCOMPARE(dialog.darkFrameEdit->text(), QFile::decodeName(dark));
    QCOMPARE(dialog.opacitySlider->value(), 60);

    // The next run asks for no dark frame.
    ui.clear();
    window->issueCommand(kStart);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QVERIFY(boxesCaptioned(QStringLiteral("Error")).isEmpty());
}

void TestProcessing::closingDuringARun() {
    const QStringList frames = makeFrames(10, kLargeWidth, kLargeHeight);
    addToList(frames);
    const QString output = setOutput(QStringLiteral("closed.tif"));
    stackOptions.launch_after_processing = 0;
    window->modeButton(108)->click();  // Brighten, to find in the settings file
    QTemporaryDir settingsDir;
    setSettingsDirectory(QFile::encodeName(settingsDir.path()).constData());
    const QString settings = settingsDir.filePath(QStringLiteral("lumacomb.ini"));

    window->issueCommand(kStart);
    QElapsedTimer waited;
    waited.start();
    while (bar()->value() < 1 && waited.elapsed() < kRunTimeoutMs) {
        QCoreApplication::processEvents();
        QThread::usleep(500);
    }
    QVERIFY(bar()->value() >= 1);
    window->close();

    QVERIFY(!busy());
    QVERIFY(!QFile::exists(output));
    QCOMPARE(folderEntries().size(), frames.size());
    QVERIFY(boxesCaptioned(QStringLiteral("Complete")).isEmpty());
    QFile saved(settings);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains("combine_mode=3"));
    setSettingsDirectory(nullptr);
}

QTEST_MAIN(TestProcessing)
#include "test_processing.moc"
