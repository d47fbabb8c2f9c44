// What the console shows of a run around the lines the console observer
// prints: the --quiet filter, the progress bar on a terminal's error stream
// or the JSON lines of --progress=json, and the guard for a standard output
// whose reader has gone.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "console/cmdline.h"
#include "console/jsonprogress.h"
#include "console/progressbar.h"
#include "pipeline/stackrun.h"

// Passes every event on to the observer that prints the lines, except the
// lines for standard output when the command line asked for quiet or
// standard output is lost (standardOutputLost), and the problems when JSON
// lines stand for them; draws the bar or writes the JSON lines from the
// same events.
class ConsoleProgress : public RunObserver {
public:
    ConsoleProgress(RunObserver& lines, const CommandLine& options);

    void inputStarted(std::size_t index, const std::string& name, int number) override;
    void step(const RunStep& step) override;
    void problem(const RunProblem& problem) override;
    void detail(const std::string& text) override;
    void progress(int merged, int total) override;
    void noiseReductionOff() override;
    void finished(const RunResult& result) override;
    void rejectionStep(const RejectionStep& step) override;
    void rejected(const RejectShare& share) override;
    void frameChecked(const FrameCheck& check) override;
    void skyMotion(const SkyReport& report) override;
    void groundMerged(const GroundReport& report) override;
    void streak(const StreakReport& report) override;

    // After the run, with the exit status it ends with: the bar is cleared,
    // the JSON "finished" line written.
    void end(const RunResult& result, int status);

private:
    bool printing() const;
    // Around a line the console observer writes: on the error stream (the
    // bar's) or on standard output.
    void beforeLine(bool errorStream);
    void afterLine();

    RunObserver& lines_;
    const StackJob& job_;
    bool quiet_;
    std::unique_ptr<ProgressBar> bar_;
    std::unique_ptr<JsonProgress> json_;
    std::size_t lastStarted_ = 0;
    bool anyStarted_ = false;
    std::deque<std::size_t> combining_;  // inputs said to be merged, not yet counted
    int merged_ = 0;
    std::vector<bool> mergedInputs_;
};
