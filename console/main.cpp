#include <cstdio>

#include "console/cmdline.h"
#include "console/consoleobserver.h"
#include "console/progress.h"
#include "console/streams.h"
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
        // A frame dropped as standing out says how.
        if (result.skipped[i].standsOut) line += " (" + result.skipped[i].reason + ")";
    }
    if (result.skipped.size() > named) line += formatString(" and %zu more", result.skipped.size() - named);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// "Dark frame dark.jpg not used: can't open dark.jpg": the run went on
// without it, which a script reading the end of the error stream should see.
void reportDarkFrameUnused(const StackJob& job, const RunResult& result) {
    if (result.darkFrameProblem.empty()) return;
    std::fflush(stdout);
    std::fprintf(stderr, "Dark frame %s not used: %s\n", job.darkFrameFile.c_str(), result.darkFrameProblem.c_str());
    std::fflush(stderr);
}

// Exit statuses: 0 when the output file was written (inputs may have been
// skipped) or when help or the version was asked for, 1 for a usage error,
// 2 when the run wrote no output, or not every picture of the growing stack
// or the video it was asked for. A standard output that cannot be written
// changes none of them.
constexpr int kExitWritten = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoOutput = 2;

}  // namespace

int main(int argc, char** argv) {
    guardStandardStreams();
    if (argc <= 1) {
        printUsage();
        return 0;
    }
    CommandLine options;
    const ParseOutcome outcome = parseCommandLine(argc, argv, options);
    if (!options.quiet) {
        std::fputs(options.printed.c_str(), stdout);
        std::fflush(stdout);
    }
    switch (outcome) {
    case ParseOutcome::Run:
        break;
    case ParseOutcome::Usage:
        printUsage();
        return 0;
    case ParseOutcome::Version:
        printText("\nVersion: %s\n", programVersion);
        return 0;
    case ParseOutcome::Help:
        printOptionSummary();
        return 0;
    case ParseOutcome::LongVersion:
        printText("lumacomb %s\n", programVersion);
        return 0;
    case ParseOutcome::UnknownSwitch:
    case ParseOutcome::NameTooLong:
    case ParseOutcome::BadValue:
    case ParseOutcome::ListUnreadable:
        std::fflush(stdout);
        std::fputs(options.error.c_str(), stderr);
        std::fflush(stderr);
        return outcome == ParseOutcome::ListUnreadable ? kExitNoOutput : kExitUsage;
    }
    setVerboseMessages(options.verbose && !options.quiet);
    if (!options.quiet) printText("Starting...\n");
    ConsoleObserver lines(options.verbose);
    ConsoleProgress observer(lines, options);
    RunControl control;
    const RunResult result = runStack(options.job, observer, control);
    const int status = result.written && !result.growingStackFailed ? kExitWritten : kExitNoOutput;
    observer.end(result, status);
    // The JSON lines say which inputs were skipped in their last line.
    if (options.progress != ProgressFormat::Json) {
        reportSkipped(result);
        reportDarkFrameUnused(options.job, result);
    }
    return status;
}
