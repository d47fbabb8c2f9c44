#include "pipeline/framesource.h"

#include <sys/mman.h>

#include <algorithm>
#include <exception>
#include <new>

#include "engine/threads.h"

#include "support/diagnostics.h"
#include "support/readahead.h"

namespace {

// Memory kept free beside each frame buffer for its decoding, plus a
// quarter of the frame.
constexpr long kDecodeHeadroom = 8L << 20;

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
                         NameFilter worthReading, long frameBytes, std::vector<StackImage> buffers)
    : names_(names),
      decode_(std::move(decode)),
      frameBytes_(frameBytes),
      slots_(std::max(frames, 1)),
      worthReading_(std::move(worthReading)),
      decoded_(names.size(), 0) {
    const int count = std::max(1, std::min(workers, slots_));
    try {
        sizes_.reserve(names.size());
        workers_.reserve(static_cast<std::size_t>(count));
        spare_.reserve(static_cast<std::size_t>(slots_));
    } catch (const std::exception&) {
        return;  // no memory even for the bookkeeping: every frame decodes in next()
    }
    // One frame's memory is taken before any thread's stack: a run that can
    // hold one frame must not lose that room to threads it can do without.
    for (StackImage& buffer : buffers) {
        if (buffer.pixels && static_cast<int>(spare_.size()) < slots_) spare_.push_back(std::move(buffer));
    }
    if (frameBytes_ > 0 && !names.empty() && spare_.empty()) {
        StackImage first;
        if (reserveFrameMemory(first, frameBytes_)) spare_.push_back(std::move(first));
    }
    // Without the reading ahead every input is read when it is decoded;
    // without workers the caller decodes in next().
    startThread(reader_, [this] { readAhead(); });
    for (int i = 0; i < count; ++i) {
        std::thread worker;
        if (!startThread(worker, [this] { work(); })) break;
        workers_.push_back(std::move(worker));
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

bool FrameSource::takeBuffer(std::unique_lock<std::mutex>& guard, StackImage& buffer) {
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
        return true;
    }
    if (frameBytes_ <= 0) return true;
    guard.unlock();
    const bool reserved = reserveFrameMemory(buffer, frameBytes_);
    guard.lock();
    return reserved;
}

void FrameSource::decodeNext(std::unique_lock<std::mutex>& guard, StackImage buffer) {
    if (stopping_ || nextToDecode_ >= names_.size()) {
        if (buffer.pixels) spare_.push_back(std::move(buffer));
        --held_;
        changed_.notify_all();
        return;
    }
    DecodedFrame frame;
    frame.index = nextToDecode_++;
    frame.image = std::move(buffer);
    readAheadChanged_.notify_one();  // the reading ahead may go one further
    ++decoding_;
    guard.unlock();
    try {
        HoldingSink sink(frame.messages);
        MessageSinkScope scope(sink);
        frame.status = decode_(names_[frame.index], frame.image);
    } catch (const std::bad_alloc&) {
        // Memory ran out inside the decoder despite the room kept for it.
        frame.status = -1;
        frame.outOfMemory = true;
    }
    guard.lock();
    if (frame.outOfMemory) outOfMemory_ = true;
    --decoding_;
    decoded_[frame.index] = 1;
    done_.push_back(std::move(frame));
    changed_.notify_all();
}

void FrameSource::outOfMemory() {
    DecodedFrame frame;
    frame.index = nextToDecode_++;
    frame.outOfMemory = true;
    ++held_;
    decoded_[frame.index] = 1;
    outOfMemory_ = true;
    done_.push_back(std::move(frame));
    changed_.notify_all();
    readAheadChanged_.notify_one();
}

void FrameSource::work() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] {
            return stopping_ || (!outOfMemory_ && nextToDecode_ < names_.size() && held_ < slots_);
        });
        if (stopping_) return;
        ++held_;
        StackImage buffer;
        if (takeBuffer(guard, buffer)) {
            decodeNext(guard, std::move(buffer));
            continue;
        }
        --held_;
        if (stopping_) return;
        if (!spare_.empty() || outOfMemory_ || nextToDecode_ >= names_.size()) continue;
        if (held_ > 0) {
            // Fewer frames ahead: the memory of the frames that exist is all
            // there is, and a decoding waits for one of them to come back.
            slots_ = held_;
            continue;
        }
        outOfMemory();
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

bool FrameSource::nextUnderway() {
    std::lock_guard<std::mutex> guard(lock_);
    return nextToHand_ < names_.size() && nextToDecode_ > nextToHand_;
}

int FrameSource::framesAhead() {
    std::lock_guard<std::mutex> guard(lock_);
    return slots_;
}

bool FrameSource::next(DecodedFrame& frame) {
    std::unique_lock<std::mutex> guard(lock_);
    if (nextToHand_ >= names_.size()) return false;
    if (workers_.empty() && nextToDecode_ == nextToHand_) {
        // No decoding thread: the frame is decoded here, into a buffer the
        // caller gave back (it holds none while it waits for the next).
        ++held_;
        StackImage buffer;
        if (takeBuffer(guard, buffer)) {
            decodeNext(guard, std::move(buffer));
        } else {
            --held_;
            outOfMemory();
        }
    }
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
        --held_;
        // Buffers beyond the frames now allowed give their memory back.
        if (frame.image.pixels && held_ + static_cast<int>(spare_.size()) < slots_) {
            spare_.push_back(std::move(frame.image));
        }
    }
    frame.image = StackImage();
    changed_.notify_all();
}

std::vector<StackImage> FrameSource::takeBuffers() {
    stopThreads();
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<StackImage> buffers = std::move(spare_);
    spare_.clear();
    for (DecodedFrame& frame : done_) {
        if (frame.image.pixels) buffers.push_back(std::move(frame.image));
    }
    done_.clear();
    return buffers;
}

bool reserveFrameMemory(StackImage& image, long bytes) {
    const QuietSink quiet;
    if (reservePixels(image, bytes) != 0) return false;
    // The room a decoding needs beside its frame (the codec's rows and
    // tables, messages), asked of the system and given straight back: a
    // frame that leaves none would only fail inside its decoder.
    const long headroom = kDecodeHeadroom + bytes / 4;
    void* room = ::mmap(nullptr, static_cast<std::size_t>(headroom), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
        image.releasePixels();
        return false;
    }
    ::munmap(room, static_cast<std::size_t>(headroom));
    return true;
}
