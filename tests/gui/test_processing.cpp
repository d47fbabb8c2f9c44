// Runs of the desktop program: Start and Stop, the progress display, the
// problems panel, the completion, saving a finished image elsewhere, the
// preview, the list's pixel sizes, and closing during a run. Real image files
// in a temporary folder, the real main window and engine.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>
#include <memory>


#include "gui/inputlist.h"
#include "gui/mainwindow.h"
#include "gui/noisedialog.h"
#include "gui/previewpane.h"
#include "gui/processing.h"
#include "gui/settings.h"
#include "gui/stackoptions.h"
#include "gui/uiservices.h"
#include "guitestsupport.h"
#include "image/image.h"
#include "imageio/dispatch.h"

namespace {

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

QByteArray checksum(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The boxes that are not the completion box: none may appear during a run.
QList<RecordedBox> otherBoxes(const QList<RecordedBox>& boxes) {
    QList<RecordedBox> found;
    for (const RecordedBox& box : boxes)
        if (box.buttons.isEmpty()) found.append(box);
    return found;
}

}  // namespace

class TestProcessing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installErrorBoxes(); }
    void init();
    void cleanup();

    void fourImagesDriveTheBar();
    void progressLine_data();
    void progressLine();
    void completion_data();
    void completion();
    void completionButtonsSayWhenTheDesktopCannotOpen_data();
    void completionButtonsSayWhenTheDesktopCannotOpen();
    void emptyListStartsNothing();
    void startRefusedByTheOutputCheck_data();
    void startRefusedByTheOutputCheck();
    void startAndStopFollowTheRun();
    void stopDuringARun();
    void problemsDoNotStopARun();
    void failedWriteAsksForAnotherName_data();
    void failedWriteAsksForAnotherName();
    void darkFrameCheckedAtStart_data();
    void darkFrameCheckedAtStart();
    void darkFrameRefusalOpensTheDialog();
    void darkFrameDamagedPastItsHeader();
    void replaceQuestion_data();
    void replaceQuestion();
    void relativeOutputNameGoesBesideTheFirstInput();
    void unreadableInputsAreMarked();
    void runEndingWithdrawsTheCloseQuestion();
    void staleStateIsClearedWhenTheListChanges();
    void previewFollowsTheRun();
    void previewOfTheSelectedInput();
    void listShowsPixelSizesAndMarksUnreadableEntries();
    void closingDuringARun_data();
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
    // The one completion box of the run.
    RecordedBox completionBox() const;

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

RecordedBox TestProcessing::completionBox() const {
    QList<RecordedBox> boxes;
    for (const RecordedBox& box : boxesCaptioned(QStringLiteral("Lumacomb")))
        if (!box.buttons.isEmpty() && box.buttons.last() == QStringLiteral("Close")) boxes.append(box);
    if (boxes.size() != 1) qWarning("%d completion boxes", static_cast<int>(boxes.size()));
    return boxes.isEmpty() ? RecordedBox{} : boxes.last();
}

void TestProcessing::fourImagesDriveTheBar() {
    // JPEG frames with a dark frame: decoding and subtracting keep each image
    // on the bar long enough to be seen.
    addToList(makeFrames(4, kBarWidth, kBarHeight, QStringLiteral("frame"), QStringLiteral("jpg")));
    const QString dark = makeFrames(1, kBarWidth, kBarHeight, QStringLiteral("dark"), QStringLiteral("jpg")).first();
    stackOptions.darkFrameFile = QFile::encodeName(dark).toStdString();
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

    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QTRY_VERIFY(status()->text().isEmpty());

    // The bar stays where the run ended.
    QCOMPARE(shown, (QList<int>{25, 50, 75, 100}));
    QCOMPARE(bar()->value(), 100);
    QCOMPARE(window->progressLabel()->text(), QStringLiteral("4 / 4 merged"));
    QVERIFY(QFile::exists(output));
    QCOMPARE(ui.boxes().size(), 1);
    const RecordedBox done = completionBox();
    QCOMPARE(done.text, QStringLiteral("Processing Finished"));
    QCOMPARE(done.details, QStringLiteral("Merged 4 of 4 images.\nWritten to %1").arg(output));
    QCOMPARE(done.buttons, QStringList({"Open", "Show in Folder", "Close"}));
    QCOMPARE(done.icon, BoxIcon::Information);
    QVERIFY(done.hadOwner);
    // The status line mirrored the job's status lines while it ran; each was
    // also printed.
    QVERIFY(!statusLines.isEmpty());
    for (const QString& line : statusLines) {
        QVERIFY2(line.endsWith(QLatin1Char('\n')), qPrintable(line));
        QVERIFY2(out.text().contains(line), qPrintable(line));
    }
}

void TestProcessing::progressLine_data() {
    QTest::addColumn<int>("merged");
    QTest::addColumn<int>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing merged yet") << 0 << 40 << qint64(5000) << QString();
    QTest::newRow("seconds") << 12 << 40 << qint64(8600) << QStringLiteral("12 / 40 merged, about 21 s left");
    QTest::newRow("under a second") << 39 << 40 << qint64(3900) << QStringLiteral("39 / 40 merged, about 1 s left");
    QTest::newRow("minutes") << 10 << 400 << qint64(20000) << QStringLiteral("10 / 400 merged, about 13 min left");
    QTest::newRow("all merged") << 40 << 40 << qint64(90000) << QStringLiteral("40 / 40 merged");
}

