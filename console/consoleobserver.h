// The console program's observer of a run: progress and information on
// standard output, problems on the error stream, each flushed at once so the
// two streams interleave as they happen.
#pragma once

#include "pipeline/stackrun.h"

class ConsoleObserver : public RunObserver {
public:
    // verbose: details are printed too (the -x switch).
    explicit ConsoleObserver(bool verbose) : verbose_(verbose) {}

    void inputStarted(std::size_t index, const std::string& name, int number) override;
    void step(const RunStep& step) override;
    void problem(const RunProblem& problem) override;
    void detail(const std::string& text) override;
    void finished(const RunResult& result) override;
    void rejectionStep(const RejectionStep& step) override;
    void rejected(const RejectShare& share) override;
    void frameChecked(const FrameCheck& check) override;
    void skyMotion(const SkyReport& report) override;
    void groundMerged(const GroundReport& report) override;
    void streak(const StreakReport& report) override;

private:
    bool verbose_;
};
