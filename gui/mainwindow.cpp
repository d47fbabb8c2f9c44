#include "gui/mainwindow.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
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
#include <QStandardPaths>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gui/helpabout.h"
#include "gui/inputlist.h"
#include "gui/noisedialog.h"
#include "gui/optionsdialog.h"
#include "gui/outputnaming.h"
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

QString fixedText(double value, int decimals) {
    char text[512];
    formatFixed(value, decimals, text, sizeof text);
    return QString::fromLatin1(text);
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
    char divisor[512];
    formatText(divisor, sizeof divisor, "%2.3f", stackOptions.divisor);
    divisorField_->setText(QString::fromLatin1(divisor));
    setButtonChecked(modeStack_, true);
    fileList_->show();
}

MainWindow::~MainWindow() { processing_->finishBeforeExit(); }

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
}

void MainWindow::createControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    // Created in tab order.
    QPushButton* start = makeButton("&Start", "startButton", central);
    QPushButton* stop = makeButton("St&op", "stopButton", central);
    stop->setFocusPolicy(Qt::ClickFocus);  // reachable by mouse and mnemonic, not by Tab
    auto* blending = new QGroupBox(QStringLiteral("Image Blending Options:"), central);
    blending->setObjectName(QStringLiteral("blendingGroup"));
    modeStack_ = makeModeButton("Stac&k (Add all images)", "modeStack", blending);
    modeAverage_ = makeModeButton("&Average (Average all images)", "modeAverage", blending);
    modeMix_ = makeModeButton("Stack/Average Mix->Divisor: ", "modeMix", blending);
    modeBrighten_ = makeModeButton("&Brighten (Use brightest pixel)", "modeBrighten", blending);
    progressBar_ = new QProgressBar(central);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    divisorField_ = new QLineEdit(blending);
    divisorField_->setObjectName(QStringLiteral("divisorField"));
    outputFrame_ = new QGroupBox(QStringLiteral("Output File:"), central);
    outputFrame_->setObjectName(QStringLiteral("outputFrame"));
    outputField_ = new QLineEdit(outputFrame_);
    outputField_->setObjectName(QStringLiteral("outputField"));
    QPushButton* browse = makeButton("&Browse...", "browseButton", outputFrame_);
    inputFrame_ = new QGroupBox(QStringLiteral("Input Files:"), central);
    inputFrame_->setObjectName(QStringLiteral("inputFrame"));
    fileList_ = new QTreeWidget(inputFrame_);
    fileList_->setObjectName(QStringLiteral("list_files_1"));
    QPushButton* remove = makeButton("&Remove Selected", "removeButton", inputFrame_);
    QPushButton* add = makeButton("&Add Images...", "addButton", inputFrame_);
    countLabel_ = new QLabel(inputFrame_);
    countLabel_->setObjectName(QStringLiteral("countLabel"));
    statusLabel_ = new QLabel(central);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));

    QWidget* order[] = {start, modeStack_, modeAverage_, modeMix_, modeBrighten_, divisorField_,
                        outputField_, browse, fileList_, remove, add};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // The list.
    inputList_ = std::make_unique<InputList>(fileList_, countLabel_);
    fileList_->setRootIsDecorated(false);
    fileList_->setUniformRowHeights(true);
    fileList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fileList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fileList_->setContextMenuPolicy(Qt::CustomContextMenu);
    fileList_->setMinimumHeight(fileList_->fontMetrics().height() * 8);
    connect(fileList_, &QWidget::customContextMenuRequested, this, [this] {
        traceListNotification(kListRightClick);
        fileMenu_->exec(QCursor::pos());
    });

    // Fields: divisor wide enough for six decimals, names accepted only as
    // files dropped on the frame or the list, never as text.
    divisorField_->setMinimumWidth(divisorField_->fontMetrics().horizontalAdvance(QStringLiteral("000.0000000")));
    divisorField_->setMaximumWidth(divisorField_->minimumWidth() * 2);
    for (QLineEdit* field : {divisorField_, outputField_}) {
        field->setAcceptDrops(false);
        field->installEventFilter(this);
        int id = field == divisorField_ ? kDivisorField : kOutputField;
        connect(field, &QLineEdit::textChanged, this, [this, id] { traceOtherCommand(kEditChange, id); });
    }

    // Mode buttons report their clicks as other commands.
    const std::pair<QRadioButton*, int> modes[] = {
        {modeStack_, kButtonStack}, {modeAverage_, kButtonAverage}, {modeMix_, kButtonMix}, {modeBrighten_, kButtonBrighten}};
    for (const auto& [button, id] : modes) {
        int command = id;
        connect(button, &QAbstractButton::clicked, this, [this, command] { traceOtherCommand(0, command); });
    }

    const std::pair<QPushButton*, int> buttons[] = {{start, kStartButton}, {stop, kStopButton}, {add, kAddButton},
                                                    {remove, kRemoveButton}, {browse, kBrowseButton}};
    for (const auto& [button, id] : buttons) {
        int command = id;
        connect(button, &QAbstractButton::clicked, this, [this, command] { issueCommand(command); });
    }

    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    processing_ = std::make_unique<Processing>(this, progressBar_, statusLabel_);
    // The run could not use its dark frame: the dialog and the settings show
    // noise reduction off from now on.
    connect(processing_.get(), &Processing::noiseReductionTurnedOff, this,
            [] { stackOptions.useNoiseReduction = 0; });

    statusLabel_->setWordWrap(true);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusLabel_->setMinimumHeight(statusLabel_->fontMetrics().lineSpacing() * 3);
    statusLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    // A status line naming a long path must not widen the window: it wraps
    // where it can and is clipped where it cannot.
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLabel_->setMinimumWidth(statusLabel_->fontMetrics().averageCharWidth() * 30);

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
    int runWidth = std::max(start->sizeHint().width(), stop->sizeHint().width()) * 5 / 4;
    for (QPushButton* button : {start, stop}) {
        button->setMinimumWidth(runWidth);
        button->setMinimumHeight(button->sizeHint().height() * 5 / 4);
    }

    auto* inputLayout = new QGridLayout(inputFrame_);
    inputLayout->addWidget(fileList_, 0, 0, 1, 3);
    inputLayout->addWidget(countLabel_, 1, 0);
    inputLayout->addWidget(remove, 1, 1);
    inputLayout->addWidget(add, 1, 2);
    inputLayout->setColumnStretch(0, 1);

    auto* outputLayout = new QHBoxLayout(outputFrame_);
    outputLayout->addWidget(outputField_, 1);
    outputLayout->addWidget(browse);

    // Top to bottom: Stack, Average, Brighten, then the mix with its divisor.
    auto* modeLayout = new QGridLayout(blending);
    modeLayout->addWidget(modeStack_, 0, 0, 1, 2);
    modeLayout->addWidget(modeAverage_, 1, 0, 1, 2);
    modeLayout->addWidget(modeBrighten_, 2, 0, 1, 2);
    modeLayout->addWidget(modeMix_, 3, 0);
    modeLayout->addWidget(divisorField_, 3, 1);
    modeLayout->setColumnStretch(2, 1);

    auto* runButtons = new QHBoxLayout;
    runButtons->addStretch(1);
    runButtons->addWidget(stop);
    runButtons->addWidget(start);
    auto* runLayout = new QVBoxLayout;
    runLayout->addWidget(statusLabel_);
    runLayout->addStretch(1);
    runLayout->addLayout(runButtons);

    auto* lower = new QHBoxLayout;
    lower->addWidget(blending);
    lower->addLayout(runLayout, 1);

    auto* layout = new QVBoxLayout(central);
    layout->addWidget(inputFrame_, 1);
    layout->addWidget(outputFrame_);
    layout->addLayout(lower);
    layout->addWidget(progressBar_);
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

