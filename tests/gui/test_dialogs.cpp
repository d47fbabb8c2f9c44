// The Options and Noise Reduction dialogs, Help and About, driven through
// their real widgets with boxes and file dialogs answered by RecordingUi.
#include <QApplication>
#include <QDialog>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <clocale>
#include <cstring>
#include <string>

#include "gui/filedialogs.h"
#include "gui/helpabout.h"
#include "gui/noisedialog.h"
#include "gui/optionsdialog.h"
#include "gui/stackoptions.h"
#include "gui/uiservices.h"
#include "guitestsupport.h"
#include "support/filenames.h"
#include "support/texts.h"

namespace {

// The exact texts the refusal box must show. optionsRefuse compares the box's whole text with
// these and also uses them to pick the field that should hold the focus, so a reworded message in
// the dialog has to be copied here word for word.
const QString kGammaMessage =
    QStringLiteral("Gamma must be between 0.2 and 10.0 (typical values are between 1.5 and 2.8)");
const QString kLowPassMessage =
    QStringLiteral("Low pass threshold must be between 0 and 255 (typical values are between 0 and 50)");
const QString kHighPassMessage =
    QStringLiteral("High pass threshold must be between 0 and 255 (typical values are between 150 and 255)");

// The seven fields the Options dialog owns, for before/after comparisons.
struct OptionFields {
    // The only floating field; gammaHintAndRefusalNameOneRange and optionsRefuse rely on the
    // record's gamma being compared as a double, not as text.
    double gamma;
    // Kept as int like the record, which may hold values other than 0 and 1, such as launch 2 in
    // optionsOpenWithTheRecord.
    int preset, low, high, quality, launch, autosuggest;
    // The defaulted comparison checks all seven members, so one comparison proves that a refused
    // OK wrote nothing back, not even the slider's quality.
    bool operator==(const OptionFields&) const = default;
};

// Snapshot of the shared record. The braces fill OptionFields by position, so they must list the
// record's fields in the struct's member order: gamma, preset, low, high, quality, launch,
// autosuggest.
OptionFields optionFields() {
    return {stackOptions.gamma,
            stackOptions.presetGammaCurve,
            stackOptions.low_pass_threshold,
            stackOptions.high_pass_threshold,
            stackOptions.jpeg_quality,
            stackOptions.launch_after_processing,
            stackOptions.autosuggest_output_name};
}

// The dialogs' controls, found by their object names.
template <typename T>
T* named(const QObject& parent, const char* name) {
    // findChild searches all descendants, not only direct children, so a control may sit inside
    // any nested widget as long as its object name is unique in the dialog.
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    // qFatal ends the whole run at once, so a renamed or missing control is reported by name here
    // instead of as a null pointer dereferenced later in a test.
    if (!found) qFatal("no control %s", name);
    return found;
}

// Pointers to the dialog's own child widgets, valid only while that dialog exists; the tests fetch
// them afresh through controls(dialog) rather than keeping them across dialogs.
struct OptionsControls {
    QSlider* qualitySlider;
    QLabel* qualityLabel;
    QLineEdit* gammaEdit;
    QLineEdit* lowPassEdit;
    QLineEdit* highPassEdit;
    QRadioButton* srgbRadio;
    QRadioButton* highContrastRadio;
    QRadioButton* customRadio;
    QCheckBox* launchCheck;
    QCheckBox* autosuggestCheck;
    QPushButton* okButton;
    QPushButton* cancelButton;
};

// Aggregate initialisation fills the members in declaration order, so each named<> call must stay
// at the position of the member it feeds; swapping two calls of the same type would still compile
// and point a test at the wrong control.
OptionsControls controls(const OptionsDialog& d) {
    return {named<QSlider>(d, "jpegQualitySlider"), named<QLabel>(d, "jpegQualityLabel"),
            named<QLineEdit>(d, "gammaEdit"),         named<QLineEdit>(d, "lowPassEdit"),
            named<QLineEdit>(d, "highPassEdit"),      named<QRadioButton>(d, "srgbRadio"),
            named<QRadioButton>(d, "highContrastRadio"), named<QRadioButton>(d, "customRadio"),
            named<QCheckBox>(d, "launchCheck"),       named<QCheckBox>(d, "autosuggestCheck"),
            named<QPushButton>(d, "okButton"),        named<QPushButton>(d, "cancelButton")};
}

struct NoiseControls {
    QPushButton* okButton;
    QPushButton* cancelButton;
    QSlider* opacitySlider;
    QLineEdit* darkFrameEdit;
    QPushButton* browseButton;
    QLabel* opacityLabel;
    QCheckBox* noiseReductionCheck;
};

// The same lookup for the Noise Reduction dialog; the order follows NoiseControls' member order,
// not the dialog's layout.
NoiseControls controls(const NoiseReductionDialog& d) {
    return {named<QPushButton>(d, "okButton"),     named<QPushButton>(d, "cancelButton"),
            named<QSlider>(d, "opacitySlider"),    named<QLineEdit>(d, "darkFrameEdit"),
            named<QPushButton>(d, "browseButton"), named<QLabel>(d, "opacityLabel"),
            named<QCheckBox>(d, "noiseReductionCheck")};
}

QString programFolder() {
    // moduleDirectory writes the folder into a buffer of kPathSize bytes, and decodeName turns
    // those local 8-bit bytes into a QString. helpWithAndWithoutPage appends "help/..." with no
    // slash, so it relies on the folder ending in a separator.
    char folder[kPathSize];
    moduleDirectory(folder);
    return QFile::decodeName(folder);
}

// Writes a page at path (creating its folder); removes what it created when destroyed.
class PageOnDisk {
public:
    // mkpath creates every missing folder up to the page, so removeRoot may be a folder that did
    // not exist before. The page's title "t" is what the help viewer is expected to report as its
    // document title.
    PageOnDisk(const QString& path, const QString& removeRoot) : path_(path), root_(removeRoot) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write("<!DOCTYPE html><title>t</title>");
    }
    // Removes the whole removeRoot tree, not just the page, so the caller must pass a folder
    // holding nothing but what this object created, or that content is deleted too.
    ~PageOnDisk() { QDir(root_).removeRecursively(); }

private:
    QString path_;
    QString root_;
};

}  // namespace

