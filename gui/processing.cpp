/*
 * Drives a stacking run on a worker thread and turns what the run reports into signals on the
 * window's thread. start copies the job, resets the per-run counters and starts runThread.
 * runThread's Observer prints lines directly and queues everything else onto this object with
 * QMetaObject::invokeMethod. When runStack returns, the thread queues finishRun, which joins the
 * thread and emits the final progress, the skipped inputs and runEnded. For a run that was not
 * stopped, it then offers to save an unwritten image elsewhere and shows the completion box.
 */
#include "gui/processing.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "gui/commandtrace.h"
#include "gui/previewpane.h"
#include "gui/trace.h"
#include "gui/uiservices.h"
#include "support/diagnostics.h"

namespace {

// A message as one line of the problems panel.
QString problemText(const std::string& text) {
    // Trimmed first, then inner line breaks become spaces, so a message of several lines fits one
    // row.
    QString line = QString::fromLocal8Bit(text.c_str()).trimmed();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

// The job should not compete with the window for the processor.
bool lowerPriority() {
    // The calling thread's own id, so only the job's thread is lowered, not the whole process.
    const auto self = static_cast<id_t>(syscall(SYS_gettid));
    // getpriority may return -1 as a valid nice value, so clearing errno first is how failure is
    // told apart.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    // One step nicer than the current value, for example 0 becomes 1.
    return errno == 0 && setpriority(PRIO_PROCESS, self, nice + 1) == 0;
}

// Collects what writing the finished image elsewhere reports, for the next
// question instead of a box of its own.
class CollectedErrors : public MessageSink {
public:
    void error(const std::string& text) override {
        // Messages are joined with single spaces into one paragraph for the next prompt's text.
        if (!lines.isEmpty()) lines += QLatin1Char(' ');
        lines += problemText(text);
    }
    void info(const std::string&) override {}
    QString lines;
};

QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString folderOf(const QString& path) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // Falls back to the pictures folder when the failed target's folder does not exist.
    return QFileInfo(folder).isDir() ? folder : picturesFolder();
}

}  // namespace

QString progressText(int merged, int total, qint64 elapsedMs) {
    // Nothing to say before the first merge or without a total; this also keeps the division below
    // from dividing by zero.
    if (merged <= 0 || total <= 0) return QString();
    QString text = QStringLiteral("%1 / %2 merged").arg(merged).arg(total);
    if (merged >= total) return text;
    // Remaining time, extrapolated from the average time per merged image: 10 of 40 merged in
    // 20000 ms gives 20000 * 30 / 10 = 60000 ms.
    const qint64 left = elapsedMs * (total - merged) / merged;
    // Rounded up to whole seconds, so 60001 ms reads as 61 s.
    const qint64 seconds = (left + 999) / 1000;
    // Up to 90 s the estimate is in seconds, and at least 1, so a nearly finished run never says 0
    // s.
    if (seconds <= 90) return text + QStringLiteral(", about %1 s left").arg(qMax<qint64>(1, seconds));
    // Beyond 90 s it is rounded to the nearest minute: 180 s gives (180 + 30) / 60 = 3 min.
    return text + QStringLiteral(", about %1 min left").arg((seconds + 30) / 60);
}

// Runs on the job's thread: prints what belongs on standard output at once
// and hands the rest to the window's thread. What it posts refers to the
// Processing only, which outlives the job; the observer itself ends with the
// job's thread. A problem names the file it concerns by what the run says it
// is about: an input by its index, the dark frame, the output.
class Processing::Observer : public RunObserver {
public:
    Observer(Processing& processing, const StackJob& job, QSize previewSize)
        : processing_(&processing), job_(job), previewSize_(previewSize) {}

