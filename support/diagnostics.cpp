#include "support/diagnostics.h"

#include <atomic>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "engine/options.h"

namespace {

std::atomic<ErrorBoxHandler> errorBoxHandler{nullptr};

locale_t classicLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// One process-wide buffer for reportInfo, as the console program is its only
// active user.
char infoText[kInfoTextSize];

}  // namespace

CLocaleScope::CLocaleScope() : previous_(uselocale(classicLocale())) {}

CLocaleScope::~CLocaleScope() { uselocale(static_cast<locale_t>(previous_)); }

void setErrorBoxHandler(ErrorBoxHandler handler) { errorBoxHandler.store(handler); }

int formatText(char* buffer, std::size_t capacity, const char* format, ...) {
    if (capacity == 0) return 0;
    CLocaleScope c;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, capacity, format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(n) >= capacity ? static_cast<int>(capacity - 1) : n;
}

void printText(const char* format, ...) {
    CLocaleScope c;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void reportError(const char* format, ...) {
    char text[kErrorTextSize];
    {
        CLocaleScope c;
        va_list args;
        va_start(args, format);
        if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
        va_end(args);
    }
    ErrorBoxHandler handler = errorBoxHandler.load();
    if (stackOptions.errorsToMessageBox && handler) {
        handler(text);
        return;
    }
    if (stackOptions.errorsToMessageBox) return;  // no box available: nothing to show
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

void reportInfo(const char* format, ...) {
    if (!stackOptions.verbose) return;
    {
        CLocaleScope c;
        va_list args;
        va_start(args, format);
        if (std::vsnprintf(infoText, sizeof infoText, format, args) < 0) infoText[0] = '\0';
        va_end(args);
    }
    std::printf("%s\n", infoText);
    std::fflush(stdout);
}

void exitWithError(const char* message) {
    std::printf("Error: %s\n", message);
    std::fflush(stdout);
    std::exit(-1);
}
