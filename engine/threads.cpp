/*
 * Holds one process-wide flag that startThread reads before starting any thread; while it is set,
 * every start fails.
 */
#include "engine/threads.h"

#include <atomic>

namespace {

// Atomic, so a store from one thread and loads from others do not race.
std::atomic<bool> refusing{false};

}  // namespace

void refuseThreadStarts(bool refused) { refusing.store(refused); }

bool threadStartsRefused() { return refusing.load(); }
