/*
 * The main window. The constructor builds menus, panels, layout and connections, then shows the
 * shared stackOptions in the panels. Before a run, the panels are read back into stackOptions and
 * the list into the run's inputs. startProcessing checks the fields, then confirmStart checks
 * output, rejection, dark frame, trails and replacement in turn, and any step may stop the start
 * or alter the job. Processing's signals come back as progress, problems, preview pictures and
 * list marks. closeEvent asks before ending a run, then stores the fields and saves the settings.
 */
#include "gui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>

#include "gui/commandtrace.h"
#include "gui/filedrop.h"
#include "gui/helpabout.h"
#include "gui/inputlist.h"
#include "gui/inputpanel.h"
#include "gui/modepanel.h"
#include "gui/noisedialog.h"
#include "gui/optionsdialog.h"
#include "gui/outputnaming.h"
#include "gui/outputpanel.h"
#include "gui/previewpane.h"
#include "gui/previewpanel.h"
#include "gui/processing.h"
#include "gui/runpanel.h"
#include "gui/skypanel.h"
#include "gui/trailspanel.h"
#include "gui/settings.h"
#include "gui/startchecks.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/filenames.h"

// The resources are compiled into a static library; naming their
// initialiser keeps them linked into every program that uses the window.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace {

// The close question, withdrawn when the run ends while it is open.
const char* const kCloseQuestion = "closeDuringRun";
// Indexes into the close question's buttons. kKeepRunning is also its default and the answer given
// when runEnded withdraws it.
constexpr int kStopAndQuit = 0;
constexpr int kKeepRunning = 1;

// Turns path bytes, as a job holds them, back into a QString through Qt's file name decoding, the
// reverse of QFile::encodeName.
QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Room for the list, the preview and the controls side by side, on a screen
// that has it.
QSize comfortableSize(const QWidget* window) {
    // Say the available area is 1024x768. It allows 921x691 (9/10, integer division), which bounds
    // 1120x720 to 921x691. On 1920x1080 the 1120x720 stands. The result never goes below the
    // layout's minimum size hint.
    QSize size(1120, 720);
    // Without a screen, the fixed size is kept.
    if (const QScreen* screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        size = size.boundedTo(QSize(room.width() * 9 / 10, room.height() * 9 / 10));
    }
    return size.expandedTo(window->minimumSizeHint());
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    traceWindowOpened();
    initResources();
    setWindowTitle(QStringLiteral("Lumacomb"));
    QIcon icon(QStringLiteral(":/icons/lumacomb.svg"));
    // Without an SVG renderer the raster copy stands in.
    if (icon.availableSizes().isEmpty() && QFile::exists(QStringLiteral(":/icons/lumacomb.png")))
        icon = QIcon(QStringLiteral(":/icons/lumacomb.png"));
    setWindowIcon(icon);
    // Actions come before panels, because createPanels puts them in the list's menu. Panels come
    // before layout and connections, which use them.
    createActions();
    createPanels();
    layOutPanels();
    connectPanels();
    connectRun();

    // The panels start from stackOptions as they are when the window is built, except the mode,
    // which starts at Stack.
    outputPanel_->setProgramName(QFile::decodeName(QByteArray::fromStdString(stackOptions.outputName)));
    modePanel_->showDivisor(stackOptions.divisor);
    modePanel_->checkMode(findMergeMode(CombineMode::Stack)->number);
    modePanel_->showDarkFrame(stackOptions);
    trailsPanel_->showTrails(stackOptions.trails);
    skyPanel_->showSky(stackOptions.sky);
    modePanel_->showRejection(stackOptions.rejection);
    outputPanel_->setDepth(stackOptions.depth);
    // No run yet: Start and its menu entry are on, Stop and its entry are off.
    showRunState(false);
    fileList()->show();
    // Resized last, so the minimum size hint covers every panel already laid out.
    resize(comfortableSize(this));
}

MainWindow::~MainWindow() {
    // Here as well as in closeEvent, so a window destroyed without a close event still goes
    // through it.
    processing_->finishBeforeExit();
    endEditFieldTraces(this);
}

