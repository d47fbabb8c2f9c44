// The parallel splitter of the engine's loops (not a public header): a pass
// over the pixels in contiguous ranges, one per thread.
#pragma once

#include <thread>
#include <vector>

#include "engine/threads.h"

constexpr int kMostThreads = 64;

// Splits pixels [0, count) into up to threads (at most kMostThreads)
// contiguous ranges whose inner bounds are multiples of 16 pixels (whole
// cache lines of the 32-bit frames), runs work(index, begin, end) for each,
// the last range on the calling thread, and returns when all are done. A
// thread that cannot be started leaves its range to the calling thread.
template <typename Work>
void forEachRange(long count, int threads, Work work) {
    constexpr long kAlign = 16;
    long ranges = threads < 1 ? 1 : threads;
    if (ranges > kMostThreads) ranges = kMostThreads;
    if (ranges > count / kAlign) ranges = count / kAlign;
    if (ranges < 1) ranges = 1;
    std::vector<long> bounds(static_cast<std::size_t>(ranges) + 1);
    for (long k = 0; k < ranges; ++k) bounds[k] = count / ranges * k / kAlign * kAlign;
    bounds[ranges] = count;

    std::vector<std::thread> workers;
    std::vector<long> leftOver;
    workers.reserve(static_cast<std::size_t>(ranges));
    leftOver.reserve(static_cast<std::size_t>(ranges));
    for (long k = 0; k + 1 < ranges; ++k) {
        std::thread worker;
        if (startThread(worker, [&work, k, &bounds] { work(k, bounds[k], bounds[k + 1]); })) {
            workers.push_back(std::move(worker));
        } else {
            leftOver.push_back(k);
        }
    }
    work(ranges - 1, bounds[ranges - 1], bounds[ranges]);
    for (long k : leftOver) work(k, bounds[k], bounds[k + 1]);
    for (std::thread& worker : workers) worker.join();
}
