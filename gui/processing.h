// Runs of the desktop program: the processing thread, the observer that
// carries what a run says to the window's thread, Stop, and what follows a
// finished run.
//
// Everything here but the thread body and the observer runs on the window's
// thread. The run prints its status and message lines on standard output
// from its own thread; everything else it says (status, progress, problems,
// previews) reaches the window's thread as signals, in the order the run
// said it. Problems never stop a run and never open a box while it goes:
// they are signalled for the window's problems panel, and the completion
// box sums them up.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <thread>

#include "pipeline/stackrun.h"

class QWidget;

// The progress line beside the bar: "12 / 40 merged, about 20 s left" while
// a run goes (the estimate from the time taken so far, in minutes beyond
// 90 s), "40 / 40 merged" when every input is merged, empty before the first.
QString progressText(int merged, int total, qint64 elapsedMs);

class Processing : public QObject {
    Q_OBJECT

public:
    // owner owns the completion box and the save dialog.
    explicit Processing(QWidget* owner);
    // Waits for a run still active, as finishBeforeExit does.
    ~Processing() override;
    Processing(const Processing&) = delete;
    Processing& operator=(const Processing&) = delete;

    // From start until the run has returned.
    bool running() const { return running_; }
    // From start until the run has returned and its completion (saving the
    // finished image elsewhere, the viewer, the box) is over.
    bool busy() const { return running_ || announcing_ > 0; }
    // Problems the current or last run reported.
    int problems() const { return problems_; }

    // Runs job on a thread of its own, one priority step below normal, then
    // traces "Thread started...\n\n". previewSize is the largest preview of
    // the running result worth making (empty: none). Only while not running().
    // A run that is not stopped ends with the completion (see finishRun).
    void start(StackJob job, bool launchViewer, QSize previewSize = QSize());
    // Asks a running job to end after the image it is loading.
    void requestStop();
    // At close: asks a running job to stop and waits (handling events) until
    // it has returned. The job then announces nothing.
    void finishBeforeExit();

signals:
    // The run's latest status line, as it said it (with its line end).
    void statusChanged(const QString& line);
    // merged of total inputs are merged; text is the progress line. Said once
    // more when a run that was not stopped ends, with what it merged and
    // skipped ("38 / 40 merged, 2 skipped").
    void progressChanged(int merged, int total, const QString& text);
    // A problem the run reported: the file it concerns (empty when none) and
    // the message.
    void problemFound(const QString& file, const QString& message);
    // A preview of the running result; finished for the finished image.
    void previewReady(const QImage& image, bool finished);
    // The run found its dark frame unusable.
    void noiseReductionTurnedOff();
    // running() has become false; stopped when the run was stopped. Said
    // before the completion.
    void runEnded(bool stopped);
    // The completion knows where the image went: path, or empty when no file
    // was written.
    void outputKnown(const QString& path);
    // The user asked the completion box to show the problems panel.
    void showProblemsRequested();
    // The run skipped the input path for reason (its first message); said
    // for each skipped input when a run that was not stopped ends, before
    // runEnded.
    void inputSkipped(const QString& path, const QString& reason);
    // The look at the frames before the run found the input path standing
    // out from its neighbours (why: how); dropped when the run skips such
    // frames. Said as the run finds it. A frame dropped so is not said again
    // by inputSkipped.
    void frameStandsOut(const QString& path, const QString& why, bool dropped);

private:
    class Observer;

    void runThread(StackJob job);
    void noteProgress(int merged, int total);
    void finishRun(RunResult& result);
    // Asks for another name until the unsaved image is written or the user
    // declines; the declined write's reason is left in result.failure.
    void saveElsewhere(RunResult& result);
    void announceCompletion(const RunResult& result, const std::string& firstTarget);

    QPointer<QWidget> owner_;
    std::thread thread_;
    RunControl control_;
    StackJob job_;
    QSize previewSize_;
    QElapsedTimer clock_;
    bool running_ = false;
    int announcing_ = 0;
    int problems_ = 0;
    int standingOut_ = 0;  // frames of the current or last run said by frameStandsOut
    QStringList skyLines_;  // how the sky turns and the ground, as the run said them
    int streaksRemoved_ = 0;  // streaks of planes, satellites and meteors replaced
    int meteorsFound_ = 0;
    bool closing_ = false;
    bool launchViewer_ = false;
};
