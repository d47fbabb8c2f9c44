/*
 * Runs a job whose ground is merged apart in two passes over the same inputs. checkGround refuses,
 * before anything loads, jobs the two passes cannot serve. runWithGround builds a reduced job with
 * groundJobOf and runs it silently on the fast path, keeping its finished image in memory; when no
 * mask picture is given, a GroundFinder is fed the frames that run watches. The ground image and
 * the mask then go to runOneJob for the sky's run. Whenever the ground cannot be had,
 * notMergedApart tells the observer why, and the sky's run goes on with null ground and mask.
 */
#include "pipeline/groundrun.h"

#include <optional>

#include "imageio/dispatch.h"
#include "pipeline/deeprun.h"
#include "pipeline/runner.h"
#include "pipeline/skyrun.h"
#include "sky/ground.h"
#include "support/diagnostics.h"

namespace {

// The ground's run says nothing of its own: the sky's run that follows
// takes the same inputs and says what there is to say of them.
class SilentObserver : public RunObserver {};

// Any rule other than Median or Sigma is reported as "average".
const char* ruleName(GroundRule rule) {
    switch (rule) {
    case GroundRule::Median: return "median";
    case GroundRule::Sigma: return "sigma-clipped mean";
    default: return "average";
    }
}

// The job of the ground's run: the inputs averaged by the ground's rule,
// with the job's curve, thresholds, dark frame and memory, nothing else.
StackJob groundJobOf(const StackJob& job) {
    // Starting from a copy carries the inputs, curve, thresholds, dark frame and memory limits
    // over; each line after it switches off one thing the ground's pass must not do.
    StackJob ground = job;
    ground.mode = CombineMode::Average;
    // The job's own rejection settings are reset first, so only the ground rule can set a method;
    // runWithGround reads that method to choose the merge.
    ground.rejection = RejectOptions();
    if (job.groundRule == GroundRule::Median) ground.rejection.method = RejectMethod::Median;
    if (job.groundRule == GroundRule::Sigma) ground.rejection.method = RejectMethod::Sigma;
    // cometFrames goes back to whatever a default StackJob holds.
    ground.cometFrames = StackJob().cometFrames;
    // With these cleared, the ground's pass writes no pictures of its own growing stack.
    ground.sequenceFolder.clear();
    ground.videoFile.clear();
    ground.checkFrames = ground.dropOutliers = false;
    ground.analyseSky = ground.fillGaps = false;
    // Streaks are left to the ground's rule: the median and the clipped mean
    // leave them out, and the sky's run tells of them.
    ground.removePlanes = ground.keepMeteors = false;
    ground.meteorFolder.clear();
    ground.showRemovedFile.clear();
    ground.streakPlan.reset();
    // Clearing the rule and mask file keeps the reduced job from being treated as a job with a
    // ground of its own.
    ground.groundRule = GroundRule::None;
    ground.groundMaskFile.clear();
    return ground;
}

void notMergedApart(RunObserver& observer, const std::string& why) {
    // The reason is appended to a fixed prefix and ended with a newline.
    observer.problem({Concern::Run, 0, "The ground is not merged apart: " + why + "\n"});
}

}  // namespace

// Only the first input whose header reads is compared with the mask; unreadable inputs are skipped
// and later ones are not checked, so with no readable input the mask's size is not compared here.
std::string checkGround(const StackJob& job) {
    if (job.groundRule == GroundRule::None) return std::string();
    if (jobIsDeep(job))
        return "The ground is merged apart in 8-bit runs: not from camera raw frames nor with an output depth "
               "above 8 bits";
    if (!job.sequenceFolder.empty() || !job.videoFile.empty())
        return "The ground is laid over the finished result only, so it makes no pictures of the growing stack "
               "(frames or video)";
    if (job.groundMaskFile.empty()) return std::string();
    int maskWidth = 0, maskHeight = 0;
    {
        // The header reads run under QuietSink, so the sentence returned is what speaks for a
        // failure.
        QuietSink quiet;
        if (readImageSize(job.groundMaskFile.c_str(), maskWidth, maskHeight) != 0)
            return "Ground mask " + job.groundMaskFile + " cannot be read";
        for (const std::string& input : job.inputs) {
            int width = 0, height = 0;
            if (readImageSize(input.c_str(), width, height) != 0) continue;
            if (width != maskWidth || height != maskHeight)
                return formatString("Ground mask %s is %d x %d, the inputs %d x %d", job.groundMaskFile.c_str(),
                                    maskWidth, maskHeight, width, height);
            break;
        }
    }
    return std::string();
}

