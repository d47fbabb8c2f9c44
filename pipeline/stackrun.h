// One stacking run: the job it does, what it tells its caller while it runs,
// how it is stopped, and what it returns.
//
// runStack loads every input through the image-file layer, merges it through
// the engine and writes the output. Everything a run needs comes in the job;
// everything it says goes to the observer (runevents.h), on the thread that
// called runStack, in the order the console program prints it.
#pragma once

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/combine.h"
#include "engine/rejection.h"
#include "engine/transfer.h"
#include "image/image.h"
#include "imageio/rawoptions.h"
#include "pipeline/runevents.h"

struct StreakPlan;

constexpr std::size_t kMaxNameLength = 511;  // longest file name a run accepts

// How the ground is merged when it is merged apart from the sky: the mean,
// the median, or the mean of the samples within three deviations (sigma).
enum class GroundRule { None, Average, Median, Sigma };

// Everything one run needs. A value: the caller builds it, the run reads it.
struct StackJob {
    CombineMode mode = CombineMode::Stack;
    double divisor = 1.0;  // Mix only
    int presetGammaCurve = kCurveSRGB;
    double gamma = 2.2;  // kCurveCustom only
    int lowThreshold = 0;
    int highThreshold = 255;
    int jpegQuality = 96;
    bool useDarkFrame = false;
    std::string darkFrameFile;
    double darkFrameOpacity = 1.0;
    std::string outputFile = "combined.jpg";
    std::vector<std::string> inputs;

    // Comet trails (Brighten only): the kept light fades to 1/e this many
    // frames behind a star; infinity keeps it (Brighten as it is).
    double cometFrames = std::numeric_limits<double>::infinity();
    // The growing stack, finished as the still is, after every sequenceStep-th
    // merged frame and the last: as numbered files NAME_0001.EXT in
    // sequenceFolder ("" for none; NAME is the output's base name, EXT
    // sequenceFormat: jpg, png or tif), fitted into sequenceWidth x
    // sequenceHeight (0: that side free; both 0: full size); existing files
    // of those names are refused unless overwriteSequence.
    std::string sequenceFolder;
    int sequenceStep = 1;
    std::string sequenceFormat = "jpg";
    int sequenceWidth = 0;
    int sequenceHeight = 0;
    bool overwriteSequence = false;
    // ... and as an H.264 video in an MP4 file ("" for none), fitted into
    // videoWidth x videoHeight in even sizes, with the last frame held for
    // videoHold seconds.
    std::string videoFile;
    int videoFps = 25;
    int videoWidth = 1920;
    int videoHeight = 1080;
    int videoCrf = 18;
    double videoHold = 2.0;
    // Samples that stand out, left out of each pixel's mean (Average, Stack
    // and Mix; see engine/rejection.h).
    RejectOptions rejection;
    // Bytes the median may hold its bands of frames in; 0: what the run's
    // memory check finds available, less a margin.
    long memoryBudget = 0;
    // Frames that stand out from their neighbours: a line on every frame
    // (checkFrames), and the flagged ones skipped (dropOutliers).
    bool checkFrames = false;
    bool dropOutliers = false;
    // Camera raw frames and results beyond 8 bits (pipeline/deeprun.h).
    WhiteBalance whiteBalance = WhiteBalance::Camera;
    Demosaic demosaic = kDefaultDemosaic;
    int depth = 8;  // bits per sample of the output: 8, 16 (TIFF, PNG) or 32 (floats, TIFF)
    bool stripMetadata = false;  // write no metadata into the output
    // How the sky turns (pipeline/skyrun.cpp): found from the inputs before
    // the run and told once (analyseSky). A pole (full-frame pixels, the
    // top-left pixel's centre at 0, 0; y down) or a turn a frame (degrees,
    // positive from +x towards +y: clockwise as seen) given is taken as it
    // is, and only the other is measured.
    bool analyseSky = false;
    bool poleGiven = false;
    double poleX = 0.0;
    double poleY = 0.0;
    bool turnGiven = false;
    double turnDegrees = 0.0;
    // The time between frames that was not exposed, filled (Brighten, 8-bit
    // runs): each frame is merged as it is and turned about the pole
    // through gapFraction of a frame's turn, in steps (engine/turn.h). The
    // pole and the turn are given or, when either is not, measured before
    // the run; when they cannot be, the gaps stay and the run says so.
    bool fillGaps = false;
    double gapFraction = 0.0;  // of the time from one frame's start to the next's: 0 < F < 1
    // The ground (what does not turn with the sky) merged apart by its own
    // rule in a run of its own before this one (pipeline/groundrun.cpp), and
    // laid over the result, feathered at the horizon: found from the stars
    // of the frames, or given as a picture of the frames' size
    // (groundMaskFile, white for ground). 8-bit runs.
    GroundRule groundRule = GroundRule::None;
    std::string groundMaskFile;
    // Streaks the sky's motion does not explain (pipeline/streakrun.h),
    // searched for before the run with the sky's motion (the pole and the
    // turn given, or else measured first and told), in 8-bit runs without
    // rejection. removePlanes: each streak (a plane's, a satellite's, and a
    // meteor's unless keepMeteors) is replaced in its frame by the
    // neighbouring frames turned with the sky, and told. meteorFolder ("" for
    // none): a streak in one frame only, neither a plane's nor a satellite's,
    // is told as a meteor, its frame copied into the folder (made when
    // missing) and listed in meteors.csv there. showRemovedFile ("" for
    // none, removePlanes only): the result with the removed streaks drawn
    // over it, written as an output is.
    bool removePlanes = false;
    std::string meteorFolder;
    bool keepMeteors = false;
    std::string showRemovedFile;
    // The search's findings, set by the run itself: callers leave it empty.
    std::shared_ptr<const StreakPlan> streakPlan;
};

