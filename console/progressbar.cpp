#include "console/progressbar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "support/diagnostics.h"
#include "support/memory.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// "0:42", "12:05", "1:02:03".
std::string clockText(double seconds) {
    const long whole = static_cast<long>(seconds + 0.5);
    if (whole >= 3600) return formatString("%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    return formatString("%ld:%02ld", whole / 60, whole % 60);
}

}  // namespace

std::string progressBarText(int merged, int total, std::uint64_t bytesRead, double secondsLeft) {
    std::string text = formatString("merged %d/%d frames, %s read", merged, total,
                                    memoryText(static_cast<long>(bytesRead)).c_str());
    if (secondsLeft >= 0) text += ", " + clockText(secondsLeft) + " left";
    return text;
}

ProgressBar::ProgressBar(int descriptor, bool linesShareTerminal)
    : descriptor_(descriptor), linesShareTerminal_(linesShareTerminal) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::inputStarted(std::uint64_t bytes) {
    if (!started_) {
        started_ = true;
        start_ = Clock::now();
    }
    bytesRead_ += bytes;
    redraw(false);
}

void ProgressBar::inputDone(bool merged) {
    if (merged) ++merged_;
    ++done_;
    redraw(false);
}

void ProgressBar::hideForLine() {
    if (!linesShareTerminal_ || shown_.empty()) return;
    write("\r" + std::string(shown_.size(), ' ') + "\r");
    shown_.clear();
}

void ProgressBar::showAfterLine() {
    // The same figures again, below the line: not a change of them.
    if (!linesShareTerminal_ || cleared_ || !shown_.empty() || current_.empty()) return;
    write(current_);
    shown_ = current_;
}

void ProgressBar::clear() {
    if (cleared_) return;
    if (!shown_.empty()) write("\r" + std::string(shown_.size(), ' ') + "\r");
    shown_.clear();
    cleared_ = true;
}

void ProgressBar::redraw(bool force) {
    if (cleared_) return;
    const Clock::time_point now = Clock::now();
    if (drawnOnce_ && !force && now - lastDraw_ < kRedrawInterval) return;
    double secondsLeft = -1;
    if (done_ > 0 && total_ > done_) {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        secondsLeft = elapsed / done_ * (total_ - done_);
    } else if (total_ > 0 && done_ >= total_) {
        secondsLeft = 0;
    }
    std::string text = progressBarText(merged_, total_, bytesRead_, secondsLeft);
    // A line longer than the terminal would wrap, and the carriage return
    // would no longer reach its start.
    const int width = columns();
    if (width > 1 && text.size() >= static_cast<std::size_t>(width)) text.resize(static_cast<std::size_t>(width - 1));
    std::string out = "\r" + text;
    if (shown_.size() > text.size()) out += std::string(shown_.size() - text.size(), ' ') + "\r" + text;
    write(out);
    shown_ = text;
    current_ = text;
    lastDraw_ = now;
    drawnOnce_ = true;
}

void ProgressBar::write(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor_, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the terminal went away: the bar is no loss
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

int ProgressBar::columns() const {
    winsize size{};
    if (::ioctl(descriptor_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}
