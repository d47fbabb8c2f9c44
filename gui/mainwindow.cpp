#include "gui/mainwindow.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gui/helpabout.h"
#include "gui/inputlist.h"
#include "gui/noisedialog.h"
#include "gui/numberfields.h"
#include "gui/optionsdialog.h"
#include "gui/outputnaming.h"
#include "gui/previewpane.h"
#include "gui/processing.h"
#include "gui/settings.h"
#include "gui/trace.h"
#include "gui/tracedialog.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"
#include "support/filenames.h"
#include "support/numbers.h"

namespace {

// Control and command numbers.
enum : int {
    kOkKey = 1,  // Enter
    kCancelKey = 2,  // Escape
    kListControl = 101,
    kStartButton = 102,
    kStopButton = 103,
    kButtonStack = 105,
    kButtonAverage = 106,
    kButtonMix = 107,
    kButtonBrighten = 108,
    kDivisorField = 110,
    kAddButton = 111,
    kRemoveButton = 112,
    kOutputField = 113,
    kBrowseButton = 117,
    kAddImages = 1010,
    kRemoveSelected = 1011,
    kRemoveAll = 1012,
    kViewSelected = 1015,
    kSuggestName = 1020,
    kExit = 1040,
    kStartProcessing = 2010,
    kStopProcessing = 2020,
    kNoiseReduction = 2030,
    kOptions = 2040,
    kHelp = 3010,
    kAbout = 3030,
};

// Notification codes of the traces: edit fields report a change, gaining
// and losing focus; the list reports double and right clicks.
enum : int { kEditChange = 0x300, kEditSetFocus = 0x100, kEditKillFocus = 0x200 };
constexpr long kListDoubleClick = -3;
constexpr long kListRightClick = -5;

// Shape of the notification record whose address the list trace shows.
struct NotifyHeader {
    const void* from;
    int id;
    long code;
};

// An automatic radio button cannot be cleared while it is the checked one of
// its group, yet a mode outside 0 to 3 shows none checked.
void setButtonChecked(QRadioButton* button, bool checked) {
    button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setAutoExclusive(true);
}

QStringList localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) files.append(url.toLocalFile());
    return files;
}

// A drop adds names; it never moves the files, whatever the source offers.
bool acceptAsCopy(QDropEvent* event) {
    if (event->possibleActions() & Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
    } else if (event->possibleActions() & Qt::LinkAction) {
        event->setDropAction(Qt::LinkAction);
    } else {
        event->ignore();
        return false;
    }
    event->accept();
    return true;
}

QPushButton* makeButton(const char* text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    // Enter on a focused button presses it, as in any dialog.
    button->setAutoDefault(true);
    return button;
}

QRadioButton* makeModeButton(const char* text, const char* name, QWidget* parent) {
    auto* button = new QRadioButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

// The resources are compiled into a static library; naming their
// initialiser keeps them linked into every program that uses the window.
static void initResources() { Q_INIT_RESOURCE(resources); }

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    trace("In INIT_DIALOG");
    initResources();
    setWindowTitle(QStringLiteral("Lumacomb"));
    QIcon icon(QStringLiteral(":/icons/lumacomb.svg"));
    // Without an SVG renderer the raster copy stands in.
    if (icon.availableSizes().isEmpty() && QFile::exists(QStringLiteral(":/icons/lumacomb.png")))
        icon = QIcon(QStringLiteral(":/icons/lumacomb.png"));
    setWindowIcon(icon);
    createMenus();
    createControls();

    outputField_->setText(QFile::decodeName(stackOptions.outputName));
    divisorField_->setText(decimalFieldText(stackOptions.divisor));
    setButtonChecked(modeStack_, true);
    showNoiseReduction();
    showRunState(false);
    fileList_->show();
}

MainWindow::~MainWindow() {
    processing_->finishBeforeExit();
    // The loader's results are for this window only.
    previewLoader_.reset();
}

