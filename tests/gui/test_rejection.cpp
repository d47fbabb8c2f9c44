// The desktop program's rejection line, its frame checks and the depth of
// the result: the controls, the job Start makes of them, the Rejection and
// Output sections of the settings file, and real runs, on real widgets
// under the offscreen platform.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "gui/inputlist.h"
#include "gui/mainwindow.h"
#include "gui/modepanel.h"
#include "gui/outputpanel.h"
#include "gui/processing.h"
#include "gui/settings.h"
#include "gui/stackoptions.h"
#include "gui/trailspanel.h"
#include "guitestsupport.h"
#include "image/image.h"
#include "imageio/dispatch.h"

namespace {

// Two minutes: the longest each QTRY wait polls for a run to finish before the test counts as
// failed.
constexpr int kRunTimeoutMs = 120000;

// A grey sky with a little grain that differs from frame to frame; scale
// brightens the whole frame (a frame that stands out).
bool writeFrame(const QString& path, int index, int scale) {
    StackImage image;
    // allocPixels is given image.dataSize, which is read only after the geometry call. If either
    // call returns nonzero, the frame is not written and the caller's QVERIFY stops the test.
    if (setImageGeometry(image, 48, 32, 32) != 0 || allocPixels(image, image.dataSize) != 0) return false;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 48; ++x) {
            // Pixels are 4 bytes each, row after row, 48 to a row. For x=1, y=1 the offset is
            // 4*(48+1) = 196. The cast to long keeps the product out of int arithmetic.
            unsigned char* p = image.data() + 4 * (static_cast<long>(y) * 48 + x);
            // The grain is always 0 to 4. For x=1, y=0 it is 7 % 5 = 2.
            const int grain = (x * 7 + y * 13 + index * 5) % 5;
            // The first byte of each pixel is held at 255 and is never scaled.
            p[0] = 255;
            // With scale 1 the three other bytes lie between 34 and 46. The bright frame uses
            // scale 4, which gives at most (30+12+4)*4 = 184, so the cast to unsigned char never
            // wraps.
            for (int c = 1; c < 4; ++c) p[c] = static_cast<unsigned char>((30 + 4 * c + grain) * scale);
        }
    }
    // QFile::encodeName gives the path in the local 8-bit encoding that the char-based saveImage
    // takes. Only a zero return counts as written.
    return saveImage(image, QFile::encodeName(path).constData(), 96) == 0;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    // An unopenable file gives an empty array, so a byte comparison fails instead of the test
    // stopping.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The depths the box lets the user pick.
QList<int> pickableDepths(QComboBox* box) {
    QList<int> depths;
    // A QComboBox's own model is a QStandardItemModel. Depths a format cannot hold are disabled
    // items in it rather than removed ones.
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    for (int i = 0; i < box->count(); ++i)
        if (model->item(i)->isEnabled()) depths.append(box->itemData(i).toInt());
    return depths;
}

}  // namespace

