#include <cstdio>

#include "console/cmdline.h"
#include "console/consoleobserver.h"
#include "pipeline/stackrun.h"
#include "support/diagnostics.h"
#include "support/texts.h"

namespace {

// "Skipped 3 of 40 inputs: a.jpg, b.jpg, c.jpg": the first ten by name.
void reportSkipped(const RunResult& result) {
    if (result.skipped.empty()) return;
    std::string line = formatString("Skipped %zu of %d inputs: ", result.skipped.size(), result.inputs);
    const std::size_t named = result.skipped.size() < 10 ? result.skipped.size() : 10;
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) line += ", ";
        line += result.skipped[i].path;
    }
    if (result.skipped.size() > named) line += formatString(" and %zu more", result.skipped.size() - named);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Exit statuses: 0 when the output file was written (inputs may have been
// skipped), 1 for a usage error, 2 when the run wrote no output.
constexpr int kExitWritten = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoOutput = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc <= 1) {
        printUsage();
        return 0;
    }
    CommandLine options;
    const ParseOutcome outcome = parseCommandLine(argc, argv, options);
    std::fputs(options.printed.c_str(), stdout);
    std::fflush(stdout);
    switch (outcome) {
    case ParseOutcome::Run:
        break;
    case ParseOutcome::Usage:
        printUsage();
        return 0;
    case ParseOutcome::Version:
        printText("\nVersion: %s\n", programVersion);
        return 0;
    case ParseOutcome::UnknownSwitch:
    case ParseOutcome::NameTooLong:
        std::fputs(options.error.c_str(), stderr);
        std::fflush(stderr);
        return kExitUsage;
    }
    setVerboseMessages(options.verbose);
    printText("Starting...\n");
    ConsoleObserver observer(options.verbose);
    RunControl control;
    const RunResult result = runStack(options.job, observer, control);
    reportSkipped(result);
    return result.written ? kExitWritten : kExitNoOutput;
}