void TestProcessing::progressLine() {
    QFETCH(int, merged);
    QFETCH(int, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    QCOMPARE(progressText(merged, total, elapsedMs), text);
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
    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);

    QVERIFY(QFile::exists(output));
    QCOMPARE(ui.openedDocuments(), viewerAsked ? QStringList{output} : QStringList{});
    QCOMPARE(boxesCaptioned(QStringLiteral("Lumacomb")).size(), boxShown ? 1 : 0);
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

// Open and Show in Folder in the completion box hand the result or its
// folder to the desktop, and say so when the desktop could not open it.
void TestProcessing::completionButtonsSayWhenTheDesktopCannotOpen_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("desktopOpens");
    QTest::addColumn<QString>("opened");  // %1: the temporary folder
    QTest::addColumn<QString>("error");   // "" when no box follows

    QTest::newRow("open") << 0 << true << "%1/out.bmp" << "";
    QTest::newRow("open fails") << 0 << false << "%1/out.bmp" << "Could not launch image";
    QTest::newRow("folder") << 1 << true << "%1" << "";
    QTest::newRow("folder fails") << 1 << false << "%1" << "Could not open folder %1";
}

void TestProcessing::completionButtonsSayWhenTheDesktopCannotOpen() {
    QFETCH(int, button);
    QFETCH(bool, desktopOpens);
    QFETCH(QString, opened);
    QFETCH(QString, error);
    const QString folder = QDir(dir->path()).canonicalPath();
    addToList(makeFrames(2, kSmallWidth, kSmallHeight));
    setOutput(QStringLiteral("out.bmp"));
    stackOptions.launch_after_processing = 0;
    ui.openDocumentResult = desktopOpens;
    ui.choiceAnswers = {button};

    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);

    QCOMPARE(completionBox().text, QStringLiteral("Processing Finished"));
    const QStringList asked = ui.openedDocuments();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(QFileInfo(asked.front()).canonicalFilePath(), QString(opened).replace(QStringLiteral("%1"), folder));
    const QList<RecordedBox> boxes = otherBoxes(ui.boxes());
    if (error.isEmpty()) {
        QVERIFY(boxes.isEmpty());
    } else {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QString(error).replace(QStringLiteral("%1"), asked.front()));
        QCOMPARE(boxes[0].caption, QStringLiteral("Lumacomb"));
        QCOMPARE(boxes[0].icon, BoxIcon::Error);
        QVERIFY(boxes[0].hadOwner);
    }
}

void TestProcessing::emptyListStartsNothing() {
    StdoutCapture out;
    window->startProcessing();
    QCOMPARE(ui.boxes().size(), 1);
    const RecordedBox box = ui.boxes()[0];
    QCOMPARE(box.text, QStringLiteral("No input images"));
    QCOMPARE(box.caption, QStringLiteral("Lumacomb"));
    QCOMPARE(box.icon, BoxIcon::Error);
    QVERIFY(box.hadOwner);
    QVERIFY(!busy());
    QVERIFY(!out.text().contains(QStringLiteral("Start\n")));

    // Stop without a run only leaves its trace.
    window->stopProcessing();
    QVERIFY(out.text().endsWith(QStringLiteral("Stop\n")));
    QVERIFY(!busy());
}

// The output is checked when Start is pressed: a run that could not write
// its output does not begin.
void TestProcessing::startRefusedByTheOutputCheck_data() {
    QTest::addColumn<QString>("output");  // %1: the temporary folder, %2: the first input
    QTest::addColumn<QString>("message");
    QTest::newRow("no such folder") << "%1/missing/out.jpg" << "Output folder %1/missing does not exist";
    QTest::newRow("unknown format") << "%1/out.gif"
                                    << "Output format of %1/out.gif is not supported: use .jpg, .tif, .png or .bmp";
    QTest::newRow("an input") << "%2" << "Output file %2 is also input 1; choose another name";
    QTest::newRow("a folder") << "%1/sub.jpg" << "Output file %1/sub.jpg is a folder; choose another name";
    QTest::newRow("write-protected") << "%1/kept.jpg" << "Output file %1/kept.jpg is write-protected; choose another name";
}

void TestProcessing::startRefusedByTheOutputCheck() {
    QFETCH(QString, output);
    QFETCH(QString, message);
    const QStringList frames = makeFrames(2, kSmallWidth, kSmallHeight);
    addToList(frames);
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("sub.jpg")));
    QFile kept(dir->filePath(QStringLiteral("kept.jpg")));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();
    QVERIFY(kept.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    auto fill = [&](QString text) {
        return text.replace(QStringLiteral("%1"), dir->path()).replace(QStringLiteral("%2"), frames.first());
    };
    window->outputField()->setText(fill(output));
    StdoutCapture out;
    window->startProcessing();
    QCOMPARE(ui.boxes().size(), 1);
    QCOMPARE(ui.boxes()[0].caption, QStringLiteral("Lumacomb"));
    QCOMPARE(ui.boxes()[0].text, fill(message));
    QCOMPARE(ui.boxes()[0].icon, BoxIcon::Error);
    QVERIFY(!busy());
    QVERIFY(!out.text().contains(QStringLiteral("Thread started")));
    QVERIFY(window->startButton()->isEnabled());
}