    void inputStarted(std::size_t, const std::string& name, int number) override {
        status(inputStartedLine(number, name));
    }
    void step(const RunStep& step) override {
        const std::string line = stepLine(step);
        // Status steps also become the window's status line; other steps only go to standard
        // output.
        if (isStatusStep(step.phase)) {
            status(line);
        } else {
            trace(line);
        }
    }
    void problem(const RunProblem& problem) override { postProblem(fileOf(problem), problem.text); }
    // A problem of the processing thread itself, about no file.
    void error(const std::string& text) { postProblem(std::string(), text); }
    void detail(const std::string& text) override {
        // One trailing line end is stripped before the text is written as an info line.
        writeInfoLine(text.ends_with('\n') ? text.substr(0, text.size() - 1) : text);
    }
    void progress(int merged, int total) override {
        // Each posted lambda captures only the Processing pointer and plain values, never the
        // observer, which ends with the thread, possibly before the queued call runs.
        post([p = processing_, merged, total] { p->noteProgress(merged, total); });
    }
    void noiseReductionOff() override {
        post([p = processing_] { emit p->noiseReductionTurnedOff(); });
    }
    void previewSize(int& maxWidth, int& maxHeight) override {
        // An invalid size reports 0 by 0.
        maxWidth = previewSize_.isValid() ? previewSize_.width() : 0;
        maxHeight = previewSize_.isValid() ? previewSize_.height() : 0;
    }
    void preview(const PreviewImage& image, bool finished) override {
        // Converted here on the job's thread; a null conversion is dropped rather than posted.
        const QImage copy = toQImage(image);
        if (copy.isNull()) return;
        post([p = processing_, copy, finished] { emit p->previewReady(copy, finished); });
    }
    void finished(const RunResult&) override { trace(finishedLine()); }
    // Rejection and the look at the frames: the console program's lines on
    // standard output; a pass is the run's status.
    void rejectionStep(const RejectionStep& step) override { status(rejectionStepLine(step)); }
    void rejected(const RejectShare& share) override {
        // Only a share the run counted is printed.
        if (share.counted) trace(rejectedLine(share));
    }
    // How the sky turns and the ground merged apart: the console program's
    // lines on standard output, and in the completion box.
    void skyMotion(const SkyReport& report) override { sayOfTheSky(skyMotionLine(report)); }
    void groundMerged(const GroundReport& report) override { sayOfTheSky(groundLine(report)); }
    // Streaks: the console program's lines on standard output, counted in
    // the completion box.
    void streak(const StreakReport& report) override {
        trace(streakLine(report));
        const bool removed = report.removed;
        const bool meteor = report.meteor;
        post([p = processing_, removed, meteor] {
            // The counters change on the window's thread, where announceCompletion reads them.
            if (removed) ++p->streaksRemoved_;
            if (meteor) ++p->meteorsFound_;
        });
    }
    void frameChecked(const FrameCheck& check) override {
        trace(frameCheckLine(check));
        if (!check.flagged) return;
        // The job's own path for the index when it is in range, else the name the check gives.
        const QString path = decoded(check.index < job_.inputs.size() ? job_.inputs[check.index] : check.name);
        const QString why = QString::fromLocal8Bit(check.why.c_str());
        // Read from the job here so the signal says whether this run drops such frames.
        const bool dropped = job_.dropOutliers;
        post([p = processing_, path, why, dropped] {
            ++p->standingOut_;
            emit p->frameStandsOut(path, why, dropped);
        });
    }

private:
    void sayOfTheSky(const std::string& line) {
        trace(line);
        const QString text = QString::fromLocal8Bit(line.c_str()).trimmed();
        post([p = processing_, text] { p->skyLines_.append(text); });
    }
    template <typename F>
    void post(F&& f) {
        // Queued onto processing_'s thread, so posted calls run there in the order the job posted
        // them.
        QMetaObject::invokeMethod(processing_, std::forward<F>(f), Qt::QueuedConnection);
    }
    // A status line: on standard output, and the window's status.
    void status(const std::string& line) {
        trace(line);
        const QString text = QString::fromLocal8Bit(line.c_str());
        post([p = processing_, text] { emit p->statusChanged(text); });
    }
    void postProblem(const std::string& path, const std::string& text) {
        const QString file = decoded(path);
        const QString message = problemText(text);
        post([p = processing_, file, message] {
            ++p->problems_;
            emit p->problemFound(file, message);
        });
    }
    std::string fileOf(const RunProblem& problem) const {
        switch (problem.concern) {
        case Concern::Input:
            // An index out of range yields an empty path, so the problem is shown as being about
            // no file.
            return problem.input < job_.inputs.size() ? job_.inputs[problem.input] : std::string();
        case Concern::DarkFrame:
            return job_.darkFrameFile;
        case Concern::Output:
            return job_.outputFile;
        case Concern::Run:
            break;
        }
        // Concern::Run, and any value not listed, names no file.
        return std::string();
    }

