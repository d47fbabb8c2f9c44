// The accumulator of a run made as soon as the first header gives its size,
// while the first frames decode, with a thread of its own having the kernel
// back its pages: on machines where fresh memory is slow to fault in (virtual
// machines that hand freed memory back to their host), the first merge would
// otherwise hold up the decoders.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/modes.h"
#include "image/image.h"
#include "pipeline/stackrun.h"

class EarlyTotals {
public:
    EarlyTotals() = default;
    // Abandons the backing and waits for the thread.
    ~EarlyTotals() { finish(); }
    EarlyTotals(const EarlyTotals&) = delete;
    EarlyTotals& operator=(const EarlyTotals&) = delete;

    // Starts making an accumulator of kind for width x height images on a
    // thread of its own; a stop request given to the run ends the backing.
    // Without a thread nothing is made, and take() says so.
    void start(AccumulatorKind kind, int width, int height, const RunControl& control);
    // Waits until the thread's allocation is over (made or not), so that
    // the result's memory is taken before the frames'.
    void waitAllocated();
    // Waits until the block made ahead may be written into. True when it was
    // made for width x height: then it moves into accumulator, whose pages
    // the thread may still be backing (finish() waits for it before the
    // block can be released). False otherwise, and nothing is left of it.
    bool take(StackImage& accumulator, int width, int height);
    // Ends the backing and waits for the thread.
    void finish();

private:
    void handOver();
    void allocationOver();

    StackImage made_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool allocated_ = false;
    bool ready_ = false;
    std::atomic<bool> abandon_{false};
    std::thread thread_;
};
