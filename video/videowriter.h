// Videos of a run: 8-bit frames in the working layout (32 bits per pixel:
// fill, red, green, blue) encoded as H.264 (yuv420p, BT.709, limited range)
// at a constant quality and stored in an MP4 file, frame by frame as they
// come, through FFmpeg's libraries.
//
// The file is written like every output (PendingOutput): unnamed (or hidden)
// beside the target while frames arrive, and put in place only by finish(),
// so a failed or stopped run leaves any earlier video as it was and no part
// file. The index ("moov") is moved to the front at the end, so players and
// browsers can start before the whole file has arrived.
//
// Every function reports its own failures through reportError and returns
// -1; FFmpeg's own messages are kept off the error stream.
#pragma once

#include <memory>

#include "image/image.h"

struct VideoSettings {
    int width = 0;   // of every frame: even, 2 to kMaxVideoSide
    int height = 0;  // likewise
    int framesPerSecond = 25;  // 1 to 240
    int crf = 18;              // constant quality, 0 (lossless) to 51; 18 looks like the frames
    double holdSeconds = 2.0;  // the last frame is shown this long at the end (0 to 3600)
};

constexpr int kMaxVideoSide = 8192;

// True when settings can be encoded; otherwise reports why (once) when
// report is true.
bool videoSettingsUsable(const VideoSettings& settings, bool report);

// The even size, no larger than the box, of the largest picture of the
// source's shape that fits in boxWidth x boxHeight and is no larger than the
// source itself: what a video of a width x height run is made at. A box
// side of 0 or less leaves that side free. Both 0 when the source is empty
// or so narrow that the fitted side would fall below 2.
void fitVideoSize(int width, int height, int boxWidth, int boxHeight, int& fitWidth, int& fitHeight);

class VideoWriter {
public:
    VideoWriter();
    // Drops an unfinished video: nothing appears at the target.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Prepares target (an MP4 file) for frames of settings' size. 0, or -1
    // after reporting (nothing is then created).
    int open(const char* target, const VideoSettings& settings);
    // Encodes one frame: a 32-bit image of exactly the settings' size. 0, or
    // -1 after reporting (the video is then dropped; later calls fail).
    int addFrame(const StackImage& frame);
    // Repeats the last frame for the hold time, completes the file and puts
    // it in place. 0, or -1 after reporting with the target unchanged. With
    // no frame added it fails with "no frames".
    int finish();
    // Drops the video now (also done by the destructor).
    void discard();

    bool isOpen() const;
    // Frames encoded so far, hold frames included; after finish(), the
    // frames of the finished video.
    long framesWritten() const { return frames_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    long frames_ = 0;
};