// Start is off and Stop on while a run goes, and the reverse; a second Start
// meanwhile (only possible through the command) is refused with its trace;
// Escape stops the run.
void TestProcessing::startAndStopFollowTheRun() {
    QAction* startEntry = window->actions().start;
    QAction* stopEntry = window->actions().stop;
    QVERIFY(window->startButton()->isEnabled() && startEntry->isEnabled());
    QVERIFY(!window->stopButton()->isEnabled() && !stopEntry->isEnabled());
    addToList(makeFrames(30, kLargeWidth, kLargeHeight));
    const QString output = setOutput(QStringLiteral("once.tif"));
    stackOptions.launch_after_processing = 0;
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Escape as soon as the bar moves: a run is fast enough to end between
    // two polls of a waiting loop.
    bool pressed = false;
    QObject watcher;
    connect(bar(), &QProgressBar::valueChanged, &watcher, [&](int value) {
        if (value > 0 && !pressed) {
            pressed = true;
            QTest::keyClick(window->fileList(), Qt::Key_Escape);
        }
    });
    StdoutCapture out;
    window->startProcessing();
    QVERIFY(!window->startButton()->isEnabled() && !startEntry->isEnabled());
    QVERIFY(window->stopButton()->isEnabled() && stopEntry->isEnabled());
    window->startProcessing();
    QCOMPARE(out.text().count(QStringLiteral("Cannot start while processing is already happening...\n")), 1);
    QCOMPARE(out.text().count(QStringLiteral("Thread started...\n\n")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QVERIFY(pressed);
    QVERIFY(out.text().contains(QStringLiteral("Stop\n")));
    QCOMPARE(window->progressLabel()->text(), QStringLiteral("Stopped"));
    QVERIFY(!QFile::exists(output));
    QVERIFY(ui.boxes().isEmpty());
    QVERIFY(window->startButton()->isEnabled() && startEntry->isEnabled());
    QVERIFY(!window->stopButton()->isEnabled() && !stopEntry->isEnabled());
}

void TestProcessing::stopDuringARun() {
    const QStringList frames = makeFrames(30, kLargeWidth, kLargeHeight);
    addToList(frames);
    const QString output = setOutput(QStringLiteral("stopped.jpg"));
    stackOptions.launch_after_processing = 0;

    // Stop as soon as the bar moves: a run is fast enough to end between two
    // polls of a waiting loop.
    int highest = 0;
    bool stopped = false;
    connect(bar(), &QProgressBar::valueChanged, this, [&](int value) {
        highest = std::max(highest, value);
        if (value > 0 && !stopped) {
            stopped = true;
            window->stopProcessing();
        }
    });
    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QVERIFY(stopped);
    QTRY_VERIFY(status()->text().isEmpty());
    // The bar keeps what was merged; the line beside it says why it stopped.
    QCOMPARE(bar()->value(), highest);
    QCOMPARE(window->progressLabel()->text(), QStringLiteral("Stopped"));

    QVERIFY(!QFile::exists(output));
    QCOMPARE(folderEntries().size(), frames.size());  // no temporary output left either
    QVERIFY(ui.boxes().isEmpty());
    QVERIFY(highest < 100);
    disconnect(bar(), &QProgressBar::valueChanged, this, nullptr);

    // The next Start is not disturbed by the earlier request.
    window->removeAll();
    addToList(makeFrames(2, kSmallWidth, kSmallHeight, QStringLiteral("again")));
    window->startProcessing();
    QVERIFY(window->progressLabel()->text().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QVERIFY(QFile::exists(output));
    QCOMPARE(completionBox().text, QStringLiteral("Processing Finished"));
}

// Inputs that cannot be read never stop a run nor open a box while it goes:
// each lands in the problems panel (file and message), the run goes on, and
// the completion box sums up, offering to show the panel. The next Start
// clears the panel.
void TestProcessing::problemsDoNotStopARun() {
    QStringList names = makeFrames(4, kSmallWidth, kSmallHeight, QStringLiteral("f"));
    QStringList missing;
    for (int i = 0; i < 4; ++i) {
        missing.append(names[2 * i] + QStringLiteral("_gone.bmp"));
        names.insert(2 * i + 1, missing.last());
    }
    addToList(names);
    const QString output = setOutput(QStringLiteral("paced.bmp"));
    stackOptions.launch_after_processing = 0;
    QList<int> shown;
    connect(bar(), &QProgressBar::valueChanged, this, [&shown](int value) { shown.append(value); });
    ui.choiceAnswers = {2};  // Show Problems
    QVERIFY(window->problemsFrame()->isHidden());

    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    disconnect(bar(), &QProgressBar::valueChanged, this, nullptr);

    QVERIFY(otherBoxes(ui.boxes()).isEmpty());
    // Complete at the end, though four were skipped.
    QCOMPARE(shown, (QList<int>{12, 25, 37, 50, 100}));
    QVERIFY(QFile::exists(output));
    QTreeWidget* problems = window->problemsList();
    QCOMPARE(problems->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        QTreeWidgetItem* row = problems->topLevelItem(i);
        QCOMPARE(row->text(0), QFileInfo(missing[i]).fileName());
        QCOMPARE(row->toolTip(0), missing[i]);
        QVERIFY2(row->text(1).contains(QStringLiteral("Problem loading %1...ignoring").arg(missing[i])),
                 qPrintable(row->text(1)));
    }
    const RecordedBox done = completionBox();
    QCOMPARE(done.text, QStringLiteral("Processing Finished"));
    QCOMPARE(done.details, QStringLiteral("Merged 4 of 8 images; 4 skipped.\nWritten to %1").arg(output));
    QCOMPARE(done.buttons, QStringList({"Open", "Show in Folder", "Show Problems", "Close"}));
    QCOMPARE(done.icon, BoxIcon::Warning);
    QCOMPARE(window->progressLabel()->text(), QStringLiteral("4 / 8 merged, 4 skipped"));
    // Show Problems was chosen: the panel is there with the focus.
    QVERIFY(window->problemsFrame()->isVisible());
    QCOMPARE(window->problemsFrame()->title(), QStringLiteral("Problems (4)"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(problems));

    // The next Start begins with an empty panel.
    window->removeAll();
    addToList(makeFrames(2, kSmallWidth, kSmallHeight, QStringLiteral("good")));
    window->startProcessing();
    QCOMPARE(problems->topLevelItemCount(), 0);
    QVERIFY(window->problemsFrame()->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QCOMPARE(problems->topLevelItemCount(), 0);
}

// The output cannot be written after merging (its folder went away): the
// finished image is kept and another name asked for until it is written or
// the user declines; the completion box says which.
void TestProcessing::failedWriteAsksForAnotherName_data() {
    QTest::addColumn<QList<int>>("choices");    // answers to "could not be written"
    QTest::addColumn<QStringList>("names");     // answers to the save dialog (%1: the folder)
    QTest::addColumn<QString>("writtenTo");     // empty: nothing written
    QTest::newRow("saved elsewhere") << QList<int>{0} << QStringList{"%1/elsewhere.jpg"} << "%1/elsewhere.jpg";
    QTest::newRow("second name works") << QList<int>{0, 0} << QStringList{"%1/gone/x.jpg", "%1/second.tif"}
                                       << "%1/second.tif";
    QTest::newRow("declined") << QList<int>{1} << QStringList{} << QString();
    QTest::newRow("save dialog cancelled") << QList<int>{0} << QStringList{} << QString();
}

void TestProcessing::failedWriteAsksForAnotherName() {
    QFETCH(QList<int>, choices);
    QFETCH(QStringList, names);
    QFETCH(QString, writtenTo);
    // JPEG frames: decoding them keeps the run going well after its own check
    // of the output, when the folder is taken away.
    addToList(makeFrames(12, kBarWidth, kBarHeight, QStringLiteral("frame"), QStringLiteral("jpg")));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("out")));
    const QString output = setOutput(QStringLiteral("out/trails.jpg"));
    stackOptions.launch_after_processing = 0;
    ui.choiceAnswers = choices;
    for (const QString& name : names) ui.saveAnswers.append(name.arg(dir->path()));

    window->startProcessing();
    // The first status line comes after the run has checked its output.
    QTRY_VERIFY_WITH_TIMEOUT(!status()->text().isEmpty() || !busy(), kRunTimeoutMs);
    QVERIFY(window->processing().running());
    QVERIFY(QDir(dir->filePath(QStringLiteral("out"))).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);

    QVERIFY(otherBoxes(ui.boxes()).isEmpty());
    const QList<RecordedBox> asked = boxesCaptioned(QStringLiteral("Lumacomb"));
    QVERIFY(asked.size() >= 2);
    const RecordedBox& question = asked.first();
    QCOMPARE(question.text, QStringLiteral("The finished image could not be written."));
    QCOMPARE(question.buttons, QStringList({"Save As...", "Discard"}));
    QCOMPARE(question.icon, BoxIcon::Warning);
    QVERIFY(question.details.endsWith(QStringLiteral("Choose another name to keep it, or discard it.")));
    const RecordedBox done = asked.last();
    if (writtenTo.isEmpty()) {
        QCOMPARE(done.text, QStringLiteral("No file was written"));
        QVERIFY2(done.details.startsWith(QStringLiteral("Merged 12 of 12 images.\n")), qPrintable(done.details));
        QVERIFY(done.details.contains(QStringLiteral("not saved")));
        QCOMPARE(done.icon, BoxIcon::Error);
        // The writer's own message is in the problems panel.
        QCOMPARE(done.buttons, QStringList({"Show Problems", "Close"}));
        QCOMPARE(window->previewCaption()->text(), QStringLiteral("Result (not saved)"));
    } else {
        const QString path = writtenTo.arg(dir->path());
        QVERIFY(QFile::exists(path));
        QCOMPARE(done.text, QStringLiteral("Processing Finished"));
        QCOMPARE(done.details, QStringLiteral("Merged 12 of 12 images.\nWritten to %1 (instead of %2)").arg(path, output));
        // A name that failed too was asked about again, with its reason.
        QCOMPARE(asked.size(), names.size() + 1);
        if (names.size() == 2)
            QVERIFY2(asked[1].details.contains(QStringLiteral("does not exist")), qPrintable(asked[1].details));
    }
    // One save dialog for each "Save As...".
    QCOMPARE(ui.dialogTitles.size(), static_cast<qsizetype>(choices.count(0)));
    for (const QString& title : ui.dialogTitles) QCOMPARE(title, QStringLiteral("Save the finished image as"));
}

// Start checks the dark frame from headers, like the output: one that is
// missing, unreadable, of another size than the inputs, or not named, is
// refused with a box naming the problem that offers the Noise Reduction
// dialog; nothing runs and noise reduction stays on.
void TestProcessing::darkFrameCheckedAtStart_data() {
    QTest::addColumn<QString>("darkName");  // "" for none; the test makes what the row names
    QTest::addColumn<QString>("problem");   // %1: the dark frame's full path
    QTest::newRow("missing") << "no-such-dark.bmp" << "Dark frame %1 does not exist.";
    QTest::newRow("not an image") << "notes.jpg" << "Dark frame %1 cannot be read: it is damaged or not an image.";
    QTest::newRow("another size") << "wide_01.bmp"
                                  << "Dark frame %1 is 128 \u00d7 48 pixels, but the images are 64 \u00d7 48";
    QTest::newRow("a folder") << "darks.bmp" << "Dark frame %1 is a folder, not an image.";
    QTest::newRow("none chosen") << "" << "Noise reduction is on, but no dark frame is chosen.";
}

void TestProcessing::darkFrameCheckedAtStart() {
    QFETCH(QString, darkName);
    QFETCH(QString, problem);
    addToList(makeFrames(2, kSmallWidth, kSmallHeight));
    makeFrames(1, kSmallWidth * 2, kSmallHeight, QStringLiteral("wide"));
    QFile notes(dir->filePath(QStringLiteral("notes.jpg")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not an image");
    notes.close();
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("darks.bmp")));
    const QString dark = darkName.isEmpty() ? QString() : dir->filePath(darkName);
    const QString output = setOutput(QStringLiteral("dark.bmp"));
    stackOptions.darkFrameFile = QFile::encodeName(dark).toStdString();
    stackOptions.darkFrameOpacity = 0.6;
    stackOptions.useNoiseReduction = 1;
    stackOptions.launch_after_processing = 0;
    pushOptionsToWindow(*window, stackOptions);
    const StackOptions before = stackOptions;

    StdoutCapture out;
    window->startProcessing();
    QCOMPARE(ui.boxes().size(), 1);
    const RecordedBox box = ui.boxes()[0];
    QCOMPARE(box.caption, QStringLiteral("Lumacomb"));
    QCOMPARE(box.icon, BoxIcon::Error);
    QCOMPARE(box.text, QStringLiteral("The dark frame cannot be used."));
    QVERIFY2(box.details.startsWith(QString(problem).replace(QStringLiteral("%1"), dark)), qPrintable(box.details));
    QCOMPARE(box.buttons, QStringList({"Noise Reduction...", "Cancel"}));
    QVERIFY(!busy());
    QVERIFY(!out.text().contains(QStringLiteral("Thread started")));
    QVERIFY(!QFile::exists(output));
    // The setting is as it was, and the window still says so.
    QCOMPARE(stackOptions.useNoiseReduction, 1);
    QCOMPARE(stackOptions.darkFrameFile, before.darkFrameFile);
    QCOMPARE(stackOptions.darkFrameOpacity, 0.6);
    QVERIFY(window->noiseLabel()->text().startsWith(QStringLiteral("Dark frame: ")));
}

// The refusal's first button opens the Noise Reduction dialog; a dark frame
// of the inputs' size chosen there lets the next Start run.
void TestProcessing::darkFrameRefusalOpensTheDialog() {
    addToList(makeFrames(2, kSmallWidth, kSmallHeight));
    const QString good = makeFrames(1, kSmallWidth, kSmallHeight, QStringLiteral("dark")).first();
    const QString output = setOutput(QStringLiteral("darker.bmp"));
    stackOptions.darkFrameFile = QFile::encodeName(dir->filePath(QStringLiteral("gone.bmp"))).toStdString();
    stackOptions.useNoiseReduction = 1;
    stackOptions.launch_after_processing = 0;
    ui.choiceAnswers = {0};  // Noise Reduction...
    QString opened;
    QTimer::singleShot(0, this, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        opened = dialog->objectName();
        dialog->findChild<QLineEdit*>(QStringLiteral("darkFrameEdit"))->setText(good);
        dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    window->startProcessing();
    QCOMPARE(opened, QStringLiteral("noiseReductionDialog"));
    QVERIFY(!busy());
    QCOMPARE(stackOptions.darkFrameFile, QFile::encodeName(good).toStdString());
    QVERIFY(window->noiseLabel()->text().contains(QStringLiteral("dark_01.bmp")));

    ui.clear();
    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QVERIFY(QFile::exists(output));
    QCOMPARE(completionBox().buttons, QStringList({"Open", "Show in Folder", "Close"}));
}

// A dark frame whose header is sound but whose pixels are not passes Start;
// the run reports it and goes on without it, and the setting stays on.
void TestProcessing::darkFrameDamagedPastItsHeader() {
    addToList(makeFrames(2, kSmallWidth, kSmallHeight));
    const QString dark = makeFrames(1, kSmallWidth, kSmallHeight, QStringLiteral("dark")).first();
    QVERIFY(QFile::resize(dark, 200));
    const QString output = setOutput(QStringLiteral("dark.bmp"));
    stackOptions.darkFrameFile = QFile::encodeName(dark).toStdString();
    stackOptions.useNoiseReduction = 1;
    stackOptions.launch_after_processing = 0;
    pushOptionsToWindow(*window, stackOptions);

    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QVERIFY(QFile::exists(output));
    bool reported = false;
    QTreeWidget* problems = window->problemsList();
    for (int i = 0; i < problems->topLevelItemCount(); ++i)
        reported = reported || problems->topLevelItem(i)->text(1).contains(QStringLiteral("dark-frame"));
    QVERIFY(reported);
    QCOMPARE(stackOptions.useNoiseReduction, 1);
    QVERIFY(window->noiseLabel()->text().startsWith(QStringLiteral("Dark frame: dark_01.bmp")));
    NoiseReductionDialog dialog(stackOptions, window->dialogPath());
    QVERIFY(dialog.findChild<QCheckBox*>("noiseReductionCheck")->isChecked());
}

// An output that exists and was not written by the last run is replaced
// only when the user says so; a new name is the first free one. The files'
// contents tell what happened to them.
void TestProcessing::replaceQuestion_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("writtenTo");  // empty: nothing runs
    QTest::newRow("replace") << 0 << "out.bmp";
    QTest::newRow("use a new name") << 1 << "out-3.bmp";
    QTest::newRow("cancel") << 2 << "";
}

void TestProcessing::replaceQuestion() {
    QFETCH(int, answer);
    QFETCH(QString, writtenTo);
    addToList(makeFrames(2, kSmallWidth, kSmallHeight));
    const QString output = setOutput(QStringLiteral("out.bmp"));
    const QString taken = dir->filePath(QStringLiteral("out-2.bmp"));
    for (const QString& path : {output, taken}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an earlier result");
    }
    const QByteArray earlier = checksum(output);
    stackOptions.launch_after_processing = 0;
    ui.choiceAnswers = {answer};

    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    const RecordedBox question = ui.boxes().first();
    QCOMPARE(question.caption, QStringLiteral("Lumacomb"));
    QCOMPARE(question.text, QStringLiteral("out.bmp already exists."));
    QVERIFY2(question.details.contains(output) && question.details.contains(QStringLiteral("out-3.bmp")),
             qPrintable(question.details));
    QCOMPARE(question.buttons, QStringList({"Replace", "Use a New Name", "Cancel"}));
    QCOMPARE(question.defaultButton, 1);
    if (writtenTo.isEmpty()) {
        QCOMPARE(ui.boxes().size(), 1);
        QCOMPARE(checksum(output), earlier);
        QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("out-3.bmp"))));
        return;
    }
    const QString written = dir->filePath(writtenTo);
    QCOMPARE(completionBox().details, QStringLiteral("Merged 2 of 2 images.\nWritten to %1").arg(written));
    int width = 0, height = 0;
    QCOMPARE(readImageSize(QFile::encodeName(written).constData(), width, height), 0);
    QCOMPARE(width, kSmallWidth);
    QCOMPARE(checksum(output) == earlier, written != output);
    QCOMPARE(QFile(taken).size(), qint64(17));
    QCOMPARE(window->outputField()->text(), written);

    // The next run to the same name replaces what the last one wrote without asking.
    ui.clear();
    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QCOMPARE(ui.boxes().size(), 1);
    QCOMPARE(completionBox().text, QStringLiteral("Processing Finished"));
}

