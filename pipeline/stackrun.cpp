// The course of a run, and the steps its merge loops take for each input.

#include "pipeline/stackrun.h"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

#include "engine/darkframe.h"
#include "imageio/dispatch.h"
#include "imageio/memorylimit.h"
#include "pipeline/framesource.h"
#include "pipeline/groundrun.h"
#include "pipeline/runner.h"
#include "pipeline/skyrun.h"
#include "pipeline/streakrun.h"

StackRun::StackRun(const StackJob& job, RunObserver& observer, const RunControl& control, Path path)
    : job_(job),
      observer_(observer),
      control_(control),
      path_(path),
      mode_(findMergeMode(job.mode)),
      comet_(job.mode == CombineMode::Brighten && job.cometFrames > 0 && fadeOfTrail(job.cometFrames) < 1.0 &&
             !jobIsDeep(job)),
      kind_(path == Path::Fast && mode_ != nullptr && !comet_ && !jobIsDeep(job) ? mode_->accumulator
                                                                                 : AccumulatorKind::Totals),
      maxBatch_(rejectionBatch(job, path)),
      messages_(observer),
      scope_(messages_),
      curve_(job.presetGammaCurve, job.gamma),
      deep_(job, curve_),
      noiseReduction_(job.useDarkFrame) {
    result_.inputs = static_cast<int>(job.inputs.size());
    result_.outputPath = job.outputFile;
    if (deep_.active() && mode_ != nullptr) {
        deepRow_ = deep_.rowFor(*mode_);
        mode_ = &deepRow_;
    }
}

void StackRun::announceCurve() {
    RunStep curve;
    if (curve_.custom()) {
        curve.phase = RunPhase::CustomCurve;
        curve.value = curve_.exponent();
        step(curve);
        return;
    }
    curve.phase = RunPhase::PresetCurve;
    curve.number = curve_.preset();
    step(curve);
    if (!curve_.known()) reportError("Invalid Gamma Curve requested\n");
}

int loadWorkingImage(StackImage& image, const std::string& name, long allowedPixels) {
    if (!nameFits(name)) {
        reportError("File name longer than %zu characters: %.60s...", kMaxNameLength, name.c_str());
        return -1;
    }
    ReaderAllowanceScope allowance(allowedPixels);
    // Files of 16-bit samples arrive with the high byte of each: what the
    // merge keeps of them, in half the memory.
    if (loadImage(image, name.c_str(), SampleDepth::EightBit) != 0) return -1;
    if (image.bitsPerPixel != 32) {
        reportError("%s has %d bits per pixel and cannot be combined", name.c_str(), image.bitsPerPixel);
        return -1;
    }
    return 0;
}

