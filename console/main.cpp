#include <cstdio>

#include "console/cmdline.h"
#include "pipeline/stackrun.h"
#include "support/diagnostics.h"

namespace {

// Progress and information on standard output, errors on the error stream,
// each flushed at once so the two streams interleave as they happen.
class ConsoleObserver : public RunObserver {
public:
    explicit ConsoleObserver(bool verbose) : verbose_(verbose) {}

    void status(const std::string& line) override { print(line); }
    void message(const std::string& line) override { print(line); }
    void error(const std::string& text) override {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
    void info(const std::string& text) override {
        if (verbose_) print(text + "\n");
    }

private:
    static void print(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    bool verbose_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc <= 1) printUsage();
    CommandLine options;
    parseCommandLine(argc, argv, options);
    setVerboseMessages(options.verbose);
    printText("Starting...\n");
    ConsoleObserver observer(options.verbose);
    RunControl control;
    runStack(options.job, observer, control);
    // Whatever the run reported, the process itself succeeded.
    return 0;
}