// A relative output name is saved in the folder of the first input, and the
// tooltip and the completion box give the full path.
void TestProcessing::relativeOutputNameGoesBesideTheFirstInput() {
    const QStringList frames = makeFrames(2, kSmallWidth, kSmallHeight);
    window->outputField()->setText(QStringLiteral("relative-out.bmp"));
    QCOMPARE(window->outputField()->toolTip(), QStringLiteral("Saved in the folder of the first input image"));
    addToList(frames);
    const QString full = dir->filePath(QStringLiteral("relative-out.bmp"));
    QCOMPARE(window->outputField()->toolTip(), QStringLiteral("Saved as %1").arg(full));
    stackOptions.launch_after_processing = 0;
    const QString here = QDir::current().filePath(QStringLiteral("relative-out.bmp"));
    QVERIFY(!QFile::exists(here));

    StdoutCapture out;
    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QVERIFY(QFile::exists(full));
    QVERIFY(!QFile::exists(here));
    QCOMPARE(completionBox().details, QStringLiteral("Merged 2 of 2 images.\nWritten to %1").arg(full));
    QVERIFY(out.text().contains(QStringLiteral("Output name: %1\n").arg(full)));
    QCOMPARE(window->outputField()->text(), QStringLiteral("relative-out.bmp"));
}

