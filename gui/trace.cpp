/*
 * Writes trace text byte for byte to standard output, flushing each time.
 */
#include "gui/trace.h"

#include <cstdio>

void trace(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