void MainWindow::createMenus() {
    struct Entry {
        const char* text;  // nullptr: separator
        int command;
    };
    auto addMenu = [this](const char* title, const char* name, std::initializer_list<Entry> entries) {
        QMenu* menu = menuBar()->addMenu(QString::fromLatin1(title));
        menu->setObjectName(QString::fromLatin1(name));
        for (const Entry& entry : entries) {
            if (!entry.text) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromLatin1(entry.text));
            action->setObjectName(QStringLiteral("action%1").arg(entry.command));
            int command = entry.command;
            connect(action, &QAction::triggered, this, [this, command] { issueCommand(command); });
        }
        return menu;
    };
    fileMenu_ = addMenu("&File", "menuFile",
                        {{"&Add Images...", kAddImages},
                         {"&Remove Selected", kRemoveSelected},
                         {"Remo&ve All Images", kRemoveAll},
                         {nullptr, 0},
                         {"&View Selected Image", kViewSelected},
                         {nullptr, 0},
                         {"&Suggest Output Name", kSuggestName},
                         {nullptr, 0},
                         {"E&xit", kExit}});
    addMenu("&Tools", "menuTools",
            {{"&Start Processing", kStartProcessing},
             {"Sto&p Processing", kStopProcessing},
             {nullptr, 0},
             {"&Noise Reduction...", kNoiseReduction},
             {nullptr, 0},
             {"&Options...", kOptions}});
    addMenu("&Help", "menuHelp", {{"&Help", kHelp}, {nullptr, 0}, {"&About", kAbout}});

    action(kAddImages)->setShortcut(QKeySequence::Open);
    action(kStartProcessing)->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    // Escape reaches the window (and is only traced) while no run goes: a
    // disabled entry takes no key.
    action(kStopProcessing)->setShortcut(QKeySequence(Qt::Key_Escape));
    action(kExit)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    action(kHelp)->setShortcut(QKeySequence::HelpContents);
}

