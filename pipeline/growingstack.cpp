/*
 * Writes the growing stack as numbered files and a video on one writing thread, taking frames one
 * at a time. start sizes the outputs, creates the folder, opens the video and starts the thread.
 * add waits until no frame is busy, swaps the handed frame's pixel blocks into pending_ and wakes
 * the thread, which swaps them into its own images, writes them with the mutex released, then
 * swaps them back so the caller gets blocks to reuse. Errors raised on the writing thread are kept
 * under the mutex and reported on the caller's thread by add and finish; finish and abandon both
 * set closing_ and join the thread, and only finish completes the video.
 */
#include "pipeline/growingstack.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/resample.h"
#include "engine/threads.h"
#include "imageio/dispatch.h"
#include "support/diagnostics.h"

namespace {

// Keeps the errors of the writing thread for the run's thread to report.
class KeptErrors : public MessageSink {
public:
    KeptErrors(std::mutex& mutex, std::vector<std::string>& errors) : mutex_(mutex), errors_(errors) {}
    void error(const std::string& text) override {
        // Errors arrive from writeFrame while work has mutex_ released, so the lock here guards
        // the list against add and reportErrors.
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(text);
    }
    void info(const std::string&) override {}

private:
    std::mutex& mutex_;
    std::vector<std::string>& errors_;
};

void reportAll(const std::vector<std::string>& errors) {
    for (const std::string& text : errors) reportError("%s", text.c_str());
}

}  // namespace

std::string sequenceFileName(const GrowingStackSettings& settings, int number, int frames) {
    // At least four digits, or the length of the larger of frames and number: frames 12345 and
    // number 7 give five digits, and the name ends in 00007.
    const std::size_t digits = std::max<std::size_t>(4, std::to_string(std::max(frames, number)).size());
    std::string text = std::to_string(number);
    text.insert(0, digits - std::min(digits, text.size()), '0');
    std::string name = settings.folder;
    // A slash is added unless the folder is empty or already ends in one, so an empty folder gives
    // a bare file name.
    if (!name.empty() && name.back() != '/') name += '/';
    return name + settings.name + "_" + text + "." + settings.extension;
}

GrowingStackWriter::~GrowingStackWriter() { abandon(); }

int GrowingStackWriter::start(const GrowingStackSettings& settings, int width, int height, const TransferCurve& curve,
                              int frames) {
    // Calling abandon first means a restart stops any old thread and drops any old video before
    // the fields are reset.
    abandon();
    settings_ = settings;
    curve_ = &curve;
    width_ = width;
    height_ = height;
    planned_ = frames;
    handed_ = 0;
    written_ = 0;
    failed_ = false;
    failedSeen_ = false;
    closing_ = false;
    busy_ = false;
    errors_.clear();
    fileWidth_ = fileHeight_ = videoWidth_ = videoHeight_ = 0;

    if (!settings.folder.empty()) {
        fitInside(width, height, settings.boxWidth, settings.boxHeight, fileWidth_, fileHeight_);
        std::error_code error;
        std::filesystem::create_directories(settings.folder, error);
        if (error) {
            reportError("Cannot create the folder %s: %s", settings.folder.c_str(), error.message().c_str());
            // Returning before the thread starts leaves started_ false, so later add and finish
            // calls return -1.
            return -1;
        }
    }
    if (!settings.videoFile.empty()) {
        fitVideoSize(width, height, settings.videoBoxWidth, settings.videoBoxHeight, videoWidth_, videoHeight_);
        VideoSettings video = settings.video;
        video.width = videoWidth_;
        video.height = videoHeight_;
        if (video_.open(settings.videoFile.c_str(), video) != 0) return -1;
    }
    startThread(worker_, [this] { work(); });
    started_ = true;
    return 0;
}

int GrowingStackWriter::reportErrors() {
    std::vector<std::string> errors;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        errors.swap(errors_);
        failed = failed_;
    }
    reportAll(errors);
    // failedSeen_ is written only on the caller's thread, so running() reads it without the lock.
    if (failed) failedSeen_ = true;
    return failed ? -1 : 0;
}

