#include "gui/processing.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProgressBar>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "gui/trace.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"

// Runs on the job's thread: prints what belongs on standard output at once,
// shows errors in a box and waits until it is dismissed, and hands the rest
// to the window's thread. What it posts refers to the Processing only, which
// outlives the job; the observer itself ends with the job's thread.
class Processing::Observer : public RunObserver {
public:
    explicit Observer(Processing& processing) : processing_(&processing) {}

    void status(const std::string& line) override {
        trace(line);
        const QString text = QString::fromLocal8Bit(line.c_str());
        post([p = processing_, text] { p->showStatus(text); });
    }
    void message(const std::string& line) override { trace(line); }
    void error(const std::string& text) override { showErrorBox(QString::fromLocal8Bit(text.c_str())); }
    void info(const std::string& text) override { writeInfoLine(text); }
    void progress(int merged, int total) override {
        post([p = processing_, merged, total] { p->showProgress(merged, total); });
    }
    void noiseReductionOff() override {
        post([p = processing_] { emit p->noiseReductionTurnedOff(); });
    }

private:
    template <typename F>
    void post(F&& f) {
        QMetaObject::invokeMethod(processing_, std::forward<F>(f), Qt::QueuedConnection);
    }

    Processing* processing_;
};

namespace {

// The job should not compete with the window for the processor.
bool lowerPriority() {
    const auto self = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    return errno == 0 && setpriority(PRIO_PROCESS, self, nice + 1) == 0;
}

}  // namespace

Processing::Processing(QWidget* owner, QProgressBar* bar, QLabel* status)
    : owner_(owner), bar_(bar), status_(status) {}

Processing::~Processing() {
    finishBeforeExit();
    if (thread_.joinable()) thread_.join();
}

void Processing::start(StackJob job, bool launchViewer) {
    control_.clear();
    closing_ = false;
    launchViewer_ = launchViewer;
    running_ = true;
    try {
        thread_ = std::thread(&Processing::runThread, this, std::move(job));
    } catch (const std::system_error&) {
        trace("Error: CreateThread Failed!\n");
        std::exit(-1);
    }
    trace("Thread started...\n\n");
}

void Processing::requestStop() {
    if (running_) control_.requestStop();
}

void Processing::finishBeforeExit() {
    if (!running_) return;
    closing_ = true;
    control_.requestStop();
    QEventLoop loop;
    connect(this, &Processing::runEnded, &loop, &QEventLoop::quit);
    loop.exec();
}

void Processing::runThread(StackJob job) {
    Observer observer(*this);
    if (!lowerPriority()) observer.error("SetThreadPriority failed!");
    RunResult result = runStack(job, observer, control_);
    QMetaObject::invokeMethod(
        this, [this, result = std::move(result)] { finishRun(result); }, Qt::QueuedConnection);
}

void Processing::showStatus(const QString& line) {
    if (status_) status_->setText(line);
}

void Processing::showProgress(int merged, int total) {
    if (bar_) bar_->setValue(static_cast<int>(merged * 100.0 / (total > 0 ? total : 1)));
}

void Processing::finishRun(const RunResult& result) {
    if (thread_.joinable()) thread_.join();
    running_ = false;
    if (status_) status_->setText(QString());
    if (bar_) bar_->setValue(0);
    emit runEnded();
    if (result.stopped || closing_) return;
    ++announcing_;
    announceCompletion(result.outputPath, launchViewer_);
    --announcing_;
}

void Processing::announceCompletion(const std::string& output, bool launchViewer) {
    if (launchViewer && uiServices().openDocument(QFile::decodeName(output.c_str()))) {
        trace("Launching image in default viewer...\n");
        return;
    }
    uiServices().messageBox(owner_.data(), QStringLiteral("Processing Finished"), QStringLiteral("Complete"),
                            BoxIcon::None);
}
