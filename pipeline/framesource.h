// Decodes a run's inputs ahead of the merge, on worker threads, and hands
// them over in input order.
//
// Each frame carries the messages its decoding produced, held until the run
// takes the frame, so the run's lines keep their sequential order. Pixel
// buffers circulate: a frame handed back with recycle() is decoded into
// again, so a run allocates its few buffers once however many inputs it has.
//
// Memory: each buffer is given the frame size the run counted before its
// decoding starts. When that memory cannot be had, fewer frames are decoded
// ahead (down to one) and the decoder waits for a buffer to come back
// instead; only when not even one frame can be held is the next frame handed
// out marked outOfMemory. Threads: decoding runs on the worker threads that
// could be started, and on the caller's thread in next() when none could.
//
// A further thread asks the kernel to read the next few inputs into the page
// cache while earlier ones decode, so that frames on a disk slower than
// decoding are read and decoded at the same time. It reads at most a few
// files and bytes ahead, and leaves alone the inputs the decoder will not
// read (those the caller's filter refuses) and those already decoded.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"

// One message reported while a frame was decoded.
struct HeldMessage {
    bool error;
    std::string text;
};

struct DecodedFrame {
    std::size_t index = 0;     // position in the input list
    int status = -1;           // 0 when image holds the frame in the working layout
    bool outOfMemory = false;  // not decoded: not even one frame's memory could be had
    StackImage image;
    std::vector<HeldMessage> messages;
};

class FrameSource {
public:
    // decode(name, image) loads one input into image (0 or -1); it runs on
    // the worker threads and reports through reportError/reportInfo.
    // At most `frames` frames exist at once (decoding, waiting or in the
    // caller's hands); workers is the number of decoding threads.
    // worthReading(name) tells whether decode reads the file at all (the
    // inputs it refuses by their names are not read ahead); none: every one.
    // frameBytes: the memory each buffer is given before a decoding starts
    // (0: none; the decoder takes what it needs).
    using Decoder = std::function<int(const std::string& name, StackImage& image)>;
    using NameFilter = std::function<bool(const std::string& name)>;
    // buffers: frame buffers to decode into first (those of an earlier
    // source over the same frames), before any new one is allocated.
    FrameSource(const std::vector<std::string>& names, Decoder decode, int workers, int frames,
                NameFilter worthReading = {}, long frameBytes = 0, std::vector<StackImage> buffers = {});
    // Stops the workers and waits for them.
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // The next frame in input order; false when every input was handed out.
    bool next(DecodedFrame& frame);
    // True when the next frame in order is decoded and waiting.
    bool nextReady();
    // True when the next frame in order is decoded or being decoded: next()
    // then returns it without waiting for memory.
    bool nextUnderway();
    // Frames decoded ahead at most now (fewer once memory ran short), and
    // the decoding threads running.
    int framesAhead();
    int workers() const { return static_cast<int>(workers_.size()); }
    // True when every input has been decoded (none is left to start and no
    // worker is busy): the caller may then use every core itself.
    bool decodingFinished();
    // Gives a frame's buffer back for the next decoding.
    void recycle(DecodedFrame&& frame);
    // Stops the decoding and hands over the buffers it holds (spare and
    // decoded frames not taken), for another source over the same frames.
    std::vector<StackImage> takeBuffers();

private:
    void work();
    // A buffer for the next decoding: a spare one, or one of frameBytes_
    // allocated with the lock released. False when the memory could not be
    // had; the lock is held again on return.
    bool takeBuffer(std::unique_lock<std::mutex>& guard, StackImage& buffer);
    // Claims the next input, decodes it into buffer and makes it ready
    // (called with the lock held; releases it while decoding).
    void decodeNext(std::unique_lock<std::mutex>& guard, StackImage buffer);
    // Claims the next input and makes it ready marked outOfMemory (with the
    // lock held); nothing more is decoded after it.
    void outOfMemory();
    void readAhead();
    // Asks the workers and the reading ahead to end, and waits for them.
    void stopThreads();
    // True when the input after the last one read ahead may be read ahead
    // now: it is the next to decode, or the inputs read ahead of the
    // decoding stay within a few files and bytes.
    bool mayReadAhead() const;
    // Bytes asked for of the inputs read ahead and not yet being decoded.
    long long bytesAhead() const;

    const std::vector<std::string>& names_;
    Decoder decode_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t nextToDecode_ = 0;
    std::size_t nextToHand_ = 0;
    const long frameBytes_;
    int slots_;                           // frames that may exist at once (fewer once memory ran short)
    int held_ = 0;                        // frames that exist: decoding, ready, or in the caller's hands
    int decoding_ = 0;                    // frames being decoded now
    bool outOfMemory_ = false;            // a frame was handed out marked outOfMemory
    std::vector<StackImage> spare_;       // buffers to decode into
    std::vector<DecodedFrame> done_;      // decoded, not yet handed out
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    NameFilter worthReading_;
    std::vector<long long> sizes_;        // bytes asked for of each input read ahead so far
    std::vector<char> decoded_;           // per input: its decoding has ended
    std::condition_variable readAheadChanged_;
    std::thread reader_;
};

// Gives image at least bytes of pixel memory (reservePixels), saying nothing
// when it cannot be had: the caller decides what that means. False then.
bool reserveFrameMemory(StackImage& image, long bytes);
