// Runs of the desktop program: the processing thread, the observer that
// carries what a run says to the window's thread, Stop, and what follows a
// finished run.
//
// Everything here but the thread body and the observer runs on the window's
// thread. The run prints its status and message lines on standard output
// from its own thread; the status label, the bar and the completion follow
// on the window's thread in the order the run said them.
#pragma once

#include <QObject>
#include <QPointer>

#include <thread>

#include "pipeline/stackrun.h"

class QLabel;
class QProgressBar;
class QWidget;

class Processing : public QObject {
    Q_OBJECT

public:
    // owner owns the completion box; bar (0 to 100) and status show the
    // running job's progress and its latest status line.
    Processing(QWidget* owner, QProgressBar* bar, QLabel* status);
    // Waits for a run still active, as finishBeforeExit does.
    ~Processing() override;
    Processing(const Processing&) = delete;
    Processing& operator=(const Processing&) = delete;

    // From start until the run has returned.
    bool running() const { return running_; }
    // From start until the run has returned and its completion (viewer or
    // box) is over.
    bool busy() const { return running_ || announcing_ > 0; }

    // Runs job on a thread of its own, one priority step below normal, then
    // traces "Thread started...\n\n". A run that is not stopped ends by
    // opening its output in the default viewer when launchViewer is set and
    // that works, else with the box "Processing Finished" titled "Complete".
    // Only while not running().
    void start(StackJob job, bool launchViewer);
    // Asks a running job to end after the image it is loading.
    void requestStop();
    // At close: asks a running job to stop and waits (handling events, since
    // the job may wait for an error box) until it has returned. The job then
    // announces nothing.
    void finishBeforeExit();

signals:
    // The run found its dark frame unusable.
    void noiseReductionTurnedOff();
    // running() has become false.
    void runEnded();

private:
    class Observer;

    void runThread(StackJob job);
    void showStatus(const QString& line);
    void showProgress(int merged, int total);
    void finishRun(const RunResult& result);
    void announceCompletion(const std::string& output, bool launchViewer);

    QPointer<QWidget> owner_;
    QPointer<QProgressBar> bar_;
    QPointer<QLabel> status_;
    std::thread thread_;
    RunControl control_;
    bool running_ = false;
    int announcing_ = 0;
    bool closing_ = false;
    bool launchViewer_ = false;
};
