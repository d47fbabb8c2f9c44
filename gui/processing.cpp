#include "gui/processing.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/options.h"
#include "engine/run.h"
#include "gui/mainwindow.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"

namespace {

constexpr int kProgressIntervalMs = 10;

// A processing thread and whether its body has returned (then join is immediate).
struct RunThread {
    std::thread thread;
    std::atomic<bool> done{false};
};

// Threads not joined yet; touched on the GUI thread only. A thread whose job
// has ended may still be announcing completion when the next one starts.
std::vector<std::unique_ptr<RunThread>> runThreads;

// From Start until the job's runSelectedMode has returned. processingActive
// alone cannot guard Start: the job sets it only once its thread runs.
std::atomic<bool> jobInFlight{false};
// Set while the window closes: a job that ends then announces nothing.
std::atomic<bool> closing{false};

// The progress display: a timer on the GUI thread, child of the window whose
// bar and label it drives, and the number of images of the current job.
QPointer<QTimer> progressTimer;
int progressTotal = 1;

// Runs f on the GUI thread; from another thread, waits until it has run.
template <typename F>
void onGuiThread(F&& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() == app->thread()) {
        f();
    } else {
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }
}

// The job should not compete with the window for the processor.
void lowerPriority() {
    const auto self = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    if (errno == 0 && setpriority(PRIO_PROCESS, self, nice + 1) == 0) return;
    reportError("SetThreadPriority failed!");
}

void announceCompletion(const StackOptions& job, const QPointer<MainWindow>& owner) {
    bool opened = false;
    if (job.launch_after_processing == 1) {
        const QString output = QFile::decodeName(job.outputName);
        onGuiThread([&] { opened = uiServices().openDocument(output); });
    }
    if (opened) {
        printText("Launching image in default viewer...\n");
        return;
    }
    onGuiThread([&] {
        uiServices().messageBox(owner.data(), QStringLiteral("Processing Finished"), QStringLiteral("Complete"),
                                BoxIcon::None);
    });
}

void processingThread(RunThread* self, std::unique_ptr<StackOptions> job, QPointer<MainWindow> owner) {
    lowerPriority();
    int result;
    {
        JobOptionsScope scope(*job);
        result = runSelectedMode(job->inputCount, job->inputNames);
    }
    // Exactly the list this job was started with; the window may hold a newer one.
    releaseInputNames(*job);
    jobInFlight = false;
    if (result == 0 && !closing) announceCompletion(*job, owner);
    self->done = true;
}

void joinFinishedThreads() {
    for (auto it = runThreads.begin(); it != runThreads.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = runThreads.erase(it);
        } else {
            ++it;
        }
    }
}

// One look at the run state: mirrors it into the bar and the status label
// while the job runs, and clears both once the job has ended.
void showProgress() {
    QTimer* timer = progressTimer;
    if (!timer) return;
    auto* window = static_cast<MainWindow*>(timer->parent());
    QProgressBar* bar = window->progressBar();
    QLabel* label = window->statusLabel();
    if (processingActive == 1 || jobInFlight) {
        if (processingActive == 1) {
            if (bar) bar->setValue(static_cast<int>(imagesProcessed * 100.0 / progressTotal));
            char status[kStatusSize];
            readStatusMessage(status, sizeof status);
            if (label) label->setText(QString::fromLocal8Bit(status));
        }
        if (!timer->isActive()) timer->start(kProgressIntervalMs);
        return;
    }
    timer->stop();
    if (label) label->setText(QString());
    if (bar) bar->setValue(0);
}

QTimer* progressTimerFor(MainWindow& window) {
    if (progressTimer && progressTimer->parent() != &window) delete progressTimer.data();
    if (!progressTimer) {
        progressTimer = new QTimer(&window);
        QObject::connect(progressTimer, &QTimer::timeout, progressTimer, showProgress);
    }
    return progressTimer;
}

// Threads still alive when the program ends without closing its window are
// left to the process's end rather than aborting it.
struct ThreadRegistryGuard {
    ~ThreadRegistryGuard() {
        for (auto& run : runThreads)
            if (run->thread.joinable()) run->thread.detach();
    }
} threadRegistryGuard;

}  // namespace

void startProcessing(MainWindow& window) {
    if (window.listCount() == 0) {
        uiServices().messageBox(&window, QStringLiteral("No input images"), QStringLiteral("Error"), BoxIcon::None);
        return;
    }
    if (processingActive != 0 || jobInFlight) {
        printText("Cannot start while processing is already happening...\n");
        return;
    }
    printText("Start\n");
    window.readOptionsFromWindow();
    printOptions(stackOptions);
    stopRequested = 0;

    // The job runs on its own copy, so the dialogs may change stackOptions
    // meanwhile; the copy takes the file list along.
    auto job = std::make_unique<StackOptions>(stackOptions);
    job->useNoiseReduction = sharedUseNoiseReduction();
    stackOptions.inputNames = nullptr;
    stackOptions.inputCount = 0;
    progressTotal = job->inputCount > 1 ? job->inputCount - 1 : 1;

    joinFinishedThreads();
    closing = false;
    jobInFlight = true;
    auto run = std::make_unique<RunThread>();
    try {
        run->thread = std::thread(processingThread, run.get(), std::move(job), QPointer<MainWindow>(&window));
    } catch (const std::system_error&) {
        exitWithError("CreateThread Failed!");
    }
    runThreads.push_back(std::move(run));
    printText("Thread started...\n\n");

    // The display starts at once: it waits for the job to raise
    // processingActive, and a job that already ended is cleared at the first look.
    progressTimerFor(window);
    showProgress();
}

void stopProcessing() {
    printText("Stop\n");
    if (processingActive != 0) stopRequested = 1;
}

void finishProcessingBeforeExit() {
    if (runThreads.empty()) return;
    closing = true;
    if (jobInFlight || processingActive != 0) stopRequested = 1;
    // The job may be waiting for an error box shown on this thread, so keep
    // handling events until every thread has returned.
    while (processingBusy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kProgressIntervalMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    joinFinishedThreads();
    showProgress();
}

bool processingBusy() {
    for (const auto& run : runThreads)
        if (!run->done) return true;
    return false;
}