    Processing* processing_;
    // Refers to runThread's own copy of the job, which lives as long as the observer does.
    const StackJob& job_;
    const QSize previewSize_;
};

Processing::Processing(QWidget* owner) : owner_(owner) {}

Processing::~Processing() {
    // Stops a running job and waits for it through the event loop first; the join then reaps any
    // thread still joinable.
    finishBeforeExit();
    if (thread_.joinable()) thread_.join();
}

void Processing::start(StackJob job, bool launchViewer, QSize previewSize) {
    control_.clear();
    closing_ = false;
    launchViewer_ = launchViewer;
    previewSize_ = previewSize;
    problems_ = 0;
    standingOut_ = 0;
    skyLines_.clear();
    streaksRemoved_ = meteorsFound_ = 0;
    // A copy stays here for finishRun and the completion, because the thread receives the job by
    // move.
    job_ = job;
    running_ = true;
    clock_.start();
    try {
        // previewSize_ is assigned above, before the thread starts, because runThread reads it
        // when it builds the observer.
        thread_ = std::thread(&Processing::runThread, this, std::move(job));
    } catch (const std::system_error&) {
        traceThreadFailed();
        // When no thread can be made, the program exits with status -1 after tracing the failure.
        std::exit(-1);
    }
    traceThreadStarted();
}

void Processing::requestStop() {
    // Ignored when no run is active.
    if (running_) control_.requestStop();
}

void Processing::finishBeforeExit() {
    if (!running_) return;
    // Makes the run count as stopped whatever it returns, so finishRun announces nothing.
    closing_ = true;
    control_.requestStop();
    QEventLoop loop;
    connect(this, &Processing::runEnded, &loop, &QEventLoop::quit);
    // Handles events until runEnded, which the queued finishRun emits; without this loop finishRun
    // could not run on this thread while it waits.
    loop.exec();
}

void Processing::runThread(StackJob job) {
    Observer observer(*this, job, previewSize_);
    // A failure to lower the priority is only reported as a problem about no file; the run goes
    // on.
    if (!lowerPriority()) observer.error("SetThreadPriority failed!");
    RunResult result = runStack(job, observer, control_);
    // The result is moved into the queued call, and finishRun runs on the window's thread, which
    // joins this one.
    QMetaObject::invokeMethod(
        this, [this, result = std::move(result)]() mutable { finishRun(result); }, Qt::QueuedConnection);
}

void Processing::noteProgress(int merged, int total) {
    // elapsed counts from start, so the estimate includes the time before the first merge.
    emit progressChanged(merged, total, progressText(merged, total, clock_.elapsed()));
}

