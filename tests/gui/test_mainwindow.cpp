// The main window through its real widgets: start-up, the settings file it
// reads and writes, the input list, drops, output naming and command routing.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMap>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "gui/inputlist.h"
#include "gui/mainwindow.h"
#include "gui/processing.h"
#include "gui/settings.h"
#include "gui/stackoptions.h"
#include "gui/uiservices.h"
#include "guitestsupport.h"

namespace {

// The exact bytes the settings file must hold after a close with default options: one [General]
// section, keys in this order, CRLF line ends and six decimals on every double. Several tests
// compare whole files with it, so any change to the writer's keys, order or format must be made
// here too.
const char* const kDefaultsText =
    "[General]\r\n"
    "Divisor=1.000000\r\n"
    "Gamma=2.200000\r\n"
    "presetGammaCurve=0\r\n"
    "jpeg_quality=96\r\n"
    "combine_mode=0\r\n"
    "low_pass_threshold=0\r\n"
    "high_pass_threshold=255\r\n"
    "launch_after_processing=1\r\n"
    "autosuggest_output_name=1\r\n"
    "useNoiseReduction=0\r\n"
    "darkFrameFile=\r\n"
    "darkFrameOpacity=1.000000\r\n";

// The full paths the list holds, in order.
QStringList entries(const MainWindow& window) {
    // Paths come back in list order, which after adding, dropping or opening files is sorted
    // order; decodeName turns the stored local 8-bit bytes back into QStrings.
    QStringList names;
    for (int i = 0; i < window.listCount(); ++i) names.append(QFile::decodeName(window.inputList().entry(i)));
    return names;
}

void addEntries(MainWindow& window, const QStringList& names) {
    // Puts names straight into the input list, with no file dialog and no drop; encodeName yields
    // the bytes the list keeps.
    for (const QString& name : names) window.inputList().add(QFile::encodeName(name).constData());
}

// Each path becomes a file URL, as a file manager's drag carries it. The mime data is returned
// owned because both drag events only point at it, so it must outlive them.
std::unique_ptr<QMimeData> fileUrls(const QStringList& paths) {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
    mime->setUrls(urls);
    return mime;
}

// Sends a drop as the window system delivers it to the widget under the
// cursor; true when the widget took it.
bool drop(QWidget* target, const QMimeData* mime) {
    // A position in the target's own coordinates, inside any widget larger than 5 by 5 pixels.
    QPointF at(5, 5);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // As with a real drag, no drop follows an enter that was not accepted, so a widget that
    // refuses the enter gives false here.
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    // A drop counts only when it was accepted as a copy; a move or an ignored drop gives false.
    return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
}

}  // namespace