void MainWindow::createControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    // Created in tab order.
    startButton_ = makeButton("&Start", "startButton", central);
    stopButton_ = makeButton("St&op", "stopButton", central);
    stopButton_->setFocusPolicy(Qt::ClickFocus);  // reachable by mouse and mnemonic, not by Tab
    auto* blending = new QGroupBox(QStringLiteral("Image Blending Options:"), central);
    blending->setObjectName(QStringLiteral("blendingGroup"));
    modeStack_ = makeModeButton("Stac&k (Add all images)", "modeStack", blending);
    modeAverage_ = makeModeButton("&Average (Average all images)", "modeAverage", blending);
    modeMix_ = makeModeButton("Stack/Average &Mix->Divisor: ", "modeMix", blending);
    modeBrighten_ = makeModeButton("&Brighten (Use brightest pixel)", "modeBrighten", blending);
    progressBar_ = new QProgressBar(central);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    divisorField_ = new QLineEdit(blending);
    divisorField_->setObjectName(QStringLiteral("divisorField"));
    outputFrame_ = new QGroupBox(QStringLiteral("Output File:"), central);
    outputFrame_->setObjectName(QStringLiteral("outputFrame"));
    outputField_ = new QLineEdit(outputFrame_);
    outputField_->setObjectName(QStringLiteral("outputField"));
    QPushButton* browse = makeButton("Bro&wse...", "browseButton", outputFrame_);
    inputFrame_ = new QGroupBox(QStringLiteral("Input Files:"), central);
    inputFrame_->setObjectName(QStringLiteral("inputFrame"));
    fileList_ = new QTreeWidget(inputFrame_);
    fileList_->setObjectName(QStringLiteral("list_files_1"));
    QPushButton* remove = makeButton("&Remove Selected", "removeButton", inputFrame_);
    QPushButton* add = makeButton("A&dd Images...", "addButton", inputFrame_);
    countLabel_ = new QLabel(inputFrame_);
    countLabel_->setObjectName(QStringLiteral("countLabel"));
    statusLabel_ = new QLabel(central);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    noiseLabel_ = new QLabel(blending);
    noiseLabel_->setObjectName(QStringLiteral("noiseLabel"));
    progressLabel_ = new QLabel(central);
    progressLabel_->setObjectName(QStringLiteral("progressLabel"));
    problemsFrame_ = new QGroupBox(QStringLiteral("Problems"), central);
    problemsFrame_->setObjectName(QStringLiteral("problemsFrame"));
    problemsList_ = new QTreeWidget(problemsFrame_);
    problemsList_->setObjectName(QStringLiteral("problemsList"));
    auto* previewFrame = new QGroupBox(QStringLiteral("Preview"), central);
    previewFrame->setObjectName(QStringLiteral("previewFrame"));
    previewPane_ = new PreviewPane(previewFrame);
    previewPane_->setObjectName(QStringLiteral("previewPane"));
    previewCaption_ = new QLabel(previewFrame);
    previewCaption_->setObjectName(QStringLiteral("previewCaption"));

    QWidget* order[] = {startButton_, modeStack_, modeAverage_, modeMix_, modeBrighten_, divisorField_,
                        outputField_, browse, fileList_, remove, add, problemsList_};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // The list, its keys and its own context menu.
    inputList_ = std::make_unique<InputList>(fileList_, countLabel_);
    fileList_->setRootIsDecorated(false);
    fileList_->setUniformRowHeights(true);
    fileList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fileList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fileList_->setContextMenuPolicy(Qt::CustomContextMenu);
    fileList_->setMinimumHeight(fileList_->fontMetrics().height() * 8);
    auto* deleteEntries = new QAction(QStringLiteral("&Remove Selected"), fileList_);
    deleteEntries->setObjectName(QStringLiteral("actionDeleteEntries"));
    deleteEntries->setShortcut(QKeySequence::Delete);
    deleteEntries->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    fileList_->addAction(deleteEntries);
    connect(deleteEntries, &QAction::triggered, this, [this] { issueCommand(kRemoveSelected); });
    listMenu_ = new QMenu(this);
    listMenu_->setObjectName(QStringLiteral("menuList"));
    listMenu_->addAction(action(kViewSelected));
    listMenu_->addAction(deleteEntries);
    listMenu_->addAction(action(kRemoveAll));
    listMenu_->addSeparator();
    listMenu_->addAction(action(kAddImages));
    connect(fileList_, &QWidget::customContextMenuRequested, this, [this] {
        traceListNotification(kListRightClick);
        listMenu_->exec(QCursor::pos());
    });

    // Fields: names accepted only as files dropped on the frame or the list,
    // never as text. A name typed by the user is the user's from then on.
    divisorField_->setMinimumWidth(divisorField_->fontMetrics().horizontalAdvance(QStringLiteral("0000.0000")));
    divisorField_->setMaximumWidth(divisorField_->minimumWidth() * 2);
    divisorField_->setToolTip(QStringLiteral("Divide the stacked values by this number (greater than 0)"));
    for (QLineEdit* field : {divisorField_, outputField_}) {
        field->setAcceptDrops(false);
        field->installEventFilter(this);
        int id = field == divisorField_ ? kDivisorField : kOutputField;
        connect(field, &QLineEdit::textChanged, this, [this, id] { traceOtherCommand(kEditChange, id); });
    }
    connect(outputField_, &QLineEdit::textEdited, this, [this] { outputNameAutomatic_ = false; });

    // Mode buttons report their clicks as other commands.
    const std::pair<QRadioButton*, int> modes[] = {
        {modeStack_, kButtonStack}, {modeAverage_, kButtonAverage}, {modeMix_, kButtonMix}, {modeBrighten_, kButtonBrighten}};
    for (const auto& [button, id] : modes) {
        int command = id;
        connect(button, &QAbstractButton::clicked, this, [this, command] { traceOtherCommand(0, command); });
    }

    const std::pair<QPushButton*, int> buttons[] = {{startButton_, kStartButton}, {stopButton_, kStopButton},
                                                    {add, kAddButton}, {remove, kRemoveButton},
                                                    {browse, kBrowseButton}};
    for (const auto& [button, id] : buttons) {
        int command = id;
        connect(button, &QAbstractButton::clicked, this, [this, command] { issueCommand(command); });
    }

    // The dark-frame line: its link opens the dialog.
    noiseLabel_->setTextFormat(Qt::RichText);
    noiseLabel_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(noiseLabel_, &QLabel::linkActivated, this, [this] { issueCommand(kNoiseReduction); });

    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    progressLabel_->setMinimumWidth(progressLabel_->fontMetrics().horizontalAdvance(
        QStringLiteral("000 / 000 merged, about 00 min left")));

    statusLabel_->setWordWrap(true);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusLabel_->setMinimumHeight(statusLabel_->fontMetrics().lineSpacing() * 3);
    statusLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    // A status line naming a long path must not widen the window: it wraps
    // where it can and is clipped where it cannot.
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLabel_->setMinimumWidth(statusLabel_->fontMetrics().averageCharWidth() * 30);

    // Problems of the last run: file and message, shown once there are any.
    problemsList_->setColumnCount(2);
    problemsList_->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Problem")});
    problemsList_->setRootIsDecorated(false);
    problemsList_->setUniformRowHeights(true);
    problemsList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    problemsList_->setColumnWidth(0, problemsList_->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 12);
    problemsList_->setMinimumHeight(problemsList_->fontMetrics().height() * 5);
    problemsFrame_->hide();

    // The preview: the selected input while idle, the running result during
    // a run, the result after it. A double click opens what it shows.
    previewCaption_->setAlignment(Qt::AlignCenter);
    previewCaption_->setTextFormat(Qt::PlainText);
    previewCaption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    previewPane_->showNote(QStringLiteral("Select an image to see it here"));
    previewLoader_ = std::make_unique<PreviewLoader>();
    connect(previewLoader_.get(), &PreviewLoader::loaded, this, [this](const QByteArray& path, const QImage& image) {
        if (processing_->busy() || inputList_->selectedEntry() != path) return;
        const QString name = QFile::decodeName(path);
        if (image.isNull()) {
            previewPane_->showNote(QStringLiteral("This file cannot be shown"));
        } else {
            previewPane_->showImage(image, PreviewPane::Source::Input, name);
        }
        setPreviewCaption(QFileInfo(name).fileName());
    });
    connect(fileList_, &QTreeWidget::itemSelectionChanged, this, &MainWindow::previewSelection);
    connect(previewPane_, &PreviewPane::activated, this, &MainWindow::openPreviewedFile);

    // Runs.
    processing_ = std::make_unique<Processing>(this);
    connect(processing_.get(), &Processing::statusChanged, statusLabel_, &QLabel::setText);
    connect(processing_.get(), &Processing::progressChanged, this,
            [this](int merged, int total, const QString& text) {
                progressBar_->setValue(static_cast<int>(merged * 100.0 / (total > 0 ? total : 1)));
                progressLabel_->setText(text);
            });
    connect(processing_.get(), &Processing::problemFound, this, &MainWindow::addProblem);
    connect(processing_.get(), &Processing::previewReady, this, [this](const QImage& image, bool finished) {
        previewPane_->showImage(image, finished ? PreviewPane::Source::Result : PreviewPane::Source::Running,
                                QString());
        const QString merged = progressLabel_->text().section(QLatin1Char(','), 0, 0);
        setPreviewCaption(finished ? QStringLiteral("Result")
                                   : QStringLiteral("Running result") +
                                         (merged.isEmpty() ? QString() : QStringLiteral(": ") + merged));
    });
    // The run could not use its dark frame: the dialog, the settings and the
    // dark-frame line show noise reduction off from now on.
    connect(processing_.get(), &Processing::noiseReductionTurnedOff, this, [this] {
        stackOptions.useNoiseReduction = 0;
        showNoiseReduction();
    });
    connect(processing_.get(), &Processing::runEnded, this, [this](bool stopped) {
        showRunState(false);
        statusLabel_->clear();
        if (stopped) {
            progressLabel_->setText(QStringLiteral("Stopped"));
            if (previewPane_->source() != PreviewPane::Source::None)
                setPreviewCaption(QStringLiteral("Stopped: nothing was written"));
        }
    });
    connect(processing_.get(), &Processing::outputKnown, this, [this](const QString& path) {
        if (previewPane_->source() == PreviewPane::Source::None) return;
        previewPane_->relabel(PreviewPane::Source::Result, path);
        setPreviewCaption(path.isEmpty() ? QStringLiteral("Result (not saved)")
                                         : QStringLiteral("Result: ") + QFileInfo(path).fileName());
    });
    connect(processing_.get(), &Processing::showProblemsRequested, this, &MainWindow::showProblems);

    // Drops: the list, the output frame, and the rest of the window (which
    // counts as the list).
    central->setAcceptDrops(true);
    central->installEventFilter(this);
    outputFrame_->setAcceptDrops(true);
    outputFrame_->installEventFilter(this);
    fileList_->setAcceptDrops(true);
    fileList_->installEventFilter(this);
    fileList_->viewport()->setAcceptDrops(true);
    fileList_->viewport()->installEventFilter(this);

    // Layout.
    int buttonWidth = 0;
    for (QPushButton* button : {browse, remove, add}) buttonWidth = std::max(buttonWidth, button->sizeHint().width());
    for (QPushButton* button : {browse, remove, add}) button->setMinimumWidth(buttonWidth);
    int runWidth = std::max(startButton_->sizeHint().width(), stopButton_->sizeHint().width()) * 5 / 4;
    for (QPushButton* button : {startButton_, stopButton_}) {
        button->setMinimumWidth(runWidth);
        button->setMinimumHeight(button->sizeHint().height() * 5 / 4);
    }

    auto* inputLayout = new QGridLayout(inputFrame_);
    inputLayout->addWidget(fileList_, 0, 0, 1, 3);
    inputLayout->addWidget(countLabel_, 1, 0);
    inputLayout->addWidget(remove, 1, 1);
    inputLayout->addWidget(add, 1, 2);
    inputLayout->setColumnStretch(0, 1);

    auto* problemsLayout = new QVBoxLayout(problemsFrame_);
    problemsLayout->addWidget(problemsList_);

    auto* outputLayout = new QHBoxLayout(outputFrame_);
    outputLayout->addWidget(outputField_, 1);
    outputLayout->addWidget(browse);

    // Top to bottom: Stack, Average, Brighten, then the mix with its divisor,
    // then the dark-frame line.
    auto* modeLayout = new QGridLayout(blending);
    modeLayout->addWidget(modeStack_, 0, 0, 1, 2);
    modeLayout->addWidget(modeAverage_, 1, 0, 1, 2);
    modeLayout->addWidget(modeBrighten_, 2, 0, 1, 2);
    modeLayout->addWidget(modeMix_, 3, 0);
    modeLayout->addWidget(divisorField_, 3, 1);
    modeLayout->addWidget(noiseLabel_, 4, 0, 1, 3);
    modeLayout->setColumnStretch(2, 1);

    auto* runButtons = new QHBoxLayout;
    runButtons->addStretch(1);
    runButtons->addWidget(stopButton_);
    runButtons->addWidget(startButton_);
    auto* runLayout = new QVBoxLayout;
    runLayout->addWidget(statusLabel_);
    runLayout->addStretch(1);
    runLayout->addLayout(runButtons);

    auto* lower = new QHBoxLayout;
    lower->addWidget(blending);
    lower->addLayout(runLayout, 1);

    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progressBar_, 1);
    progressRow->addWidget(progressLabel_);

    auto* previewLayout = new QVBoxLayout(previewFrame);
    previewLayout->addWidget(previewPane_, 1);
    previewLayout->addWidget(previewCaption_);

    // Left the files, right what becomes of them: the preview above the mode
    // and the run's buttons; the progress beneath both.
    auto* files = new QVBoxLayout;
    files->addWidget(inputFrame_, 3);
    files->addWidget(problemsFrame_, 2);
    files->addWidget(outputFrame_);
    auto* result = new QVBoxLayout;
    result->addWidget(previewFrame, 1);
    result->addLayout(lower);
    auto* columns = new QHBoxLayout;
    columns->addLayout(files, 1);
    columns->addLayout(result, 1);
    auto* layout = new QVBoxLayout(central);
    layout->addLayout(columns, 1);
    layout->addLayout(progressRow);
}