// Menus and their actions, created once: each action is connected to a
// named slot, and the buttons and the list's menu reach the same slots.
void MainWindow::createActions() {
    fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu_->setObjectName(QStringLiteral("menuFile"));
    // Each action is connected to its slot once. Buttons and the list's menu reach the same slots.
    actions_.addImages = fileMenu_->addAction(QStringLiteral("&Add Images..."), this, &MainWindow::addImages);
    actions_.removeSelected =
        fileMenu_->addAction(QStringLiteral("&Remove Selected"), this, &MainWindow::removeSelected);
    actions_.removeAll = fileMenu_->addAction(QStringLiteral("Remo&ve All Images"), this, &MainWindow::removeAll);
    fileMenu_->addSeparator();
    actions_.viewSelected =
        fileMenu_->addAction(QStringLiteral("&View Selected Image"), this, &MainWindow::viewSelected);
    fileMenu_->addSeparator();
    actions_.suggestName = fileMenu_->addAction(QStringLiteral("&Suggest Output Name"), this, &MainWindow::suggestName);
    fileMenu_->addSeparator();
    // Exit goes through close, so it meets closeEvent's question and saving like the title bar's
    // close.
    actions_.exit = fileMenu_->addAction(QStringLiteral("E&xit"), this, &QWidget::close);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("menuTools"));
    actions_.start = tools->addAction(QStringLiteral("&Start Processing"), this, &MainWindow::startProcessing);
    actions_.stop = tools->addAction(QStringLiteral("Sto&p Processing"), this, &MainWindow::stopProcessing);
    tools->addSeparator();
    actions_.noiseReduction =
        tools->addAction(QStringLiteral("&Noise Reduction..."), this, &MainWindow::openNoiseReduction);
    tools->addSeparator();
    actions_.options = tools->addAction(QStringLiteral("&Options..."), this, &MainWindow::openOptions);

    QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    helpMenu->setObjectName(QStringLiteral("menuHelp"));
    actions_.help = helpMenu->addAction(QStringLiteral("&Help"), this, &MainWindow::help);
    helpMenu->addSeparator();
    actions_.about = helpMenu->addAction(QStringLiteral("&About"), this, &MainWindow::about);

    const std::pair<QAction*, const char*> names[] = {
        {actions_.addImages, "actionAddImages"}, {actions_.removeSelected, "actionRemoveSelected"},
        {actions_.removeAll, "actionRemoveAll"}, {actions_.viewSelected, "actionViewSelected"},
        {actions_.suggestName, "actionSuggestName"}, {actions_.exit, "actionExit"},
        {actions_.start, "actionStart"}, {actions_.stop, "actionStop"},
        {actions_.noiseReduction, "actionNoiseReduction"}, {actions_.options, "actionOptions"},
        {actions_.help, "actionHelp"}, {actions_.about, "actionAbout"}};
    // Object names let tests find each action.
    for (const auto& [action, name] : names) action->setObjectName(QString::fromLatin1(name));

    actions_.addImages->setShortcut(QKeySequence::Open);
    // Both the main Return key and the keypad Enter start a run.
    actions_.start->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    // Escape reaches the window (and is only traced) while no run goes: a
    // disabled entry takes no key.
    actions_.stop->setShortcut(QKeySequence(Qt::Key_Escape));
    actions_.exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    actions_.help->setShortcut(QKeySequence::HelpContents);
}

void MainWindow::createPanels() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    runPanel_ = new RunPanel(central);
    modePanel_ = new ModePanel(central);
    trailsPanel_ = new TrailsPanel(central);
    skyPanel_ = new SkyPanel(central);
    progressRow_ = new ProgressRow(central);
    outputPanel_ = new OutputPanel(central);
    inputPanel_ = new InputPanel(central);
    problemsPanel_ = new ProblemsPanel(central);
    previewPanel_ = new PreviewPanel(central);
    // Processing gets the window as its owner, and the window keeps it in a unique_ptr.
    processing_ = std::make_unique<Processing>(this);

    QList<QWidget*> order{startButton()};
    order += modePanel_->tabOrder();
    order += trailsPanel_->tabOrder();
    order += skyPanel_->tabOrder();
    order += {outputField(),
              outputPanel_->depthBox(),
              outputPanel_->browseButton(),
              fileList(),
              inputPanel_->removeButton(),
              inputPanel_->addButton(),
              problemsList()};
    // Each widget is placed after the one before it, so Tab runs through the list in order, from
    // Start to the problems list.
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

    // The list's own menu: its commands, and nothing else.
    listMenu_ = new QMenu(this);
    listMenu_->setObjectName(QStringLiteral("menuList"));
    // The same action objects as the menus, so enabling and shortcuts stay in step.
    listMenu_->addAction(actions_.viewSelected);
    listMenu_->addAction(inputPanel_->deleteAction());
    listMenu_->addAction(actions_.removeAll);
    listMenu_->addSeparator();
    listMenu_->addAction(actions_.addImages);

    // Drops: the list, the output frame, and the rest of the window (which
    // counts as the list).
    drops_ = new FileDropTarget(this);
    // Both the list and its viewport are watched, because drops on the rows reach the viewport.
    for (QWidget* target : {central, static_cast<QWidget*>(outputPanel_), static_cast<QWidget*>(fileList()),
                            fileList()->viewport()})
        drops_->watch(target);
}

