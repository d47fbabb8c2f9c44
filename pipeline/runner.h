// The inside of one stacking run (not a public header): the StackRun object
// that holds everything a run owns, and the steps its merge loops are made
// of. The files of the run, by job:
//
//   stackrun.cpp     the course of a run: output check, curve, dark frame,
//                    the steps of taking an input, the entry runStack
//   admission.cpp    the memory check before anything large is allocated
//   earlytotals.cpp  the accumulator made ahead and backed on a thread
//   mergeloop.cpp    the fast merge loop: frames decoded ahead, merged in
//                    batches
//   rejectrun.cpp    rejection: sigma and winsor in passes over the files,
//                    the median through bands (bandstore.cpp)
//   framecheck.cpp   frames that stand out, found before the run
//   runpreview.cpp   previews of the running result, at most twice a second
//   trails.cpp       comet trails and the growing stack: their checks, and
//                    the pictures of the result so far, handed to the
//                    writer of growingstack.cpp
//   finish.cpp       finalisation and the write
//   referencerun.cpp the plain loop the tests compare against (a library of
//                    its own: lumacomb_pipeline_reference)
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "engine/combine.h"
#include "engine/transfer.h"
#include "image/image.h"
#include "pipeline/deeprun.h"
#include "pipeline/earlytotals.h"
#include "pipeline/growingstack.h"
#include "pipeline/stackrun.h"
#include "sky/ground.h"
#include "support/diagnostics.h"

// Routes every message reported on the run's thread to the observer, as a
// problem about what the run is busy with (concern) or a detail, and
// remembers the first error since it was last cleared: the reason an input
// is skipped. Texts reported carry no line end of their own; each is handed
// on as the line the console prints.
class RunMessages : public MessageSink {
public:
    explicit RunMessages(RunObserver& observer) : observer_(observer) {}

    void error(const std::string& text) override {
        if (firstError_.empty()) firstError_ = text;
        observer_.problem({concern_, input_, text + "\n"});
    }
    void info(const std::string& text) override { observer_.detail(text + "\n"); }

    // What the problems reported from now on are about.
    void concern(Concern concern, std::size_t input = 0) {
        concern_ = concern;
        input_ = input;
    }
    Concern concern() const { return concern_; }
    std::size_t input() const { return input_; }
    void clearFirstError() { firstError_.clear(); }
    const std::string& firstError() const { return firstError_; }

private:
    RunObserver& observer_;
    Concern concern_ = Concern::Run;
    std::size_t input_ = 0;
    std::string firstError_;
};

// Names travel through the codecs in 512-byte buffers; a longer name would be
// cut into a different file name, so it is refused instead.
inline bool nameFits(const std::string& name) { return name.size() <= kMaxNameLength; }

// Loads one file into image in the 32-bit working layout: 16-bit files keep
// the high byte of each sample; any other layout is refused. On failure -1
// after the messages of the layer that found the problem.
// allowedPixels: frames of up to that many pixels were counted in the
// run's memory check, and the readers take them however little memory is
// left once the run holds its own (0: no such frames).
int loadWorkingImage(StackImage& image, const std::string& name, long allowedPixels);

// One run and everything it holds; pixel memory goes with it on every path.
class StackRun {
public:
    // The fast path (runStack) or the plain reference loop the tests compare
    // it against (runStackReference).
    enum class Path { Fast, Reference };
    // The merge loop of a path: takes every input through the steps below.
    using MergeLoop = void (*)(StackRun& run);

    StackRun(const StackJob& job, RunObserver& observer, const RunControl& control, Path path);
    StackRun(const StackRun&) = delete;
    StackRun& operator=(const StackRun&) = delete;

    // The whole run, merging through loop and finalising through finalise
    // (the mode's own when nullptr).
    RunResult run(MergeLoop loop, FinaliseFunc finalise = nullptr);

    // Steps of the merge loops.
    const StackJob& job() const { return job_; }
    RunObserver& observer() { return observer_; }
    const RunControl& control() const { return control_; }
    int merged() const { return result_.merged; }
    // Threads for decoding and for merging and finalising.
    int threads() const { return threads_; }
    // Frames of up to this many pixels were counted by the memory check.
    long allowedPixels() const { return allowedPixels_; }
    // Loads input name as the run's frames are loaded: in the 32-bit working
    // layout, or as a deep run takes it (pipeline/deeprun.h). Safe on any
    // thread once the inputs are being loaded.
    // Bytes a pixel of a loaded frame: 4, or 6 for camera raw frames and 8
    // for 16-bit TIFF and PNG frames of a deep run.
    long frameBytesPerPixel() const { return !deep_.active() ? 4 : deep_.raw() ? 6 : 8; }
    int loadFrame(StackImage& image, const std::string& name) const {
        return deep_.active() ? deep_.loadFrame(image, name, allowedPixels_)
                              : loadWorkingImage(image, name, allowedPixels_);
    }
    // Frames merged in one pass over the accumulator at most.
    static constexpr int kMaxBatch = 2;
    // Decoding threads of the fast path, and the frames it holds at most
    // (decoding, waiting, or being merged): one more where the merge waits
    // for a pair of frames, so that no decoder waits for a buffer while the
    // pair is merged.
    int decoders() const { return threads_ < 4 ? threads_ : 4; }
    // Brighten pairs one frame more (pairFrames); a run whose batches are
    // filled keeps every decoder busy while a batch merges when the memory
    // allows it (extraFrames_). The two never meet: rejection is not
    // Brighten's.
    int framesInFlight() const { return decoders() + maxBatch_ - 1 + (pairFrames() ? 1 : 0) + extraFrames_; }
    // Frames merged in one pass over what the run accumulates: kMaxBatch,
    // or more for a rejection whose passes hold more per pixel than totals
    // (its batches are then filled before they are merged, as far as the
    // inputs go).
    int maxBatch() const { return maxBatch_; }
    bool fillBatches() const { return maxBatch_ > kMaxBatch; }
    // Whether a batch waits for the next frame when it is already being
    // decoded: Brighten's pass works out each kept pixel's sum once for the
    // batch and the comet trails' pass loads and stores the totals once, so
    // a batch of two costs them about a third less a frame than two batches
    // of one, with no frame more in memory.
    bool pairFrames() const { return comet_ || kind_ == AccumulatorKind::Held; }