int MainWindow::listCount() const { return inputList_->count(); }

QRadioButton* MainWindow::modeButton(int id) const {
    switch (id) {
    case kButtonStack: return modeStack_;
    case kButtonAverage: return modeAverage_;
    case kButtonMix: return modeMix_;
    case kButtonBrighten: return modeBrighten_;
    default: return nullptr;
    }
}

QAction* MainWindow::action(int command) const {
    return findChild<QAction*>(QStringLiteral("action%1").arg(command));
}

bool MainWindow::readDivisor(double& divisor) const {
    double value = 0.0;
    if (!readDecimalField(divisorField_->text(), value) || !(value > 0.0)) return false;
    divisor = value;
    return true;
}

std::vector<std::string> MainWindow::readOptionsFromWindow() {
    std::snprintf(stackOptions.outputName, sizeof stackOptions.outputName, "%s",
                  fileNameBytes(outputField_->text()).constData());
    readDivisor(stackOptions.divisor);
    // The first checked button in this order decides; none checked is Stack.
    int mode = 0;
    if (modeAverage_->isChecked()) mode = 1;
    else if (modeStack_->isChecked()) mode = 0;
    else if (modeMix_->isChecked()) mode = 2;
    else if (modeBrighten_->isChecked()) mode = 3;
    stackOptions.combine_mode = mode;
    std::vector<std::string> inputs = inputList_->runInputs();
    printOptions(stackOptions);
    return inputs;
}

