// The main window of lumacomb-gui: input list, output name, blending mode,
// Start/Stop, progress, the problems of the last run and a preview. It owns
// its parts (input list, dialog folder, runs, preview loader) and opens the
// dialogs.
//
// Commands carry the numbers of the command table: buttons 102 Start,
// 103 Stop, 111 Add Images, 112 Remove Selected, 117 Browse; menu entries
// 1010 Add Images, 1011 Remove Selected, 1012 Remove All, 1015 View Selected,
// 1020 Suggest Output Name, 1040 Exit, 2010 Start, 2020 Stop,
// 2030 Noise Reduction, 2040 Options, 3010 Help, 3030 About. Anything else is
// only traced as an "other command".
//
// Keys: Ctrl+O adds images, Ctrl+Return starts, Escape stops a run, Ctrl+Q
// quits, Delete in the list removes the selected entries.
//
// Controls by objectName (for tests; findChild<...>("name")):
//   list_files_1 (QTreeWidget, 101)   countLabel (120)    statusLabel (121)
//   inputFrame (118)    addButton (111)     removeButton (112)
//   outputFrame (116, drop target for the output name)
//   outputField (113)   browseButton (117)
//   blendingGroup (104) modeStack (105)  modeAverage (106)
//   modeMix (107)       modeBrighten (108)  divisorField (110)
//   noiseLabel (the dark-frame line, a link to its dialog)
//   progressBar (119)   progressLabel      startButton (102)   stopButton (103)
//   problemsFrame, problemsList         previewPane, previewCaption
//   menuFile, menuTools, menuHelp, menuList (the list's context menu);
//   actions "action<id>", e.g. action1010; actionDeleteEntries (Delete).
// Files are dropped onto fileList()->viewport() (the list) or outputFrame().
#pragma once

#include <QMainWindow>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "gui/filedialogs.h"
#include "gui/stackoptions.h"

class InputList;
class PreviewLoader;
class PreviewPane;
class Processing;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window from the current stackOptions: output name, divisor
    // (without trailing zeros) and Stack checked. Writes the trace
    // "In INIT_DIALOG".
    explicit MainWindow(QWidget* parent = nullptr);
    // Waits for a run still active (see Processing::finishBeforeExit).
    ~MainWindow() override;

    // Number of entries in the input list.
    int listCount() const;
    // Output name, divisor and mode from the controls into stackOptions, the
    // run file list from the input list (returned), then printOptions. A
    // divisor field that does not hold a number greater than 0 leaves the
    // divisor as it was (Start refuses it first when Mix is chosen).
    std::vector<std::string> readOptionsFromWindow();
    // True while the output name is the program's own (the default, or a
    // suggestion); a name the user typed, browsed for or dropped is not
    // replaced by automatic suggestions.
    bool outputNameAutomatic() const { return outputNameAutomatic_; }
    // Shows the state of dark-frame subtraction under the mode buttons.
    void showNoiseReduction();

    // --- Parts ---
    InputList& inputList() const { return *inputList_; }
    Processing& processing() const { return *processing_; }
    // The folder the file dialogs open in.
    DialogPath& dialogPath() { return dialogPath_; }

    // --- Controls ---
    QTreeWidget* fileList() const { return fileList_; }
    QLabel* countLabel() const { return countLabel_; }
    QLineEdit* outputField() const { return outputField_; }
    QLineEdit* divisorField() const { return divisorField_; }
    QGroupBox* outputFrame() const { return outputFrame_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QLabel* progressLabel() const { return progressLabel_; }
    QLabel* noiseLabel() const { return noiseLabel_; }
    QPushButton* startButton() const { return startButton_; }
    QPushButton* stopButton() const { return stopButton_; }
    QGroupBox* problemsFrame() const { return problemsFrame_; }
    QTreeWidget* problemsList() const { return problemsList_; }
    PreviewPane* previewPane() const { return previewPane_; }
    QLabel* previewCaption() const { return previewCaption_; }
    QMenu* listMenu() const { return listMenu_; }
    // The mode buttons by control number, 105 to 108 (nullptr otherwise).
    QRadioButton* modeButton(int id) const;
    // The menu entry of a command number (nullptr when there is none).
    QAction* action(int command) const;
    QMenu* fileMenu() const { return fileMenu_; }

    // Carries out a command as its button or menu entry does. code stands for
    // the notification code of the "other command" trace.
    void issueCommand(int id, int code = 0);
    // Files dropped at a control: onto the output frame the first path becomes
    // the output name; anywhere else the paths join the list.
    void dropFiles(const QStringList& paths, bool ontoOutputFrame);

protected:
    // Close box, system menu and Exit: during a run, asks whether to stop it
    // and quit (and stays open when not); then stops and waits for the run,
    // reads the controls back, saves the settings and quits with 0.
    void closeEvent(QCloseEvent* event) override;
    // Enter and Escape never close the window; they are only traced.
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMenus();
    void createControls();
    // The Start command (button "&Start", menu "&Start Processing").
    void startProcessing();
    // The Stop command (button "St&op", menu "Sto&p Processing").
    void stopProcessing();
    // Start and Stop (buttons and menu entries) as a run is active or not.
    void showRunState(bool running);
    // A divisor read from the field: true with a number greater than 0.
    bool readDivisor(double& divisor) const;
    // A problem of the running job into the problems panel.
    void addProblem(const QString& file, const QString& message);
    void clearProblems();
    void showProblems();
    // The preview of the topmost selected input, when no run is busy.
    void previewSelection();
    void openPreviewedFile(const QString& path);
    void setPreviewCaption(const QString& text);
    void traceOtherCommand(int code, int id);
    void traceListNotification(long code);

    QTreeWidget* fileList_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QGroupBox* inputFrame_ = nullptr;
    QGroupBox* outputFrame_ = nullptr;
    QLineEdit* outputField_ = nullptr;
    QLineEdit* divisorField_ = nullptr;
    QRadioButton* modeStack_ = nullptr;
    QRadioButton* modeAverage_ = nullptr;
    QRadioButton* modeMix_ = nullptr;
    QRadioButton* modeBrighten_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QLabel* noiseLabel_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QGroupBox* problemsFrame_ = nullptr;
    QTreeWidget* problemsList_ = nullptr;
    PreviewPane* previewPane_ = nullptr;
    QLabel* previewCaption_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* listMenu_ = nullptr;
    bool outputNameAutomatic_ = true;

    std::unique_ptr<InputList> inputList_;
    std::unique_ptr<PreviewLoader> previewLoader_;
    DialogPath dialogPath_;
    std::unique_ptr<Processing> processing_;
};

// Divisor into the divisor field (without trailing zeros), the trace "Setting combine mode: %d",
// then the mode buttons: exactly the one of options.combine_mode checked,
// none for a mode outside 0 to 3; then the dark-frame line.
void pushOptionsToWindow(MainWindow& window, const StackOptions& options);

// Puts the program's directory in front of stackOptions.outputName (or, when
// that directory is not writable, the user's Pictures folder, else home);
// then sends reportError's process default to message boxes.
void prefixProgramDirectory();

// The start-up sequence after QApplication exists: setDefaultOptions,
// prefixProgramDirectory, the window (shown), loadSettings,
// pushOptionsToWindow. The caller runs the event loop.
std::unique_ptr<MainWindow> startMainWindow();
