/*
 * Prints the events of a run for the console. Each event is turned into a line by its matching
 * formatter and written to standard output through print, which flushes after every write.
 * Problems go to the error stream instead, and detail text appears only when the observer was
 * built verbose.
 */
#include "console/consoleobserver.h"

#include <cstdio>

namespace {

// Flushing after each write makes each line appear at once, even when standard output is a pipe.
void print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

void ConsoleObserver::inputStarted(std::size_t, const std::string& name, int number) {
    print(inputStartedLine(number, name));
}

void ConsoleObserver::step(const RunStep& step) { print(stepLine(step)); }

// Standard output is flushed first, so any progress already printed comes out before the problem
// text on a shared terminal.
void ConsoleObserver::problem(const RunProblem& problem) {
    std::fflush(stdout);
    std::fputs(problem.text.c_str(), stderr);
    std::fflush(stderr);
}

void ConsoleObserver::detail(const std::string& text) {
    if (verbose_) print(text);
}

void ConsoleObserver::finished(const RunResult&) { print(finishedLine()); }

void ConsoleObserver::rejectionStep(const RejectionStep& step) { print(rejectionStepLine(step)); }

void ConsoleObserver::rejected(const RejectShare& share) {
    // A share whose counted flag is false prints nothing.
    if (share.counted) print(rejectedLine(share));
}

void ConsoleObserver::frameChecked(const FrameCheck& check) { print(frameCheckLine(check)); }

void ConsoleObserver::skyMotion(const SkyReport& report) { print(skyMotionLine(report)); }

void ConsoleObserver::groundMerged(const GroundReport& report) { print(groundLine(report)); }
void ConsoleObserver::streak(const StreakReport& report) { print(streakLine(report)); }