    // Says "Loading image number: name" for input index and clears the
    // first error, which becomes the reason should it be skipped.
    void startInput(std::size_t index, int number);
    // A message held while the input decoded elsewhere, said now.
    void relay(bool error, const std::string& text) {
        if (error) {
            messages_.error(text);
        } else {
            messages_.info(text);
        }
    }
    // Not even one frame's memory could be had for input index: says so,
    // and the run ends without a result (exit status 2 in the console).
    void memoryRanOut(std::size_t index);
    // Reports a frame that could not be loaded and skips it.
    void loadFailed(std::size_t index);
    // What becomes of a loaded frame: merged, skipped (reported) or the end
    // of the run (its memory cannot be had; reported).
    enum class Take { Merge, Skip, End };
    // first: no frame is merged or waiting yet, and this one shapes the run.
    Take takeFrame(std::size_t index, const StackImage& frame, bool first);
    // True (and the result says stopped) when a stop was requested.
    bool stopHere();
    // Ends the run without a result after a failure already reported:
    // failure is what the result says. The merge loops end at the next
    // frame; no file is written.
    void fail(const std::string& failure) {
        failed_ = true;
        result_.failure = failure;
    }
    bool failed() const { return failed_; }
    // The result of the run so far (rejection adds its share of samples).
    RunResult& result() { return result_; }
    // Says that a frame is merged now.
    void combining() { step(RunPhase::Combining); }
    // The merge of one frame into the accumulator went through, or did not.
    void frameMerged();
    void frameNotMerged(std::size_t index) { skip(job_.inputs[index], "could not be combined"); }
    // Problems reported from now on are about input index (when its merge is
    // tried after other inputs have started).
    void concernInput(std::size_t index) { messages_.concern(Concern::Input, index); }
    // Problems reported from now on are about the run as a whole.
    void concernRun() { messages_.concern(Concern::Run); }
    // The job's merge settings, with the dark frame while noise reduction is
    // on.
    MergeSettings mergeSettings() const;
    const MergeModeRow& mode() const { return *mode_; }
    // The merge and finalisation of the fast path: the mode's, or for comet
    // trails the fading rule's on totals.
    MergeFunc merge() const { return comet_ ? mergeFrames : mode_->merge; }
    FinaliseFunc finalise() const { return comet_ ? finaliseTotals : mode_->finalise; }
    // The kind of accumulator this run holds: the mode's on the fast path,
    // totals on the reference path.
    AccumulatorKind accumulatorKind() const { return kind_; }
    StackImage& accumulator() { return accumulator_; }
    // A preview of the running result when the observer wants one and the
    // last is at least half a second old.
    void offerPreview();
    // True when a picture of the growing stack is due once merged frames
    // are merged: a batch of frames ends there.
    bool growingStackDue(int merged) const {
        return growing_.running() && merged % job_.sequenceStep == 0;
    }
    // Hands the writer a picture of the result so far when one is due
    // (trails.cpp), and the last one once every input is taken.
    void offerGrowingStack();
    void lastPictureOfGrowingStack();