// Each test function, and each data row, runs against a window opened by the fixture.
class TestRejection : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    // init runs before every test function and data row, so no row sees the controls another row
    // left. A failed open fails that row.
    void init() { QVERIFY(openWindow()); }
    // Runs after every function and row, even a failed one, so the next init opens a fresh window.
    void cleanup() { closeWindow(); }

    // Rejection only in a mode that keeps a mean (the tooltip says why
    // not); K and the iterations only for Sigma and Winsorized, the memory
    // only for Median.
    void controlsFollowTheModeAndTheMethod_data() {
        // The mode goes in as an int and is cast back to CombineMode in the test.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("rejection");
        QTest::addColumn<bool>("k");
        QTest::addColumn<bool>("memory");
        const struct {
            CombineMode mode;
            const char* method;
            bool rejection;
            bool k;
            bool memory;
        } cases[] = {
            {CombineMode::Average, "None", true, false, false},    {CombineMode::Average, "Sigma", true, true, false},
            {CombineMode::Stack, "Winsorized", true, true, false}, {CombineMode::Mix, "Median", true, false, true},
            {CombineMode::Brighten, "Sigma", false, false, false}, {CombineMode::Brighten, "Median", false, false, false},
        };
        for (const auto& c : cases) {
            // Each row is named after the mode's name from findMergeMode and the method text.
            QTest::addRow("%s %s", findMergeMode(c.mode)->name, c.method)
                << static_cast<int>(c.mode) << QString::fromLatin1(c.method) << c.rejection << c.k << c.memory;
        }
    }
    void controlsFollowTheModeAndTheMethod() {
        QFETCH(int, mode);
        QFETCH(QString, method);
        QFETCH(bool, rejection);
        QFETCH(bool, k);
        QFETCH(bool, memory);
        ModePanel* panel = window->modePanel();
        // Every control is first found by object name. A missing one fails with its name as the
        // message, before the getters below are used.
        for (const char* name : {"rejectionBox", "rejectionK", "rejectionIterations", "medianMemory", "checkFramesBox",
                                 "dropOutliersBox", "depthBox"})
            QVERIFY2(window->findChild<QWidget*>(QString::fromLatin1(name)), name);
        // The box holds exactly the four methods the rows pick by text. With another text,
        // findText would return -1 and leave no method selected.
        QCOMPARE(panel->rejectionBox()->count(), 4);
        // The method is picked before the mode button is clicked. The states checked are therefore
        // the ones after the mode change, with that method already in place.
        panel->rejectionBox()->setCurrentIndex(panel->rejectionBox()->findText(method));
        window->modeButton(static_cast<CombineMode>(mode))->click();
        QCOMPARE(panel->rejectionBox()->isEnabled(), rejection);
        QCOMPARE(panel->rejectionK()->isEnabled(), k);
        // The iterations field follows the same rule as K: it is enabled only for Sigma and
        // Winsorized.
        QCOMPARE(panel->rejectionIterations()->isEnabled(), k);
        QCOMPARE(panel->medianMemory()->isEnabled(), memory);
        // The frame check and the drop box stay enabled in every row, Brighten included.
        QVERIFY(panel->checkFramesBox()->isEnabled());
        QVERIFY(panel->dropOutliersBox()->isEnabled());
        // The tooltip is checked only in the rows where rejection is disabled.
        if (!rejection) {
            QCOMPARE(panel->rejectionBox()->toolTip(),
                     QStringLiteral("Rejection works with Stack, Average and Mix: Brighten keeps one frame's own "
                                    "pixel, so there is no mean to leave samples out of."));
        }
    }

    // The depths the output's format holds; the box disabled when only 8
    // bits fit.
    void depthFollowsTheOutputName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<int>>("depths");
        QTest::newRow("jpeg") << "night.jpg" << QList<int>{8};
        QTest::newRow("bmp") << "night.bmp" << QList<int>{8};
        QTest::newRow("png") << "night.png" << QList<int>{8, 16};
        QTest::newRow("tiff") << "night.tif" << QList<int>{8, 16, 32};
        // A name without an extension still offers 8 bits.
        QTest::newRow("no format") << "night" << QList<int>{8};
    }
    void depthFollowsTheOutputName() {
        QFETCH(QString, name);
        QFETCH(QList<int>, depths);
        QComboBox* box = window->outputPanel()->depthBox();
        // Setting the field's text alone updates the box. No read of the options is needed first.
        window->outputField()->setText(name);
        QCOMPARE(pickableDepths(box), depths);
        // The box is enabled only when it offers a choice, as for PNG (8 or 16) and TIFF (8, 16 or
        // 32).
        QCOMPARE(box->isEnabled(), depths.size() > 1);
    }

    // A depth the format cannot hold is kept, shown as 8 bits and run as 8
    // bits, and comes back with a name that holds it.
    void depthChoiceIsKept() {
        OutputPanel* output = window->outputPanel();
        window->outputField()->setText(dir->filePath(QStringLiteral("night.tif")));
        output->depthBox()->setCurrentIndex(output->depthBox()->findData(32));
        // Copies the controls into the global stackOptions record.
        window->readOptionsFromWindow();
        QCOMPARE(stackOptions.depth, 32);
        QCOMPARE(makeStackJob(stackOptions, {"a.tif"}).depth, 32);
        window->outputField()->setText(dir->filePath(QStringLiteral("night.png")));
        // PNG cannot hold 32 bits, so the box shows 8, yet the record keeps the 32 chosen.
        QCOMPARE(output->depthBox()->currentData().toInt(), 8);
        window->readOptionsFromWindow();
        QCOMPARE(stackOptions.depth, 32);
        // The fall-back to 8 bits happens when the job is made from the record and the output
        // name.
        QCOMPARE(makeStackJob(stackOptions, {"a.tif"}).depth, 8);
        window->outputField()->setText(dir->filePath(QStringLiteral("night.tif")));
        // Going back to a TIFF name shows the kept 32 again.
        QCOMPARE(output->depthBox()->currentData().toInt(), 32);
    }

    // A run through the window writes the depth chosen: a PNG of 16-bit
    // samples (the bit depth of its header).
    void runWritesTheChosenDepth() {
        for (int i = 0; i < 3; ++i) {
            const QString frame = dir->filePath(QStringLiteral("f_%1.png").arg(i));
            QVERIFY(writeFrame(frame, i, 1));
            window->inputList().add(QFile::encodeName(frame).constData());
        }
        const QString output = dir->filePath(QStringLiteral("deep.png"));
        window->outputField()->setText(output);
        window->outputPanel()->depthBox()->setCurrentIndex(window->outputPanel()->depthBox()->findData(16));
        // Keeps the run from opening a viewer on the result.
        stackOptions.launch_after_processing = 0;
        window->startProcessing();
        // startProcessing returns at once. The run goes on until busy() turns false, or the
        // timeout fails the test.
        QTRY_VERIFY_WITH_TIMEOUT(!window->processing().busy(), kRunTimeoutMs);
        const QByteArray png = fileBytes(output);
        // The header is read up to offset 24, so the file must be at least 25 bytes long.
        QVERIFY(png.size() > 25);
        // In PNG, the 8-byte signature and the 4-byte chunk length come first, so the first
        // chunk's type sits at offset 12. The width and height follow at 16 and 20, and the bit
        // depth is at 24.
        QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
        QCOMPARE(static_cast<int>(png[24]), 16);
        QCOMPARE(ui.boxes().last().text, QStringLiteral("Processing Finished"));
    }

    // What the controls hold becomes the record, and the record the job:
    // rejection only in a mode that keeps a mean; K read with either
    // decimal separator.
    void controlsMakeTheJob() {
        ModePanel* panel = window->modePanel();
        window->modeButton(CombineMode::Average)->click();
        panel->rejectionBox()->setCurrentIndex(panel->rejectionBox()->findText(QStringLiteral("Winsorized")));
        // A comma as decimal separator is read as 2.5.
        panel->rejectionK()->setText(QStringLiteral("2,5"));
        // Blanks around the number are ignored.
        panel->rejectionIterations()->setText(QStringLiteral(" 4 "));
        panel->checkFramesBox()->setChecked(true);
        panel->dropOutliersBox()->setChecked(true);
        window->outputField()->setText(QStringLiteral("/night/out.png"));
        // For a PNG name, index 1 is 16 bits, as checked below.
        window->outputPanel()->depthBox()->setCurrentIndex(1);
        window->readOptionsFromWindow();
        RejectionSettings expected;
        expected.method = RejectMethod::Winsor;
        expected.k = 2.5;
        expected.iterations = 4;
        expected.checkFrames = true;
        expected.dropOutliers = true;
        // The whole record is compared, so every field not set here must keep its default.
        QVERIFY(stackOptions.rejection == expected);
        QCOMPARE(stackOptions.depth, 16);

        StackJob job = makeStackJob(stackOptions, {"a.jpg"});
        QCOMPARE(job.rejection.method, RejectMethod::Winsor);
        QCOMPARE(job.rejection.k, 2.5);
        QCOMPARE(job.rejection.iterations, 4);
        // A zero budget, because the method is not Median.
        QCOMPARE(job.memoryBudget, 0L);
        QVERIFY(job.checkFrames);
        QVERIFY(job.dropOutliers);
        QCOMPARE(job.depth, 16);

        // Brighten keeps the record's choice out of the job.
        StackOptions brighten = stackOptions;
        // combine_mode holds the mode's number from findMergeMode, not the enum value.
        brighten.combine_mode = findMergeMode(CombineMode::Brighten)->number;
        // The record still says Winsor, but the job made for Brighten carries None.
        QCOMPARE(makeStackJob(brighten, {"a.jpg"}).rejection.method, RejectMethod::None);

        // The median's memory in megabytes becomes bytes; the fields of the
        // other methods, even unreadable, neither stop it nor change the
        // record.
        panel->rejectionBox()->setCurrentIndex(panel->rejectionBox()->findText(QStringLiteral("Median")));
        panel->medianMemory()->setText(QStringLiteral("512"));
        panel->rejectionK()->setText(QStringLiteral("x"));
        panel->rejectionIterations()->setText(QStringLiteral("0"));
        // readRejection starts from a copy of the record. The fields Median does not use keep the
        // copy's values: 2.5 and 4, not the "x" and "0" typed.
        RejectionSettings median = stackOptions.rejection;
        QVERIFY(panel->readRejection(median));
        QCOMPARE(median.method, RejectMethod::Median);
        QCOMPARE(median.memoryMB, 512);
        QCOMPARE(median.k, 2.5);
        QCOMPARE(median.iterations, 4);
        window->readOptionsFromWindow();
        job = makeStackJob(stackOptions, {"a.jpg"});
        QCOMPARE(job.rejection.method, RejectMethod::Median);
        // 512 MB becomes 512*1024*1024 = 536870912 bytes. The L suffix makes the product a long.
        QCOMPARE(job.memoryBudget, 512L * 1024 * 1024);
        // An empty field is automatic.
        panel->medianMemory()->setText(QString());
        window->readOptionsFromWindow();
        // An empty memory field reads as 0, and 0 gives a zero budget.
        QCOMPARE(stackOptions.rejection.memoryMB, 0);
        QCOMPARE(makeStackJob(stackOptions, {"a.jpg"}).memoryBudget, 0L);

        // The record back into the controls.
        stackOptions.rejection.memoryMB = 2048;
        stackOptions.rejection.iterations = 7;
        // showOptions writes the record into the controls, the reverse of readOptionsFromWindow.
        window->showOptions(stackOptions);
        QCOMPARE(panel->medianMemory()->text(), QStringLiteral("2048"));
        QCOMPARE(panel->rejectionIterations()->text(), QStringLiteral("7"));
        // The defaults shown are None, K 3, one iteration, empty memory, no frame check and 8
        // bits.
        setDefaultOptions(stackOptions);
        window->showOptions(stackOptions);
        QCOMPARE(panel->rejectionBox()->currentText(), QStringLiteral("None"));
        QCOMPARE(panel->rejectionK()->text(), QStringLiteral("3"));
        QCOMPARE(panel->rejectionIterations()->text(), QStringLiteral("1"));
        QVERIFY(panel->medianMemory()->text().isEmpty());
        QVERIFY(!panel->checkFramesBox()->isChecked());
        QCOMPARE(window->outputPanel()->depth(), 8);
    }

    // Defaults write no new section: a settings file of today stays byte
    // for byte through a run and a save; a changed value writes its key
    // alone, and reads back; values out of range are left at their
    // defaults.
    void settingsSectionsOnlyWhenChanged() {
        const QString ini = dir->filePath(QStringLiteral("lumacomb.ini"));
        // A file with only the General section and CRLF line ends. Saving it back must reproduce
        // it byte for byte.
        const QByteArray today =
            "[General]\r\nDivisor=1.000000\r\nGamma=2.200000\r\npresetGammaCurve=0\r\njpeg_quality=96\r\n"
            "combine_mode=1\r\nlow_pass_threshold=0\r\nhigh_pass_threshold=255\r\nlaunch_after_processing=0\r\n"
            "autosuggest_output_name=1\r\nuseNoiseReduction=0\r\ndarkFrameFile=\r\ndarkFrameOpacity=1.000000\r\n";
        {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(today);
        }
        setDefaultOptions(stackOptions);
        // Loading the file into freshly defaulted options makes the record match the file exactly.
        loadSettings();
        window->showOptions(stackOptions);
        for (int i = 0; i < 3; ++i) {
            const QString frame = dir->filePath(QStringLiteral("f_%1.bmp").arg(i));
            QVERIFY(writeFrame(frame, i, 1));
            window->inputList().add(QFile::encodeName(frame).constData());
        }
        window->outputField()->setText(dir->filePath(QStringLiteral("out.bmp")));
        window->startProcessing();
        QTRY_VERIFY_WITH_TIMEOUT(!window->processing().busy(), kRunTimeoutMs);
        QVERIFY(QFileInfo(dir->filePath(QStringLiteral("out.bmp"))).size() > 0);
        window->readOptionsFromWindow();
        saveSettings();
        // A run and a save with every new setting at its default add no Rejection or Output
        // section.
        QCOMPARE(fileBytes(ini), today);

        stackOptions.rejection.method = RejectMethod::Sigma;
        stackOptions.rejection.k = 2.5;
        stackOptions.rejection.checkFrames = true;
        stackOptions.depth = 16;
        saveSettings();
        // Only the changed keys are written. Iterations and memoryMB stay at their defaults and
        // are left out, and Output follows Rejection.
        QCOMPARE(fileBytes(ini), today + "[Rejection]\r\nmethod=sigma\r\nk=2.5\r\ncheckFrames=1\r\n"
                                         "[Output]\r\ndepth=16\r\n");
        stackOptions.rejection.iterations = 3;
        stackOptions.rejection.memoryMB = 2048;
        saveSettings();
        // The keys come in a fixed order (method, k, iterations, memoryMB, checkFrames), whatever
        // order they were set in.
        QCOMPARE(fileBytes(ini), today + "[Rejection]\r\nmethod=sigma\r\nk=2.5\r\niterations=3\r\nmemoryMB=2048\r\n"
                                         "checkFrames=1\r\n[Output]\r\ndepth=16\r\n");
        const StackOptions saved = stackOptions;
        setDefaultOptions(stackOptions);
        loadSettings();
        // Loading after defaults gives back every rejection field that was saved.
        QVERIFY(stackOptions.rejection == saved.rejection);
        QCOMPARE(stackOptions.depth, 16);
        // The window shows what was read and gives it back unchanged.
        window->showOptions(stackOptions);
        window->readOptionsFromWindow();
        QVERIFY(stackOptions.rejection == saved.rejection);

        StackOptions read;
        // Each value is out of range: clip is not a method, K must be 1 to 100, iterations 1 to
        // 20, and 24 is not a depth offered. Each is left at its default.
        applySettingsText("[Rejection]\r\nmethod=clip\r\nk=0.5\r\niterations=21\r\n[Output]\r\ndepth=24\r\n", read);
        QVERIFY(read == StackOptions{});
        // The record is not reset between these texts. Since none may change it, it must still
        // equal a default record each time.
        for (const char* memory : {"0", "-5", "1.5", "512M", "1048577", "1e30", "lots"}) {
            applySettingsText(std::string("[Rejection]\r\nmemoryMB=") + memory + "\r\n", read);
            QVERIFY2(read == StackOptions{}, memory);
        }
        // 1048576 (1024*1024) is the largest memory accepted. The 1048577 tried above is one over
        // it.
        applySettingsText("[Rejection]\r\nmemoryMB=1048576\r\n", read);
        QCOMPARE(read.rejection.memoryMB, 1048576);
    }

    // Start refuses a K it cannot read, and rejection the run would refuse,
    // each with a box and no run.
    void startRefuses_data() {
        QTest::addColumn<QString>("k");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("box");
        // The method, and a field holding text (empty: none).
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("K unreadable") << "3x" << false
                                      << "The rejection bound K must be a number from 1 to 100, such as 3 or 2,5 "
                                         "(the field holds \"3x\")."
                                      << "Sigma" << "" << "";
        QTest::newRow("K too small") << "0.5" << false
                                     << "The rejection bound K must be a number from 1 to 100, such as 3 or 2,5 "
                                        "(the field holds \"0.5\")."
                                     << "Sigma" << "" << "";
        QTest::newRow("with a video") << "3" << true
                                      << "Rejection needs every frame before it leaves a sample out, so it makes no "
                                         "pictures of the growing stack (frames or video)."
                                      << "Sigma" << "" << "";
        const QString iterations = QStringLiteral("The rejection iterations must be a whole number from 1 to 20 (the "
                                                  "field holds \"%1\").");
        // Iterations refuse zero, 21, a fraction, a word and an empty field. For the memory field,
        // empty would mean automatic instead.
        for (const char* text : {"0", "21", "2.5", "two", ""}) {
            QTest::addRow("iterations \"%s\"", text)
                << "3" << false << iterations.arg(QLatin1String(text)) << "Winsorized" << "rejectionIterations"
                << QString::fromLatin1(text);
        }
        const QString memory = QStringLiteral("The median's memory must be a whole number of megabytes from 1 to "
                                              "1048576, or empty for automatic (the field holds \"%1\").");
        // Memory refuses zero, a unit suffix, a comma fraction and one over the maximum.
        for (const char* text : {"0", "512M", "1,5", "1048577"}) {
            QTest::addRow("memory \"%s\"", text)
                << "3" << false << memory.arg(QLatin1String(text)) << "Median" << "medianMemory"
                << QString::fromLatin1(text);
        }
    }
    void startRefuses() {
        QFETCH(QString, k);
        QFETCH(bool, video);
        QFETCH(QString, box);
        QFETCH(QString, method);
        QFETCH(QString, field);
        QFETCH(QString, text);
        const QString frame = dir->filePath(QStringLiteral("f_1.bmp"));
        QVERIFY(writeFrame(frame, 0, 1));
        window->inputList().add(QFile::encodeName(frame).constData());
        window->outputField()->setText(dir->filePath(QStringLiteral("out.bmp")));
        ModePanel* panel = window->modePanel();
        panel->rejectionBox()->setCurrentIndex(panel->rejectionBox()->findText(method));
        panel->rejectionK()->setText(k);
        // With no field named, the K field is the one whose text is checked afterwards.
        auto* refused = field.isEmpty() ? panel->rejectionK() : window->findChild<QLineEdit*>(field);
        QVERIFY(refused);
        if (!field.isEmpty()) refused->setText(text);
        window->trailsPanel()->videoBox()->setChecked(video);
        // A video file is named in every row, so the video row differs from the others only in the
        // checked box.
        window->trailsPanel()->videoFile()->setText(dir->filePath(QStringLiteral("v.mp4")));
        window->startProcessing();
        QVERIFY(!window->processing().busy());
        // Exactly one box, the refusal; no run starts.
        QCOMPARE(ui.boxes().size(), 1);
        QCOMPARE(ui.boxes()[0].text, box);
        // The field refused keeps its text, selected.
        if (!video) QCOMPARE(refused->selectedText(), refused->text());
        // No output file shows that nothing was run.
        QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("out.bmp"))));
    }

    // A run with sigma rejection and the frame check: the completion box
    // gives the share of samples rejected as the console program words it
    // (and standard output the same line), even when the viewer opened the
    // result, and the frame that stands out is marked in the list; dropping
    // it skips it.
    void runRejectsAndMarksTheFrameThatStandsOut_data() {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("viewer");
        // The check alone runs with the viewer on; dropping runs with it off.
        QTest::newRow("checked") << false << true;
        QTest::newRow("dropped") << true << false;
    }
    void runRejectsAndMarksTheFrameThatStandsOut() {
        QFETCH(bool, drop);
        QFETCH(bool, viewer);
        constexpr int kFrames = 9;
        // Frame 4 is written at four times the brightness of the rest, the one the check should
        // find.
        constexpr int kBright = 4;
        for (int i = 0; i < kFrames; ++i) {
            const QString frame = dir->filePath(QStringLiteral("frame_%1.png").arg(i));
            QVERIFY(writeFrame(frame, i, i == kBright ? 4 : 1));
            window->inputList().add(QFile::encodeName(frame).constData());
        }
        window->outputField()->setText(dir->filePath(QStringLiteral("clean.png")));
        window->modeButton(CombineMode::Average)->click();
        ModePanel* panel = window->modePanel();
        panel->rejectionBox()->setCurrentIndex(panel->rejectionBox()->findText(QStringLiteral("Sigma")));
        // Exactly one of the two boxes is checked in each row.
        panel->checkFramesBox()->setChecked(!drop);
        panel->dropOutliersBox()->setChecked(drop);
        stackOptions.launch_after_processing = viewer ? 1 : 0;
        // Collects what the run prints to standard output until it is read.
        StdoutCapture out;
        window->startProcessing();
        QTRY_VERIFY_WITH_TIMEOUT(!window->processing().busy(), kRunTimeoutMs);
        const QString printed = out.text();

        QVERIFY(QFileInfo(dir->filePath(QStringLiteral("clean.png"))).size() > 0);
        QCOMPARE(ui.openedDocuments().size(), viewer ? 1 : 0);
        // Even with the viewer opened, the completion box is the only box.
        QCOMPARE(ui.boxes().size(), 1);
        const RecordedBox completion = ui.boxes().last();
        QCOMPARE(completion.text, QStringLiteral("Processing Finished"));
        // A frame dropped on request is no trouble.
        QCOMPARE(completion.icon, BoxIcon::Information);
        QCOMPARE(completion.buttons, QStringList({"Open", "Show in Folder", "Close"}));
        // Matches one line such as "Rejected 12.3 % of samples: R 12.0 %, G 12.5 %, B 12.4 %",
        // each share with one decimal. MultilineOption lets ^ and $ match that line inside the
        // longer details.
        const QRegularExpression share(
            QStringLiteral("^Rejected \\d+\\.\\d % of samples: R \\d+\\.\\d %, G \\d+\\.\\d %, B \\d+\\.\\d %$"),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = share.match(completion.details);
        QVERIFY2(match.hasMatch(), qPrintable(completion.details));
        // The same line, ending in a line feed, must be in what was printed.
        QVERIFY(printed.contains(match.captured(0) + QLatin1Char('\n')));
        QVERIFY(completion.details.contains(drop ? QStringLiteral("1 frame stands out from its neighbours and was "
                                                                  "dropped (marked in the list).")
                                                : QStringLiteral("1 frame stands out from its neighbours (marked in "
                                                                 "the list).")));
        for (int i = 0; i < kFrames; ++i) {
            const QString mark = window->inputList().standsOut(i);
            QVERIFY2(mark.isEmpty() == (i != kBright), qPrintable(mark));
            // standsOut marks are separate from marked(), which stays false for every frame.
            QVERIFY(!window->inputList().marked(i));
        }
        const QString mark = window->inputList().standsOut(kBright);
        QVERIFY(mark.startsWith(QStringLiteral("It stands out from its neighbours (")));
        // Only a dropped frame's mark ends with the drop note.
        QCOMPARE(mark.endsWith(QStringLiteral("; the run dropped it.")), drop);
        // The check's lines on standard output only when asked for.
        QCOMPARE(printed.contains(QStringLiteral("-- stands out: ")), !drop);

        // A new run clears the marks first.
        panel->checkFramesBox()->setChecked(false);
        panel->dropOutliersBox()->setChecked(false);
        window->startProcessing();
        QTRY_VERIFY_WITH_TIMEOUT(!window->processing().busy(), kRunTimeoutMs);
        // A run without the check leaves no stands-out mark from the run before.
        QVERIFY(window->inputList().standsOut(kBright).isEmpty());
    }
};

// Creates the application and runs each private slot as a test. The moc include is needed because
// the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestRejection)
#include "test_rejection.moc"
