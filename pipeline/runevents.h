// What a run tells its caller while it goes: calls that carry meaning (which
// input, which step, what a problem concerns), and the one wording of each
// as the console program prints it (runevents.cpp), which any observer may
// use for its own lines.
//
// Line ends, one rule: every text an observer is handed (a problem, a
// detail, and each wording below) is whole lines exactly as the console
// program prints it, every line ended by "\n". A text may hold two lines
// ("Cannot combine a.jpg...\nNote: ...\n") or end in an empty one ("Problem
// loading a.jpg...ignoring\n\n"). An observer that shows a text on one line
// trims it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct RunResult;

// A small 8-bit RGB rendition of the running result (rows top first, three
// bytes a pixel, no gap between rows).
struct PreviewImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// A step of a run, said as it begins.
enum class RunPhase {
    PresetCurve,  // the transfer curve is the preset numbered number (said even when no such preset exists)
    CustomCurve,  // the transfer curve is a power curve of exponent value
    DarkFrame,    // the dark frame, name, is loading
    DarkOpacity,  // the dark frame is weakened to opacity value
    Shaped,       // the result takes the first frame's width x height
    Combining,    // the input last started is merged
    Finalising,   // every input is taken; the result is finalised
    Dividing,     // the totals of number frames are divided by value
    Writing,      // the result is written to name (the output)
};

struct RunStep {
    RunPhase phase = RunPhase::Combining;
    std::string name;
    int number = 0;
    int width = 0;
    int height = 0;
    double value = 0.0;
};

// What a problem is about: the run as a whole, one input, the dark frame or
// the output.
enum class Concern { Run, Input, DarkFrame, Output };

struct RunProblem {
    Concern concern = Concern::Run;
    std::size_t input = 0;  // Concern::Input: its index in the job's inputs
    std::string text;       // whole lines, as printed
};

// The share of samples a rejection run left out of the mean (sigma) or
// replaced by a bound (winsor), in percent.
struct RejectShare {
    bool counted = false;  // false: nothing counted (no rejection, or the median)
    double all = 0.0;
    double channel[3] = {0.0, 0.0, 0.0};  // red, green, blue
};

// A step of a rejection run, said as it begins.
struct RejectionStep {
    enum class Kind {
        Pass,     // pass of passes over the frames begins (sigma and winsor, from the second)
        Medians,  // the medians are taken, band by band
    };
    Kind kind = Kind::Pass;
    int pass = 0;
    int passes = 0;
    int bands = 0;             // Medians: bands of rows
    long long storeBytes = 0;  // Medians: the temporary store on disk (0: the frames were held in memory)
};

// What a look at a frame before the run found (--check-frames).
struct FrameCheck {
    std::size_t index = 0;  // the input's index in the job
    int number = 0;         // its place among the inputs, from 1
    std::string name;
    bool loaded = false;    // false: it could not be read (the run will say why)
    double level = 0.0;     // the median luminance, in linear light
    double spread = 0.0;    // the luminance's interquartile range, in linear light
    double saturated = 0.0; // percent of pixels with a channel at 255
    bool flagged = false;   // far from the running median of its neighbours
    std::string why;        // how it stands out ("3.2 x the level of its neighbours")
};

// How the sky turns, found before the run (analyseSky).
struct SkyReport {
    bool found = false;          // false: too few frames matched to tell
    double degreesPerFrame = 0.0;  // positive: clockwise as seen
    double poleX = 0.0;          // full-frame pixels
    double poleY = 0.0;
    int pairs = 0;               // pairs of successive inputs
    int matchedPairs = 0;        // those whose stars were matched and showed a turn
};

// The ground merged apart from the sky (StackJob::groundRule), said once
// before the sky's run begins.
struct GroundReport {
    double share = 0.0;     // percent of the picture that is ground
    std::string maskFile;   // the picture it was given as ("" when found from the stars)
    std::string rule;       // "average", "median" or "sigma-clipped mean"
};

// A streak the sky's motion does not explain, found before the run
// (removePlanes, meteorFolder).
struct StreakReport {
    int frame = 0;          // the input's place among the inputs, from 1
    std::string name;       // the input
    double fromX = 0.0, fromY = 0.0, toX = 0.0, toY = 0.0;  // its ends, full-frame pixels
    bool meteor = false;    // in this frame only, neither a plane's nor a satellite's
    bool removed = false;   // replaced by the neighbouring frames
};