    // The ground merged apart (groundrun.cpp). A run of the ground hands each
    // frame it takes to watch (on the merging thread, in input order) and
    // keeps its finished image in the result instead of writing it; the
    // sky's run lays ground over its finished result by mask before writing.
    void watchFrames(std::function<void(const StackImage&)> watch) { watch_ = std::move(watch); }
    void watchFrame(const StackImage& frame) {
        if (watch_) watch_(frame);
    }
    void keepFinishedImage() { keepFinished_ = true; }
    void layGroundOver(const StackImage* ground, const GroundMask* mask) {
        ground_ = ground;
        groundMask_ = mask;
    }

private:
    void step(RunPhase phase) {
        RunStep step;
        step.phase = phase;
        observer_.step(step);
    }
    void step(const RunStep& step) { observer_.step(step); }
    bool checkMode();
    void announceCurve();
    void loadDarkFrame();
    void turnOffNoiseReduction();
    void skip(const std::string& name, const char* fallbackReason);
    // Refuses, before anything large is allocated, a job whose first sizable
    // input needs more memory than the process can have (admission.cpp).
    bool memoryFits();
    // Bytes per pixel a rejection run holds beside the accumulator and the
    // frames (rejectrun.cpp).
    long rejectionBytesPerPixel() const;
    // A job whose rejection cannot run is refused before anything is loaded
    // (rejectrun.cpp).
    bool checkRejection();
    // Shapes the accumulator after the first usable frame. False when its
    // memory cannot be had: no later frame could be merged either.
    bool shapeAccumulator(const StackImage& first);
    // Allocates the accumulator for frames like first; false after
    // reporting when its memory cannot be had (admission.cpp).
    bool makeAccumulatorFor(const StackImage& first);
    void finishAndWrite(FinaliseFunc finalise);
    // Comet trails and the growing stack (trails.cpp). prepareTrails checks
    // them before anything is loaded and makes the sequence folder (false
    // after reporting). fullSizePictures: the files of the growing stack
    // keep frames of width x height whole (finished copies at full size).
    // The writer starts with the first frame's size; a picture of the
    // result so far; the last picture before the result is finalised; the
    // end, once the still is written (the video completed).
    bool prepareTrails();
    bool fullSizePictures(int width, int height) const;
    void startGrowingStack();
    void pictureOfGrowingStack();
    void finishGrowingStack();
    // The preview of the finished image, when the observer wants one.
    void finalPreview();

    const StackJob& job_;
    RunObserver& observer_;
    const RunControl& control_;
    const Path path_;
    const MergeModeRow* mode_;  // nullptr: a mode no row has, refused at the start
    const bool comet_;          // Brighten with fading: totals and the fading rule
    MergeModeRow deepRow_{};    // the mode's row as a deep run uses it
    const AccumulatorKind kind_;
    // Pixels of a frame the memory check counted (0 before it or when no
    // header could be read), and the size it counted them for.
    long allowedPixels_ = 0;
    int admittedWidth_ = 0;
    int admittedHeight_ = 0;
    // Memory ran out for even one frame: the run ends without a result.
    bool memoryRanOut_ = false;
    const int threads_ = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int maxBatch_;
    int extraFrames_ = 0;  // frames decoded ahead beyond a batch and the decoders' (memoryFits)
    RunMessages messages_;
    MessageSinkScope scope_;
    TransferCurve curve_;
    DeepRun deep_;
    bool noiseReduction_;
    StackImage darkFrame_;
    StackImage accumulator_;
    RunResult result_;
    bool failed_ = false;
    int previewWidth_ = 0;
    int previewHeight_ = 0;
    std::chrono::steady_clock::time_point lastPreview_{};
    // The growing stack: its writer (declared after the curve it finishes
    // through, so it ends first), the pictures made for it, and the frames
    // merged at the last one.
    GrowingStackWriter growing_;
    StackImage picture_;
    StackImage videoPicture_;
    int pictured_ = 0;
    std::function<void(const StackImage&)> watch_;
    bool keepFinished_ = false;
    const StackImage* ground_ = nullptr;
    const GroundMask* groundMask_ = nullptr;
    // The accumulator made ahead while the first frames decode (fast path).
    // Declared last: its thread is joined before the memory it backs can be
    // released.
    EarlyTotals early_;
};

// Merges count frames, inputs indices[0..count) of the job in input order,
// into what the run accumulates. 0, or -1 after reporting (those frames are
// then skipped as not combined).
using BatchMerge =
    std::function<int(StackImage* const* frames, const std::size_t* indices, int count, int threads)>;

// The merge loop of the fast path (mergeloop.cpp): inputs decoded ahead on
// worker threads, merged in batches through the mode's merge.
void mergeFramesAhead(StackRun& run);
// The same loop, merging through merge: the same lines, skips, stop and
// previews. Ends early when the run failed. buffers, when given, receives
// the frame buffers at the end, for a later pass over the same frames.
void takeFramesAhead(StackRun& run, const BatchMerge& merge, std::vector<StackImage>* buffers = nullptr);
// runStack without the look at every frame first.
RunResult runStackJob(const StackJob& job, RunObserver& observer, const RunControl& control);
// One run of the job by its mode, with ground (when not null) laid over its
// finished result by groundMask: runStackJob without the ground's own run.
RunResult runOneJob(const StackJob& job, RunObserver& observer, const RunControl& control, const StackImage* ground,
                    const GroundMask* groundMask);
// runStack with it (framecheck.cpp): every frame measured and the flagged
// ones told of, or dropped, before the run.
RunResult runCheckingFrames(const StackJob& job, RunObserver& observer, const RunControl& control);
// Frames a run of job merges in one pass (rejectrun.cpp).
int rejectionBatch(const StackJob& job, StackRun::Path path);
// The merge loop of a rejection run (rejectrun.cpp), and its finalisation
// of the final values it leaves in the accumulator.
void mergeWithRejection(StackRun& run);
int finaliseRejected(StackImage& accumulator, double divisor, const MergeSettings& settings, int threads);