void MainWindow::showNoiseReduction() {
    QString state;
    if (stackOptions.useNoiseReduction != 0) {
        const QString file = QFile::decodeName(stackOptions.darkFrameFile);
        const QString name = file.isEmpty() ? QStringLiteral("none chosen") : QFileInfo(file).fileName();
        const int percent = saturateToInt(std::round(stackOptions.darkFrameOpacity * 100.0));
        state = QStringLiteral("Dark frame: %1, %2 %").arg(name.toHtmlEscaped()).arg(percent);
        noiseLabel_->setToolTip(file);
    } else {
        state = QStringLiteral("No dark frame");
        noiseLabel_->setToolTip(QString());
    }
    noiseLabel_->setText(state + QStringLiteral(" &middot; <a href=\"noise\">Change...</a>"));
}

void MainWindow::showRunState(bool running) {
    startButton_->setEnabled(!running);
    action(kStartProcessing)->setEnabled(!running);
    stopButton_->setEnabled(running);
    action(kStopProcessing)->setEnabled(running);
}

void MainWindow::startProcessing() {
    if (listCount() == 0) {
        uiServices().messageBox(this, QStringLiteral("No input images"), QStringLiteral("Error"), BoxIcon::None);
        return;
    }
    if (processing_->running()) {
        trace("Cannot start while processing is already happening...\n");
        return;
    }
    double divisor = 0.0;
    if (modeMix_->isChecked() && !readDivisor(divisor)) {
        uiServices().messageBox(this,
                                QStringLiteral("The divisor must be a number greater than 0, such as 2.5 or 2,5 "
                                               "(the field holds \"%1\").")
                                    .arg(divisorField_->text()),
                                QStringLiteral("Divisor"), BoxIcon::Error);
        divisorField_->setFocus(Qt::OtherFocusReason);
        divisorField_->selectAll();
        return;
    }
    trace("Start\n");
    std::vector<std::string> inputs = readOptionsFromWindow();
    printOptions(stackOptions);
    StackJob job = makeStackJob(stackOptions, std::move(inputs));
    const std::string problem = checkOutput(job);
    if (!problem.empty()) {
        uiServices().messageBox(this, QString::fromLocal8Bit(problem.c_str()), QStringLiteral("Cannot Start"),
                                BoxIcon::Error);
        outputField_->setFocus(Qt::OtherFocusReason);
        return;
    }
    clearProblems();
    progressBar_->setValue(0);
    progressLabel_->clear();
    previewLoader_->cancel();
    previewPane_->showNote(QStringLiteral("The result appears here once the first image is merged"));
    setPreviewCaption(QString());
    showRunState(true);
    processing_->start(std::move(job), stackOptions.launch_after_processing == 1, previewPane_->wantedSize());
}