// Receives what a run says. Every call comes on the thread running the job,
// in the order the console program prints what it stands for.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Input index of the job is loading. number: its place among the merged
    // frames should it be merged (merged so far + 1).
    virtual void inputStarted(std::size_t index, const std::string& name, int number) {
        (void)index;
        (void)name;
        (void)number;
    }
    virtual void step(const RunStep& step) { (void)step; }
    virtual void problem(const RunProblem& problem) { (void)problem; }
    // Detail for verbose output, as printed.
    virtual void detail(const std::string& text) { (void)text; }
    // merged of total inputs have been merged so far.
    virtual void progress(int merged, int total) {
        (void)merged;
        (void)total;
    }
    // The dark frame could not be used: noise reduction is off for this run.
    virtual void noiseReductionOff() {}
    // The largest preview the observer wants (0 x 0: none, the default, which
    // costs the run nothing). Asked once when the accumulator is made.
    virtual void previewSize(int& maxWidth, int& maxHeight) {
        maxWidth = 0;
        maxHeight = 0;
    }
    // The running result, at most every half second while frames are merged;
    // the finished image once, after finalising (finished).
    virtual void preview(const PreviewImage& image, bool finished) {
        (void)image;
        (void)finished;
    }
    // A rejection run's steps, and the share of samples it rejected (once,
    // after its last pass).
    virtual void rejectionStep(const RejectionStep& step) { (void)step; }
    virtual void rejected(const RejectShare& share) { (void)share; }
    // One frame looked at before the run (checkFrames or dropOutliers), in
    // input order.
    virtual void frameChecked(const FrameCheck& check) { (void)check; }
    // How the sky turns, once, before any input is merged (analyseSky).
    virtual void skyMotion(const SkyReport& report) { (void)report; }
    // The ground, merged apart and laid over the result (groundRule), once
    // its own run is done and before the sky's begins.
    virtual void groundMerged(const GroundReport& report) { (void)report; }
    // A streak removed or a meteor found, in input order, before any input
    // is merged (removePlanes, meteorFolder).
    virtual void streak(const StreakReport& report) { (void)report; }
    // The run went through to its end, whether or not it wrote a file; not
    // said when it stopped on request or was turned away before loading.
    // result is what the run returns.
    virtual void finished(const RunResult& result) { (void)result; }
};

// The console program's wording: "Loading image 2: b.jpg\n".
std::string inputStartedLine(int number, const std::string& name);
// The console program's wording of a step: "Finalizing...\n".
std::string stepLine(const RunStep& step);
// True for the steps that say what the run is doing now (its status): all
// but the choice of curve and the division.
bool isStatusStep(RunPhase phase);
// "Finished.\n".
std::string finishedLine();
// "Rejection pass 2 of 3...\n"; "Taking medians in 4 bands from a temporary
// store of 1.2 GB...\n".
std::string rejectionStepLine(const RejectionStep& step);
// "Rejected 0.8 % of samples: R 0.7 %, G 0.8 %, B 0.9 %\n".
std::string rejectedLine(const RejectShare& share);
// "Frame 3: level 0.0213, spread 0.0041, saturated 0.02 %: frame_003.jpg\n",
// with "  -- stands out: ..." before the line end for a flagged frame.
std::string frameCheckLine(const FrameCheck& check);
// "Sky turns 0.250 degrees a frame about (2310, -840); 97 % of frames
// matched\n", or "Sky motion not found; 12 % of frames matched\n".
std::string skyMotionLine(const SkyReport& report);
// "Ground: 23 % of the picture, below the horizon the stars show, merged as
// the median\n", or "... of the picture, from mask.png, merged as ...".
std::string groundLine(const GroundReport& report);
// "Removed a streak from frame 12 (frame_012.jpg): (102, 40) to (1800,
// 900)\n"; a meteor's "Meteor in frame 7 (frame_007.jpg): (610, 95) to
// (700, 260), 188 pixels long\n", or "Removed a meteor from frame 7 ...".
std::string streakLine(const StreakReport& report);