// Left the files, right what becomes of them: the preview above the modes
// and the run's buttons; the progress beneath both.
void MainWindow::layOutPanels() {
    // The widest size hint of Browse, Remove and Add becomes every button's minimum width, so the
    // three line up.
    int buttonWidth = outputPanel_->browseButton()->sizeHint().width();
    for (QPushButton* button : {inputPanel_->removeButton(), inputPanel_->addButton()})
        buttonWidth = std::max(buttonWidth, button->sizeHint().width());
    outputPanel_->browseButton()->setMinimumWidth(buttonWidth);
    inputPanel_->alignButtons(buttonWidth);

    auto* lower = new QHBoxLayout;
    lower->addWidget(modePanel_);
    // The mode panel keeps its natural width, and the run panel takes the rest.
    lower->addWidget(runPanel_, 1);
    auto* files = new QVBoxLayout;
    // Input and problems share the left column's spare height 3 to 2. The output panel keeps its
    // natural height.
    files->addWidget(inputPanel_, 3);
    files->addWidget(problemsPanel_, 2);
    files->addWidget(outputPanel_);
    auto* result = new QVBoxLayout;
    result->addWidget(previewPanel_, 1);
    result->addLayout(lower);
    result->addWidget(trailsPanel_);
    result->addWidget(skyPanel_);
    auto* columns = new QHBoxLayout;
    // Files on the left and results on the right get equal shares of the width.
    columns->addLayout(files, 1);
    columns->addLayout(result, 1);
    auto* layout = new QVBoxLayout(centralWidget());
    layout->addLayout(columns, 1);
    layout->addWidget(progressRow_);
}

void MainWindow::connectPanels() {
    connect(runPanel_->startButton(), &QPushButton::clicked, this, &MainWindow::startProcessing);
    connect(runPanel_->stopButton(), &QPushButton::clicked, this, &MainWindow::stopProcessing);
    connect(inputPanel_->addButton(), &QPushButton::clicked, this, &MainWindow::addImages);
    connect(inputPanel_->removeButton(), &QPushButton::clicked, this, &MainWindow::removeSelected);
    // Delete on the list does what Remove Selected does.
    connect(inputPanel_->deleteAction(), &QAction::triggered, this, &MainWindow::removeSelected);
    connect(outputPanel_->browseButton(), &QPushButton::clicked, this, &MainWindow::browseOutput);
    connect(modePanel_, &ModePanel::darkFrameChangeWanted, this, &MainWindow::openNoiseReduction);
    // Comet trails go with Brighten only.
    if (QRadioButton* brighten = modePanel_->button(CombineMode::Brighten)) {
        connect(brighten, &QRadioButton::toggled, trailsPanel_, &TrailsPanel::setBrighten);
        connect(brighten, &QRadioButton::toggled, skyPanel_, &SkyPanel::setBrighten);
    }
    connect(skyPanel_, &SkyPanel::groundMaskWanted, this, &MainWindow::browseGroundMask);
    connect(skyPanel_, &SkyPanel::meteorFolderWanted, this, [this] {
        // The folder dialog opens at the field's folder, or at the last dialog folder when the
        // field is empty. A cancelled dialog leaves the field alone.
        const QString folder = uiServices().existingFolder(this, QStringLiteral("Folder for the meteors' frames"),
                                                           skyPanel_->meteorFolder()->text().isEmpty()
                                                               ? dialogPath_.folder()
                                                               : skyPanel_->meteorFolder()->text());
        if (!folder.isEmpty()) skyPanel_->meteorFolder()->setText(folder);
    });
    connect(trailsPanel_, &TrailsPanel::sequenceFolderWanted, this, &MainWindow::browseSequenceFolder);
    connect(trailsPanel_, &TrailsPanel::videoFileWanted, this, &MainWindow::browseVideoFile);
    traceEditField(outputField(), TraceId::kOutputField, traceOtherCommand);

    connect(inputPanel_, &InputPanel::contextMenuWanted, this, [this] {
        traceListNotification(fileList(), ListNotify::RightClick);
        // The click is traced first. exec then blocks until the menu is chosen from or dismissed.
        listMenu_->exec(QCursor::pos());
    });
    connect(inputPanel_, &InputPanel::entryActivated, this, [this] {
        traceListNotification(fileList(), ListNotify::DoubleClick);
        viewSelected();
    });
    connect(drops_, &FileDropTarget::dropped, this,
            [this](const QStringList& paths, QWidget* target) { dropFiles(paths, target == outputPanel_); });

    // Each change of selection shows the newly selected entry in the preview.
    connect(fileList(), &QTreeWidget::itemSelectionChanged, this, &MainWindow::previewSelection);
    connect(&inputList(), &InputList::changed, this, &MainWindow::listChanged);
    connect(previewPanel_, &PreviewPanel::activated, this, &MainWindow::openPreviewedFile);
    // What the preview found unreadable is marked in the list.
    connect(previewPanel_, &PreviewPanel::inputUnreadable, this,
            [this](const QByteArray& path, const QString& reason) { inputList().markDamaged(path, reason); });
}