void MainWindow::stopProcessing() {
    trace("Stop\n");
    processing_->requestStop();
}

void MainWindow::addProblem(const QString& file, const QString& message) {
    // The messages one file causes in a row share its line.
    const int rows = problemsList_->topLevelItemCount();
    QTreeWidgetItem* last = rows > 0 ? problemsList_->topLevelItem(rows - 1) : nullptr;
    if (last && !file.isEmpty() && last->data(0, Qt::UserRole).toString() == file) {
        last->setText(1, last->text(1) + QStringLiteral("; ") + message);
        last->setToolTip(1, last->text(1));
    } else {
        auto* item = new QTreeWidgetItem(problemsList_);
        item->setData(0, Qt::UserRole, file);
        item->setText(0, file.isEmpty() ? QStringLiteral("\u2014") : QFileInfo(file).fileName());
        item->setToolTip(0, file);
        item->setText(1, message);
        item->setToolTip(1, message);
        item->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
    }
    problemsFrame_->setTitle(QStringLiteral("Problems (%1)").arg(problemsList_->topLevelItemCount()));
    problemsFrame_->show();
}

void MainWindow::clearProblems() {
    problemsList_->clear();
    problemsFrame_->setTitle(QStringLiteral("Problems"));
    problemsFrame_->hide();
}

