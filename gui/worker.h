// A thread of the window's own for slow file work (reading headers for the
// input list, reading an input for the preview), so the window never waits
// for a disk. Tasks run one after another in the order posted. Whatever the
// image layer reports on the thread goes nowhere (no error box); a task that
// wants the message installs its own sink.
//
// A task hands its result to the window's thread itself, through
// QMetaObject::invokeMethod on a QObject that owns the worker: such a call is
// dropped when that object is gone.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class Worker {
public:
    using Task = std::function<void()>;

    Worker();
    // Drops the tasks not started and waits for the one running.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Appends task.
    void post(Task task);
    // Drops every task not started, then appends task: the latest request
    // replaces those that waited.
    void replace(Task task);
    // Drops every task not started.
    void clear();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool quit_ = false;
    std::thread thread_;
};
