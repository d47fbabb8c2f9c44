/*
 * Formats printf-style text with the calling thread switched to the C locale, then routes it to
 * the thread's installed sink or to the process defaults. Every formatter goes through formatInto,
 * which wraps vsnprintf in a CLocaleScope. The sink pointer is per thread, while the error handler
 * and the verbose switch are atomics shared by all threads.
 */
#include "support/diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace {

std::atomic<ErrorBoxHandler> errorBoxHandler{nullptr};
std::atomic<bool> verbose{false};
// Top of this thread's sink stack. Each MessageSinkScope remembers the value it replaced, so
// scopes must end in the reverse order of their creation.
thread_local MessageSink* installedSink = nullptr;

locale_t classicLocale() {
    // Created once on first use and kept for the life of the process; every CLocaleScope shares
    // it.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The one C-locale formatter: at most capacity - 1 characters into buffer;
// returns the length the whole text would have (or -1).
int formatInto(char* buffer, std::size_t capacity, const char* format, va_list args) {
    CLocaleScope c;
    int n = std::vsnprintf(buffer, capacity, format, args);
    // After an encoding failure the buffer still holds a terminated, empty text.
    if (n < 0 && capacity > 0) buffer[0] = '\0';
    return n;
}

std::string formatBounded(std::size_t capacity, const char* format, va_list args) {
    std::string text(capacity, '\0');
    int n = formatInto(text.data(), capacity, format, args);
    if (n < 0) n = 0;
    // Keeps only what vsnprintf wrote: with capacity 1024 and a 1500-character text, n is 1500 and
    // the string is cut to 1023.
    text.resize(static_cast<std::size_t>(n) >= capacity ? capacity - 1 : static_cast<std::size_t>(n));
    return text;
}

}  // namespace

CLocaleScope::CLocaleScope() : previous_(uselocale(classicLocale())) {}

CLocaleScope::~CLocaleScope() { uselocale(previous_); }

MessageSinkScope::MessageSinkScope(MessageSink& sink) : previous_(installedSink) { installedSink = &sink; }

MessageSinkScope::~MessageSinkScope() { installedSink = previous_; }

void setVerboseMessages(bool on) { verbose.store(on); }

bool verboseMessages() { return verbose.load(); }

void setErrorBoxHandler(ErrorBoxHandler handler) { errorBoxHandler.store(handler); }

void writeErrorLine(const std::string& text) {
    if (ErrorBoxHandler handler = errorBoxHandler.load()) {
        handler(text.c_str());
        return;
    }
    // Flushes pending standard output first, so the error line comes after it when both reach one
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void writeInfoLine(const std::string& text) {
    if (!verbose.load()) return;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

int formatText(char* buffer, std::size_t capacity, const char* format, ...) {
    if (capacity == 0) return 0;
    va_list args;
    va_start(args, format);
    int n = formatInto(buffer, capacity, format, args);
    va_end(args);
    if (n < 0) return 0;
    return static_cast<std::size_t>(n) >= capacity ? static_cast<int>(capacity - 1) : n;
}

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes args; the copy lets a second pass format the same arguments.
    va_copy(again, args);
    char small[256];
    int n = formatInto(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        // Leaves room for the terminator vsnprintf writes: a 300-character text is formatted into
        // 301 bytes, then trimmed to 300.
        text.resize(static_cast<std::size_t>(n) + 1);
        formatInto(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

void printText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    {
        CLocaleScope c;
        std::vprintf(format, args);
    }
    va_end(args);
    std::fflush(stdout);
}

void reportError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatBounded(kErrorTextSize, format, args);
    va_end(args);
    if (installedSink) {
        installedSink->error(text);
    } else {
        writeErrorLine(text);
    }
}

void reportInfo(const char* format, ...) {
    // Information is formatted only when somebody may want it.
    if (!installedSink && !verbose.load()) return;
    va_list args;
    va_start(args, format);
    std::string text = formatBounded(kInfoTextSize, format, args);
    va_end(args);
    // An installed sink gets information even while verbose messages are off.
    if (installedSink) {
        installedSink->info(text);
    } else {
        writeInfoLine(text);
    }
}
