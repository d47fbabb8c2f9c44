// The desktop program's trace on standard output: command numbers, dialog
// set-up, list handling and the lines of a run. Texts with numbers are
// formatted beforehand with formatString (C locale).
#pragma once

#include <string>

// Writes text as it stands and flushes, so that lines written by the window's
// thread and by a run's thread keep their order.
void trace(const std::string& text);