int GrowingStackWriter::add(StackImage& finished, StackImage& forVideo) {
    if (!started_) return -1;
    if (!worker_.joinable()) {
        // No thread of its own: the frame is written here, its errors
        // reported at once.
        if (failed_) return -1;
        ++handed_;
        if (!writeFrame(finished, forVideo, handed_)) {
            failed_ = failedSeen_ = true;
            return -1;
        }
        ++written_;
        return 0;
    }
    std::vector<std::string> errors;
    bool failed = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for the writing thread to finish the previous frame, which holds the run back
        // while a slow frame is written.
        changed_.wait(lock, [this] { return !busy_; });
        errors.swap(errors_);
        // After a failure the frame is not swapped in: the caller keeps its blocks, handed_ does
        // not grow and -1 is returned.
        if (!failed_) {
            std::swap(pending_, finished);
            std::swap(pendingVideo_, forVideo);
            // Numbers start at 1: the first add makes handed_ 1.
            pendingNumber_ = ++handed_;
            busy_ = true;
        }
        failed = failed_;
    }
    changed_.notify_all();
    reportAll(errors);
    if (failed) failedSeen_ = true;
    return failed ? -1 : 0;
}

int GrowingStackWriter::finish() {
    if (!started_) return -1;
    // Cleared first, so a second finish returns -1.
    started_ = false;
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    pending_.releasePixels();
    pendingVideo_.releasePixels();
    // Any kept error drops the video instead of completing it, even when later frames were
    // written.
    if (reportErrors() != 0) {
        video_.discard();
        return -1;
    }
    if (!settings_.videoFile.empty() && video_.finish() != 0) return -1;
    return 0;
}

void GrowingStackWriter::abandon() {
    started_ = false;
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    video_.discard();
    pending_.releasePixels();
    pendingVideo_.releasePixels();
    scaled_.releasePixels();
    videoScaled_.releasePixels();
}

void GrowingStackWriter::work() {
    KeptErrors sink(mutex_, errors_);
    MessageSinkScope scope(sink);
    StackImage current, currentVideo;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // busy_ is tested before closing_, so a frame handed over just before closing is still
        // written.
        changed_.wait(lock, [this] { return busy_ || closing_; });
        if (!busy_) break;
        std::swap(current, pending_);
        std::swap(currentVideo, pendingVideo_);
        const int number = pendingNumber_;
        // After a failure, frames are still taken and given back unwritten, so add is never left
        // waiting.
        const bool skip = failed_;
        lock.unlock();
        const bool written = skip || writeFrame(current, currentVideo, number);
        lock.lock();
        if (!written) {
            failed_ = true;
        } else if (!skip) {
            ++written_;
        }
        // The blocks go back to the run for a later frame.
        std::swap(current, pending_);
        std::swap(currentVideo, pendingVideo_);
        busy_ = false;
        changed_.notify_all();
    }
}

bool GrowingStackWriter::writeFrame(StackImage& frame, StackImage& videoFrame, int number) {
    // With no frame of its own, the video takes the finished frame.
    const StackImage* forVideo = videoFrame.data() != nullptr ? &videoFrame : &frame;
    if (!settings_.folder.empty()) {
        StackImage* file = &frame;
        if (frame.width != fileWidth_ || frame.height != fileHeight_) {
            if (resampleArea(frame, scaled_, fileWidth_, fileHeight_, *curve_) != 0) return false;
            file = &scaled_;
        }
        const std::string name = sequenceFileName(settings_, number, planned_);
        if (saveImage(*file, name.c_str(), settings_.quality) != 0) return false;
        // When the file image already has the video's size, it is reused for the video, saving a
        // second resample.
        if (forVideo == &frame && file->width == videoWidth_ && file->height == videoHeight_) forVideo = file;
    }
    if (!settings_.videoFile.empty()) {
        if (forVideo->width != videoWidth_ || forVideo->height != videoHeight_) {
            if (resampleArea(*forVideo, videoScaled_, videoWidth_, videoHeight_, *curve_) != 0) return false;
            forVideo = &videoScaled_;
        }
        if (video_.addFrame(*forVideo) != 0) return false;
    }
    return true;
}
