// The main window of lumacomb-gui: the input list, the output name, the
// blending mode, Start and Stop, progress, the problems of the last run and a
// preview. Each area is a panel of its own (InputPanel, OutputPanel,
// ModePanel, RunPanel, ProgressRow, ProblemsPanel, PreviewPanel); the window
// creates the menus' actions once, connects them and the panels' buttons to
// its named slots, owns the runs (Processing) and the folder the file
// dialogs open in, and opens the dialogs.
//
// Keys: Ctrl+O adds images, Ctrl+Return starts, Escape stops a run, Ctrl+Q
// quits, F1 opens the help, Delete in the list removes the selected entries.
//
// Controls by objectName (for tests; findChild<...>("name")): see the
// panels. Menus: menuFile, menuTools, menuHelp, menuList (the list's
// context menu); actions actionAddImages, actionRemoveSelected,
// actionRemoveAll, actionViewSelected, actionSuggestName, actionExit,
// actionStart, actionStop, actionNoiseReduction, actionOptions, actionHelp,
// actionAbout; actionDeleteEntries (Delete in the list). Files are dropped
// onto fileList()->viewport() (the list) or outputFrame().
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "engine/modes.h"
#include "gui/filedialogs.h"
#include "gui/stackoptions.h"
#include "gui/startchecks.h"

struct SessionState;
class FileDropTarget;
class InputList;
class InputPanel;
class ModePanel;
class OutputPanel;
class PreviewPane;
class PreviewPanel;
class Processing;
class ProblemsPanel;
class ProgressRow;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class RunPanel;
class TrailsPanel;
class SkyPanel;

// The window's commands, created once; the menus, the list's menu, the
// buttons and the keys all reach the same slots.
struct MainActions {
    QAction* addImages = nullptr;
    QAction* removeSelected = nullptr;
    QAction* removeAll = nullptr;
    QAction* viewSelected = nullptr;
    QAction* suggestName = nullptr;
    QAction* exit = nullptr;
    QAction* start = nullptr;
    QAction* stop = nullptr;
    QAction* noiseReduction = nullptr;
    QAction* options = nullptr;
    QAction* help = nullptr;
    QAction* about = nullptr;
};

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
    // Divisor, mode buttons and dark-frame line from options.
    void showOptions(const StackOptions& options);
    // True while the output name is the program's own (the default, or a
    // suggestion); a name the user typed, browsed for or dropped is not
    // replaced by automatic suggestions.
    bool outputNameAutomatic() const;
    // Files dropped at a control: onto the output frame the first path becomes
    // the output name; anywhere else the paths join the list.
    void dropFiles(const QStringList& paths, bool ontoOutputFrame);
    // Files named when the program was started (opened with it from a file
    // manager): they join the list like images added by Add Images.
    void openFiles(const QStringList& paths);

    // The window's place and size and the file dialogs' folder from session
    // (the size the window opens at when session has none).
    void restoreSession(const SessionState& session);
    // Into session: the folder the file dialogs last opened in, and the
    // window's place and size once they were restored or changed.
    void storeSession(SessionState& session) const;

    // --- Parts ---
    InputList& inputList() const;
    Processing& processing() const { return *processing_; }
    // The folder the file dialogs open in.
    DialogPath& dialogPath() { return dialogPath_; }
    const MainActions& actions() const { return actions_; }

    // --- Panels and their controls ---
    InputPanel* inputPanel() const { return inputPanel_; }
    OutputPanel* outputPanel() const { return outputPanel_; }
    ModePanel* modePanel() const { return modePanel_; }
    TrailsPanel* trailsPanel() const { return trailsPanel_; }
    SkyPanel* skyPanel() const { return skyPanel_; }
    QTreeWidget* fileList() const;
    QLabel* countLabel() const;
    QLineEdit* outputField() const;
    QLineEdit* divisorField() const;
    QGroupBox* outputFrame() const;
    QProgressBar* progressBar() const;
    QLabel* statusLabel() const;
    QLabel* progressLabel() const;
    QLabel* noiseLabel() const;
    QPushButton* startButton() const;
    QPushButton* stopButton() const;
    QGroupBox* problemsFrame() const;
    QTreeWidget* problemsList() const;
    PreviewPane* previewPane() const;
    QLabel* previewCaption() const;
    QMenu* listMenu() const { return listMenu_; }
    QMenu* fileMenu() const { return fileMenu_; }
    // The button of a mode (nullptr when none shows it).
    QRadioButton* modeButton(CombineMode mode) const;