// A file whose header is sound but whose pixels cannot be read is marked in
// the list once the preview or a run found it, with the reader's reason.
void TestProcessing::unreadableInputsAreMarked() {
    QStringList frames = makeFrames(4, kSmallWidth, kSmallHeight);
    for (int i : {1, 3}) QVERIFY(QFile::resize(frames[i], 200));
    QSignalSpy read(&window->inputList(), &InputList::headersRead);
    addToList(frames);
    QTRY_VERIFY_WITH_TIMEOUT(read.count() > 0, kRunTimeoutMs);
    for (int i = 0; i < 4; ++i) QVERIFY(!window->inputList().marked(i));

    // The preview finds the first.
    window->fileList()->topLevelItem(1)->setSelected(true);
    QTRY_COMPARE_WITH_TIMEOUT(window->previewPane()->note(), QStringLiteral("This file cannot be shown"),
                              kRunTimeoutMs);
    QVERIFY(window->inputList().marked(1));
    QVERIFY(!window->inputList().marked(3));
    const QString tip = window->fileList()->topLevelItem(1)->toolTip(InputList::kSizeColumn);
    QVERIFY2(tip.startsWith(QStringLiteral("The file cannot be read (")) && tip.endsWith(QStringLiteral("the run will skip it.")),
             qPrintable(tip));
    QVERIFY(!window->fileList()->topLevelItem(1)->icon(InputList::kNameColumn).isNull());

    // A run finds the second.
    setOutput(QStringLiteral("marked.bmp"));
    stackOptions.launch_after_processing = 0;
    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QVERIFY(window->inputList().marked(3));
    QVERIFY(window->fileList()->topLevelItem(3)->toolTip(InputList::kSizeColumn).startsWith(
        QStringLiteral("The file cannot be read (")));
    QVERIFY(!window->inputList().marked(0) && !window->inputList().marked(2));
}

