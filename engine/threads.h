// Starting the threads of the engine and of a run. A thread that cannot be
// started (the system is out of threads, processes or address space) is
// never an error: its caller does the work itself, or with the threads it
// could have.
#pragma once

#include <exception>
#include <thread>
#include <utility>

// For the tests: while refused, every startThread fails as it does on a
// system out of threads. Process-wide.
void refuseThreadStarts(bool refused);
bool threadStartsRefused();

// Starts thread running work; false, with thread left as it was, when no
// thread could be had.
template <typename Work>
bool startThread(std::thread& thread, Work&& work) {
    if (threadStartsRefused()) return false;
    try {
        thread = std::thread(std::forward<Work>(work));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