void MainWindow::connectRun() {
    Processing* run = processing_.get();
    connect(run, &Processing::statusChanged, statusLabel(), &QLabel::setText);
    connect(run, &Processing::progressChanged, progressRow_, &ProgressRow::showProgress);
    connect(run, &Processing::problemFound, problemsPanel_, &ProblemsPanel::addProblem);
    connect(run, &Processing::previewReady, this, [this](const QImage& image, bool finished) {
        // The caption is the progress label's text up to its first comma; all of it when there is
        // none.
        previewPanel_->showRunning(image, finished, progressLabel()->text().section(QLatin1Char(','), 0, 0));
    });
    // Inputs the run could not read are marked in the list. A dark frame it
    // could not use is in the problems panel; the setting stays as it is.
    connect(run, &Processing::inputSkipped, this, [this](const QString& path, const QString& reason) {
        inputList().markDamaged(QFile::encodeName(path), reason);
    });
    // Frames the look before the run found standing out are marked too.
    connect(run, &Processing::frameStandsOut, this, [this](const QString& path, const QString& why, bool dropped) {
        inputList().markStandsOut(QFile::encodeName(path), why, dropped);
    });
    connect(run, &Processing::runEnded, this, [this](bool stopped) {
        // A close question still open would speak of a run that is over.
        uiServices().withdrawQuestion(QString::fromLatin1(kCloseQuestion), kKeepRunning);
        // The run is over: Start is on again, Stop is off.
        showRunState(false);
        statusLabel()->clear();
        if (stopped) {
            progressLabel()->setText(QStringLiteral("Stopped"));
            previewPanel_->runStopped();
        } else {
            // A stopped run says so in the progress label and the preview. A finished one shows
            // completion.
            progressRow_->showComplete();
        }
    });
    connect(run, &Processing::outputKnown, this, [this](const QString& path) {
        // An empty path means nothing was written, so only real outputs are remembered.
        // confirmStart's replace question uses them.
        if (!path.isEmpty()) lastWritten_.remember(path);
        previewPanel_->resultKnown(path);
    });
    connect(run, &Processing::showProblemsRequested, problemsPanel_, &ProblemsPanel::reveal);
}

// --- Parts and controls ---

InputList& MainWindow::inputList() const { return inputPanel_->inputList(); }
int MainWindow::listCount() const { return inputList().count(); }
QTreeWidget* MainWindow::fileList() const { return inputPanel_->list(); }
QLabel* MainWindow::countLabel() const { return inputPanel_->countLabel(); }
QLineEdit* MainWindow::outputField() const { return outputPanel_->field(); }
QLineEdit* MainWindow::divisorField() const { return modePanel_->divisorField(); }
QGroupBox* MainWindow::outputFrame() const { return outputPanel_; }
QProgressBar* MainWindow::progressBar() const { return progressRow_->bar(); }
QLabel* MainWindow::statusLabel() const { return runPanel_->statusLabel(); }
QLabel* MainWindow::progressLabel() const { return progressRow_->label(); }
QLabel* MainWindow::noiseLabel() const { return modePanel_->noiseLabel(); }
QPushButton* MainWindow::startButton() const { return runPanel_->startButton(); }
QPushButton* MainWindow::stopButton() const { return runPanel_->stopButton(); }
QGroupBox* MainWindow::problemsFrame() const { return problemsPanel_; }
QTreeWidget* MainWindow::problemsList() const { return problemsPanel_->list(); }
PreviewPane* MainWindow::previewPane() const { return previewPanel_->pane(); }
QLabel* MainWindow::previewCaption() const { return previewPanel_->caption(); }
QRadioButton* MainWindow::modeButton(CombineMode mode) const { return modePanel_->button(mode); }
bool MainWindow::outputNameAutomatic() const { return outputPanel_->automatic(); }