// QtTest runs each private slot as a test function in declaration order; a slot ending in _data
// supplies the rows for the slot of the same name, which then runs once per row.
class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // stackOptions is a single shared record that the dialogs read and OK writes, so it is
        // reset before every test function and every data row; otherwise a case would start from
        // what the previous one stored.
        setDefaultOptions(stackOptions);
        // A fresh DialogPath remembers no folder, so a browse starts from nothing unless the test
        // calls remember first, as noiseBrowse does.
        dialogPath = DialogPath();
        ui.clear();
        // Opening a document is answered as a success unless a test says otherwise;
        // helpWithAndWithoutPage turns it off to act as a desktop with no browser.
        ui.openDocumentResult = true;
    }

    void optionsOpenWithTheRecord_data();
    void optionsOpenWithTheRecord();
    void optionsAccept_data();
    void optionsAccept();
    void optionsRefuse_data();
    void optionsRefuse();
    void optionsUnderDecimalCommaLocale();
    void optionsRefusedThenLeft_data();
    void optionsRefusedThenLeft();
    void optionsKeyboardAndTraces();

    void noiseOpensWithTheRecord_data();
    void noiseOpensWithTheRecord();
    void noiseOpacityRoundTrip();
    void noiseStoresNameAndFlag();
    void noiseBrowse();
    void noiseKeyboardAndTraces();

    void helpWithAndWithoutPage();
    void helpViewerNeedsNoSidewaysScrolling();
    void gammaHintAndRefusalNameOneRange();
    void aboutText();

private:
    // Stands in for message boxes and file dialogs and records them: boxes(), dialogTitles,
    // dialogFolders and openedDocuments hold what was asked for, while openAnswers and
    // openDocumentResult script the replies.
    RecordingUi ui;
    DialogPath dialogPath;
};

// What a record shows when the dialog opens, and what OK then stores.
void TestDialogs::optionsOpenWithTheRecord_data() {
    // The first four columns go into the record, the next four are what the freshly built dialog
    // must show, and the last three what OK then stores; the stored quality is compared with
    // shownQuality because OK takes the slider's value.
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("preset");
    QTest::addColumn<int>("launch");
    QTest::addColumn<double>("gamma");
    QTest::addColumn<int>("shownQuality");
    QTest::addColumn<QString>("shownGamma");
    QTest::addColumn<int>("checkedRadio");  // 0, 1, 99, or -1 for none
    QTest::addColumn<bool>("launchTicked");
    QTest::addColumn<int>("storedPreset");
    QTest::addColumn<int>("storedLaunch");
    QTest::addColumn<double>("storedGamma");

    QTest::newRow("defaults") << 96 << 0 << 1 << 2.2 << 96 << "2.2" << 0 << true << 0 << 1 << 2.2;
    // Quality 0 lies below the slider's range, so slider and label show 1 and OK stores 1; the
    // next row does the same from above, 150 becoming 100.
    QTest::newRow("quality 0 opens at 1") << 0 << 1 << 1 << 2.2 << 1 << "2.2" << 1 << true << 1 << 1 << 2.2;
    QTest::newRow("quality 150 opens at 100") << 150 << 99 << 0 << 2.2 << 100 << "2.2" << 99 << false << 99 << 0
                                              << 2.2;
    // Preset 5 matches no radio, so none is checked (-1), and OK stores 99, the custom preset.
    QTest::newRow("unknown preset stores custom") << 50 << 5 << 1 << 2.2 << 50 << "2.2" << -1 << true << 99 << 1
                                                  << 2.2;
    // Only launch 1 ticks the box: 2 opens it clear, and OK stores 0 for the clear box.
    QTest::newRow("launch 2 opens clear") << 96 << 0 << 2 << 2.2 << 96 << "2.2" << 0 << false << 0 << 0 << 2.2;
    QTest::newRow("gamma without trailing zeros") << 96 << 99 << 1 << 2.2222 << 96 << "2.2222" << 99 << true << 99
                                                  << 1 << 2.2222;
    // 2.123456789 is shown rounded to six decimals, "2.123457", and OK parses the field, so the
    // record afterwards holds 2.123457, not the value it opened with.
    QTest::newRow("gamma shown with six decimals at most") << 96 << 99 << 1 << 2.123456789 << 96 << "2.123457" << 99
                                                           << true << 99 << 1 << 2.123457;
    // A whole gamma is shown without a decimal part: 3.0 becomes "3".
    QTest::newRow("whole gamma") << 96 << 99 << 1 << 3.0 << 96 << "3" << 99 << true << 99 << 1 << 3.0;
}

