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

// "\r", the text, and what is left of a longer text before it blanked out.
std::string drawing(const std::string& text, std::size_t before) {
    std::string out(1, '\r');
    out.append(text);
    if (before > text.size()) {
        out.append(before - text.size(), ' ');
        out.push_back('\r');
        out.append(text);
    }
    return out;
}

// "\r", blanks over the text shown, "\r".
std::string blanking(std::size_t shown) {
    std::string out(1, '\r');
    out.append(shown, ' ');
    out.push_back('\r');
    return out;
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
    if (started_++ == 0) start_ = Clock::now();
    bytesRead_ += bytes;
    redraw(false);
}

void ProgressBar::allStarted() {
    allStarted_ = true;
    redraw(false);
}

void ProgressBar::setMerged(int merged) {
    merged_ = merged;
    redraw(false);
}

void ProgressBar::hideForLine(bool errorStream) {
    if ((!errorStream && !linesShareTerminal_) || shown_.empty()) return;
    write(blanking(shown_.size()));
    shown_.clear();
}

void ProgressBar::showAfterLine() {
    // The same figures again, below the line: not a change of them.
    if (cleared_ || !shown_.empty() || current_.empty()) return;
    write(drawing(current_, 0));
    shown_ = current_;
}

void ProgressBar::clear() {
    if (cleared_) return;
    if (!shown_.empty()) write(blanking(shown_.size()));
    shown_.clear();
    cleared_ = true;
}

void ProgressBar::redraw(bool force) {
    if (cleared_) return;
    const Clock::time_point now = Clock::now();
    if (drawnOnce_ && !force && now - lastDraw_ < kRedrawInterval) return;
    // The time the inputs done with took, for each of those left.
    const int done = allStarted_ ? total_ : started_ - 1;
    double secondsLeft = -1;
    if (done >= total_ && total_ > 0) {
        secondsLeft = 0;
    } else if (done > 0) {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        secondsLeft = elapsed / done * (total_ - done);
    }
    std::string text = progressBarText(merged_, total_, bytesRead_, secondsLeft);
    // A line longer than the terminal would wrap, and the carriage return
    // would no longer reach its start.
    const int width = columns();
    if (width > 1 && text.size() >= static_cast<std::size_t>(width)) text.resize(static_cast<std::size_t>(width - 1));
    write(drawing(text, shown_.size()));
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