std::vector<std::string> MainWindow::readOptionsFromWindow() {
    // A relative name goes in the folder of the first input.
    const QString resolved = outputPanel_->resolvedName();
    // The field's text is used as typed when the panel resolves no name.
    stackOptions.outputName = fileNameBytes(resolved.isEmpty() ? outputField()->text() : resolved).toStdString();
    modePanel_->readDivisor(stackOptions.divisor);
    stackOptions.combine_mode = modePanel_->mode();
    trailsPanel_->readTrails(stackOptions.trails);
    skyPanel_->readSky(stackOptions.sky);
    modePanel_->readRejection(stackOptions.rejection);
    stackOptions.depth = outputPanel_->depth();
    // The inputs are returned rather than stored, because callers need them only to make a job.
    // closeEvent ignores them.
    std::vector<std::string> inputs = inputList().runInputs();
    printOptions(stackOptions);
    return inputs;
}

void MainWindow::showOptions(const StackOptions& options) {
    modePanel_->showDivisor(options.divisor);
    // setBrighten is called after showMode below, so the trails and sky panels read the mode just
    // shown.
    modePanel_->showMode(options.combine_mode);
    modePanel_->showDarkFrame(options);
    trailsPanel_->showTrails(options.trails);
    trailsPanel_->setBrighten(modePanel_->mode() == findMergeMode(CombineMode::Brighten)->number);
    skyPanel_->showSky(options.sky);
    skyPanel_->setBrighten(modePanel_->mode() == findMergeMode(CombineMode::Brighten)->number);
    modePanel_->showRejection(options.rejection);
    outputPanel_->setDepth(options.depth);
}

void MainWindow::showRunState(bool running) {
    // Button and menu entry are kept in step. A disabled Stop also takes no Escape.
    startButton()->setEnabled(!running);
    actions_.start->setEnabled(!running);
    stopButton()->setEnabled(running);
    actions_.stop->setEnabled(running);
}

// --- Slots ---

void MainWindow::addImages() {
    // Only when files were added. A cancelled dialog leaves the output name alone.
    if (inputList().addFromDialog(this, dialogPath_)) suggestAfterAdding(false);
}

void MainWindow::suggestAfterAdding(bool dropped) {
    const int autosuggest = stackOptions.autosuggest_output_name;
    // With autosuggest 2, files from the dialog suggest a name and drops do not. With 1 both do,
    // and with 0 neither. A name the user chose is never replaced.
    if ((dropped ? autosuggest == 1 : autosuggest != 0) && outputPanel_->automatic()) suggestName();
}

void MainWindow::removeSelected() { inputList().removeSelected(); }

void MainWindow::removeAll() { inputList().removeAll(); }

void MainWindow::viewSelected() { inputList().viewSelected(this); }

void MainWindow::suggestName() {
    const QString name = suggestOutputName(this, inputList());
    // A name the user asked for is the program's again.
    if (!name.isEmpty()) outputPanel_->setProgramName(name);
}

void MainWindow::browseOutput() {
    const QString name = browseOutputName(this, dialogPath_);
    // Set as the user's name, so later suggestions leave it alone.
    if (!name.isEmpty()) outputPanel_->setUserName(name);
}