void MainWindow::showProblems() {
    if (problemsList_->topLevelItemCount() == 0) return;
    problemsFrame_->show();
    problemsList_->setFocus(Qt::OtherFocusReason);
    if (!problemsList_->currentItem()) problemsList_->setCurrentItem(problemsList_->topLevelItem(0));
}

void MainWindow::previewSelection() {
    if (processing_->busy()) return;
    const QByteArray path = inputList_->selectedEntry();
    if (path.isEmpty()) return;
    setPreviewCaption(QFileInfo(QFile::decodeName(path)).fileName() + QStringLiteral(" (loading...)"));
    previewLoader_->request(path, previewPane_->wantedSize());
}

void MainWindow::openPreviewedFile(const QString& path) {
    trace(formatString("Launching **%s**\n", QFile::encodeName(path).constData()));
    if (!uiServices().openDocument(path))
        uiServices().messageBox(this, QStringLiteral("Could not launch image"), QStringLiteral("Error"),
                                BoxIcon::None);
}

void MainWindow::setPreviewCaption(const QString& text) { previewCaption_->setText(text); }

void MainWindow::issueCommand(int id, int code) {
    switch (id) {
    case kStartButton:
    case kStartProcessing:
        startProcessing();
        break;
    case kStopButton:
    case kStopProcessing:
        stopProcessing();
        break;
    case kAddButton:
    case kAddImages:
        if (inputList_->addFromDialog(this, dialogPath_) && stackOptions.autosuggest_output_name != 0 &&
            outputNameAutomatic_)
            issueCommand(kSuggestName);
        break;
    case kRemoveButton:
    case kRemoveSelected:
        inputList_->removeSelected();
        break;
    case kRemoveAll:
        inputList_->removeAll();
        break;
    case kViewSelected:
        inputList_->viewSelected(this);
        break;
    case kBrowseButton: {
        const QString before = outputField_->text();
        browseOutputFile(this, outputField_, dialogPath_);
        if (outputField_->text() != before) outputNameAutomatic_ = false;
        break;
    }
    case kSuggestName: {
        const QString before = outputField_->text();
        suggestOutputName(this, *inputList_, outputField_);
        // A name the user asked for is the program's again.
        if (outputField_->text() != before) outputNameAutomatic_ = true;
        break;
    }
    case kExit:
        close();
        break;
    case kNoiseReduction:
        openNoiseReductionDialog(this, dialogPath_);
        showNoiseReduction();
        break;
    case kOptions:
        openOptionsDialog(this);
        break;
    case kHelp:
        showHelp(this);
        break;
    case kAbout:
        showAbout(this);
        break;
    default:
        traceOtherCommand(code, id);
        break;
    }
}

