// Error and trace reporting shared by every part of both programs.
//
// reportError writes "%s\n" to the error stream, or, once errorsToMessageBox
// is set in the process-wide options, hands the text to the installed error
// box handler (the desktop program shows a modal box titled "Error"; the
// calling thread waits until it is dismissed). reportInfo writes "%s\n" to
// standard output only while verbose is set.
//
// All formatting here is bounded (an over-long message is cut, never
// overflows) and uses the C locale for numbers, whatever the process locale.
#pragma once

#include <cstddef>

#if defined(__GNUC__)
#define LUMACOMB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define LUMACOMB_PRINTF(fmt, args)
#endif

constexpr std::size_t kErrorTextSize = 1024;  // reportError: up to 1023 characters
constexpr std::size_t kInfoTextSize = 8192;   // reportInfo: up to 8191 characters

void reportError(const char* format, ...) LUMACOMB_PRINTF(1, 2);
void reportInfo(const char* format, ...) LUMACOMB_PRINTF(1, 2);

// Writes "Error: %s\n" to standard output and ends the process with status -1.
[[noreturn]] void exitWithError(const char* message);

// Receives the text of an error while errorsToMessageBox is set. Installed by
// the desktop program; called on whatever thread reported the error and must
// not return before the user has dismissed the message.
using ErrorBoxHandler = void (*)(const char* text);
void setErrorBoxHandler(ErrorBoxHandler handler);

// printf into a bounded buffer with the C locale's decimal point. Returns the
// length written (cut to capacity - 1).
int formatText(char* buffer, std::size_t capacity, const char* format, ...) LUMACOMB_PRINTF(3, 4);

// printf to standard output with the C locale's decimal point; used for every
// progress and trace line that may carry a real number.
void printText(const char* format, ...) LUMACOMB_PRINTF(1, 2);

// Sets the calling thread's locale to "C" for its lifetime, so that the C
// library formats and parses numbers with a full stop.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    void* previous_;
};
