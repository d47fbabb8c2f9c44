#include "pipeline/earlytotals.h"

#include "engine/combine.h"
#include "engine/threads.h"
#include "support/diagnostics.h"

void EarlyTotals::start(AccumulatorKind kind, int width, int height, const RunControl& control) {
    // Without a thread the accumulator is made when the first frame arrives.
    startThread(thread_, [this, kind, width, height, &control] {
        // Its failures the run reports later, if at all.
        const QuietSink quiet;
        // A stop before the first frame must not wait for the memory.
        const auto stopped = [this, &control] { return abandon_.load() || control.stopRequested(); };
        if (makeAccumulatorOf(kind, made_, width, height) != 0) {
            made_ = StackImage();
            allocationOver();
            handOver();
            return;
        }
        allocationOver();
        unsigned char* data = made_.data();
        const long size = made_.ownedBytes();
        if (canPopulatePixels(data, size)) {
            // The first merge may write into the block at once; the pages
            // are backed from the end, towards where it writes.
            handOver();
            populatePixels(data, size, stopped);
        } else {
            prefaultPixels(made_, stopped);
            handOver();
        }
    });
}

void EarlyTotals::allocationOver() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        allocated_ = true;
    }
    changed_.notify_all();
}

void EarlyTotals::waitAllocated() {
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return allocated_; });
}

void EarlyTotals::handOver() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ready_ = true;
    }
    changed_.notify_all();
}

bool EarlyTotals::take(StackImage& accumulator, int width, int height) {
    if (!thread_.joinable()) return false;
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return ready_; });
    }
    if (made_.pixels && made_.width == width && made_.height == height) {
        // Made for this size, within the memory the job was checked for.
        accumulator = std::move(made_);
        return true;
    }
    finish();
    made_ = StackImage();
    return false;
}

void EarlyTotals::finish() {
    abandon_ = true;
    if (thread_.joinable()) thread_.join();
}