void MainWindow::dropFiles(const QStringList& paths, bool ontoOutputFrame) {
    trace(formatString("%d files dropped...\n", static_cast<int>(paths.size())));
    if (paths.isEmpty()) return;
    if (ontoOutputFrame) {
        outputField_->setText(QFile::decodeName(fileNameBytes(paths.front())));
        outputNameAutomatic_ = false;
        return;
    }
    inputList_->addDropped(paths);
    if (stackOptions.autosuggest_output_name == 1 && outputNameAutomatic_) issueCommand(kSuggestName);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (processing_->running()) {
        const int choice = uiServices().choiceBox(
            this, QStringLiteral("Lumacomb"), QStringLiteral("A run is in progress."),
            QStringLiteral("Stop it and quit? Nothing of this run is written."), BoxIcon::Question,
            {QStringLiteral("Stop and Quit"), QStringLiteral("Keep Running")});
        if (choice != 0) {
            event->ignore();
            return;
        }
    }
    trace("Closing dialog...\n");
    processing_->finishBeforeExit();
    readOptionsFromWindow();
    saveSettings();
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        traceOtherCommand(0, kCancelKey);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        traceOtherCommand(0, kOkKey);
        event->accept();
        return;
    default:
        QMainWindow::keyPressEvent(event);
    }
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        trace("Double click");
        event->accept();
        return;
    }
    QMainWindow::mouseDoubleClickEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    bool dropTarget = watched == centralWidget() || watched == outputFrame_ || watched == fileList_ ||
                      watched == fileList_->viewport();
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (dropTarget) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (localFiles(drag->mimeData()).isEmpty()) drag->ignore();
            else acceptAsCopy(drag);
            return true;
        }
        break;
    case QEvent::Drop:
        if (dropTarget) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList files = localFiles(drop->mimeData());
            if (files.isEmpty() || !acceptAsCopy(drop)) {
                drop->ignore();
                return true;
            }
            dropFiles(files, watched == outputFrame_);
            return true;
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (watched == fileList_->viewport() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The first click already selected the entry; the view still
            // gets the event, as its second press.
            traceListNotification(kListDoubleClick);
            issueCommand(kViewSelected);
        }
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (watched == divisorField_ || watched == outputField_) {
            traceOtherCommand(event->type() == QEvent::FocusIn ? kEditSetFocus : kEditKillFocus,
                              watched == divisorField_ ? kDivisorField : kOutputField);
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::traceOtherCommand(int code, int id) { traceWordCommand(code, id); }

void MainWindow::traceListNotification(long code) {
    NotifyHeader header{fileList_, kListControl, code};
    trace(formatString("WM_notify: idCtrl=%d   pnmhdr: %p  code:%ld\n", kListControl, static_cast<void*>(&header),
                       code));
}

void pushOptionsToWindow(MainWindow& window, const StackOptions& options) {
    window.divisorField()->setText(decimalFieldText(options.divisor));
    trace(formatString("Setting combine mode: %d", options.combine_mode));
    setButtonChecked(window.modeButton(kButtonAverage), options.combine_mode == 1);
    setButtonChecked(window.modeButton(kButtonMix), options.combine_mode == 2);
    setButtonChecked(window.modeButton(kButtonBrighten), options.combine_mode == 3);
    setButtonChecked(window.modeButton(kButtonStack), options.combine_mode == 0);
    window.showNoiseReduction();
}

void prefixProgramDirectory() {
    std::string name = stackOptions.outputName;
    std::string prefix;
    char directory[kPathSize];
    if (programDirectoryWritable() && moduleDirectory(directory)) {
        prefix = directory;
    } else {
        // An installed program keeps its images where the user keeps pictures.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
        prefix = QFile::encodeName(folder).toStdString();
        if (prefix.empty() || prefix.back() != '/') prefix += '/';
    }
    std::string full = prefix + name;
    if (full.size() >= sizeof stackOptions.outputName) full.resize(sizeof stackOptions.outputName - 1);
    std::memcpy(stackOptions.outputName, full.c_str(), full.size() + 1);
    installErrorBoxes();
}

std::unique_ptr<MainWindow> startMainWindow() {
    setDefaultOptions(stackOptions);
    prefixProgramDirectory();
    auto window = std::make_unique<MainWindow>();
    window->show();
    loadSettings();
    pushOptionsToWindow(*window, stackOptions);
    return window;
}
