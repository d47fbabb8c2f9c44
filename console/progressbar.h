// The progress bar: one line at the foot of a terminal's error stream,
// "merged 120/500 frames, 2.1 GB read, 0:42 left".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The bar's text. secondsLeft below 0: not known yet (nothing merged), and
// the time left is not shown.
std::string progressBarText(int merged, int total, std::uint64_t bytesRead, double secondsLeft);

// Draws the bar on a terminal descriptor. Its figures change at most ten
// times a second; lines written to the same terminal by others go above it
// (hideForLine before, showAfterLine after: the bar is taken away and put
// back below the line with the same figures).
class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;

    // descriptor: the terminal's error stream. linesShareTerminal: standard
    // output writes to the same terminal, so its lines must not be written
    // over the bar.
    ProgressBar(int descriptor, bool linesShareTerminal);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void setTotal(int total) { total_ = total; }
    // An input began to load: its size counts as read from now on, and the
    // inputs before it are done with (merged or skipped).
    void inputStarted(std::uint64_t bytes);
    // Every input is done with; the run finishes.
    void allStarted();
    void setMerged(int merged);

    // Before and after a line another part writes: on the bar's own stream
    // (errorStream) or on standard output.
    void hideForLine(bool errorStream);
    void showAfterLine();
    // Removes the bar for good (the run is over).
    void clear();

private:
    void redraw(bool force);
    void write(const std::string& text);
    int columns() const;

    int descriptor_;
    bool linesShareTerminal_;
    int total_ = 0;
    int merged_ = 0;
    int started_ = 0;  // inputs begun
    bool allStarted_ = false;
    std::uint64_t bytesRead_ = 0;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    bool drawnOnce_ = false;
    std::string shown_;    // the text on the terminal ("" when none)
    std::string current_;  // the text last made
    bool cleared_ = false;
};