void Processing::finishRun(RunResult& result) {
    // The thread has already posted its last call, so the join only waits for it to finish
    // returning.
    if (thread_.joinable()) thread_.join();
    running_ = false;
    // A run ended by finishBeforeExit counts as stopped even if it completed.
    const bool stopped = result.stopped || closing_;
    if (!stopped && result.inputs > 0) {
        // The end of the run: what was merged, without an estimate.
        QString text = QStringLiteral("%1 / %2 merged").arg(result.merged).arg(result.inputs);
        if (!result.skipped.empty()) text += QStringLiteral(", %1 skipped").arg(result.skipped.size());
        emit progressChanged(result.merged, result.inputs, text);
        for (const SkippedInput& input : result.skipped) {
            // A frame skipped for standing out is said here only when the job did not check
            // frames; otherwise frameChecked has said it already.
            if (!input.standsOut) {
                emit inputSkipped(decoded(input.path), problemText(input.reason));
            } else if (!job_.checkFrames) {
                // Without the check's lines the skipped frame is the one word
                // of it.
                QString why = problemText(input.reason);
                const QString prefix = QStringLiteral("stands out: ");
                // Only the reason after the "stands out: " prefix is kept, since the signal's why
                // holds just the reason.
                if (why.startsWith(prefix)) why = why.mid(prefix.size());
                ++standingOut_;
                emit frameStandsOut(decoded(input.path), why, true);
            }
        }
    }
    // Emitted before the completion, which may block in dialogs.
    emit runEnded(stopped);
    if (stopped) return;
    // announcing_ keeps busy() true through the dialogs below, after running_ has already become
    // false.
    ++announcing_;
    // The target before any save elsewhere, so the box can say the image was written instead of
    // it.
    const std::string firstTarget = result.outputPath;
    // Only an unwritten result that still holds pixels can be saved under another name.
    if (!result.written && result.unsaved.pixels) saveElsewhere(result);
    emit outputKnown(result.written ? decoded(result.outputPath) : QString());
    announceCompletion(result, firstTarget);
    --announcing_;
}

void Processing::saveElsewhere(RunResult& result) {
    QString target = decoded(result.outputPath);
    QString reason = QString::fromLocal8Bit(result.failure.c_str());
    for (;;) {
        const int choice = uiServices().choiceBox(
            owner_.data(), programTitle(), QStringLiteral("The finished image could not be written."),
            QStringLiteral("%1\n\nChoose another name to keep it, or discard it.").arg(reason), BoxIcon::Warning,
            {QStringLiteral("Save As..."), QStringLiteral("Discard")});
        // Button 0 is Save As; any other answer ends the loop.
        if (choice != 0) break;
        const QString name = uiServices().saveFileName(owner_.data(), QStringLiteral("Save the finished image as"),
                                                       folderOf(target), imageFileFilter());
        // A cancelled file dialog also gives up.
        if (name.isEmpty()) break;
        CollectedErrors errors;
        int written = -1;
        {
            // While the scope lives, messages from the write go to errors.
            MessageSinkScope scope(errors);
            written = writeFinishedImage(result, job_, QFile::encodeName(name).toStdString());
        }
        // 0 means written: the loop ends and result.failure is left as it was.
        if (written == 0) return;
        target = name;
        // The next prompt names this attempt's errors, or the first failure when the write said
        // nothing.
        reason = errors.lines.isEmpty() ? QString::fromLocal8Bit(result.failure.c_str()) : errors.lines;
    }
    // Reached only by declining; the last reason becomes the failure shown in the completion box.
    result.failure = formatString("The finished image was not saved. %s", reason.toLocal8Bit().constData());
}