void TestDialogs::optionsOpenWithTheRecord() {
    QFETCH(int, quality);
    QFETCH(int, preset);
    QFETCH(int, launch);
    QFETCH(double, gamma);
    stackOptions.jpeg_quality = quality;
    stackOptions.presetGammaCurve = preset;
    stackOptions.launch_after_processing = launch;
    stackOptions.gamma = gamma;

    // Built but not shown: the controls take their values in the constructor, so they can be read
    // at once. Low and high pass show "0" and "255" because init put the defaults in the record.
    OptionsDialog dialog(stackOptions);
    QFETCH(int, shownQuality);
    QFETCH(QString, shownGamma);
    QFETCH(int, checkedRadio);
    QFETCH(bool, launchTicked);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Options"));
    QCOMPARE(controls(dialog).qualitySlider->value(), shownQuality);
    QCOMPARE(controls(dialog).qualityLabel->text(), QString::number(shownQuality));
    QCOMPARE(controls(dialog).gammaEdit->text(), shownGamma);
    QCOMPARE(controls(dialog).srgbRadio->isChecked(), checkedRadio == 0);
    QCOMPARE(controls(dialog).highContrastRadio->isChecked(), checkedRadio == 1);
    QCOMPARE(controls(dialog).customRadio->isChecked(), checkedRadio == 99);
    QCOMPARE(controls(dialog).launchCheck->isChecked(), launchTicked);
    QCOMPARE(controls(dialog).lowPassEdit->text(), QStringLiteral("0"));
    QCOMPARE(controls(dialog).highPassEdit->text(), QStringLiteral("255"));

    // click() runs the OK handler before returning, so the record can be read on the next lines;
    // no box proves the opened values pass validation unchanged.
    controls(dialog).okButton->click();
    QFETCH(int, storedPreset);
    QFETCH(int, storedLaunch);
    QFETCH(double, storedGamma);
    QVERIFY(ui.boxes().isEmpty());
    QCOMPARE(stackOptions.jpeg_quality, shownQuality);
    QCOMPARE(stackOptions.presetGammaCurve, storedPreset);
    QCOMPARE(stackOptions.launch_after_processing, storedLaunch);
    QCOMPARE(stackOptions.gamma, storedGamma);
}

// Values OK accepts, and what they are stored as.
void TestDialogs::optionsAccept_data() {
    QTest::addColumn<QString>("gamma");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<double>("storedGamma");
    QTest::addColumn<int>("storedLow");
    QTest::addColumn<int>("storedHigh");

    // Both ends of the gamma range, 0.2 and 10, are accepted, so the range is inclusive.
    QTest::newRow("lowest gamma") << "0.2" << "0" << "255" << 0.2 << 0 << 255;
    QTest::newRow("highest gamma") << "10" << "0" << "255" << 10.0 << 0 << 255;
    // Thresholds are truncated, not rounded: "255.9" stores 255 and, in the next row, "-0.5"
    // stores 0, so a fraction just outside the range is still accepted.
    QTest::newRow("fraction truncated") << "2.2" << "255.9" << "255" << 2.2 << 255 << 255;
    QTest::newRow("small negative truncates to 0") << "2.2" << "-0.5" << "200" << 2.2 << 0 << 200;
    // Low above high is accepted: the two thresholds are not checked against each other.
    QTest::newRow("low above high") << "2.2" << "200" << "100" << 2.2 << 200 << 100;
    // Blanks around a number are ignored, and the next row shows a comma read as the decimal
    // separator even under the default C locale: "2,4" is 2.4 and "240,0" is 240.
    QTest::newRow("blanks around") << " 1.8 " << " 12 " << "240" << 1.8 << 12 << 240;
    QTest::newRow("decimal commas") << "2,4" << "12,7" << "240,0" << 2.4 << 12 << 240;
}

// Besides the three fields, the test moves the slider to 42, picks high contrast (preset 1) and
// unticks launch, which init set to 1; autosuggest is left alone and must keep its default 1.
void TestDialogs::optionsAccept() {
    QFETCH(QString, gamma);
    QFETCH(QString, low);
    QFETCH(QString, high);
    OptionsDialog dialog(stackOptions);
    // Shown so the test can check that OK hides it; result() is expected to be 0 afterwards even
    // though OK was accepted.
    dialog.show();
    controls(dialog).gammaEdit->setText(gamma);
    controls(dialog).lowPassEdit->setText(low);
    controls(dialog).highPassEdit->setText(high);
    controls(dialog).qualitySlider->setValue(42);
    controls(dialog).highContrastRadio->click();
    controls(dialog).launchCheck->click();
    controls(dialog).okButton->click();

    QFETCH(double, storedGamma);
    QFETCH(int, storedLow);
    QFETCH(int, storedHigh);
    QVERIFY(ui.boxes().isEmpty());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
    QCOMPARE(stackOptions.gamma, storedGamma);
    QCOMPARE(stackOptions.presetGammaCurve, 1);
    QCOMPARE(stackOptions.low_pass_threshold, storedLow);
    QCOMPARE(stackOptions.high_pass_threshold, storedHigh);
    QCOMPARE(stackOptions.jpeg_quality, 42);
    // The label reads "42" with no events processed in between, so it follows the slider as soon
    // as its value is set.
    QCOMPARE(controls(dialog).qualityLabel->text(), QStringLiteral("42"));
    QCOMPARE(stackOptions.launch_after_processing, 0);
    QCOMPARE(stackOptions.autosuggest_output_name, 1);
}