// The run ends while the close question is open: the question is withdrawn
// as if Keep Running had been chosen, the window stays, and the completion
// box says where the result went.
void TestProcessing::runEndingWithdrawsTheCloseQuestion() {
    addToList(makeFrames(6, kLargeWidth, kLargeHeight));
    const QString output = setOutput(QStringLiteral("finished.bmp"));
    stackOptions.launch_after_processing = 0;
    ui.holdTag = QStringLiteral("closeDuringRun");
    window->startProcessing();
    QVERIFY(window->processing().running());
    const bool closed = window->close();

    QVERIFY(!closed);
    QVERIFY(window->isVisible());
    QCOMPARE(ui.boxes().first().text, QStringLiteral("A run is in progress."));
    QCOMPARE(ui.boxes().first().defaultButton, 1);  // Keep Running
    QCOMPARE(ui.withdrawn.size(), 1);
    QCOMPARE(ui.withdrawn.first().first, QStringLiteral("closeDuringRun"));
    QCOMPARE(ui.withdrawn.first().second, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QVERIFY(QFile::exists(output));
    QCOMPARE(completionBox().details, QStringLiteral("Merged 6 of 6 images.\nWritten to %1").arg(output));
}

// What the last run left (its progress, its problems, its result in the
// preview) goes when the list changes; a preview of an entry that was
// removed is not left loading.
void TestProcessing::staleStateIsClearedWhenTheListChanges() {
    QStringList names = makeFrames(2, kSmallWidth, kSmallHeight);
    names.append(dir->filePath(QStringLiteral("gone.bmp")));
    addToList(names);
    setOutput(QStringLiteral("stale.bmp"));
    stackOptions.launch_after_processing = 0;
    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
    QCOMPARE(window->progressLabel()->text(), QStringLiteral("2 / 3 merged, 1 skipped"));
    QCOMPARE(bar()->value(), 100);  // complete, though one was skipped
    QCOMPARE(window->problemsList()->topLevelItemCount(), 1);
    QCOMPARE(window->previewPane()->source(), PreviewPane::Source::Result);

    window->fileList()->topLevelItem(0)->setSelected(true);
    window->removeAll();
    QVERIFY(window->progressLabel()->text().isEmpty());
    QCOMPARE(bar()->value(), 0);
    QCOMPARE(window->problemsList()->topLevelItemCount(), 0);
    QVERIFY(window->problemsFrame()->isHidden());
    QCOMPARE(window->previewPane()->source(), PreviewPane::Source::None);
    QCOMPARE(window->previewPane()->note(), QStringLiteral("Select an image to see it here"));
    QVERIFY(window->previewCaption()->text().isEmpty());
    QTest::qWait(200);
    QVERIFY(window->previewCaption()->text().isEmpty());
}

// The preview shows the running result while frames are merged (at most
// every half second, the first merged frame at once), then the result, which
// a double click opens.
void TestProcessing::previewFollowsTheRun() {
    addToList(makeFrames(8, kLargeWidth, kLargeHeight));
    const QString output = setOutput(QStringLiteral("grown.jpg"));
    stackOptions.launch_after_processing = 0;
    window->resize(1000, 640);
    QList<PreviewPane::Source> shown;
    connect(window->previewPane(), &PreviewPane::shown, this,
            [&shown](PreviewPane::Source source) { shown.append(source); });
    window->startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);

    QVERIFY(shown.size() >= 2);
    QCOMPARE(shown.first(), PreviewPane::Source::Running);
    QCOMPARE(shown.last(), PreviewPane::Source::Result);
    QCOMPARE(shown.count(PreviewPane::Source::Result), 1);
    PreviewPane* pane = window->previewPane();
    QCOMPARE(pane->source(), PreviewPane::Source::Result);
    QCOMPARE(pane->path(), output);
    QCOMPARE(window->previewCaption()->text(), QStringLiteral("Result: grown.jpg"));
    // Fits the pane in device pixels, with the frames' shape.
    const QSize wanted = pane->wantedSize();
    QVERIFY(pane->image().width() <= wanted.width() && pane->image().height() <= wanted.height());
    QVERIFY(pane->image().width() == wanted.width() || pane->image().height() == wanted.height());
    QVERIFY(qAbs(pane->image().width() * kLargeHeight - pane->image().height() * kLargeWidth) <= kLargeWidth);

    ui.clear();
    QTest::mouseDClick(pane, Qt::LeftButton);
    QCOMPARE(ui.openedDocuments(), QStringList{output});
}

