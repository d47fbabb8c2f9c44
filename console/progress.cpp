#include "console/progress.h"

#include "console/streams.h"

ConsoleProgress::ConsoleProgress(RunObserver& lines, const CommandLine& options)
    : lines_(lines), quiet_(options.quiet) {}

bool ConsoleProgress::printing() const { return !quiet_ && !standardOutputLost(); }

void ConsoleProgress::status(const std::string& line) {
    if (printing()) lines_.status(line);
}

void ConsoleProgress::message(const std::string& line) {
    if (printing()) lines_.message(line);
}

void ConsoleProgress::error(const std::string& text) { lines_.error(text); }

void ConsoleProgress::info(const std::string& text) {
    if (printing()) lines_.info(text);
}

void ConsoleProgress::progress(int merged, int total) { lines_.progress(merged, total); }

void ConsoleProgress::noiseReductionOff() { lines_.noiseReductionOff(); }