// Values OK refuses: one box with the first failure's message, nothing stored.
void TestDialogs::optionsRefuse_data() {
    // The srgb column chooses which radio is clicked before OK; the sRGB row shows that gamma is
    // still checked with that preset chosen.
    QTest::addColumn<QString>("gamma");
    QTest::addColumn<bool>("srgb");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("message");

    QTest::newRow("gamma just below") << "0.19" << false << "0" << "255" << kGammaMessage;
    QTest::newRow("gamma just above") << "10.001" << false << "0" << "255" << kGammaMessage;
    QTest::newRow("text gamma with sRGB") << "abc" << true << "0" << "255" << kGammaMessage;
    // "inf" is refused although it names a floating value, and the next two rows show that
    // anything left over after one number is refused.
    QTest::newRow("gamma inf is no number") << "inf" << false << "0" << "255" << kGammaMessage;
    QTest::newRow("gamma with trailing text") << " 1.8x" << false << "0" << "255" << kGammaMessage;
    QTest::newRow("gamma with two commas") << "2,4,1" << false << "0" << "255" << kGammaMessage;
    QTest::newRow("empty gamma") << "" << false << "0" << "255" << kGammaMessage;
    QTest::newRow("low as text") << "2.2" << false << "abc" << "255" << kLowPassMessage;
    QTest::newRow("low with unit") << "2.2" << false << "12 px" << "255" << kLowPassMessage;
    QTest::newRow("high as text") << "2.2" << false << "0" << "abc" << kHighPassMessage;
    QTest::newRow("low -1") << "2.2" << false << "-1" << "255" << kLowPassMessage;
    QTest::newRow("low 256") << "2.2" << false << "256" << "255" << kLowPassMessage;
    // "1e12" is refused as a low pass value rather than cut or wrapped into an int.
    QTest::newRow("low beyond int") << "2.2" << false << "1e12" << "255" << kLowPassMessage;
    QTest::newRow("high 256") << "2.2" << false << "0" << "256" << kHighPassMessage;
    QTest::newRow("high -1") << "2.2" << false << "0" << "-1" << kHighPassMessage;
    // Fields are checked gamma first, then low, then high, and only the first failure gets a box:
    // here low and high are wrong too, yet only the gamma message appears.
    QTest::newRow("gamma and low: gamma only") << "0" << false << "-5" << "999" << kGammaMessage;
    QTest::newRow("low and high: low only") << "2.2" << false << "300" << "-3" << kLowPassMessage;
}

void TestDialogs::optionsRefuse() {
    QFETCH(QString, gamma);
    QFETCH(bool, srgb);
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(QString, message);
    // Taken before the dialog exists, so anything written during OK, including the slider's 10,
    // shows up as a difference at the end.
    const OptionFields before = optionFields();

    OptionsDialog dialog(stackOptions);
    dialog.show();
    // Focus only goes to widgets of the active window, so the focus check below needs the dialog
    // activated first.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    controls(dialog).gammaEdit->setText(gamma);
    (srgb ? controls(dialog).srgbRadio : controls(dialog).customRadio)->click();
    controls(dialog).lowPassEdit->setText(low);
    controls(dialog).highPassEdit->setText(high);
    controls(dialog).qualitySlider->setValue(10);
    controls(dialog).okButton->click();

    const QList<RecordedBox> boxes = ui.boxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, message);
    QCOMPARE(boxes[0].caption, QStringLiteral("Lumacomb"));
    QCOMPARE(boxes[0].icon, BoxIcon::Warning);
    // The box was opened with an owner, the dialog, rather than as a free window.
    QVERIFY(boxes[0].hadOwner);
    QVERIFY(dialog.isVisible());
    // The refused field has the focus, its text selected for typing over.
    QLineEdit* refused = message == kGammaMessage    ? controls(dialog).gammaEdit
                         : message == kLowPassMessage ? controls(dialog).lowPassEdit
                                                      : controls(dialog).highPassEdit;
    // The refused field holds the focus after the box is answered.
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(refused));
    // The whole text is selected, so typing replaces the refused value.
    QCOMPARE(refused->selectedText(), refused->text());
    // The fields keep what was typed: a refusal changes neither their text nor the record.
    QCOMPARE(controls(dialog).gammaEdit->text(), gamma);
    QCOMPARE(controls(dialog).lowPassEdit->text(), low);
    QVERIFY(optionFields() == before);
}

// A refused OK followed by Cancel, Escape or the close box stores nothing.
// In a decimal-comma locale "2,4" and "2.4" read alike.
void TestDialogs::optionsUnderDecimalCommaLocale() {
    // setlocale returns a pointer that a later setlocale call may overwrite, so the current locale
    // name is copied into a std::string before switching.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A machine without the German locale skips the test instead of failing it.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) QSKIP("de_DE.UTF-8 is not installed");
    // Both the C locale and Qt's default locale are switched, so the dialog meets a decimal comma
    // whichever one it parses with.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const QString& typed : {QStringLiteral("2,4"), QStringLiteral("2.4")}) {
        // Reset every round, so the second spelling must store 2.4 by itself rather than inherit
        // it from the first.
        stackOptions.gamma = 1.0;
        OptionsDialog dialog(stackOptions);
        controls(dialog).gammaEdit->setText(typed);
        controls(dialog).okButton->click();
        QVERIFY(ui.boxes().isEmpty());
        QCOMPARE(stackOptions.gamma, 2.4);
        OptionsDialog reopened(stackOptions);
        // The reopened field shows "2.4" with a full stop, so the shown gamma does not follow the
        // decimal-comma locale.
        QCOMPARE(controls(reopened).gammaEdit->text(), QStringLiteral("2.4"));
    }
    // Both locales are put back for the tests that follow.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, saved.c_str());
}