void MainWindow::startProcessing() {
    // The checks run in order: an empty list, a run already going (only traced), the divisor (only
    // when the mode divides), then the rejection fields. Each failure stops here before anything
    // is read into stackOptions.
    if (listCount() == 0) {
        uiServices().messageBox(this, QStringLiteral("No input images"), programTitle(), BoxIcon::Error);
        return;
    }
    if (processing_->running()) {
        traceStartRefusedWhileRunning();
        return;
    }
    double divisor = 0.0;
    if (modePanel_->divides() && !modePanel_->readDivisor(divisor)) {
        uiServices().messageBox(this,
                                QStringLiteral("The divisor must be a number greater than 0, such as 2.5 or 2,5 "
                                               "(the field holds \"%1\").")
                                    .arg(divisorField()->text()),
                                programTitle(), BoxIcon::Warning);
        // Focusing and selecting the field lets the user type the new value straight over the old
        // one.
        divisorField()->setFocus(Qt::OtherFocusReason);
        divisorField()->selectAll();
        return;
    }
    RejectionSettings rejection;
    QLineEdit* unreadable = nullptr;
    // readRejection names the field it could not read. The else branch also covers a null pointer,
    // so there is always a field to focus.
    if (!modePanel_->readRejection(rejection, &unreadable)) {
        QString text;
        if (unreadable == modePanel_->rejectionIterations()) {
            text = QStringLiteral("The rejection iterations must be a whole number from 1 to %1 (the field holds "
                                  "\"%2\").")
                       .arg(kMostRejectIterations)
                       .arg(unreadable->text());
        } else if (unreadable == modePanel_->medianMemory()) {
            text = QStringLiteral("The median's memory must be a whole number of megabytes from 1 to %1, or empty "
                                  "for automatic (the field holds \"%2\").")
                       .arg(kMostMedianMemoryMB)
                       .arg(unreadable->text());
        } else {
            unreadable = modePanel_->rejectionK();
            text = QStringLiteral("The rejection bound K must be a number from %1 to %2, such as 3 or 2,5 (the "
                                  "field holds \"%3\").")
                       .arg(kLeastRejectK)
                       .arg(kMostRejectK)
                       .arg(unreadable->text());
        }
        uiServices().messageBox(this, text, programTitle(), BoxIcon::Warning);
        unreadable->setFocus(Qt::OtherFocusReason);
        unreadable->selectAll();
        return;
    }
    // Traced only once every field has been read.
    traceStart();
    std::vector<std::string> inputs = readOptionsFromWindow();
    printOptions(stackOptions);
    StackJob job = makeStackJob(stackOptions, std::move(inputs));
    // confirmStart may change the job (a new output name, replacing frames), so the run gets the
    // job as confirmed.
    if (!confirmStart(job)) return;
    // The previous run's problems, progress and stands-out marks are cleared only once the run
    // really starts.
    problemsPanel_->clear();
    progressRow_->clear();
    inputList().clearStandsOut();
    previewPanel_->runStarted();
    showRunState(true);
    // The finished result is opened only when launch_after_processing is exactly 1.
    processing_->start(std::move(job), stackOptions.launch_after_processing == 1, previewPane()->wantedSize());
}