public slots:
    // File menu and the buttons beside the list and the output name.
    void addImages();
    void removeSelected();
    void removeAll();
    void viewSelected();
    void suggestName();
    void browseOutput();
    // Tools menu and the Start and Stop buttons.
    void startProcessing();
    void stopProcessing();
    void openNoiseReduction();
    void openOptions();
    // Help menu.
    void help();
    void about();

protected:
    // Close box, system menu and Exit: during a run, asks whether to stop it
    // and quit ("Keep Running" is the default, and the question is withdrawn
    // as if kept running when the run ends meanwhile); then stops and waits
    // for the run, reads the controls back, saves the settings and quits
    // with 0.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Enter and Escape never close the window; they are only traced.
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void createActions();
    void createPanels();
    void layOutPanels();
    void connectPanels();
    void connectRun();
    // Start and Stop (buttons and menu entries) as a run is active or not.
    void showRunState(bool running);
    // The preview of the topmost selected input, when no run is busy.
    void previewSelection();
    void openPreviewedFile(const QString& path);
    // A suggestion after files were added, when the settings and the name allow.
    void suggestAfterAdding(bool dropped);
    // The list changed: the output's folder follows its first entry; idle,
    // what the last run left (progress, problems, its result in the preview)
    // goes, and the preview shows the selection.
    void listChanged();
    // The checks of Start that refuse or ask, on the job about to run: the
    // output, the dark frame, an output that exists. False to start nothing.
    bool confirmStart(StackJob& job);
    // An existing output the previous run did not write: Replace, Use a New
    // Name (job takes it) or Cancel (false).
    bool confirmReplace(StackJob& job);
    // The Trails group's checks of Start: a folder and a file where they are
    // switched on, and checkTrails; frames already in the folder may be
    // replaced (job then says so). False to start nothing.
    bool confirmTrails(StackJob& job);
    // Browse... of the Trails group.
    void browseSequenceFolder();
    void browseVideoFile();
    void browseGroundMask();

    MainActions actions_;
    QMenu* fileMenu_ = nullptr;
    QMenu* listMenu_ = nullptr;
    InputPanel* inputPanel_ = nullptr;
    OutputPanel* outputPanel_ = nullptr;
    ModePanel* modePanel_ = nullptr;
    TrailsPanel* trailsPanel_ = nullptr;
    SkyPanel* skyPanel_ = nullptr;
    RunPanel* runPanel_ = nullptr;
    ProgressRow* progressRow_ = nullptr;
    ProblemsPanel* problemsPanel_ = nullptr;
    PreviewPanel* previewPanel_ = nullptr;
    FileDropTarget* drops_ = nullptr;

    DialogPath dialogPath_;
    // What the previous run wrote: a new run may replace it without asking.
    WrittenOutput lastWritten_;
    // The geometry the window was shown with, to tell whether it changed.
    QRect openedGeometry_;
    bool geometryRestored_ = false;
    std::unique_ptr<Processing> processing_;
};

// The divisor into the divisor field (without trailing zeros), the trace
// "Setting combine mode: %d", then the mode buttons: exactly the one of
// options.combine_mode checked, none for a mode no button shows; then the
// dark-frame line.
void pushOptionsToWindow(MainWindow& window, const StackOptions& options);

// Puts the program's directory in front of stackOptions.outputName (or, when
// that directory is not writable, the user's Pictures folder, else home);
// then sends reportError's process default to message boxes.
void prefixProgramDirectory();

// The start-up sequence after QApplication exists: setDefaultOptions,
// prefixProgramDirectory, the window, loadSettings, the window's place, size
// and dialog folder from the settings, the window shown,
// pushOptionsToWindow. The caller runs the event loop.
std::unique_ptr<MainWindow> startMainWindow();
