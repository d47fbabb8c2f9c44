// Error and trace reporting shared by every layer of both programs.
//
// reportError and reportInfo format their text (bounded, numbers in the C
// locale whatever the process locale) and hand it to the message sink of the
// calling thread. A stacking run installs its own sink for the thread that
// runs it (and for each thread that decodes for it), so that every message
// of a run reaches that run's observer in order. Without an installed sink a
// thread uses the process default: errors go to the installed error handler
// (the desktop program shows a box titled "Error") or, without one, to the
// error stream as "%s\n"; information goes to standard output as "%s\n" only
// while verbose messages are on (the console switch -x).
#pragma once

#include <cstddef>
#include <locale.h>
#include <string>

#if defined(__GNUC__)
#define LUMACOMB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define LUMACOMB_PRINTF(fmt, args)
#endif

constexpr std::size_t kErrorTextSize = 1024;  // reportError: up to 1023 characters
constexpr std::size_t kInfoTextSize = 8192;   // reportInfo: up to 8191 characters

void reportError(const char* format, ...) LUMACOMB_PRINTF(1, 2);
void reportInfo(const char* format, ...) LUMACOMB_PRINTF(1, 2);

// Where the messages of one thread go.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void error(const std::string& text) = 0;
    virtual void info(const std::string& text) = 0;
};

// Installs sink for the calling thread for the scope's lifetime (scopes nest).
class MessageSinkScope {
public:
    explicit MessageSinkScope(MessageSink& sink);
    ~MessageSinkScope();
    MessageSinkScope(const MessageSinkScope&) = delete;
    MessageSinkScope& operator=(const MessageSinkScope&) = delete;

private:
    MessageSink* previous_;
};

// Swallows every message of the thread that made it, for as long as it
// lives (a sink and its own scope in one): "QuietSink quiet;" before a
// question whose failure the caller words itself, or not at all.
class QuietSink : public MessageSink {
public:
    QuietSink() : scope_(*this) {}
    void error(const std::string&) override {}
    void info(const std::string&) override {}

private:
    MessageSinkScope scope_;
};

// Sets the calling thread's locale to "C" for its lifetime, so that the C
// library formats and parses numbers with a full stop whatever the process
// locale is.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

// The process default for information lines (off at start).
void setVerboseMessages(bool on);
bool verboseMessages();

// The process default for errors: handler receives the text instead of the
// error stream. Installed by the desktop program; called on whatever thread
// reported the error. nullptr restores the error stream.
using ErrorBoxHandler = void (*)(const char* text);
void setErrorBoxHandler(ErrorBoxHandler handler);

// The default routes, for sinks that want to pass a message on unchanged.
void writeErrorLine(const std::string& text);
void writeInfoLine(const std::string& text);

// printf into a bounded buffer in the C locale. Returns the length written
// (cut to capacity - 1).
int formatText(char* buffer, std::size_t capacity, const char* format, ...) LUMACOMB_PRINTF(3, 4);
// printf into a string in the C locale (no length limit).
std::string formatString(const char* format, ...) LUMACOMB_PRINTF(1, 2);

// printf to standard output in the C locale, flushed; for every progress and
// trace line that may carry a real number.
void printText(const char* format, ...) LUMACOMB_PRINTF(1, 2);