void TestDialogs::optionsRefusedThenLeft_data() {
    QTest::addColumn<int>("how");  // 0 Cancel, 1 Escape, 2 close box
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("close box") << 2;
}

void TestDialogs::optionsRefusedThenLeft() {
    QFETCH(int, how);
    stackOptions.jpeg_quality = 80;
    // The whole record is copied after setting quality 80, so the check at the end covers every
    // field, not only the seven of OptionFields.
    const StackOptions before = stackOptions;

    OptionsDialog dialog(stackOptions);
    dialog.show();
    // Escape and close() act on a shown window, hence the wait for it to be exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // 400 is refused with one box, then a valid 10 is typed and the slider moved; leaving must
    // discard both, since only an OK that passes stores anything.
    controls(dialog).lowPassEdit->setText(QStringLiteral("400"));
    controls(dialog).qualitySlider->setValue(20);
    controls(dialog).okButton->click();
    QCOMPARE(ui.boxes().size(), 1);
    controls(dialog).lowPassEdit->setText(QStringLiteral("10"));  // now valid, but never confirmed
    if (how == 0) controls(dialog).cancelButton->click();
    // Escape is sent to the gamma field and reaches the dialog, which closes as by Cancel.
    if (how == 1) QTest::keyClick(controls(dialog).gammaEdit, Qt::Key_Escape);
    // close() acts as the title bar's close box does.
    if (how == 2) dialog.close();

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
    QVERIFY(before == stackOptions);
}

void TestDialogs::optionsKeyboardAndTraces() {
    // StdoutCapture collects what is printed from its construction on, so it is created before the
    // dialog to catch the initialisation trace.
    StdoutCapture out;
    OptionsDialog dialog(stackOptions);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(out.text().startsWith(QStringLiteral("In INIT_DIALOG")));
    // The slider holds the focus when the dialog opens.
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(controls(dialog).qualitySlider));
    // Neither button is default or auto-default; that is why Enter in a field, below, leaves the
    // dialog open instead of pressing OK.
    QVERIFY(!controls(dialog).okButton->isDefault() && !controls(dialog).okButton->autoDefault());
    QVERIFY(!controls(dialog).cancelButton->isDefault() && !controls(dialog).cancelButton->autoDefault());

    // Enter in a field is the "other command" 1 and leaves the dialog open;
    // the field reports gaining and losing the focus.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // By these traces 207 is the gamma field and 209 the low pass field; 256 comes with gaining
    // the focus and 512 with losing it, so moving to the low pass field yields two lines.
    controls(dialog).gammaEdit->setFocus();
    QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: wParam (LO|HI) = 207 | 256, lParam = 0\n")));
    QTest::keyClick(controls(dialog).gammaEdit, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: wParam (LO|HI) = 1 | 0, lParam = 0\n")));
    controls(dialog).lowPassEdit->setFocus();
    QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: wParam (LO|HI) = 207 | 512, lParam = 0\n")));
    QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: wParam (LO|HI) = 209 | 256, lParam = 0\n")));

    // Clicks and edits are traced with their control numbers.
    QTest::mouseClick(controls(dialog).autosuggestCheck, Qt::LeftButton, {}, QPoint(8, controls(dialog).autosuggestCheck->height() / 2));
    // The click, 8 pixels from the left at half height, lands on the box itself rather than past
    // its text, and is traced with 219 and no second number.
    QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: wParam (LO|HI) = 219 | 0, lParam = 0\n")));
    // Typing "0" after the default "255" makes the high pass "2550", which the OK press at the end
    // refuses; 768 is traced for the edit.
    QTest::keyClicks(controls(dialog).highPassEdit, QStringLiteral("0"));
    QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: wParam (LO|HI) = 210 | 768, lParam = 0\n")));

    // Keyboard on the slider updates the value label at once.
    controls(dialog).qualitySlider->setFocus();
    // Home puts the slider at its minimum, 1, and Right steps it by one to 2; the label changes
    // with each key.
    QTest::keyClick(controls(dialog).qualitySlider, Qt::Key_Home);
    QCOMPARE(controls(dialog).qualityLabel->text(), QStringLiteral("1"));
    QTest::keyClick(controls(dialog).qualitySlider, Qt::Key_Right);
    QCOMPARE(controls(dialog).qualityLabel->text(), QStringLiteral("2"));

    // Enter on a push button presses it: here OK, with an invalid high pass.
    controls(dialog).okButton->setFocus();
    // Return presses the focused OK button; the refused "2550" gives one box and keeps the dialog
    // open.
    QTest::keyClick(controls(dialog).okButton, Qt::Key_Return);
    QCOMPARE(ui.boxes().size(), 1);
    QCOMPARE(ui.boxes()[0].text, kHighPassMessage);
    QVERIFY(dialog.isVisible());
}

