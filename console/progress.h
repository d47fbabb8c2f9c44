// What the console shows of a run around its lines: the --quiet filter and
// the guard for a standard output whose reader has gone.
#pragma once

#include "console/cmdline.h"
#include "pipeline/stackrun.h"

// Passes every call on to the observer that prints the lines, except those
// for standard output when the command line asked for quiet or standard
// output is lost (see standardOutputLost).
class ConsoleProgress : public RunObserver {
public:
    ConsoleProgress(RunObserver& lines, const CommandLine& options);

    void status(const std::string& line) override;
    void message(const std::string& line) override;
    void error(const std::string& text) override;
    void info(const std::string& text) override;
    void progress(int merged, int total) override;
    void noiseReductionOff() override;

private:
    bool printing() const;

    RunObserver& lines_;
    bool quiet_;
};