bool MainWindow::confirmStart(StackJob& job) {
    // The checks run in order, and each failure says why and returns false. The output comes
    // first, then rejection, the dark frame, trails and replacement.
    const std::string problem = checkOutput(job);
    if (!problem.empty()) {
        uiServices().messageBox(this, QString::fromLocal8Bit(problem.c_str()), programTitle(), BoxIcon::Error);
        outputField()->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // Rejection the run would refuse (with the growing stack, in a deep run).
    if (const std::string refusal = rejectionRefusal(job); !refusal.empty()) {
        uiServices().messageBox(this, QString::fromLocal8Bit((refusal + ".").c_str()), programTitle(),
                                BoxIcon::Error);
        modePanel_->rejectionBox()->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // Checked like the output, from headers: a run never goes on without the
    // dark frame it was asked for, and the setting stays as it is.
    const QString dark = darkFrameProblem(job);
    if (!dark.isEmpty()) {
        const int choice = uiServices().choiceBox(
            this, programTitle(), QStringLiteral("The dark frame cannot be used."),
            dark + QStringLiteral("\n\nChoose another dark frame, or turn noise reduction off, in the Noise "
                                  "Reduction dialog."),
            BoxIcon::Error, {QStringLiteral("Noise Reduction..."), QStringLiteral("Cancel")});
        // Opening the dialog still cancels this start, so the user starts again after changing it.
        if (choice == 0) openNoiseReduction();
        return false;
    }
    // Short-circuit: the replace question comes only once the trails are settled.
    return confirmTrails(job) && confirmReplace(job);
}

bool MainWindow::confirmTrails(StackJob& job) {
    const TrailOptions& trails = stackOptions.trails;
    QWidget* missing = nullptr;
    QString what;
    // A growing stack or video that is on, with nowhere to write it, is stopped before checkTrails
    // and its field is focused.
    if (trails.sequence && trails.sequenceFolder.empty()) {
        missing = trailsPanel_->sequenceFolder();
        what = QStringLiteral("Choose a folder for the frames of the growing stack.");
    } else if (trails.video && trails.videoFile.empty()) {
        missing = trailsPanel_->videoFile();
        what = QStringLiteral("Choose a file for the video.");
    }
    if (missing != nullptr) {
        uiServices().messageBox(this, what, programTitle(), BoxIcon::Warning);
        missing->setFocus(Qt::OtherFocusReason);
        return false;
    }
    const std::string problem = checkTrails(job);
    if (problem.empty()) return true;
    // Frames of the same names already there: replaced when the user says so.
    StackJob replacing = job;
    replacing.overwriteSequence = true;
    if (!job.overwriteSequence && checkTrails(replacing).empty()) {
        const int choice = uiServices().choiceBox(
            this, programTitle(), QStringLiteral("Frames of the growing stack are already in the folder."),
            QString::fromLocal8Bit(problem.c_str()) + QStringLiteral("\n\nReplace them?"), BoxIcon::Question,
            {QStringLiteral("Replace"), QStringLiteral("Cancel")}, 1);
        if (choice != 0) return false;
        // Set on the caller's job, so the run replaces the frames.
        job.overwriteSequence = true;
        return true;
    }
    uiServices().messageBox(this, QString::fromLocal8Bit(problem.c_str()), programTitle(), BoxIcon::Error);
    return false;
}

void MainWindow::browseSequenceFolder() {
    const QString folder = uiServices().existingFolder(this, QStringLiteral("Folder for the frames of the growing stack"),
                                                       trailsPanel_->sequenceFolder()->text().isEmpty()
                                                           ? dialogPath_.folder()
                                                           : trailsPanel_->sequenceFolder()->text());
    if (!folder.isEmpty()) trailsPanel_->sequenceFolder()->setText(folder);
}

void MainWindow::browseVideoFile() {
    QString name = uiServices().saveFileName(this, QStringLiteral("Save the video as"), dialogPath_.folder(),
                                             QStringLiteral("MP4 video (*.mp4)"));
    if (name.isEmpty()) return;
    // "trail" becomes "trail.mp4". "trail.MP4" is kept as it is, since the check ignores case.
    if (!name.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive)) name += QStringLiteral(".mp4");
    trailsPanel_->videoFile()->setText(name);
}

void MainWindow::browseGroundMask() {
    const QStringList chosen = uiServices().openFileNames(this, QStringLiteral("Picture of the ground (white)"),
                                                          dialogPath_.folder(), imageFileFilter(), false);
    // Only the first chosen file is used.
    if (!chosen.isEmpty()) skyPanel_->groundMask()->setText(chosen.first());
}

bool MainWindow::confirmReplace(StackJob& job) {
    const QString output = decoded(job.outputFile);
    // No question when the output is not an existing file, or is the file the last run wrote.
    if (!QFileInfo(output).isFile() || lastWritten_.matches(output)) return true;
    const QString fresh = freeOutputName(output);
    // The values match the buttons' order: 0 Replace, 1 New Name, 2 Cancel.
    enum { kReplace, kNewName, kCancel };
    const int choice = uiServices().choiceBox(
        this, programTitle(), QStringLiteral("%1 already exists.").arg(QFileInfo(output).fileName()),
        QStringLiteral("%1 was not written by this program's last run. Replace it with the new result, or save "
                       "the result as %2?")
            .arg(output, QFileInfo(fresh).fileName()),
        BoxIcon::Warning, {QStringLiteral("Replace"), QStringLiteral("Use a New Name"), QStringLiteral("Cancel")},
        kNewName);
    if (choice == kReplace) return true;
    // Cancel, or any answer besides the first two, stops the start.
    if (choice != kNewName) return false;
    outputPanel_->setUserName(fresh);
    // The new name goes to the panel, the job and stackOptions alike. It is then checked again,
    // because the new name can fail where the old did not.
    job.outputFile = QFile::encodeName(fresh).toStdString();
    stackOptions.outputName = job.outputFile;
    const std::string problem = checkOutput(job);
    if (problem.empty()) return true;
    uiServices().messageBox(this, QString::fromLocal8Bit(problem.c_str()), programTitle(), BoxIcon::Error);
    return false;
}

void MainWindow::stopProcessing() {
    traceStop();
    // Only asks. Buttons and labels change when runEnded arrives.
    processing_->requestStop();
}

void MainWindow::openNoiseReduction() {
    openNoiseReductionDialog(this, stackOptions, dialogPath_);
    // The dialog edits stackOptions directly, so the mode panel's dark frame line is refreshed
    // afterwards.
    modePanel_->showDarkFrame(stackOptions);
}

void MainWindow::openOptions() { openOptionsDialog(this, stackOptions); }

void MainWindow::help() { showHelp(this); }

void MainWindow::about() { showAbout(this); }

void MainWindow::previewSelection() {
    // While processing is busy, a change of selection leaves the preview as it is.
    if (processing_->busy()) return;
    previewPanel_->showInput(inputList().selectedEntry());
}

void MainWindow::openPreviewedFile(const QString& path) {
    traceLaunching(QFile::encodeName(path));
    // A failed open gets a message. Under Unattended, openDocument returns false, so this message
    // goes to the error stream.
    if (!uiServices().openDocument(path))
        uiServices().messageBox(this, QStringLiteral("Could not launch image"), programTitle(), BoxIcon::Error);
}

void MainWindow::dropFiles(const QStringList& paths, bool ontoOutputFrame) {
    // Traced with the count, even for an empty drop.
    traceFilesDropped(static_cast<int>(paths.size()));
    if (paths.isEmpty()) return;
    if (ontoOutputFrame) {
        // Only the first path names the output, and the rest are ignored.
        outputPanel_->setUserName(QFile::decodeName(fileNameBytes(paths.front())));
        return;
    }
    inputList().addDropped(paths);
    // Drops follow the stricter autosuggest rule: only when autosuggest is 1.
    suggestAfterAdding(true);
}

void MainWindow::openFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // Files from the command line are added like drops but follow the dialog's autosuggest rule.
    inputList().addDropped(paths);
    suggestAfterAdding(false);
}