void TestDialogs::noiseOpensWithTheRecord_data() {
    // The record's opacity goes in; slider and label are what the dialog shows; stored is what OK
    // writes back. The slider shows the opacity as a percent held to 1..100, the label the
    // unclamped percent of the record, and OK stores the slider's percent divided by 100.
    QTest::addColumn<double>("opacity");
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("stored");

    QTest::newRow("default") << 1.0 << 100 << "100" << 1.0;
    QTest::newRow("0.29 rounds to 29") << 0.29 << 29 << "29" << 0.29;
    // 0.005 rounds up to 1 percent, so OK stores 0.01.
    QTest::newRow("0.005 rounds up") << 0.005 << 1 << "1" << 0.01;
    // 0 leaves the slider at its low end, 1, while the label still reads "0"; OK stores the
    // slider's value, 0.01.
    QTest::newRow("0 shows 0 at the low end") << 0.0 << 1 << "0" << 0.01;
    // 1.5 shows "150" beside a slider at 100, and OK stores 1.0.
    QTest::newRow("1.5 shows 150 at the high end") << 1.5 << 100 << "150" << 1.0;
    // A negative opacity shows "-20" in the label and stores 0.01.
    QTest::newRow("negative") << -0.2 << 1 << "-20" << 0.01;
}

void TestDialogs::noiseOpensWithTheRecord() {
    QFETCH(double, opacity);
    stackOptions.darkFrameOpacity = opacity;
    // dialogPath is handed over for the Browse button; this test never browses.
    NoiseReductionDialog dialog(stackOptions, dialogPath);
    QFETCH(int, slider);
    QFETCH(QString, label);
    QFETCH(double, stored);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Noise Reduction"));
    QCOMPARE(controls(dialog).opacitySlider->value(), slider);
    QCOMPARE(controls(dialog).opacityLabel->text(), label);
    // init's defaults leave the tick clear and no dark frame named.
    QVERIFY(!controls(dialog).noiseReductionCheck->isChecked());
    QCOMPARE(controls(dialog).darkFrameEdit->text(), QString());
    controls(dialog).okButton->click();
    QCOMPARE(stackOptions.darkFrameOpacity, stored);
}

// Every slider position comes back as itself after OK and reopening.
void TestDialogs::noiseOpacityRoundTrip() {
    // Every slider position from 1 to 100 is tried. The inner block destroys the first dialog
    // before the record is checked and a second dialog reads it back.
    for (int percent = 1; percent <= 100; ++percent) {
        {
            NoiseReductionDialog dialog(stackOptions, dialogPath);
            controls(dialog).opacitySlider->setValue(percent);
            QCOMPARE(controls(dialog).opacityLabel->text(), QString::number(percent));
            controls(dialog).okButton->click();
        }
        // QCOMPARE on doubles uses a fuzzy comparison, so percent / 100.0 matches the stored value
        // even if the two are computed differently.
        QCOMPARE(stackOptions.darkFrameOpacity, percent / 100.0);
        NoiseReductionDialog reopened(stackOptions, dialogPath);
        // Reopening must turn the stored fraction back into the same percent: 0.29 times 100 falls
        // just short of 29 in floating point, so truncating instead of rounding would show 28.
        QCOMPARE(controls(reopened).opacitySlider->value(), percent);
        QCOMPARE(controls(reopened).opacityLabel->text(), QString::number(percent));
    }
}

// The four steps share the record and build on each other: step two expects the tick from step
// one, and step three expects the opacity 40 set in step two.
void TestDialogs::noiseStoresNameAndFlag() {
    // Ticked with an empty name: stored as it is.
    {
        NoiseReductionDialog dialog(stackOptions, dialogPath);
        controls(dialog).noiseReductionCheck->click();
        controls(dialog).okButton->click();
    }
    QCOMPARE(stackOptions.useNoiseReduction, 1);
    QCOMPARE(stackOptions.darkFrameFile, std::string());

    // An over-long name is cut to 510 bytes.
    {
        NoiseReductionDialog dialog(stackOptions, dialogPath);
        QVERIFY(controls(dialog).noiseReductionCheck->isChecked());
        // "/" plus 600 letters is 601 bytes; OK stores only the first 510, checked below by length
        // and first byte.
        controls(dialog).darkFrameEdit->setText(QStringLiteral("/") + QString(600, QLatin1Char('d')));
        controls(dialog).opacitySlider->setValue(40);
        controls(dialog).okButton->click();
    }
    QCOMPARE(stackOptions.darkFrameFile.size(), std::size_t{510});
    QCOMPARE(stackOptions.darkFrameFile[0], '/');

    // Unticking keeps the name and the opacity.
    {
        NoiseReductionDialog dialog(stackOptions, dialogPath);
        controls(dialog).darkFrameEdit->setText(QStringLiteral("/photos/dark.jpg"));
        // Clicking the ticked box unticks it.
        controls(dialog).noiseReductionCheck->click();
        controls(dialog).okButton->click();
    }
    QCOMPARE(stackOptions.useNoiseReduction, 0);
    QCOMPARE(stackOptions.darkFrameFile, std::string("/photos/dark.jpg"));
    QCOMPARE(stackOptions.darkFrameOpacity, 0.4);

    // Reopened: clear, with the name and opacity of before.
    NoiseReductionDialog dialog(stackOptions, dialogPath);
    QVERIFY(!controls(dialog).noiseReductionCheck->isChecked());
    QCOMPARE(controls(dialog).darkFrameEdit->text(), QStringLiteral("/photos/dark.jpg"));
    QCOMPARE(controls(dialog).opacityLabel->text(), QStringLiteral("40"));
}