void Processing::announceCompletion(const RunResult& result, const std::string& firstTarget) {
    const QString output = decoded(result.outputPath);
    const int skipped = static_cast<int>(result.skipped.size());
    // Frames dropped for standing out were asked to be left out: no trouble.
    const auto dropped = std::count_if(result.skipped.begin(), result.skipped.end(),
                                       [](const SkippedInput& input) { return input.standsOut; });
    // Skipped inputs are trouble only beyond those dropped for standing out: 3 skipped with 2
    // dropped is trouble, 2 with 2 is not.
    const bool troubled = problems_ > 0 || skipped > dropped;
    const QString video = result.videoWritten ? decoded(job_.videoFile) : QString();
    // After the viewer has opened the image, the box is left out only when it has nothing more to
    // tell.
    if (result.written && launchViewer_ && uiServices().openDocument(output)) {
        traceViewerLaunched();
        // A video is offered in the box, and the share of samples rejected
        // and the frames that stand out are told there, so it shows even
        // after a good run.
        if (!troubled && video.isEmpty() && !result.rejected.counted && standingOut_ == 0 && skyLines_.isEmpty() &&
            streaksRemoved_ == 0 && meteorsFound_ == 0)
            return;
    }

    QString counts = QStringLiteral("Merged %1 of %2 images").arg(result.merged).arg(result.inputs);
    counts += skipped > 0 ? QStringLiteral("; %1 skipped.").arg(skipped) : QStringLiteral(".");
    // The console program's line on rejection, and the frames that stand out.
    if (result.rejected.counted)
        counts += QLatin1Char('\n') + QString::fromLocal8Bit(rejectedLine(result.rejected).c_str()).trimmed();
    for (const QString& line : skyLines_) counts += QLatin1Char('\n') + line;
    if (streaksRemoved_ > 0 || meteorsFound_ > 0) {
        counts += QLatin1Char('\n') + QStringLiteral("Streaks removed: %1; meteors found: %2 (the lines are on "
                                                      "standard output).")
                                           .arg(streaksRemoved_)
                                           .arg(meteorsFound_);
    }
    if (standingOut_ > 0) {
        const bool one = standingOut_ == 1;
        QString line = one ? QStringLiteral("1 frame stands out from its neighbours")
                           : QStringLiteral("%1 frames stand out from their neighbours").arg(standingOut_);
        if (job_.dropOutliers) line += one ? QStringLiteral(" and was dropped") : QStringLiteral(" and were dropped");
        counts += QLatin1Char('\n') + line + QStringLiteral(" (marked in the list).");
    }
    QStringList buttons;
    // actions runs parallel to buttons, so the chosen index maps straight to its action.
    enum Action { kOpen, kShowFolder, kOpenVideo, kShowProblems, kClose };
    QList<Action> actions;
    QString text;
    QString details;
    BoxIcon icon = BoxIcon::Information;
    if (result.written) {
        text = QStringLiteral("Processing Finished");
        details = counts + QStringLiteral("\nWritten to %1").arg(output);
        // When the image went somewhere other than the first target, the details name the first
        // target too.
        if (result.outputPath != firstTarget) details += QStringLiteral(" (instead of %1)").arg(decoded(firstTarget));
        buttons << QStringLiteral("Open") << QStringLiteral("Show in Folder");
        actions << kOpen << kShowFolder;
        if (troubled) icon = BoxIcon::Warning;
        if (!video.isEmpty()) {
            details += QStringLiteral("\nVideo: %1").arg(video);
            buttons << QStringLiteral("Open Video");
            actions << kOpenVideo;
        }
        // A failed growing stack alone also makes the box a warning.
        if (result.growingStackFailed) icon = BoxIcon::Warning;
    } else {
        text = QStringLiteral("No file was written");
        details = counts + QLatin1Char('\n') + QString::fromLocal8Bit(result.failure.c_str());
        icon = BoxIcon::Error;
    }
    if (troubled) {
        buttons << QStringLiteral("Show Problems");
        actions << kShowProblems;
    }
    buttons << QStringLiteral("Close");
    actions << kClose;

    const int chosen = uiServices().choiceBox(owner_.data(), programTitle(), text, details, icon, buttons);
    // An index outside the buttons counts as Close.
    switch (chosen >= 0 && chosen < actions.size() ? actions[chosen] : kClose) {
    case kOpen:
        if (!uiServices().openDocument(output)) {
            uiServices().messageBox(owner_.data(), QStringLiteral("Could not launch image"), programTitle(),
                                    BoxIcon::Error);
        }
        break;
    case kOpenVideo:
        if (!uiServices().openDocument(video)) {
            uiServices().messageBox(owner_.data(), QStringLiteral("Could not open the video %1").arg(video),
                                    programTitle(), BoxIcon::Error);
        }
        break;
    case kShowFolder: {
        // The folder is shown by opening it as a document.
        const QString folder = QFileInfo(output).absolutePath();
        if (!uiServices().openDocument(folder)) {
            uiServices().messageBox(owner_.data(), QStringLiteral("Could not open folder %1").arg(folder),
                                    programTitle(), BoxIcon::Error);
        }
        break;
    }
    case kShowProblems:
        emit showProblemsRequested();
        break;
    case kClose:
        break;
    }
}
