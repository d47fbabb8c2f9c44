// The growing stack: the result so far, finished as the still would be,
// written after merged frames as numbered image files and as the frames of
// a video, while the run goes on merging.
//
// The run finishes a copy of its accumulator after each chosen frame and
// hands it over; one thread of the writer's own scales it (area averaging
// in linear light), saves it and encodes it, so the work runs beside the
// decoding. A frame written is complete on disk (every file goes through
// PendingOutput); the video appears only once finished.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/transfer.h"
#include "image/image.h"
#include "video/videowriter.h"

struct GrowingStackSettings {
    // Numbered files: folder/name_0001.extension, ... ("" folder: none).
    std::string folder;
    std::string name;              // the output's base name
    std::string extension = "jpg"; // jpg, png or tif
    int quality = 96;              // of JPEG files
    int boxWidth = 0;              // the files fit in this box (0: that side free)
    int boxHeight = 0;
    // The video ("" file: none); its width and height are worked out from
    // the box and the run's size.
    std::string videoFile;
    VideoSettings video;
    int videoBoxWidth = 1920;
    int videoBoxHeight = 1080;

    bool wanted() const { return !folder.empty() || !videoFile.empty(); }
};

// folder/name_NNNN.extension for frame number (from 1), with at least four
// digits, more when frames (the most the run can write) needs them, so the
// names sort in order.
std::string sequenceFileName(const GrowingStackSettings& settings, int number, int frames);

class GrowingStackWriter {
public:
    GrowingStackWriter() = default;
    // As abandon().
    ~GrowingStackWriter();
    GrowingStackWriter(const GrowingStackWriter&) = delete;
    GrowingStackWriter& operator=(const GrowingStackWriter&) = delete;

    // Prepares for frames of width x height (the run's size) finished
    // through curve: creates the folder when missing, opens the video and
    // starts the writing thread. frames is the most the run can hand over
    // (it sets the width of the numbers). 0, or -1 after reporting.
    int start(const GrowingStackSettings& settings, int width, int height, const TransferCurve& curve, int frames);
    // Hands over the stack so far as the next frame: finished, a 32-bit
    // image at the run's full size or at the files' size (fileWidth() x
    // fileHeight()), and forVideo, one at the video's size or empty (the
    // video then takes finished, scaled on the writing thread when its size
    // differs). Pixel blocks are exchanged: both get back blocks they may
    // fill for the frame after (possibly none). Waits while the previous
    // frame is still being written. Errors of the writing thread are
    // reported here, on the caller's thread. 0, or -1 once writing failed
    // (nothing more is written; the video is dropped).
    int add(StackImage& finished, StackImage& forVideo);
    int add(StackImage& finished) {
        StackImage none;
        return add(finished, none);
    }
    // Writes what is handed over, completes the video and puts it in place.
    // 0, or -1 after reporting.
    int finish();
    // Stops after the frame being written: the files written stay, the
    // video is dropped. Reports nothing.
    void abandon();

    // Frames handed over so far.
    int frames() const { return handed_; }
    // Started (and not yet finished or abandoned).
    bool started() const { return started_; }
    // Started and not failed so far: frames are wanted.
    bool running() const { return started_ && !failedSeen_; }
    // Frames written completely (files and video frame).
    int written() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    bool wantsFiles() const { return !settings_.folder.empty(); }
    bool wantsVideo() const { return !settings_.videoFile.empty(); }
    // The sizes worked out by start (0 x 0 for what is not wanted).
    int fileWidth() const { return fileWidth_; }
    int fileHeight() const { return fileHeight_; }
    int videoWidth() const { return videoWidth_; }
    int videoHeight() const { return videoHeight_; }

private:
    void work();
    bool writeFrame(StackImage& frame, StackImage& forVideo, int number);
    int reportErrors();

    GrowingStackSettings settings_;
    const TransferCurve* curve_ = nullptr;
    int width_ = 0, height_ = 0, planned_ = 0;
    int fileWidth_ = 0, fileHeight_ = 0, videoWidth_ = 0, videoHeight_ = 0;
    VideoWriter video_;
    StackImage scaled_, videoScaled_;  // the writing thread's own buffers

    bool started_ = false;
    // The writing thread; without one (none could be started) add() writes
    // each frame itself.
    std::thread worker_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // While busy_, the frame handed over (taken by the writing thread);
    // otherwise the block of the frame last written, to be given back.
    StackImage pending_;
    StackImage pendingVideo_;
    int pendingNumber_ = 0;
    bool busy_ = false;     // a frame is handed over and not yet written
    bool closing_ = false;  // no more frames come
    bool failed_ = false;
    std::vector<std::string> errors_;  // reported by the writing thread, not yet passed on
    int handed_ = 0;
    int written_ = 0;
    bool failedSeen_ = false;  // the caller's thread learnt of a failure
};