void TestDialogs::noiseBrowse() {
    // The old name shows in the field and must survive a cancelled browse.
    stackOptions.darkFrameFile = "/old/dark.bmp";
    QTemporaryDir night;
    // The folder is remembered as local 8-bit bytes, the form DialogPath holds, and the file
    // dialog is expected to open there.
    const QByteArray nightFolder = QFile::encodeName(night.path());
    dialogPath.remember(nightFolder);
    NoiseReductionDialog dialog(stackOptions, dialogPath);

    // Cancelled: the field keeps its name.
    controls(dialog).browseButton->click();
    // With no answer set for it, the browse dialog comes back cancelled, and the field keeps the
    // old name.
    QCOMPARE(controls(dialog).darkFrameEdit->text(), QStringLiteral("/old/dark.bmp"));
    QCOMPARE(ui.dialogTitles, QStringList{QStringLiteral("Select dark frame file")});
    QCOMPARE(ui.dialogFolders, QStringList{night.path()});

    // Chosen, then Cancel: only the field changed, never the record or the folder.
    ui.openAnswers = {{QStringLiteral("/photos/night/dark 2.tif")}};
    // Each inner list of openAnswers answers one file dialog with the names chosen in it.
    controls(dialog).browseButton->click();
    QCOMPARE(controls(dialog).darkFrameEdit->text(), QStringLiteral("/photos/night/dark 2.tif"));
    // Cancel discards the chosen name: the record keeps the old one, and the remembered folder is
    // unchanged although a file was chosen.
    controls(dialog).cancelButton->click();
    QCOMPARE(stackOptions.darkFrameFile, std::string("/old/dark.bmp"));
    QCOMPARE(dialogPath.bytes(), nightFolder);

    // Chosen, then OK: stored.
    NoiseReductionDialog again(stackOptions, dialogPath);
    // A second dialog starts from the unchanged record; OK there stores the chosen name.
    ui.openAnswers = {{QStringLiteral("/photos/night/dark 3.tif")}};
    controls(again).browseButton->click();
    controls(again).okButton->click();
    QCOMPARE(stackOptions.darkFrameFile, std::string("/photos/night/dark 3.tif"));
}

void TestDialogs::noiseKeyboardAndTraces() {
    // Traces here print HIWORD before LOWORD, the reverse of the Options dialog. By them 401 is
    // the dark frame field and 415 the tick box; 256 comes with gaining the focus and 768 with an
    // edit.
    StdoutCapture out;
    stackOptions.darkFrameOpacity = 0.5;
    NoiseReductionDialog dialog(stackOptions, dialogPath);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(out.text().startsWith(QStringLiteral("In INIT_DIALOG")));
    // OK holds the focus at first, and the slider takes it only by click, so Tab does not stop on
    // it.
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(controls(dialog).okButton));
    QCOMPARE(controls(dialog).opacitySlider->focusPolicy(), Qt::ClickFocus);

    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    controls(dialog).darkFrameEdit->setFocus();
    QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: HIWORD | LOWORD = 256 | 401\n")));
    QTest::keyClicks(controls(dialog).darkFrameEdit, QStringLiteral("x"));
    QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: HIWORD | LOWORD = 768 | 401\n")));
    // Return in the field is traced as 0 | 1 and leaves the dialog open.
    QTest::keyClick(controls(dialog).darkFrameEdit, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: HIWORD | LOWORD = 0 | 1\n")));
    QTest::mouseClick(controls(dialog).noiseReductionCheck, Qt::LeftButton, {},
                      QPoint(8, controls(dialog).noiseReductionCheck->height() / 2));
    QVERIFY(out.text().contains(QStringLiteral("WM_COMMAND received: HIWORD | LOWORD = 0 | 415\n")));

    // Escape leaves without storing.
    QTest::keyClick(controls(dialog).darkFrameEdit, Qt::Key_Escape);
    // Escape closed the dialog without storing: the tick and the typed "x" are gone, so the record
    // keeps its clear tick and empty name.
    QVERIFY(!dialog.isVisible());
    QCOMPARE(stackOptions.useNoiseReduction, 0);
    QCOMPARE(stackOptions.darkFrameFile, std::string());
}

