/*
 * Sits between the run and the observer that prints its lines, and adds the progress bar on a
 * terminal's error stream or the JSON lines of --progress=json. Each event updates the bar or JSON
 * first, then is passed on, with beforeLine and afterLine hiding the bar around the line and
 * drawing it again. inputStarted records the last input begun, and a Combining step queues that
 * index in combining_. progress pops queued indexes as the merged count grows and marks them in
 * mergedInputs_. end, called after the run, uses those marks to give each skipped input its place
 * in the JSON.
 */
#include "console/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "console/streams.h"

namespace {

// Standard output and the error stream write to the same terminal.
bool sameTerminal() {
    struct stat out{}, err{};
    // Standard output must be a terminal, and both streams must report the same device. Only then
    // does a line on standard output need the bar hidden.
    return ::isatty(STDOUT_FILENO) && ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
           out.st_rdev == err.st_rdev;
}

std::uint64_t fileSize(const std::string& name) {
    struct stat status{};
    // A failed stat or a name that is not a regular file counts as 0 bytes read.
    if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

// A problem's text on one line of JSON: without its closing line ends.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

ConsoleProgress::ConsoleProgress(RunObserver& lines, const CommandLine& options)
    : lines_(lines), job_(options.job), quiet_(options.quiet), mergedInputs_(options.job.inputs.size(), false) {
    // JSON wins over the bar, so the two are never both made. The bar needs a terminal on the
    // error stream and no --quiet.
    if (options.progress == ProgressFormat::Json) {
        json_ = std::make_unique<JsonProgress>(stderr);
    } else if (!quiet_ && ::isatty(STDERR_FILENO)) {
        bar_ = std::make_unique<ProgressBar>(STDERR_FILENO, sameTerminal());
        bar_->setTotal(static_cast<int>(job_.inputs.size()));
    }
}

bool ConsoleProgress::printing() const { return !quiet_ && !standardOutputLost(); }

void ConsoleProgress::beforeLine(bool errorStream) {
    if (bar_) bar_->hideForLine(errorStream);
}

void ConsoleProgress::afterLine() {
    if (bar_) bar_->showAfterLine();
}

void ConsoleProgress::inputStarted(std::size_t index, const std::string& name, int number) {
    lastStarted_ = index;
    anyStarted_ = true;
    if (printing()) {
        beforeLine(false);
        lines_.inputStarted(index, name, number);
        afterLine();
    }
    // The bar is fed even when no line is printed, so --quiet stops lines but not the bar's byte
    // count.
    if (bar_) bar_->inputStarted(fileSize(name));
}

void ConsoleProgress::step(const RunStep& step) {
    // Before any input has started, lastStarted_ is only its initial 0, so nothing is queued.
    if (step.phase == RunPhase::Combining && anyStarted_) combining_.push_back(lastStarted_);
    // Tells the bar that all inputs have started, so its time left counts every input as done.
    if (step.phase == RunPhase::Finalising && bar_) bar_->allStarted();
    if (printing()) {
        beforeLine(false);
        lines_.step(step);
        afterLine();
    }
}

void ConsoleProgress::problem(const RunProblem& problem) {
    // In JSON mode the problem becomes a JSON line instead of a printed line. Otherwise it is
    // printed even under --quiet, with the bar hidden as for the error stream.
    if (json_) {
        const char* about = "run";
        std::string file;
        int index = -1;
        switch (problem.concern) {
        case Concern::Input:
            about = "input";
            index = static_cast<int>(problem.input);
            // An index outside the inputs keeps its number but leaves the file name empty.
            if (problem.input < job_.inputs.size()) file = job_.inputs[problem.input];
            break;
        case Concern::DarkFrame:
            about = "dark frame";
            file = job_.darkFrameFile;
            break;
        case Concern::Output:
            about = "output";
            file = job_.outputFile;
            break;
        case Concern::Run:
            break;
        }
        json_->problem(about, index, file, trimmed(problem.text));
        return;
    }
    beforeLine(true);
    lines_.problem(problem);
    afterLine();
}

void ConsoleProgress::detail(const std::string& text) {
    if (printing()) {
        beforeLine(false);
        lines_.detail(text);
        afterLine();
    }
}

void ConsoleProgress::progress(int merged, int total) {
    // Frames merged together in one pass are counted together: the inputs
    // said to be combining are merged in their order.
    while (merged_ < merged && !combining_.empty()) {
        const std::size_t index = combining_.front();
        combining_.pop_front();
        ++merged_;
        if (index >= job_.inputs.size()) continue;
        mergedInputs_[index] = true;
        if (json_) json_->merged(static_cast<int>(index), total, merged_, job_.inputs[index]);
    }
    merged_ = merged;
    if (bar_) bar_->setMerged(merged);
    // Forwarded without the printing() check, unlike most events.
    lines_.progress(merged, total);
}

void ConsoleProgress::noiseReductionOff() { lines_.noiseReductionOff(); }

void ConsoleProgress::finished(const RunResult& result) {
    // The bar is blanked before the final lines are printed.
    if (bar_) bar_->clear();
    if (printing()) lines_.finished(result);
}

void ConsoleProgress::rejectionStep(const RejectionStep& step) {
    if (printing()) {
        beforeLine(false);
        lines_.rejectionStep(step);
        afterLine();
    }
}

void ConsoleProgress::rejected(const RejectShare& share) {
    if (json_ && share.counted) json_->rejected(share);
    if (printing()) {
        beforeLine(false);
        lines_.rejected(share);
        afterLine();
    }
}

void ConsoleProgress::frameChecked(const FrameCheck& check) {
    if (json_) json_->frameChecked(check);
    if (printing()) {
        beforeLine(false);
        lines_.frameChecked(check);
        afterLine();
    }
}

void ConsoleProgress::skyMotion(const SkyReport& report) {
    if (printing()) {
        beforeLine(false);
        lines_.skyMotion(report);
        afterLine();
    }
}

void ConsoleProgress::groundMerged(const GroundReport& report) {
    if (printing()) {
        beforeLine(false);
        lines_.groundMerged(report);
        afterLine();
    }
}

void ConsoleProgress::streak(const StreakReport& report) {
    if (printing()) {
        beforeLine(false);
        lines_.streak(report);
        afterLine();
    }
}

void ConsoleProgress::end(const RunResult& result, int status) {
    if (bar_) bar_->clear();
    if (!json_) return;
    // Which inputs were skipped, by their place: those not merged, in order.
    std::vector<int> indexes;
    std::size_t next = 0;
    for (const SkippedInput& skipped : result.skipped) {
        while (next < job_.inputs.size() && (mergedInputs_[next] || job_.inputs[next] != skipped.path)) ++next;
        indexes.push_back(next < job_.inputs.size() ? static_cast<int>(next++) : -1);
    }
    json_->finished(result, indexes, status);
}