// Idle, the preview shows the selected input, read without holding up the
// window; a file that cannot be read says so.
void TestProcessing::previewOfTheSelectedInput() {
    const QStringList frames = makeFrames(2, kLargeWidth, kLargeHeight);
    const QString broken = dir->filePath(QStringLiteral("broken.bmp"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("BM not really");
    file.close();
    addToList(frames + QStringList{broken});
    PreviewPane* pane = window->previewPane();

    window->fileList()->topLevelItem(0)->setSelected(true);
    QTRY_COMPARE_WITH_TIMEOUT(pane->source(), PreviewPane::Source::Input, kRunTimeoutMs);
    QCOMPARE(pane->path(), frames[0]);
    QCOMPARE(window->previewCaption()->text(), QFileInfo(frames[0]).fileName());
    ui.clear();
    QTest::mouseDClick(pane, Qt::LeftButton);
    QCOMPARE(ui.openedDocuments(), QStringList{frames[0]});

    window->fileList()->clearSelection();
    window->fileList()->topLevelItem(2)->setSelected(true);
    QTRY_COMPARE_WITH_TIMEOUT(pane->note(), QStringLiteral("This file cannot be shown"), kRunTimeoutMs);
    QCOMPARE(pane->source(), PreviewPane::Source::None);
    QVERIFY(otherBoxes(ui.boxes()).isEmpty());
}

// Each entry shows its name, folder and pixel size, read from its header in
// the background; what the run would skip is marked before the run.
void TestProcessing::listShowsPixelSizesAndMarksUnreadableEntries() {
    const QStringList frames = makeFrames(2, kSmallWidth, kSmallHeight);
    const QString wider = makeFrames(1, kSmallWidth * 2, kSmallHeight, QStringLiteral("wide")).first();
    const QString text = dir->filePath(QStringLiteral("notes.jpg"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();
    QSignalSpy read(&window->inputList(), &InputList::headersRead);
    window->dropFiles(frames + QStringList{wider, text}, false);
    QTRY_VERIFY_WITH_TIMEOUT(read.count() > 0, kRunTimeoutMs);

    // Sorted: frame_01, frame_02, notes, wide_01.
    QTreeWidget* list = window->fileList();
    const QString size = QStringLiteral("%1 \u00d7 %2");
    struct Row {
        QString name;
        QString size;
        bool marked;
    } rows[] = {{"frame_01.bmp", size.arg(kSmallWidth).arg(kSmallHeight), false},
                {"frame_02.bmp", size.arg(kSmallWidth).arg(kSmallHeight), false},
                {"notes.jpg", "cannot be read", true},
                {"wide_01.bmp", size.arg(kSmallWidth * 2).arg(kSmallHeight), true}};
    QCOMPARE(list->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        QCOMPARE(item->text(0), rows[i].name);
        QCOMPARE(item->text(1), dir->path());
        QCOMPARE(item->text(2), rows[i].size);
        QCOMPARE(window->inputList().marked(i), rows[i].marked);
        QCOMPARE(item->toolTip(2).isEmpty(), !rows[i].marked);
    }
    QVERIFY(list->topLevelItem(3)->toolTip(2).contains(size.arg(kSmallWidth).arg(kSmallHeight)));
}

// Closing during a run asks first: Stop and Quit stops the run (nothing is
// written) and saves the settings; Keep Running leaves everything going.
void TestProcessing::closingDuringARun_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("stop and quit") << 0;
    QTest::newRow("keep running") << 1;
}

void TestProcessing::closingDuringARun() {
    QFETCH(int, answer);
    // Enough frames that the run is still merging when the question is answered.
    const QStringList frames = makeFrames(30, kLargeWidth, kLargeHeight);
    addToList(frames);
    const QString output = setOutput(QStringLiteral("closed.tif"));
    stackOptions.launch_after_processing = 0;
    window->modeButton(CombineMode::Brighten)->click();  // Brighten, to find in the settings file
    QTemporaryDir settingsDir;
    setSettingsDirectory(QFile::encodeName(settingsDir.path()).constData());
    const QString settings = settingsDir.filePath(QStringLiteral("lumacomb.ini"));
    ui.choiceAnswers = {answer};

    window->startProcessing();
    QElapsedTimer waited;
    waited.start();
    while (bar()->value() < 1 && waited.elapsed() < kRunTimeoutMs) {
        QCoreApplication::processEvents();
        QThread::usleep(500);
    }
    QVERIFY(bar()->value() >= 1);
    const bool closed = window->close();

    const RecordedBox question = ui.boxes().first();
    QCOMPARE(question.text, QStringLiteral("A run is in progress."));
    QCOMPARE(question.buttons, QStringList({"Stop and Quit", "Keep Running"}));
    QCOMPARE(question.defaultButton, 1);  // Enter keeps the run going
    if (answer == 0) {
        QVERIFY(closed);
        QVERIFY(!busy());
        QVERIFY(!QFile::exists(output));
        QCOMPARE(folderEntries().size(), frames.size());
        QCOMPARE(ui.boxes().size(), 1);
        QFile saved(settings);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("combine_mode=3"));
    } else {
        QVERIFY(!closed);
        QVERIFY(window->isVisible());
        QVERIFY(!QFile::exists(settings));
        QTRY_VERIFY_WITH_TIMEOUT(!busy(), kRunTimeoutMs);
        QVERIFY(QFile::exists(output));
        QCOMPARE(completionBox().text, QStringLiteral("Processing Finished"));
    }
    setSettingsDirectory(nullptr);
}

QTEST_MAIN(TestProcessing)
#include "test_processing.moc"