void TestDialogs::helpWithAndWithoutPage() {
    // The two places a help page is looked for: a help folder beside the program, and a
    // share/.../help folder one level above it.
    const QString folder = programFolder();
    const QString besideProgram = folder + QStringLiteral("help/lumacomb_help.htm");
    const QString installed = QDir::cleanPath(folder + QStringLiteral("../share/lumacomb/help/lumacomb_help.htm"));
    // Both must be absent at the start, or the built-in text case below could not be reached.
    QVERIFY2(!QFile::exists(besideProgram), "a help page is left over beside the test program");
    QVERIFY2(!QFile::exists(installed), "a help page is left over in the test tree's share folder");

    // No page: the built-in text, no owner.
    showHelp();
    // With no page, nothing is opened and the built-in text comes in an information box that has
    // no owner.
    QVERIFY(ui.openedDocuments().isEmpty());
    QCOMPARE(ui.boxes().size(), 1);
    const RecordedBox box = ui.boxes()[0];
    QCOMPARE(box.caption, QStringLiteral("Lumacomb Help"));
    QCOMPARE(box.icon, BoxIcon::Information);
    QVERIFY(!box.hadOwner);
    // The text is the banner, three line breaks, then the help text.
    QCOMPARE(box.text, QString::fromUtf8(programBanner) + QStringLiteral("\n\n\n") + QString::fromUtf8(programHelpText));
    QVERIFY(box.text.startsWith(QStringLiteral("                              Lumacomb")));

    // An installed program's page in share/lumacomb/help beside bin.
    ui.clear();
    {
        // The page is written under the tree's share folder, and the whole share folder is removed
        // when the block ends, before the next case.
        PageOnDisk page(installed, QDir::cleanPath(folder + QStringLiteral("../share")));
        showHelp();
        QCOMPARE(ui.openedDocuments(), QStringList{installed});
        QVERIFY(ui.boxes().isEmpty());
    }

    // The page beside the program comes first; when the desktop cannot open
    // it (no browser), the program's own viewer shows it.
    ui.clear();
    // The desktop is made to fail at opening the page, as on a system with no browser.
    ui.openDocumentResult = false;
    // This page lives until the end of the function so the viewer below can load it; its help
    // folder is removed then.
    PageOnDisk page(besideProgram, folder + QStringLiteral("help"));
    showHelp();
    QCOMPARE(ui.openedDocuments(), QStringList{besideProgram});
    QVERIFY(ui.boxes().isEmpty());
    QDialog* viewer = nullptr;
    // The viewer is a top-level dialog found by its object name; the last visible one in the list
    // is kept.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("helpViewer") && widget->isVisible())
            viewer = qobject_cast<QDialog*>(widget);
    QVERIFY(viewer);
    auto* browser = viewer->findChild<QTextBrowser*>();
    QVERIFY(browser);
    // The browser loaded the page file itself, as its source URL and the title "t" that PageOnDisk
    // wrote show.
    QCOMPARE(browser->source(), QUrl::fromLocalFile(besideProgram));
    QCOMPARE(browser->documentTitle(), QStringLiteral("t"));
    // Asked again: the same viewer, no second one.
    showHelp();
    int viewers = 0;
    // Hidden windows are counted too, so a second viewer that was made and then hidden would also
    // fail the check.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("helpViewer")) ++viewers;
    QCOMPARE(viewers, 1);
    // Closed so the next test's search does not find it.
    viewer->close();
}

// The program's own help page opens in a viewer wide enough for its widest
// line (the examples, which cannot wrap).
void TestDialogs::helpViewerNeedsNoSidewaysScrolling() {
    // The page from the source tree, so the real page's widest line is measured.
    const QString page = QStringLiteral(LUMACOMB_SOURCE_DIR "/gui/help/lumacomb_help.htm");
    QVERIFY(QFile::exists(page));
    showHelpViewer(nullptr, page);
    QDialog* viewer = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("helpViewer") && widget->isVisible())
            viewer = qobject_cast<QDialog*>(widget);
    QVERIFY(viewer);
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    auto* browser = viewer->findChild<QTextBrowser*>();
    // Lets the layout finish before the scroll bar is read; a maximum of 0 means no sideways
    // scrolling is possible.
    QApplication::processEvents();
    QCOMPARE(browser->horizontalScrollBar()->maximum(), 0);
    QVERIFY(viewer->width() > 480);
    viewer->close();
}

// The explanation above the curves and the refusal of a gamma name the same
// typical range.
void TestDialogs::gammaHintAndRefusalNameOneRange() {
    OptionsDialog dialog(stackOptions);
    QString hint;
    // Every label is searched, and the last one containing "typically" is kept as the hint.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("typically"))) hint = label->text();
    QVERIFY(hint.contains(QStringLiteral("(typically between 1.5 and 2.8)")));
    // The hint and the refusal message must carry the same two numbers, so changing the range in
    // one means changing the other.
    QVERIFY(kGammaMessage.contains(QStringLiteral("(typical values are between 1.5 and 2.8)")));
}

// A normal About box: rich text in the usual font with name and version,
// what the program does, the licence and the project's address as a link.
void TestDialogs::aboutText() {
    QWidget owner;
    // The box must record this widget as its owner.
    showAbout(&owner);
    QCOMPARE(ui.boxes().size(), 1);
    const RecordedBox box = ui.boxes()[0];
    QCOMPARE(box.caption, QStringLiteral("About Lumacomb"));
    QVERIFY(box.hadOwner);
    // Qualified with :: because inside this member function the bare name aboutText would find the
    // member itself, not the function that builds the text.
    QCOMPARE(box.text, ::aboutText());
    QVERIFY(Qt::mightBeRichText(box.text));
    QVERIFY(box.text.startsWith(QStringLiteral("<h3>Lumacomb 1.03</h3>")));
    QVERIFY(box.text.contains(QStringLiteral("star trails")));
    QVERIFY(box.text.contains(QStringLiteral("Licence: ")));
    QVERIFY(box.text.contains(QStringLiteral("<a href=\"https://lumacomb.org/\">")));
    // A run of eight blanks would mean text aligned with spaces, which rich text collapses.
    QVERIFY(!box.text.contains(QStringLiteral("        ")));  // no text laid out with blanks
}

// QTEST_MAIN supplies main, creates the QApplication the widgets need and runs every test slot;
// the moc include is needed because a Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