void MainWindow::listChanged() {
    // The output's base folder follows the first entry, and becomes empty with an empty list. This
    // happens even during a run.
    outputPanel_->setBaseFolder(listCount() > 0 ? firstInputFolder(inputList().entry(0)) : QString());
    // A busy run keeps its problems, progress and preview. Otherwise the list change clears them
    // and previews the selection.
    if (processing_->busy()) return;
    problemsPanel_->clear();
    progressRow_->clear();
    previewSelection();
}

// --- Window events ---

void MainWindow::closeEvent(QCloseEvent* event) {
    // Asked only while a run goes. The default is Keep Running, and the kCloseQuestion id lets
    // runEnded withdraw the question.
    if (processing_->running()) {
        const int choice = uiServices().choiceBox(
            this, programTitle(), QStringLiteral("A run is in progress."),
            QStringLiteral("Stop it and quit? Nothing of this run is written."), BoxIcon::Question,
            {QStringLiteral("Stop and Quit"), QStringLiteral("Keep Running")}, kKeepRunning,
            QString::fromLatin1(kCloseQuestion));
        if (choice != kStopAndQuit) {
            // The window stays open and the run goes on.
            event->ignore();
            return;
        }
    }
    traceClosing();
    processing_->finishBeforeExit();
    // The fields are read into stackOptions, so the settings saved hold what the window shows. The
    // returned inputs are not needed.
    readOptionsFromWindow();
    storeSession(sessionState);
    saveSettings();
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show is recorded. Later shows keep that geometry.
    if (openedGeometry_.isNull()) openedGeometry_ = QRect(pos(), size());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Escape and Enter that reach the window are traced and taken, so the base class never gets
    // them.
    switch (event->key()) {
    case Qt::Key_Escape:
        traceOtherCommand(TraceId::kEscapeKey, Notify::Clicked);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        traceOtherCommand(TraceId::kEnterKey, Notify::Clicked);
        event->accept();
        return;
    default:
        QMainWindow::keyPressEvent(event);
    }
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    // A left double click on the window itself is only traced. Other buttons go to the base class.
    if (event->button() == Qt::LeftButton) {
        traceWindowDoubleClick();
        event->accept();
        return;
    }
    QMainWindow::mouseDoubleClickEvent(event);
}