RunResult runWithGround(const StackJob& job, RunObserver& observer, const RunControl& control) {
    // A job turned away before loading is turned away by the sky's run.
    if (!checkOutput(job).empty() || !checkDeepJob(job).empty() || !rejectionRefusal(job).empty() ||
        !checkTrails(job).empty())
        return runOneJob(job, observer, control, nullptr, nullptr);
    // Unlike the earlier checks, a ground refusal ends the job here: it is reported as an error
    // through the observer, and the result carries the input count, the output path and the
    // reason, with nothing merged.
    if (const std::string refusal = checkGround(job); !refusal.empty()) {
        RunMessages messages(observer);
        MessageSinkScope scope(messages);
        reportError("%s", refusal.c_str());
        RunResult refused;
        refused.inputs = static_cast<int>(job.inputs.size());
        refused.outputPath = job.outputFile;
        refused.failure = refusal;
        return refused;
    }
    // An empty GroundMask stands for no mask; a mask file that fails to load leaves it empty, and
    // the check below falls back to the sky's run alone.
    GroundMask mask;
    if (!job.groundMaskFile.empty()) {
        StackImage picture;
        QuietSink quiet;
        if (loadImage(picture, job.groundMaskFile.c_str(), SampleDepth::EightBit) == 0)
            mask = groundMaskOfPicture(picture);
    }
    const bool maskGiven = !job.groundMaskFile.empty();
    if (maskGiven && mask.empty()) {
        notMergedApart(observer, "the mask " + job.groundMaskFile + " could not be read");
        return runOneJob(job, observer, control, nullptr, nullptr);
    }

    const StackJob groundJob = groundJobOf(job);
    SilentObserver silent;
    std::optional<GroundFinder> finder;
    RunResult ground;
    {
        // The run lives in its own block, so it is destroyed before the sky's run starts;
        // keepFinishedImage is what leaves the ground's pixels in ground.unsaved.
        StackRun run(groundJob, silent, control, StackRun::Path::Fast);
        run.keepFinishedImage();
        if (!maskGiven) {
            // The finder is created from the first watched frame's size, then fed each watched
            // frame; the callback is set only when no mask picture was given.
            run.watchFrames([&finder](const StackImage& frame) {
                if (!finder) finder.emplace(frame.width, frame.height);
                finder->addFrame(frame);
            });
        }
        // A rejection method needs the rejection merge and its finishing step; otherwise frames
        // are merged ahead by the fast loop.
        ground = groundJob.rejection.method != RejectMethod::None ? run.run(mergeWithRejection, finaliseRejected)
                                                                  : run.run(mergeFramesAhead);
    }
    // A stop during the ground's pass ends the whole job, with no sky's run.
    if (ground.stopped) return stoppedBeforeTheRun(job);
    // No kept pixels means the ground's pass failed; its own failure text is used when it has one.
    if (!ground.unsaved.pixels) {
        notMergedApart(observer, ground.failure.empty() ? std::string("its run failed") : ground.failure);
        return runOneJob(job, observer, control, nullptr, nullptr);
    }
    if (!maskGiven) {
        if (finder) mask = finder->mask();
        if (mask.empty()) {
            notMergedApart(observer, "no stars told the sky from it");
            return runOneJob(job, observer, control, nullptr, nullptr);
        }
    }
    // A mask picture was checked only against an input's header; here every mask, found or given,
    // is checked against the pixels actually merged.
    if (mask.width != ground.unsaved.width || mask.height != ground.unsaved.height) {
        notMergedApart(observer, formatString("the mask is %d x %d, the frames %d x %d", mask.width, mask.height,
                                              ground.unsaved.width, ground.unsaved.height));
        return runOneJob(job, observer, control, nullptr, nullptr);
    }
    GroundReport report;
    // The share is scaled to percent, so 0.35 gives 35.
    report.share = 100.0 * mask.groundShare();
    report.maskFile = job.groundMaskFile;
    report.rule = ruleName(job.groundRule);
    observer.groundMerged(report);
    // ground and mask are passed by address; both live in this function, so they outlast the call.
    return runOneJob(job, observer, control, &ground.unsaved, &mask);
}
