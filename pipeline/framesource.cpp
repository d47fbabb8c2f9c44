#include "pipeline/framesource.h"

#include <algorithm>
#include <exception>

#include "support/diagnostics.h"
#include "support/readahead.h"

namespace {

// How far the reading may run ahead of the decoding: enough to keep a disk
// busy while two frames decode, little enough that the page cache keeps
// what was read until it is decoded.
constexpr std::size_t kReadAheadFiles = 4;
constexpr long long kReadAheadBytes = 256LL << 20;

// Holds a decoding's messages in its frame.
class HoldingSink : public MessageSink {
public:
    explicit HoldingSink(std::vector<HeldMessage>& messages) : messages_(messages) {}
    void error(const std::string& text) override { messages_.push_back({true, text}); }
    void info(const std::string& text) override { messages_.push_back({false, text}); }

private:
    std::vector<HeldMessage>& messages_;
};

}  // namespace

FrameSource::FrameSource(const std::vector<std::string>& names, Decoder decode, int workers, int frames,
                         NameFilter worthReading)
    : names_(names),
      decode_(std::move(decode)),
      budget_(std::max(frames, 1)),
      worthReading_(std::move(worthReading)),
      decoded_(names.size(), 0) {
    try {
        sizes_.reserve(names.size());
        reader_ = std::thread([this] { readAhead(); });
    } catch (const std::exception&) {
        // No thread: every input is read when it is decoded.
    }
    const int count = std::max(1, std::min(workers, budget_));
    try {
        for (int i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        stopThreads();
        throw;
    }
}

FrameSource::~FrameSource() { stopThreads(); }

void FrameSource::stopThreads() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    readAheadChanged_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    if (reader_.joinable()) reader_.join();
}

bool FrameSource::mayReadAhead() const {
    const std::size_t next = sizes_.size();
    if (next >= names_.size()) return false;
    if (next <= nextToDecode_) return true;
    return next - nextToDecode_ < kReadAheadFiles && bytesAhead() < kReadAheadBytes;
}

long long FrameSource::bytesAhead() const {
    long long bytes = 0;
    for (std::size_t i = nextToDecode_; i < sizes_.size(); ++i) bytes += sizes_[i];
    return bytes;
}

void FrameSource::readAhead() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        readAheadChanged_.wait(guard, [this] { return stopping_ || mayReadAhead(); });
        if (stopping_) return;
        const std::size_t index = sizes_.size();
        // No one file takes more than what is left of the window.
        const long long room = index <= nextToDecode_ ? kReadAheadBytes : kReadAheadBytes - bytesAhead();
        const std::string& name = names_[index];
        guard.unlock();
        long long asked = 0;
        if (!worthReading_ || worthReading_(name)) {
            // Once the input is decoded (or refused) the rest of it is not needed.
            const auto needless = [this, index] {
                std::lock_guard<std::mutex> hold(lock_);
                return stopping_ || decoded_[index] != 0;
            };
            asked = adviseWillRead(name.c_str(), room, needless);
        }
        guard.lock();
        sizes_.push_back(asked);
    }
}

void FrameSource::work() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || (nextToDecode_ < names_.size() && budget_ > 0); });
        if (stopping_) return;
        DecodedFrame frame;
        frame.index = nextToDecode_++;
        --budget_;
        readAheadChanged_.notify_one();  // the reading ahead may go one further
        ++decoding_;
        if (!spare_.empty()) {
            frame.image = std::move(spare_.back());
            spare_.pop_back();
        }
        guard.unlock();
        {
            HoldingSink sink(frame.messages);
            MessageSinkScope scope(sink);
            frame.status = decode_(names_[frame.index], frame.image);
        }
        guard.lock();
        --decoding_;
        decoded_[frame.index] = 1;
        done_.push_back(std::move(frame));
        changed_.notify_all();
    }
}

bool FrameSource::decodingFinished() {
    std::lock_guard<std::mutex> guard(lock_);
    return nextToDecode_ >= names_.size() && decoding_ == 0;
}

bool FrameSource::nextReady() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(done_.begin(), done_.end(),
                       [this](const DecodedFrame& frame) { return frame.index == nextToHand_; });
}

bool FrameSource::next(DecodedFrame& frame) {
    std::unique_lock<std::mutex> guard(lock_);
    if (nextToHand_ >= names_.size()) return false;
    auto found = done_.end();
    changed_.wait(guard, [&] {
        found = std::find_if(done_.begin(), done_.end(),
                             [this](const DecodedFrame& f) { return f.index == nextToHand_; });
        return found != done_.end();
    });
    frame = std::move(*found);
    done_.erase(found);
    ++nextToHand_;
    return true;
}

void FrameSource::recycle(DecodedFrame&& frame) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (frame.image.pixels) spare_.push_back(std::move(frame.image));
        ++budget_;
    }
    changed_.notify_all();
}