std::vector<std::string> MainWindow::readOptionsFromWindow() {
    std::snprintf(stackOptions.outputName, sizeof stackOptions.outputName, "%s",
                  fileNameBytes(outputField_->text()).constData());
    stackOptions.divisor = parseDecimal(fileNameBytes(divisorField_->text()).constData());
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

void MainWindow::startProcessing() {
    if (listCount() == 0) {
        uiServices().messageBox(this, QStringLiteral("No input images"), QStringLiteral("Error"), BoxIcon::None);
        return;
    }
    if (processing_->running()) {
        trace("Cannot start while processing is already happening...\n");
        return;
    }
    trace("Start\n");
    std::vector<std::string> inputs = readOptionsFromWindow();
    printOptions(stackOptions);
    processing_->start(makeStackJob(stackOptions, std::move(inputs)), stackOptions.launch_after_processing == 1);
}

void MainWindow::stopProcessing() {
    trace("Stop\n");
    processing_->requestStop();
}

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
        if (inputList_->addFromDialog(this, dialogPath_) && stackOptions.autosuggest_output_name != 0)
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
    case kBrowseButton:
        browseOutputFile(this, outputField_, dialogPath_);
        break;
    case kSuggestName:
        suggestOutputName(this, *inputList_, outputField_);
        break;
    case kExit:
        close();
        break;
    case kNoiseReduction:
        openNoiseReductionDialog(this, dialogPath_);
        break;
    case kOptions:
        openOptionsDialog(this);
        break;
    case kHelp:
        showHelp();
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
        return;
    }
    inputList_->addDropped(paths);
    if (stackOptions.autosuggest_output_name == 1) issueCommand(kSuggestName);
}

void MainWindow::closeEvent(QCloseEvent* event) {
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
    window.divisorField()->setText(fixedText(options.divisor, 6));
    trace(formatString("Setting combine mode: %d", options.combine_mode));
    setButtonChecked(window.modeButton(kButtonAverage), options.combine_mode == 1);
    setButtonChecked(window.modeButton(kButtonMix), options.combine_mode == 2);
    setButtonChecked(window.modeButton(kButtonBrighten), options.combine_mode == 3);
    setButtonChecked(window.modeButton(kButtonStack), options.combine_mode == 0);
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