// One temporary folder holds the settings file for the whole run; init deletes the file before
// each test, so every test starts as a first start unless it writes one with writeIni.
class TestMainWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir_;
    RecordingUi ui_;

    QString iniPath() const { return settingsDir_.filePath(QStringLiteral("lumacomb.ini")); }
    // Overwrites the settings file so the next window starts from exactly these bytes.
    void writeIni(const QByteArray& text) {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // A missing file reads as an empty array, so comparing it with expected text fails instead of
    // stopping the test.
    QByteArray readIni() {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The output name a window shows when nothing else names one: combined.jpg in the running
    // program's folder.
    QString programOutput() const {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/combined.jpg");
    }

private slots:
    void initTestCase() {
        QVERIFY(settingsDir_.isValid());
        // Set before any window starts, so every window in the run reads and writes its settings
        // inside the temporary folder; the path is passed as local 8-bit bytes.
        setSettingsDirectory(QFile::encodeName(settingsDir_.path()).constData());
    }
    // Clears the folder setting at the end of the run.
    void cleanupTestCase() { setSettingsDirectory(nullptr); }
    void init() {
        // Removes the settings file the previous test left behind.
        QFile::remove(iniPath());
        ui_.clear();
        // The scripted answers are emptied, so a file dialog with no reply queued by the test
        // comes back cancelled, as the later cancelled steps expect.
        ui_.openAnswers.clear();
        ui_.saveAnswers.clear();
        ui_.openDocumentResult = true;
    }

    void firstStartShowsDefaultsAndCloseWritesThem() {
        StdoutCapture out;
        // The window comes back in an owning pointer and is destroyed when the test ends or at
        // reset().
        auto window = startMainWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("Lumacomb"));
        QVERIFY(!window->windowIcon().isNull());
        QVERIFY(!window->windowIcon().availableSizes().isEmpty());
        // With no settings file, the output field shows the program-folder default.
        QCOMPARE(window->outputField()->text(), programOutput());
        QCOMPARE(window->divisorField()->text(), QStringLiteral("1"));
        QVERIFY(window->modeButton(CombineMode::Stack)->isChecked());
        QVERIFY(window->countLabel()->text().isEmpty());
        QVERIFY(window->statusLabel()->text().isEmpty());
        QCOMPARE(window->fileList()->headerItem()->text(0), QStringLiteral("Image Name"));
        QCOMPARE(window->fileList()->headerItem()->text(1), QStringLiteral("Folder"));
        QCOMPARE(window->fileList()->headerItem()->text(2), QStringLiteral("Pixel Size"));
        // The label text is cut at " &middot;", the entity that separates its parts, and only the
        // first part is compared.
        QCOMPARE(window->noiseLabel()->text().section(QStringLiteral(" &middot;"), 0, 0), QStringLiteral("No dark frame"));
        QCOMPARE(window->fileList()->selectionMode(), QAbstractItemView::ExtendedSelection);
        // Starting writes nothing; the file first appears when the window closes.
        QVERIFY(!QFile::exists(iniPath()));

        // close() returns true when the window accepted closing, and the close writes the
        // settings.
        QVERIFY(window->close());
        QCOMPARE(readIni(), QByteArray(kDefaultsText));
        QString trace = out.text();
        QVERIFY(trace.startsWith(QStringLiteral("In INIT_DIALOG")));
        QVERIFY(trace.contains(QStringLiteral("Setting combine mode: 0")));
        QVERIFY(trace.contains(QStringLiteral("Closing dialog...\n")));
        // The options dump is printed after the closing message.
        QVERIFY(trace.indexOf(QStringLiteral("Closing dialog")) < trace.indexOf(QStringLiteral("Program Options")));
    }

    void loadedSettingsReachTheWindow() {
        // Worked cases: section and key names are matched regardless of case and surrounding
        // blanks, and the quotes around "2.5" are dropped; combine_mode 3 checks Brighten;
        // jpeg_quality "abc" reads as 0 and launch "0.9" as 0, while Gamma "$$$$" keeps its
        // default 2.2; the Gamma in [Other] is ignored.
        writeIni("; kept by hand\r\n[general]\r\n  DIVISOR = \"2.5\"\r\ncombine_mode=3\r\njpeg_quality=abc\r\n"
                 "launch_after_processing=0.9\r\nautosuggest_output_name=2\r\nGamma=$$$$\r\n"
                 "darkFrameFile=\r\n[Other]\r\nGamma=9\r\n");
        auto window = startMainWindow();
        QCOMPARE(window->divisorField()->text(), QStringLiteral("2.5"));
        QVERIFY(window->modeButton(CombineMode::Brighten)->isChecked());
        for (CombineMode mode : {CombineMode::Stack, CombineMode::Average, CombineMode::Mix})
            QVERIFY(!window->modeButton(mode)->isChecked());
        QCOMPARE(stackOptions.jpeg_quality, 0);
        QCOMPARE(stackOptions.launch_after_processing, 0);
        // 2 is kept as read, not narrowed to 0 or 1.
        QCOMPARE(stackOptions.autosuggest_output_name, 2);
        QCOMPARE(stackOptions.gamma, 2.2);
        QVERIFY(stackOptions.darkFrameFile.empty());
        // The settings hold no output name.
        QCOMPARE(window->outputField()->text(), programOutput());

        QVERIFY(window->close());
        QByteArray text = readIni();
        // The file is written back in its fixed form: [General] first, Divisor with six decimals,
        // while the hand-written comment and the foreign section are gone.
        QVERIFY(text.startsWith("[General]\r\nDivisor=2.500000\r\nGamma=2.200000\r\n"));
        QVERIFY(text.contains("\r\njpeg_quality=0\r\ncombine_mode=3\r\n"));
        QVERIFY(!text.contains("kept by hand"));
        QVERIFY(!text.contains("Other"));
    }

    void modeOutsideTheButtonsBecomesStack() {
        // 7 matches no mode button.
        writeIni("[General]\r\ncombine_mode=7\r\n");
        StdoutCapture out;
        auto window = startMainWindow();
        for (CombineMode mode : {CombineMode::Stack, CombineMode::Average, CombineMode::Mix, CombineMode::Brighten})
            QVERIFY(!window->modeButton(mode)->isChecked());
        // The value read is traced before it is shown.
        QVERIFY(out.text().contains(QStringLiteral("Setting combine mode: 7")));
        // With no button checked, reading the window sets combine_mode to 0, Stack, and that is
        // what the close below saves.
        window->readOptionsFromWindow();
        QCOMPARE(stackOptions.combine_mode, 0);
        QVERIFY(window->close());
        QVERIFY(readIni().contains("\r\ncombine_mode=0\r\n"));
    }

    void modeAndDivisorShownAtCloseAreSaved() {
        auto window = startMainWindow();
        // The capture starts after the window is up, so only the click and the edit are looked
        // for. By these traces 107 is the Mix button and 110 the divisor field, with 768 for an
        // edit.
        StdoutCapture out;
        QTest::mouseClick(window->modeButton(CombineMode::Mix), Qt::LeftButton);
        QVERIFY(window->modeButton(CombineMode::Mix)->isChecked());
        QVERIFY(!window->modeButton(CombineMode::Stack)->isChecked());
        QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: HIWORD | LOWORD = 0 | 107\n")));
        // Blanks and a decimal comma are accepted even in the C locale: " 4,25 " is saved as
        // 4.250000.
        window->divisorField()->setText(QStringLiteral(" 4,25 "));
        QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: HIWORD | LOWORD = 768 | 110\n")));
        // The close saves what the controls show at that moment; nothing called
        // readOptionsFromWindow before it.
        QVERIFY(window->close());
        QByteArray text = readIni();
        QVERIFY(text.contains("Divisor=4.250000\r\n"));
        QVERIFY(text.contains("combine_mode=2\r\n"));
    }

    // The divisor field in a decimal-comma locale: both separators read
    // alike; what is not one number greater than 0 is refused at Start (with
    // Mix chosen) with a box naming the field, which keeps the focus, and
    // leaves the divisor as it was.
    void divisorField_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("divisor");  // 0: refused
        QTest::newRow("comma") << "2,4" << 2.4;
        QTest::newRow("full stop") << "2.4" << 2.4;
        // An exponent is read and the blanks around it dropped: " 1.5e1 " is 15.
        QTest::newRow("blanks and exponent") << " 1.5e1 " << 15.0;
        QTest::newRow("whole number") << "3" << 3.0;
        QTest::newRow("letters") << "abc" << 0.0;
        // Text after the number refuses the whole field, and so do two commas.
        QTest::newRow("number and letters") << "4.25e0xyz" << 0.0;
        QTest::newRow("two commas") << "1,5,2" << 0.0;
        // 0 and negatives are refused; only values greater than 0 pass.
        QTest::newRow("zero") << "0" << 0.0;
        QTest::newRow("negative") << "-2" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
    }
    void divisorField() {
        QFETCH(QString, text);
        QFETCH(double, divisor);
        std::string saved = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) QSKIP("de_DE.UTF-8 is not installed");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        auto window = startMainWindow();
        // The focus checks below need the window active.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Set after the window starts, so a refused text must leave exactly 7.0 behind.
        stackOptions.divisor = 7.0;
        window->modeButton(CombineMode::Mix)->click();
        window->divisorField()->setText(text);
        // Focus is moved away, so a refusal has to put it back on the divisor field.
        window->outputField()->setFocus();
        if (divisor > 0) {
            window->readOptionsFromWindow();
            QCOMPARE(stackOptions.divisor, divisor);
        } else {
            // One input is listed, so at Start the divisor is the only thing wrong.
            addEntries(*window, {"/d/1.jpg"});
            StdoutCapture out;
            window->startProcessing();
            QCOMPARE(ui_.boxes().size(), 1);
            QCOMPARE(ui_.boxes()[0].caption, QStringLiteral("Lumacomb"));
            QCOMPARE(ui_.boxes()[0].icon, BoxIcon::Warning);
            QVERIFY(ui_.boxes()[0].text.contains(QStringLiteral("greater than 0")));
            // The box quotes the typed text in double quotes.
            QVERIFY(ui_.boxes()[0].text.contains(QStringLiteral("\"%1\"").arg(text)));
            QVERIFY(window->divisorField()->hasFocus());
            QVERIFY(!window->processing().busy());
            // No "Start" line was traced, so the refusal comes before any processing begins.
            QVERIFY(!out.text().contains(QStringLiteral("Start\n")));
            window->readOptionsFromWindow();
            QCOMPARE(stackOptions.divisor, 7.0);
        }
        window.reset();
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, saved.c_str());
    }

    void settingsRoundTripUnderDecimalComma() {
        std::string saved = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) QSKIP("de_DE.UTF-8 is not installed");
        char probe[8];
        // Proves the switch took effect: under the German C locale printf writes 0.5 as "0,5", so
        // the file checks below run where a plain printf would write commas.
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        QCOMPARE(QByteArray(probe), QByteArray("0,5"));

        // The file is written with full stops.
        writeIni("[General]\r\nDivisor=2.5\r\ndarkFrameOpacity=0.29\r\nGamma=1.8\r\n");
        {
            StdoutCapture out;
            auto window = startMainWindow();
            QCOMPARE(window->divisorField()->text(), QStringLiteral("2.5"));
            window->divisorField()->setText(QStringLiteral("3,75"));
            QVERIFY(window->close());
            // The close traces the divisor with a full stop even under the comma locale.
            QVERIFY(out.text().contains(QStringLiteral("Divisor: 3.750000\n")));
        }
        QByteArray text = readIni();
        auto window = startMainWindow();
        // Restored before the checks, since a failing check returns from the test and would
        // otherwise leave the locale switched for the tests that follow.
        std::setlocale(LC_ALL, saved.c_str());
        // Written with full stops despite the locale; 0.29 read from the file goes back out as
        // 0.290000.
        QVERIFY(text.contains("\r\nDivisor=3.750000\r\nGamma=1.800000\r\n"));
        QVERIFY(text.contains("\r\ndarkFrameOpacity=0.290000\r\n"));
        QCOMPARE(window->divisorField()->text(), QStringLiteral("3.75"));
        QCOMPARE(stackOptions.darkFrameOpacity, 0.29);
        QCOMPARE(stackOptions.gamma, 1.8);
    }

    void menusHoldEveryEntry() {
        auto window = startMainWindow();
        // Each menu becomes one line: its title, then its items joined with " | ", a separator
        // written as "-"; the & marks stay in.
        QStringList layout;
        for (QAction* menuAction : window->menuBar()->actions()) {
            QStringList items;
            for (QAction* item : menuAction->menu()->actions())
                items.append(item->isSeparator() ? QStringLiteral("-") : item->text());
            layout.append(menuAction->text() + QStringLiteral(": ") + items.join(QStringLiteral(" | ")));
        }
        QCOMPARE(layout, QStringList({
                             "&File: &Add Images... | &Remove Selected | Remo&ve All Images | - | "
                             "&View Selected Image | - | &Suggest Output Name | - | E&xit",
                             "&Tools: &Start Processing | Sto&p Processing | - | &Noise Reduction... | - | &Options...",
                             "&Help: &Help | - | &About",
                         }));
        // Each action the window exposes must exist.
        const MainActions& a = window->actions();
        for (QAction* entry : {a.addImages, a.removeSelected, a.removeAll, a.viewSelected, a.suggestName, a.exit,
                               a.start, a.stop, a.noiseReduction, a.options, a.help, a.about})
            QVERIFY(entry);
        // Add Images is parented to the File menu.
        QCOMPARE(window->fileMenu(), a.addImages->parent());
    }

    void controlsReadAndTabInCreationOrder() {
        auto window = startMainWindow();
        // An object name and its expected text, & marking the mnemonic letter.
        struct Named {
            const char* name;
            const char* text;
        } texts[] = {
            {"startButton", "&Start"},           {"stopButton", "St&op"},
            {"modeStack", "Stac&k (Add all images)"},
            {"modeAverage", "&Average (Average all images)"},
            {"modeMix", "Stack/Average &Mix->Divisor: "},
            {"modeBrighten", "&Brighten (Use brightest pixel)"},
            {"browseButton", "Bro&wse..."},      {"removeButton", "&Remove Selected"},
            {"addButton", "A&dd Images..."},
        };
        for (const Named& n : texts) {
            auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(n.name));
            QVERIFY2(button, n.name);
            QCOMPARE(button->text(), QString::fromLatin1(n.text));
        }
        QCOMPARE(window->findChild<QGroupBox*>("blendingGroup")->title(), QStringLiteral("Image Blending Options:"));
        QCOMPARE(window->findChild<QGroupBox*>("outputFrame")->title(), QStringLiteral("Output File:"));
        QCOMPARE(window->findChild<QGroupBox*>("inputFrame")->title(), QStringLiteral("Input Files:"));
        // The input list is found by this object name.
        QVERIFY(window->findChild<QTreeWidget*>("list_files_1") == window->fileList());
        QCOMPARE(window->progressBar()->minimum(), 0);
        QCOMPARE(window->progressBar()->maximum(), 100);

        // Mode buttons top to bottom: Stack, Average, Brighten, Mix; the
        // divisor field beside the last.
        window->resize(700, 500);
        // After the resize above, processing events lays the window out so positions can be
        // compared.
        QApplication::processEvents();
        // Each button's top edge in window coordinates.
        auto y = [&](CombineMode mode) { return window->modeButton(mode)->mapTo(window.get(), QPoint()).y(); };
        // Top to bottom Stack, Average, Brighten, Mix, while the tab order expected below runs
        // Stack, Average, Mix, Brighten, so layout order and focus order differ.
        QVERIFY(y(CombineMode::Stack) < y(CombineMode::Average));
        QVERIFY(y(CombineMode::Average) < y(CombineMode::Brighten));
        QVERIFY(y(CombineMode::Brighten) < y(CombineMode::Mix));
        // The divisor field starts above the Mix button's bottom edge and to the right of its left
        // edge, that is on Mix's row.
        QVERIFY(window->divisorField()->mapTo(window.get(), QPoint()).y() <
                y(CombineMode::Mix) + window->modeButton(CombineMode::Mix)->height());
        QVERIFY(window->divisorField()->mapTo(window.get(), QPoint()).x() >
                window->modeButton(CombineMode::Mix)->mapTo(window.get(), QPoint()).x());

        // The focus chain is a ring, followed from the start button until it comes back there; the
        // cap of 40 names also ends the walk if it never does.
        QStringList order;
        QWidget* start = window->findChild<QWidget*>("startButton");
        QWidget* w = start;
        do {
            // A spin box's own line edit (qt_spinbox_lineedit) goes with it.
            if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty() &&
                !w->objectName().startsWith(QStringLiteral("qt_")) && w->isVisible())
                order.append(w->objectName());
            w = w->nextInFocusChain();
        } while (w != start && order.size() < 40);
        QCOMPARE(order, QStringList({"startButton", "modeStack", "modeAverage", "modeMix", "modeBrighten",
                                     "divisorField", "rejectionBox", "rejectionK", "rejectionIterations",
                                     "medianMemory", "checkFramesBox", "dropOutliersBox", "cometBox", "cometFrames", "sequenceBox", "sequenceFolder",
                                     "sequenceBrowse", "sequenceFormat", "sequenceSize", "videoBox", "videoFile",
                                     "videoBrowse", "videoFps", "videoSize", "fillGapsBox", "gapPercent", "removePlanesBox", "keepMeteorsBox",
                                     "meteorFolder", "meteorBrowse", "groundRule", "groundMask", "groundMaskBrowse",
                                     "outputField", "depthBox", "browseButton",
                                     "list_files_1", "removeButton", "addButton"}));
    }

    // One button per row of the mode table, with the row's label; a click
    // is traced with the row's number.
    void modeButtonsComeFromTheTable() {
        auto window = startMainWindow();
        // The blending group holds one radio button per row of the mode table.
        QCOMPARE(window->findChild<QGroupBox*>("blendingGroup")->findChildren<QRadioButton*>().size(),
                 static_cast<qsizetype>(mergeModes().size()));
        for (const MergeModeRow& row : mergeModes()) {
            QRadioButton* button = window->modeButton(row.mode);
            QVERIFY2(button, row.name);
            QCOMPARE(button->text(), QString::fromUtf8(row.label));
            StdoutCapture out;
            button->click();
            // A click is traced as 105 plus the row's number: Mix, saved as combine_mode 2, is
            // traced as 107.
            QVERIFY(out.text().contains(QStringLiteral("LOWORD = 0 | %1\n").arg(105 + row.number)));
            window->readOptionsFromWindow();
            // Reading the window stores the checked row's number as the combine mode.
            QCOMPARE(stackOptions.combine_mode, row.number);
        }
    }

    void addImagesKeepsTheListSorted() {
        auto window = startMainWindow();
        StdoutCapture out;
        // Three names in one answer, out of order. They come back sorted B, a, b, and the
        // suggestion built from them is "/p/B" + "_" + "b.jpg": the first entry up to its last
        // full stop, "_", then the last entry's file name.
        ui_.openAnswers = {{"/p/b.jpg", "/p/a.jpg", "/p/B.jpg"}};
        window->findChild<QPushButton*>("addButton")->click();
        // Sorted by the bytes of the full path: capital B before lowercase a and b.
        QCOMPARE(entries(*window), QStringList({"/p/B.jpg", "/p/a.jpg", "/p/b.jpg"}));
        QCOMPARE(ui_.dialogTitles, QStringList({"Select input image file(s)"}));
        // Nothing used yet: the Pictures folder (or home).
        QCOMPARE(ui_.dialogFolders, QStringList({picturesFolder()}));
        // With several files chosen, their folder "/p" is remembered.
        QCOMPARE(window->dialogPath().bytes(), QByteArray("/p"));
        QCOMPARE(window->countLabel()->text(), QStringLiteral("3 images loaded"));
        QString trace = out.text();
        // FileBuffer holds the folder and FileTitleBuffer is empty when several files were chosen;
        // a single choice, below, puts the full path and the name there.
        QVERIFY(trace.contains(QStringLiteral("FileBuffer: /p\nFileTitleBuffer: \n")));
        QVERIFY(trace.contains(QStringLiteral("GUI input file count: 3\n")));
        QVERIFY(trace.contains(QStringLiteral("In sortStringArray\n")));
        // Suggested at once (autosuggest_output_name is 1).
        QCOMPARE(window->outputField()->text(), QStringLiteral("/p/B_b.jpg"));

        // One file: its full path is remembered, and the next dialog opens in
        // its folder. A name already listed is listed twice.
        window->outputField()->setText(QStringLiteral("typed.jpg"));
        // typed.jpg was put there with setText, which does not count as the user typing, so this
        // addition still replaces it; typedOutputNameSurvivesAdditions types with keys instead.
        ui_.openAnswers = {{"/0/a.jpg"}};
        window->addImages();
        QVERIFY(out.text().contains(QStringLiteral("FileBuffer: /0/a.jpg\nFileTitleBuffer: a.jpg\n")));
        // With one file chosen, the full path is remembered.
        QCOMPARE(window->dialogPath().bytes(), QByteArray("/0/a.jpg"));
        ui_.openAnswers = {{"/p/a.jpg"}};
        window->addImages();
        // The next dialog opens in that path's folder, "/0".
        QCOMPARE(ui_.dialogFolders.last(), QStringLiteral("/0"));
        // "/p/a.jpg" is added a second time, next to the first.
        QCOMPARE(entries(*window), QStringList({"/0/a.jpg", "/p/B.jpg", "/p/a.jpg", "/p/a.jpg", "/p/b.jpg"}));
        // "/0/a" + "_" + "b.jpg", from the new first and last entries.
        QCOMPARE(window->outputField()->text(), QStringLiteral("/0/a_b.jpg"));

        // Cancelled: nothing changes.
        window->outputField()->setText(QStringLiteral("kept.jpg"));
        // No answer is queued, so this dialog is cancelled: list, remembered path and field stay
        // as they were.
        window->findChild<QPushButton*>("addButton")->click();
        QCOMPARE(window->listCount(), 5);
        QCOMPARE(window->dialogPath().bytes(), QByteArray("/p/a.jpg"));
        QCOMPARE(window->outputField()->text(), QStringLiteral("kept.jpg"));
    }

    void fileDialogsOfferEveryReadableFormat() {
        // Each extension is offered in lower and upper case, followed by an all-files choice.
        QCOMPARE(imageFileFilter(),
                 QStringLiteral("Images (*.jpg *.jpeg *.tif *.tiff *.png *.bmp *.JPG *.JPEG *.TIF *.TIFF *.PNG *.BMP)"
                                ";;All files (*)"));
        // Inputs and dark frames may also be camera raw files.
        const QString input = inputFileFilter();
        // Input and dark frame dialogs add camera raw extensions, both inside the Images choice
        // and in a choice of their own.
        QVERIFY(input.startsWith(QStringLiteral("Images (*.jpg *.jpeg *.tif *.tiff *.png *.bmp *.dng *.cr2 *.cr3 ")));
        QVERIFY(input.contains(QStringLiteral(" *.NEF ")));
        QVERIFY(input.contains(QStringLiteral(";;Camera raw files (*.dng *.cr2 *.cr3 *.nef *.arw *.raf *.orf *.rw2 ")));
        QVERIFY(input.endsWith(QStringLiteral(";;All files (*)")));
        DialogPath fresh;
        // A DialogPath that remembers nothing opens the dialog in the Pictures folder (or home),
        // which must exist.
        QCOMPARE(fresh.setup(nullptr, QStringLiteral("t")).folder, picturesFolder());
        QVERIFY(QDir(picturesFolder()).exists());
    }

    void addImagesSuggestsOnlyWhenAsked_data() {
        QTest::addColumn<int>("autosuggest");
        QTest::addColumn<bool>("suggested");
        // Add Images suggests for any value but 0; drops suggest only for 1, as
        // dropsOntoTheListAreSorted shows.
        QTest::newRow("off") << 0 << false;
        QTest::newRow("on") << 1 << true;
        QTest::newRow("two") << 2 << true;
    }
    void addImagesSuggestsOnlyWhenAsked() {
        QFETCH(int, autosuggest);
        QFETCH(bool, suggested);
        auto window = startMainWindow();
        stackOptions.autosuggest_output_name = autosuggest;
        window->outputField()->setText(QStringLiteral("typed.jpg"));
        ui_.openAnswers = {{"/x/c.tif"}};
        window->addImages();
        // The single file gives "/x/c" + "_" + "c.tif".
        QCOMPARE(window->outputField()->text(), suggested ? QStringLiteral("/x/c_c.tif") : QStringLiteral("typed.jpg"));
    }

    void selectionTooLongForTheDialogAddsNothing() {
        auto window = startMainWindow();
        QStringList many;
        // 200 names of 48 to 50 bytes each, about 9,900 bytes in all.
        for (int i = 0; i < 200; ++i) many.append(QStringLiteral("/d/%1.jpg").arg(QString(40, QChar('n')) + QString::number(i)));
        ui_.openAnswers = {many};
        window->addImages();
        // The selection is refused as a whole: nothing is added and no folder is remembered.
        QCOMPARE(window->listCount(), 0);
        QVERIFY(window->dialogPath().empty());
        QVERIFY(ui_.boxes().isEmpty());  // nothing added, so nothing suggested
    }

    void dropsOntoTheListAreSorted_data() {
        QTest::addColumn<int>("autosuggest");
        QTest::addColumn<QString>("output");
        QTest::newRow("suggests when 1") << 1 << QStringLiteral("/img/A_z.jpg");
        QTest::newRow("not when 2") << 2 << QStringLiteral("typed.jpg");
        QTest::newRow("not when 0") << 0 << QStringLiteral("typed.jpg");
    }
    void dropsOntoTheListAreSorted() {
        QFETCH(int, autosuggest);
        QFETCH(QString, output);
        auto window = startMainWindow();
        stackOptions.autosuggest_output_name = autosuggest;
        window->outputField()->setText(QStringLiteral("typed.jpg"));
        addEntries(*window, {"/img/m.jpg"});
        StdoutCapture out;
        auto mime = fileUrls({"/img/z.jpg", "/img/long/name/a.jpg", "/img/A.jpg"});
        // Drops on the list go to its viewport, the widget under the cursor.
        QVERIFY(drop(window->fileList()->viewport(), mime.get()));
        // The dropped names are merged with the existing entry and sorted by full path, so
        // "/img/A.jpg" comes first; with autosuggest 1 the name is "/img/A" + "_" + "z.jpg".
        QCOMPARE(entries(*window), QStringList({"/img/A.jpg", "/img/long/name/a.jpg", "/img/m.jpg", "/img/z.jpg"}));
        QVERIFY(out.text().contains(QStringLiteral("3 files dropped...\n")));
        QCOMPARE(window->outputField()->text(), output);
        QCOMPARE(window->countLabel()->text(), QStringLiteral("4 images loaded"));
    }

    void dropsElsewhereJoinTheList() {
        auto window = startMainWindow();
        // Suggestions are off, so only the list is checked.
        stackOptions.autosuggest_output_name = 0;
        auto mime = fileUrls({"/k/2.jpg", "/k/1.jpg"});
        QVERIFY(drop(window->centralWidget(), mime.get()));
        QVERIFY(drop(window->fileList(), mime.get()));
        QCOMPARE(entries(*window), QStringList({"/k/1.jpg", "/k/1.jpg", "/k/2.jpg", "/k/2.jpg"}));

        // Only local files count; plain text is no drop at all.
        auto remote = std::make_unique<QMimeData>();
        // A web address and a local file: only the local file joins, making 5 entries with
        // "/k/0.jpg" first.
        remote->setUrls({QUrl(QStringLiteral("https://example.org/a.jpg")), QUrl::fromLocalFile("/k/0.jpg")});
        QVERIFY(drop(window->fileList()->viewport(), remote.get()));
        QCOMPARE(entries(*window).first(), QStringLiteral("/k/0.jpg"));
        QCOMPARE(window->listCount(), 5);
        auto text = std::make_unique<QMimeData>();
        text->setText(QStringLiteral("/k/9.jpg"));
        // Text with no URLs is refused at the drag enter, by the list and the output frame alike.
        QVERIFY(!drop(window->fileList()->viewport(), text.get()));
        QVERIFY(!drop(window->outputFrame(), text.get()));
        QCOMPARE(window->listCount(), 5);
    }

    void dropOntoTheOutputFrameNamesTheOutput() {
        auto window = startMainWindow();
        addEntries(*window, {"/in/a.jpg"});
        StdoutCapture out;
        // Two files on the output frame: the first names the output and the second is ignored.
        auto mime = fileUrls({"/out/first.tif", "/out/second.jpg"});
        QVERIFY(drop(window->outputFrame(), mime.get()));
        QCOMPARE(window->outputField()->text(), QStringLiteral("/out/first.tif"));
        // The list and the remembered folder are left alone, and no suggestion is made.
        QCOMPARE(entries(*window), QStringList({"/in/a.jpg"}));
        QVERIFY(window->dialogPath().empty());
        QVERIFY(out.text().contains(QStringLiteral("2 files dropped...\n")));
        QVERIFY(!out.text().contains(QStringLiteral("Suggesting name")));
        // The field itself takes no drops: they reach the frame around it.
        QVERIFY(!window->outputField()->acceptDrops());
        QCOMPARE(window->outputField()->parentWidget(), static_cast<QWidget*>(window->outputFrame()));
    }

    void removeSelectedAndRemoveAll() {
        auto window = startMainWindow();
        addEntries(*window, {"/r/1.jpg", "/r/2.jpg", "/r/3.jpg", "/r/4.jpg"});
        QTreeWidget* list = window->fileList();
        // Rows 1 and 3 are "/r/2.jpg" and "/r/4.jpg".
        list->topLevelItem(1)->setSelected(true);
        list->topLevelItem(3)->setSelected(true);
        window->findChild<QPushButton*>("removeButton")->click();
        QCOMPARE(entries(*window), QStringList({"/r/1.jpg", "/r/3.jpg"}));
        QCOMPARE(window->countLabel()->text(), QStringLiteral("2 images loaded"));

        // The label is cleared by hand, so seeing it again proves Remove Selected rewrites it even
        // when nothing is selected.
        window->countLabel()->clear();
        window->removeSelected();  // nothing selected
        QCOMPARE(window->listCount(), 2);
        QCOMPARE(window->countLabel()->text(), QStringLiteral("2 images loaded"));

        window->actions().removeAll->trigger();
        QCOMPARE(window->listCount(), 0);
        QCOMPARE(window->countLabel()->text(), QStringLiteral("0 images loaded"));
        // The same for Remove All on an empty list.
        window->countLabel()->clear();
        window->removeAll();
        QCOMPARE(window->countLabel()->text(), QStringLiteral("0 images loaded"));
    }

    void suggestions_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected");
        // The middle entry plays no part: "/pics/img_001" + "_" + "img_099.jpg".
        QTest::newRow("first and last") << QStringList({"/pics/img_001.jpg", "/pics/img_050.jpg", "/pics/img_099.jpg"})
                                        << QStringLiteral("/pics/img_001_img_099.jpg");
        // A single entry is both first and last: "/pics/a" + "_" + "a.jpg".
        QTest::newRow("single entry") << QStringList({"/pics/a.jpg"}) << QStringLiteral("/pics/a_a.jpg");
        // Folder and stem come from the first entry, the file name with its extension from the
        // last.
        QTest::newRow("formats differ") << QStringList({"/a/x.tif", "/b/y.jpg"}) << QStringLiteral("/a/x_y.jpg");
        // A first entry with no full stop is used whole.
        QTest::newRow("first without full stop") << QStringList({"/a/x", "/b/y.jpg"}) << QStringLiteral("/a/x_y.jpg");
        // The cut is at the last full stop of the whole first path, here inside the folder:
        // "/photos" + "_" + "img2.tif".
        QTest::newRow("full stop only in a folder")
            << QStringList({"/photos.old/img", "/photos.old/img2.tif"}) << QStringLiteral("/photos_img2.tif");
        // A last entry with no slash is used whole.
        QTest::newRow("last without folder") << QStringList({"a.jpg", "b.jpg"}) << QStringLiteral("a_b.jpg");
    }
    void suggestions() {
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        auto window = startMainWindow();
        addEntries(*window, names);
        StdoutCapture out;
        window->actions().suggestName->trigger();
        QCOMPARE(window->outputField()->text(), expected);
        // The trace names the first and last entries separated by a blank.
        QVERIFY(out.text().contains(QStringLiteral("Suggesting name...\nNames: %1 %2\n").arg(names.first(), names.last())));
        QVERIFY(ui_.boxes().isEmpty());
    }

    void suggestionNeedsAnEntryAndAReasonableLength() {
        auto window = startMainWindow();
        window->outputField()->setText(QStringLiteral("kept.jpg"));
        // With an empty list a box explains why, and the field keeps its text.
        window->suggestName();
        QCOMPARE(ui_.boxes().size(), 1);
        RecordedBox box = ui_.boxes().first();
        QCOMPARE(box.text, QStringLiteral("Must have at least one input file in order to suggest an output name"));
        QCOMPARE(box.caption, QStringLiteral("Lumacomb"));
        QCOMPARE(box.icon, BoxIcon::Information);
        QVERIFY(box.hadOwner);
        QCOMPARE(window->outputField()->text(), QStringLiteral("kept.jpg"));

        // 300 + 1 + 300 bytes would not fit a name: refused, field unchanged.
        ui_.clear();
        // A folder of 251 bytes; the first entry is 301 bytes, 297 before its full stop, and the
        // last entry's name is 254 bytes, so the suggestion would be 297 + 1 + 254 = 552 bytes.
        QString dir = QStringLiteral("/") + QString(250, QChar('d'));
        addEntries(*window, {dir + QStringLiteral("/") + QString(45, QChar('a')) + QStringLiteral(".jpg"),
                    dir + QStringLiteral("/") + QString(250, QChar('b')) + QStringLiteral(".jpg")});
        window->suggestName();
        // Refused with one box, the field unchanged.
        QCOMPARE(window->outputField()->text(), QStringLiteral("kept.jpg"));
        QCOMPARE(ui_.boxes().size(), 1);
        QCOMPARE(ui_.boxes().first().caption, QStringLiteral("Lumacomb"));
    }

    void browseNamesTheOutput() {
        auto window = startMainWindow();
        // remember takes the folder as bytes; the save dialog is expected to open there.
        window->dialogPath().remember("/tmp");
        ui_.saveAnswers = {QStringLiteral("/tmp/result")};
        window->findChild<QPushButton*>("browseButton")->click();
        QCOMPARE(ui_.dialogTitles, QStringList({"Select output file"}));
        QCOMPARE(ui_.dialogFolders, QStringList({"/tmp"}));
        QCOMPARE(window->outputField()->text(), QStringLiteral("/tmp/result"));  // no extension added
        // The full chosen path is remembered, not just its folder.
        QCOMPARE(window->dialogPath().bytes(), QByteArray("/tmp/result"));

        window->findChild<QPushButton*>("browseButton")->click();  // cancelled
        // The dialog opens in the folder of the remembered path, "/tmp", and a cancel changes
        // neither field nor path.
        QCOMPARE(ui_.dialogFolders.last(), QStringLiteral("/tmp"));
        QCOMPARE(window->outputField()->text(), QStringLiteral("/tmp/result"));
        QCOMPARE(window->dialogPath().bytes(), QByteArray("/tmp/result"));
    }

    void viewSelectedImage() {
        auto window = startMainWindow();
        // Nothing is selected yet.
        window->viewSelected();
        QCOMPARE(ui_.boxes().size(), 1);
        QCOMPARE(ui_.boxes().first().text, QStringLiteral("No image is currently selected"));
        QCOMPARE(ui_.boxes().first().caption, QStringLiteral("Lumacomb"));
        QCOMPARE(ui_.boxes().first().icon, BoxIcon::Information);
        QVERIFY(ui_.boxes().first().hadOwner);
        QVERIFY(ui_.openedDocuments().isEmpty());

        ui_.clear();
        addEntries(*window, {"/v/1.jpg", "/v/2.jpg", "/v/3.jpg"});
        // Rows 2 and 1 are selected in that order; the one opened is row 1, "/v/2.jpg", the first
        // selected in list order.
        window->fileList()->topLevelItem(2)->setSelected(true);
        window->fileList()->topLevelItem(1)->setSelected(true);
        StdoutCapture out;
        window->actions().viewSelected->trigger();
        QCOMPARE(ui_.openedDocuments(), QStringList({"/v/2.jpg"}));
        QVERIFY(ui_.boxes().isEmpty());
        QVERIFY(out.text().contains(QStringLiteral("Launching **/v/2.jpg**\n")));

        // A failed open gives an error box.
        ui_.openDocumentResult = false;
        window->viewSelected();
        QCOMPARE(ui_.boxes().size(), 1);
        QCOMPARE(ui_.boxes().first().text, QStringLiteral("Could not launch image"));
        QCOMPARE(ui_.boxes().first().caption, QStringLiteral("Lumacomb"));
        QCOMPARE(ui_.boxes().first().icon, BoxIcon::Error);
    }

    void doubleClickViewsTheEntry() {
        auto window = startMainWindow();
        // Sized and laid out so the row's rectangle is on screen before clicking.
        window->resize(700, 500);
        addEntries(*window, {"/dc/1.jpg", "/dc/2.jpg"});
        QApplication::processEvents();
        QTreeWidget* list = window->fileList();
        QRect rect = list->visualItemRect(list->topLevelItem(1));
        StdoutCapture out;
        // As the window system delivers it: a click, then the double click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        // The double-clicked row 1 is opened.
        QCOMPARE(ui_.openedDocuments(), QStringList({"/dc/2.jpg"}));
        QVERIFY(out.text().contains(QStringLiteral("WM_notify: idCtrl=101   pnmhdr: ")));
        QVERIFY(out.text().contains(QStringLiteral("  code:-3\n")));
    }

    // The list's own menu: its commands, and nothing else (no Exit).
    void rightClickPopsUpTheListMenu() {
        auto window = startMainWindow();
        addEntries(*window, {"/rc/1.jpg"});
        QStringList entriesShown;
        QMenu* shown = nullptr;
        // The menu runs its own event loop inside sendEvent below, so this timer is what inspects
        // it: it reads the open popup, records its items, picks Remove All and presses Return.
        // With no popup it returns and shown stays null, failing the comparison.
        QTimer::singleShot(50, this, [&] {
            shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!shown) return;
            for (QAction* item : shown->actions())
                entriesShown.append(item->isSeparator() ? QStringLiteral("-") : item->text());
            shown->setActiveAction(window->actions().removeAll);
            QTest::keyClick(shown, Qt::Key_Return);
        });
        StdoutCapture out;
        QWidget* viewport = window->fileList()->viewport();
        // A mouse context event at (5,5) in the viewport, with the matching global position.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(viewport, &event);
        // The menu shown is the window's list menu, and choosing Remove All from it emptied the
        // list.
        QCOMPARE(shown, window->listMenu());
        QCOMPARE(entriesShown, QStringList({"&View Selected Image", "&Remove Selected", "Remo&ve All Images", "-",
                                            "&Add Images..."}));
        QCOMPARE(window->listCount(), 0);
        QVERIFY(out.text().contains(QStringLiteral("  code:-5\n")));
    }

    void deleteRemovesSelectedEntries() {
        auto window = startMainWindow();
        // Key events reach only an active window.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        addEntries(*window, {"/k/1.jpg", "/k/2.jpg", "/k/3.jpg"});
        window->fileList()->setFocus();
        window->fileList()->topLevelItem(0)->setSelected(true);
        window->fileList()->topLevelItem(2)->setSelected(true);
        // Delete on the focused list removes rows 0 and 2, leaving "/k/2.jpg".
        QTest::keyClick(window->fileList(), Qt::Key_Delete);
        QCOMPARE(entries(*window), QStringList({"/k/2.jpg"}));
        QCOMPARE(window->countLabel()->text(), QStringLiteral("1 images loaded"));
        // Delete in a field edits the field, never the list.
        window->fileList()->topLevelItem(0)->setSelected(true);
        window->outputField()->setText(QStringLiteral("ab.jpg"));
        window->outputField()->setFocus();
        window->outputField()->setCursorPosition(0);
        // With the cursor at the start, Delete removes the field's first letter, while the
        // selected list row stays.
        QTest::keyClick(window->outputField(), Qt::Key_Delete);
        QCOMPARE(window->outputField()->text(), QStringLiteral("b.jpg"));
        QCOMPARE(window->listCount(), 1);
    }

    void keyboardShortcuts() {
        auto window = startMainWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Add Images uses the platform's standard Open key.
        QCOMPARE(window->actions().addImages->shortcut(), QKeySequence(QKeySequence::Open));
        // Focus is on a mode button, so the shortcuts below must work from any control in the
        // window.
        window->modeButton(CombineMode::Average)->setFocus();
        // Ctrl+O: Add Images.
        ui_.openAnswers = {{"/ks/a.jpg"}};
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(entries(*window), QStringList({"/ks/a.jpg"}));
        // Ctrl+Return: Start (here refused: the output folder does not exist).
        window->outputField()->setText(QStringLiteral("/no/such/folder/out.jpg"));
        // Start is refused with one box because the output folder does not exist.
        QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(ui_.boxes().size(), 1);
        QCOMPARE(ui_.boxes()[0].caption, QStringLiteral("Lumacomb"));
        // Ctrl+Q: quits, saving the settings.
        QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
        // Ctrl+Q closed the window as Exit does and wrote the settings file.
        QVERIFY(!window->isVisible());
        QVERIFY(QFile::exists(iniPath()));
    }

    // Every mnemonic of the window (menu bar titles, buttons, labels) is
    // unique, so Alt and a letter always does one thing.
    void mnemonicsAreUnique() {
        auto window = startMainWindow();
        QStringList texts;
        // Menu bar titles, every button and every label with a buddy are collected; menu items are
        // not, so a menu item may share a letter with a button.
        for (QAction* menuAction : window->menuBar()->actions()) texts.append(menuAction->text());
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) texts.append(button->text());
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->buddy()) texts.append(label->text());
        QMap<QChar, QString> seen;
        for (const QString& text : texts) {
            const qsizetype at = text.indexOf(QLatin1Char('&'));
            // Texts with no &, a & at the end, or "&&" (a literal ampersand) have no mnemonic and
            // are skipped; only the first & is looked at.
            if (at < 0 || at + 1 >= text.size() || text[at + 1] == QLatin1Char('&')) continue;
            // Letters are compared regardless of case, since Alt+S and Alt+s are the same key.
            const QChar key = text[at + 1].toLower();
            QVERIFY2(!seen.contains(key), qPrintable(seen.value(key) + QStringLiteral(" and ") + text));
            seen.insert(key, text);
        }
        // At least twelve distinct letters must be found, so the check cannot pass by collecting
        // nothing.
        QVERIFY(seen.size() >= 12);
    }

    // A name the user typed (or browsed for, or dropped on the output frame)
    // is never replaced by an automatic suggestion; Suggest Output Name is
    // asked for, so it replaces it, and the suggestion is automatic again.
    void typedOutputNameSurvivesAdditions() {
        auto window = startMainWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // A new window's name counts as automatic.
        QVERIFY(window->outputNameAutomatic());
        window->outputField()->clear();
        window->outputField()->setFocus();
        // Keys typed into the field make the name the user's.
        QTest::keyClicks(window->outputField(), QStringLiteral("/mine/night.jpg"));
        QVERIFY(!window->outputNameAutomatic());
        auto mime = fileUrls({"/t/2.jpg", "/t/1.jpg"});
        QVERIFY(drop(window->fileList()->viewport(), mime.get()));
        ui_.openAnswers = {{"/t/3.jpg"}};
        window->addImages();
        // The drop and the addition give 1, 2, 3, and the typed name stays.
        QCOMPARE(window->listCount(), 3);
        QCOMPARE(window->outputField()->text(), QStringLiteral("/mine/night.jpg"));

        window->suggestName();
        // Asked for: "/t/1" + "_" + "3.jpg"; the name is automatic again, so the next drop updates
        // it.
        QCOMPARE(window->outputField()->text(), QStringLiteral("/t/1_3.jpg"));
        QVERIFY(window->outputNameAutomatic());
        QVERIFY(drop(window->fileList()->viewport(), fileUrls({"/t/4.jpg"}).get()));
        QCOMPARE(window->outputField()->text(), QStringLiteral("/t/1_4.jpg"));

        // Browsed for, or dropped on the frame: the user's too.
        ui_.saveAnswers = {QStringLiteral("/b/chosen.tif")};
        // A name chosen through Browse is the user's too, and the next drop keeps it.
        window->findChild<QPushButton*>("browseButton")->click();
        QVERIFY(drop(window->fileList()->viewport(), fileUrls({"/t/5.jpg"}).get()));
        QCOMPARE(window->outputField()->text(), QStringLiteral("/b/chosen.tif"));
        // Made automatic again, then a drop on the output frame gives a user's name that the list
        // drop after it keeps.
        window->suggestName();
        QVERIFY(drop(window->outputFrame(), fileUrls({"/o/dropped.png"}).get()));
        QVERIFY(drop(window->fileList()->viewport(), fileUrls({"/t/6.jpg"}).get()));
        QCOMPARE(window->outputField()->text(), QStringLiteral("/o/dropped.png"));
    }

    // A settings file that is no settings file: the program starts with the
    // defaults, and the next close writes a clean file.
    void unreadableSettingsFile_data() {
        QTest::addColumn<QByteArray>("text");
        // 64 KiB from a fixed-seed linear congruential sequence, each byte the top byte of the
        // state, so every run uses the same bytes.
        QByteArray garbage(64 * 1024, '\0');
        quint32 state = 12345;
        for (char& c : garbage) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        QTest::newRow("binary garbage") << garbage;
        // A valid [General] section after a 10 MiB line: the expected divisor "1" shows the whole
        // file is set aside, not only the long line.
        QTest::newRow("10 MB line") << QByteArray(10 * 1024 * 1024, 'x') + "\r\n[General]\r\nDivisor=3\r\n";
        QTest::newRow("10 MB value") << QByteArray("[General]\r\nGamma=") + QByteArray(10 * 1024 * 1024, '9') +
                                            "\r\n";
        // 1 MiB with no line end anywhere.
        QTest::newRow("no line ends") << QByteArray("[General] Divisor=3 Gamma=1.8 ") + QByteArray(1 << 20, 'y');
    }
    void unreadableSettingsFile() {
        QFETCH(QByteArray, text);
        writeIni(text);
        // A record filled with the defaults, for the comparisons below.
        StackOptions defaults;
        setDefaultOptions(defaults);
        auto window = startMainWindow();
        QCOMPARE(window->divisorField()->text(), QStringLiteral("1"));
        QVERIFY(window->modeButton(CombineMode::Stack)->isChecked());
        QCOMPARE(stackOptions.gamma, defaults.gamma);
        QCOMPARE(stackOptions.jpeg_quality, defaults.jpeg_quality);
        QCOMPARE(stackOptions.darkFrameFile, defaults.darkFrameFile);
        QVERIFY(window->close());
        // The next close writes the default file and none of the unreadable content.
        QCOMPARE(readIni(), QByteArray(kDefaultsText));
    }

    void enterAndEscapeOnlyTrace() {
        auto window = startMainWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        StdoutCapture out;
        // The fields report gaining and losing the focus as other commands.
        window->divisorField()->setFocus();
        window->outputField()->setFocus();
        QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: HIWORD | LOWORD = 256 | 110\n"
                                                   "WM_COMMAND received: HIWORD | LOWORD = 512 | 110\n"
                                                   "WM_COMMAND received: HIWORD | LOWORD = 256 | 113\n")));
        QTest::keyClick(window->divisorField(), Qt::Key_Return);
        // Return and keypad Enter are each traced as 0 | 1, and Escape, on the list and on a mode
        // button, as 0 | 2; none of them closes the window.
        QTest::keyClick(window->outputField(), Qt::Key_Enter);
        QTest::keyClick(window->fileList(), Qt::Key_Escape);
        QTest::keyClick(window->modeButton(CombineMode::Average), Qt::Key_Escape);
        QVERIFY(window->isVisible());
        QString trace = out.text();
        QCOMPARE(trace.count(QStringLiteral("WM_COMMAND received: HIWORD | LOWORD = 0 | 1\n")), 2);
        QCOMPARE(trace.count(QStringLiteral("WM_COMMAND received: HIWORD | LOWORD = 0 | 2\n")), 2);
        QVERIFY(!trace.contains(QStringLiteral("Closing dialog")));
        // No close happened, so no settings file was written.
        QVERIFY(!QFile::exists(iniPath()));
    }

    void exitClosesAndSaves() {
        auto window = startMainWindow();
        addEntries(*window, {"/e/1.jpg", "/e/2.jpg"});
        StdoutCapture out;
        window->actions().exit->trigger();
        QVERIFY(!window->isVisible());
        // The list is not saved: the file holds only the default options.
        QCOMPARE(readIni(), QByteArray(kDefaultsText));
        // At closing the list is read entry by entry, as the trace shows.
        QVERIFY(out.text().contains(QStringLiteral("2 items in list\nGetting: /e/1.jpg\nGetting: /e/2.jpg\n")));
    }

    void runFileListIsBuiltFromTheList() {
        auto window = startMainWindow();
        // 603 bytes, longer than a stored name may be.
        QString longName = QStringLiteral("/l/") + QString(600, QChar('x'));
        addEntries(*window, {"/l/a.jpg", longName});
        window->outputField()->setText(QStringLiteral("/o/") + QString(600, QChar('o')));
        StdoutCapture out;
        // readOptionsFromWindow returns the list's paths and fills the record from the controls.
        const std::vector<std::string> inputs = window->readOptionsFromWindow();
        QCOMPARE(inputs.size(), std::size_t(2));
        QCOMPARE(QByteArray::fromStdString(inputs[0]), QByteArray("/l/a.jpg"));
        // The 603-byte path and the 603-byte output name are both cut to 510 bytes.
        QCOMPARE(inputs[1].size(), std::size_t(510));
        QCOMPARE(stackOptions.outputName.size(), std::size_t(510));
        QVERIFY(out.text().startsWith(QStringLiteral("2 items in list\nGetting: /l/a.jpg\nGetting: /l/xxx")));
        QVERIFY(out.text().contains(QStringLiteral("Program Options: \n\n")));
    }

    // The window opens at a size that shows the list, the preview and the
    // controls; a place and size the user chose come back next time, kept
    // in a section of its own after the classic one.
    void windowPlaceAndSizeAreRemembered() {
        QSize opened;
        QSize chosen;
        {
            auto window = startMainWindow();
            const QRect room = window->screen()->availableGeometry();
            opened = window->size();
            // The opening size is 1120 by 720, held to 90% of the screen's free area, then raised
            // to the minimum size hint. On a 1280 by 800 area the bound is 1152 by 720, so the
            // window opens at 1120 by 720.
            QCOMPARE(opened, QSize(1120, 720).boundedTo(QSize(room.width() * 9 / 10, room.height() * 9 / 10))
                                 .expandedTo(window->minimumSizeHint()));
            // A size a little above the minimum, one the window can take.
            chosen = window->minimumSizeHint() + QSize(24, 40);
            window->move(60, 50);
            window->resize(chosen);
            QVERIFY(window->close());
        }
        QByteArray text = readIni();
        // The classic part is unchanged at the start of the file.
        QVERIFY2(text.startsWith(kDefaultsText), text.constData());
        // After it comes only [Desktop] with the position and size as x,y,width,height.
        QCOMPARE(text.mid(static_cast<int>(std::strlen(kDefaultsText))),
                 QStringLiteral("[Desktop]\r\nwindowGeometry=60,50,%1,%2\r\n")
                     .arg(chosen.width())
                     .arg(chosen.height())
                     .toLatin1());
        auto window = startMainWindow();
        QCOMPARE(window->pos(), QPoint(60, 50));
        QCOMPARE(window->size(), chosen);
        // Unchanged, it is kept as it was.
        QVERIFY(window->close());
        // Closing without changes rewrites the same bytes.
        QCOMPARE(readIni(), text);
    }

    // Add Images opens where it opened last, in a new session too.
    void addImagesFolderIsRemembered() {
        QTemporaryDir photos;
        const QString folder = photos.path();
        {
            auto window = startMainWindow();
            // Two files are chosen, so their folder is what is remembered.
            ui_.openAnswers = {{folder + QStringLiteral("/a.jpg"), folder + QStringLiteral("/b.jpg")}};
            window->addImages();
            QVERIFY(window->close());
        }
        // The folder is saved as imageFolder, the last line of the file, in local 8-bit encoding.
        QVERIFY2(readIni().endsWith(QByteArray("[Desktop]\r\nimageFolder=") + QFile::encodeName(folder) + "\r\n"),
                 readIni().constData());
        auto window = startMainWindow();
        ui_.dialogFolders.clear();
        // A new window with no answer queued: the dialog opens in the saved folder and is
        // cancelled.
        window->addImages();
        QCOMPARE(ui_.dialogFolders, QStringList({folder}));
    }

    // Files the program is opened with (from a file manager's Open With)
    // join the list like added images.
    void filesNamedAtStartJoinTheList() {
        auto window = startMainWindow();
        // Named out of order, they are sorted, and the suggestion follows: "/s/1" + "_" + "2.jpg".
        window->openFiles({"/s/2.jpg", "/s/1.jpg"});
        QCOMPARE(entries(*window), QStringList({"/s/1.jpg", "/s/2.jpg"}));
        QCOMPARE(window->outputField()->text(), QStringLiteral("/s/1_2.jpg"));
    }

    void doubleClickOnTheWindowSurface() {
        auto window = startMainWindow();
        StdoutCapture out;
        // A double click on a plain label, not on the list, is traced too.
        QTest::mouseDClick(window->countLabel(), Qt::LeftButton);
        QVERIFY(out.text().contains(QStringLiteral("Double click")));
    }
};

// QTEST_MAIN supplies main and the QApplication and runs every test slot; the moc include is
// needed because a Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