// An unusable dark frame turns noise reduction off for this run; the
// observer hears of it so that the desktop program shows it switched off.
namespace {

// The first line of a message, without its line end.
std::string oneLine(const std::string& text) {
    const std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

void StackRun::turnOffNoiseReduction() {
    noiseReduction_ = false;
    result_.noiseReductionOff = true;
    observer_.noiseReductionOff();
}

void StackRun::loadDarkFrame() {
    const std::string& name = job_.darkFrameFile;
    messages_.concern(Concern::DarkFrame);
    RunStep reading;
    reading.phase = RunPhase::DarkFrame;
    reading.name = name;
    step(reading);
    // The dark frame is held for the whole run like a frame: when not even
    // its memory can be had, no result can be.
    const long darkBytes = (deep_.raw() ? frameBytesPerPixel() : 4) * allowedPixels_;
    if (allowedPixels_ > 0 && !reserveFrameMemory(darkFrame_, darkBytes)) {
        reportError("Memory ran out before the dark frame %s could be loaded; no file written", name.c_str());
        memoryRanOut_ = true;
        result_.failure = "Memory ran out";
        return;
    }
    messages_.clearFirstError();
    if (deep_.raw()) {
        // Subtracted from the sensor data of each frame as it is decoded.
        if (deep_.loadRawDark(darkFrame_, name, job_.darkFrameOpacity, allowedPixels_) != 0) {
            darkFrame_ = StackImage();
            const std::string reason = messages_.firstError();
            reportError("Problem loading dark-frame: %s\n", name.c_str());
            result_.darkFrameProblem = reason.empty() ? std::string("it could not be loaded") : oneLine(reason);
            turnOffNoiseReduction();
        } else if (opacityWeakens(job_.darkFrameOpacity)) {
            RunStep weakening;
            weakening.phase = RunPhase::DarkOpacity;
            weakening.value = job_.darkFrameOpacity;
            step(weakening);
        }
        return;
    }
    if (loadWorkingImage(darkFrame_, name, allowedPixels_) != 0) {
        darkFrame_ = StackImage();
        const std::string reason = messages_.firstError();
        reportError("Problem loading dark-frame: %s\n", name.c_str());
        result_.darkFrameProblem = reason.empty() ? std::string("it could not be loaded") : oneLine(reason);
        turnOffNoiseReduction();
        return;
    }
    const double opacity = job_.darkFrameOpacity;
    if (opacityWeakens(opacity) && holdsPixels(darkFrame_, 4)) {
        RunStep weakening;
        weakening.phase = RunPhase::DarkOpacity;
        weakening.value = opacity;
        step(weakening);
        scaleDarkFrame(darkFrame_, opacity, curve_);
    }
}

void StackRun::skip(const std::string& name, const char* fallbackReason) {
    const std::string& reason = messages_.firstError();
    result_.skipped.push_back({name, reason.empty() ? std::string(fallbackReason) : reason});
}

bool StackRun::shapeAccumulator(const StackImage& first) {
    if (!early_.take(accumulator_, first.width, first.height) && !makeAccumulatorFor(first)) return false;
    RunStep shaped;
    shaped.phase = RunPhase::Shaped;
    shaped.width = accumulator_.width;
    shaped.height = accumulator_.height;
    step(shaped);
    // The first merged frame is shown at once, later ones every half second.
    observer_.previewSize(previewWidth_, previewHeight_);
    if (noiseReduction_ && !compareImages(&darkFrame_, &first)) {
        turnOffNoiseReduction();
        const Concern before = messages_.concern();
        const std::size_t input = messages_.input();
        messages_.concern(Concern::DarkFrame);
        reportError("Dark frame image can not be combined with input images -- Turning off noise reduction\n");
        result_.darkFrameProblem = formatString("it is %d x %d, the inputs %d x %d", darkFrame_.width,
                                                darkFrame_.height, first.width, first.height);
        messages_.concern(before, input);
    }
    startGrowingStack();
    return true;
}

MergeSettings StackRun::mergeSettings() const {
    MergeSettings settings;
    settings.mode = job_.mode;
    settings.lowThreshold = job_.lowThreshold;
    settings.highThreshold = job_.highThreshold;
    settings.curve = &curve_;
    settings.darkFrame = noiseReduction_ && !deep_.raw() ? &darkFrame_ : nullptr;
    settings.wideSamples = deep_.wideSamples();
    if (comet_) settings.fade = fadeOfTrail(job_.cometFrames);
    return settings;
}

bool StackRun::stopHere() {
    if (!control_.stopRequested()) return false;
    result_.stopped = true;
    result_.failure = "Stopped";
    return true;
}

void StackRun::startInput(std::size_t index, int number) {
    messages_.clearFirstError();
    messages_.concern(Concern::Input, index);
    observer_.inputStarted(index, job_.inputs[index], number);
}

void StackRun::loadFailed(std::size_t index) {
    const std::string& name = job_.inputs[index];
    reportError("Problem loading %s...ignoring\n", name.c_str());
    skip(name, "could not be loaded");
}

StackRun::Take StackRun::takeFrame(std::size_t index, const StackImage& frame, bool first) {
    const std::string& name = job_.inputs[index];
    if (first) {
        // A first frame whose merge failed may have shaped an accumulator already.
        if (shapeAccumulator(frame)) return Take::Merge;
        skip(name, "not enough memory");
        // A frame of the size the run was admitted for gets no result
        // memory, and neither would any later one. A frame of another size
        // (a damaged header, or an odd input first) is skipped like any
        // unreadable input, and the next frame may shape the run.
        if (admittedWidth_ == 0 || (frame.width == admittedWidth_ && frame.height == admittedHeight_)) {
            return Take::End;
        }
        reportError("Problem loading %s...ignoring\n", name.c_str());
        result_.failure.clear();
        return Take::Skip;
    }
    if (compareImages(&frame, &accumulator_)) return Take::Merge;
    reportError("Cannot combine %s...\nNote: all input images must have the same dimensions.", name.c_str());
    skip(name, "different dimensions");
    return Take::Skip;
}

void StackRun::memoryRanOut(std::size_t index) {
    reportError("Memory ran out before %s could be loaded; no file written", job_.inputs[index].c_str());
    memoryRanOut_ = true;
    result_.failure = "Memory ran out";
}

void StackRun::frameMerged() {
    ++result_.merged;
    observer_.progress(result_.merged, result_.inputs);
}

bool StackRun::checkMode() {
    if (mode_ != nullptr) return true;
    reportError("Unknown merge mode");
    result_.failure = "Unknown merge mode";
    return false;
}

RunResult StackRun::run(MergeLoop loop, FinaliseFunc finalise) {
    const std::string problem = checkOutput(job_);
    if (!problem.empty()) {
        messages_.concern(Concern::Output);
        reportError("%s", problem.c_str());
        result_.failure = problem;
        return std::move(result_);
    }
    if (const std::string refusal = checkDeepJob(job_); !refusal.empty()) {
        reportError("%s", refusal.c_str());
        result_.failure = refusal;
        return std::move(result_);
    }
    if (const std::string refusal = checkStreaks(job_); !refusal.empty()) {
        reportError("%s", refusal.c_str());
        result_.failure = refusal;
        return std::move(result_);
    }
    if (!checkMode() || !checkRejection() || !prepareTrails()) return std::move(result_);
    announceCurve();
    if (!memoryFits()) return std::move(result_);
    // The result's memory is taken before the frames': without it no frame
    // is of use.
    early_.waitAllocated();
    if (noiseReduction_ && !job_.darkFrameFile.empty()) loadDarkFrame();
    if (memoryRanOut_) return std::move(result_);

    loop(*this);
    if (result_.stopped || memoryRanOut_) return std::move(result_);

    if (!failed_) {
        lastPictureOfGrowingStack();
        finishAndWrite(finalise != nullptr ? finalise : this->finalise());
        if (result_.written && job_.streakPlan != nullptr && !job_.showRemovedFile.empty()) {
            messages_.concern(Concern::Run);
            writeRemovedOverlay(*job_.streakPlan, accumulator_, job_.showRemovedFile, job_.jpegQuality);
        }
        finishGrowingStack();
    }
    observer_.finished(result_);
    return std::move(result_);
}

namespace {

// Under a limit on the address space, each thread's own malloc arena would
// reserve 64 MB of it, at whatever moment the thread first allocates, and
// take the room of frames: the run's threads share the first arena instead.
// Process-wide, and only where such a limit is set.
void shareMallocArenasUnderALimit() {
#if defined(__GLIBC__)
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

RunResult runStack(const StackJob& job, RunObserver& observer, const RunControl& control) {
    if (wantsStreaks(job) && job.streakPlan == nullptr) return runFindingStreaks(job, observer, control);
    if (job.fillGaps) {
        StackJob filling = job;
        if (!skyForFilling(filling, observer, control)) return stoppedBeforeTheRun(job);
        if (filling.checkFrames || filling.dropOutliers) return runCheckingFrames(filling, observer, control);
        return runStackJob(filling, observer, control);
    }
    if (job.analyseSky && !lookAtTheSky(job, observer, control)) return stoppedBeforeTheRun(job);
    if (job.checkFrames || job.dropOutliers) return runCheckingFrames(job, observer, control);
    return runStackJob(job, observer, control);
}

RunResult runStackJob(const StackJob& job, RunObserver& observer, const RunControl& control) {
    if (job.groundRule != GroundRule::None) return runWithGround(job, observer, control);
    return runOneJob(job, observer, control, nullptr, nullptr);
}

RunResult runOneJob(const StackJob& job, RunObserver& observer, const RunControl& control, const StackImage* ground,
                    const GroundMask* groundMask) {
    shareMallocArenasUnderALimit();
    StackRun run(job, observer, control, StackRun::Path::Fast);
    run.layGroundOver(ground, groundMask);
    if (job.rejection.method != RejectMethod::None) return run.run(mergeWithRejection, finaliseRejected);
    return run.run(mergeFramesAhead);
}