// The stop request of a run; the caller owns it and may set it from any
// thread. The run honours it after loading an image and before merging it.
class RunControl {
public:
    void requestStop() { stop_.store(true); }
    void clear() { stop_.store(false); }
    bool stopRequested() const { return stop_.load(); }

private:
    std::atomic<bool> stop_{false};
};

struct SkippedInput {
    std::string path;
    std::string reason;  // the first error message about it
    bool standsOut = false;  // dropped as a frame that stands out (reason says how)
};

struct RunResult {
    int inputs = 0;  // input names in the job
    int merged = 0;  // frames merged into the result
    std::vector<SkippedInput> skipped;
    bool stopped = false;
    bool written = false;     // the output file is complete on disk
    std::string outputPath;   // where it was written (or was to be)
    std::string failure;      // why no file was written ("" when written)
    bool noiseReductionOff = false;
    // Why the dark frame was not used (one line, no line end), when it was not.
    std::string darkFrameProblem;
    int sequenceFrames = 0;     // numbered files of the growing stack written
    bool videoWritten = false;  // the video of the growing stack is complete on disk
    // A picture of the growing stack or its video asked for could not be
    // written (reported): the files written stay, the video is dropped.
    bool growingStackFailed = false;
    // The share of samples a sigma or winsor run rejected.
    RejectShare rejected;
    // The finished image when merging succeeded but writing failed, so that
    // the caller can write it elsewhere (writeFinishedImage); else empty.
    StackImage unsaved;
};

// Checks, before anything is loaded, that the job's output can be written:
// a known format by its extension, an existing folder the user may write
// (the folder a symbolic link at the name points into), a last name part the
// folder's file system takes (pathconf _PC_NAME_MAX), nothing but a regular
// file at the name, and not the same file as any input or the dark frame
// (the same device and inode for existing files, the same resolved path for
// one not yet there). Returns "" when it can, else one line naming the
// output and the reason.
std::string checkOutput(const StackJob& job);

// Checks, before anything is loaded, the job's comet trails and growing
// stack: comet trails only with Brighten and a length above 0; a sequence
// format, step and size that can be written, a sequence folder that is one
// (or can be made), no file of a sequence name already there unless
// overwriteSequence (nor ever an input, the dark frame, the output or a
// write-protected file); a video named .mp4 in an existing writable folder,
// not an input, the dark frame or the output, with a frame rate, quality,
// size and hold it can be encoded with. Returns "" when all is well, else
// one line naming what is wrong.
std::string checkTrails(const StackJob& job);

// Writes a result's unsaved image to path (checked like any output: format,
// folder, not an input of job) at job's JPEG quality. On success the result
// says written and where, and gives up the image. Errors go to the calling
// thread's message route. 0, or -1 with result.failure set.
int writeFinishedImage(RunResult& result, const StackJob& job, const std::string& path);

// Runs job from start to end: checks the output (a failed check is the one
// error of the run, and nothing is loaded), loads, merges, finalises, writes.
// With checkFrames or dropOutliers every frame is looked at first
// (framecheck.cpp).
RunResult runStack(const StackJob& job, RunObserver& observer, const RunControl& control);

// Why a job's rejection cannot run ("" when it can): Brighten keeps one
// frame's pixel, so there is no mean to leave samples out of; K and the
// iterations out of their ranges; more frames than the median counts.
std::string rejectionRefusal(const StackJob& job);
