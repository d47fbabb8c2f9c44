/*
 * Runs one thread that takes tasks off a mutex-guarded deque in first-in, first-out order. post
 * appends a task, replace and clear drop the tasks still waiting, and the destructor sets quit_
 * and joins the thread.
 */
#include "gui/worker.h"

#include <utility>

#include "support/diagnostics.h"

Worker::Worker() { thread_ = std::thread(&Worker::run, this); }

Worker::~Worker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Worker::post(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Worker::replace(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.clear();
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Worker::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.clear();
}

void Worker::run() {
    QuietSink quiet;
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
            // quit_ wins over tasks still queued, so none start once destruction begins.
            if (quit_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock, so post and replace never wait for a task to finish.
        task();
    }
}
