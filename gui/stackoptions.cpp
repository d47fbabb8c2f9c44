/*
 * Turns the settings record into the StackJob a run does, and answers the window's questions about
 * the record. recordMode resolves combine_mode to a row of the mode table, falling back to Mix.
 * outputHoldsDepth and modeAllowsRejection each build a throwaway StackJob and pass it to the
 * run's own checks, so the window and the run judge by one rule. makeStackJob copies the plain
 * fields and adds each optional part only when its switch and the mode make it count.
 */
#include "gui/stackoptions.h"

#include <utility>

#include "gui/trace.h"
#include "pipeline/deeprun.h"
#include "support/diagnostics.h"

StackOptions stackOptions;

void setDefaultOptions(StackOptions& options) { options = StackOptions{}; }

const MergeModeRow& recordMode(const StackOptions& options) {
    const MergeModeRow* row = findMergeMode(options.combine_mode);
    // findMergeMode gives null for a number no row has; Mix's row is used without a check, so the
    // mode table must hold Mix.
    return row ? *row : *findMergeMode(CombineMode::Mix);
}

void printOptions(const StackOptions& options) {
    // The combine function is printed only as its address.
    const CombineFunc combine = recordMode(options).rule->combine;
    trace("Program Options: \n\n");
    trace(formatString("Output name: %s\n", options.outputName.c_str()));
    trace(formatString("Divisor: %lf\n", options.divisor));
    trace(formatString("Gamma: %lf\n", options.gamma));
    trace(formatString("Preset Gamma Curve: %d\n", options.presetGammaCurve));
    trace(formatString("JPEG Quality: %d\n", options.jpeg_quality));
    trace(formatString("Combine Mode: %d\n", options.combine_mode));
    trace(formatString("Combine Func Ptr: %p\n", reinterpret_cast<void*>(combine)));
    trace(formatString("Low pass threshold: %d\n", options.low_pass_threshold));
    trace(formatString("High pass threshold: %d\n", options.high_pass_threshold));
    trace(formatString("Dark Frame File: %s\n", options.darkFrameFile.c_str()));
    trace(formatString("Dark Frame Opacity: %lf\n", options.darkFrameOpacity));
    trace(formatString("Use Noise Reduction: %d\n", options.useNoiseReduction));
}

bool outputHoldsDepth(const std::string& outputName, int depth) {
    // Eight bits is accepted for any output name without asking the run's check.
    if (depth == 8) return true;
    StackJob probe;
    probe.outputFile = outputName;
    probe.depth = depth;
    // An empty message from checkDeepJob means the probe's output name and depth pass.
    return checkDeepJob(probe).empty();
}

bool modeAllowsRejection(CombineMode mode, std::string* why) {
    StackJob probe;
    probe.mode = mode;
    // The probe differs from a default job only in its mode and a rejection method that actually
    // rejects, so a refusal comes from the mode.
    probe.rejection.method = RejectMethod::Sigma;
    const std::string refusal = rejectionRefusal(probe);
    if (why) *why = refusal;
    return refusal.empty();
}

StackJob makeStackJob(const StackOptions& options, std::vector<std::string> inputs) {
    StackJob job;
    job.mode = recordMode(options).mode;
    job.divisor = options.divisor;
    job.presetGammaCurve = options.presetGammaCurve;
    job.gamma = options.gamma;
    job.lowThreshold = options.low_pass_threshold;
    job.highThreshold = options.high_pass_threshold;
    job.jpegQuality = options.jpeg_quality;
    // Any nonzero switch asks for the dark frame, so a value of 2 read from the file counts as on.
    job.useDarkFrame = options.useNoiseReduction != 0;
    job.darkFrameFile = options.darkFrameFile;
    job.darkFrameOpacity = options.darkFrameOpacity;
    job.outputFile = options.outputName;
    job.inputs = std::move(inputs);
    const TrailOptions& trails = options.trails;
    // Comet frames join the job only in Brighten mode; the stored count is kept otherwise.
    if (trails.comet && job.mode == CombineMode::Brighten) job.cometFrames = trails.cometFrames;
    if (trails.sequence) {
        job.sequenceFolder = trails.sequenceFolder;
        job.sequenceFormat = trails.sequenceFormat;
        job.sequenceWidth = trails.sequenceWidth;
        job.sequenceHeight = trails.sequenceHeight;
    }
    if (trails.video) {
        job.videoFile = trails.videoFile;
        job.videoFps = trails.videoFps;
        job.videoWidth = trails.videoWidth;
        job.videoHeight = trails.videoHeight;
    }
    const RejectionSettings& rejection = options.rejection;
    if (modeAllowsRejection(job.mode)) {
        job.rejection.method = rejection.method;
        job.rejection.k = rejection.k;
        job.rejection.iterations = rejection.iterations;
        // Widened to long before the shift, so megabytes become bytes: 512 becomes 536870912; 0
        // stays 0.
        job.memoryBudget = static_cast<long>(rejection.memoryMB) << 20;
    }
    // The look at the frames and dropping outliers pass in every mode, unlike rejection itself.
    job.checkFrames = rejection.checkFrames;
    job.dropOutliers = rejection.dropOutliers;
    const SkyOptions& sky = options.sky;
    if (sky.fillGaps && job.mode == CombineMode::Brighten) {
        job.fillGaps = true;
        // The percentage becomes a fraction: 20 gives 0.2.
        job.gapFraction = sky.gapPercent / 100.0;
    }
    job.groundRule = sky.ground;
    // The mask is sent only with a ground rule; with None the job keeps its own default mask name.
    if (sky.ground != GroundRule::None) job.groundMaskFile = sky.groundMask;
    job.removePlanes = sky.removePlanes;
    // Meteors are kept only when planes are removed too.
    job.keepMeteors = sky.removePlanes && sky.keepMeteors;
    job.meteorFolder = sky.meteorFolder;
    // Otherwise job.depth keeps StackJob's own default.
    if (outputHoldsDepth(options.outputName, options.depth)) job.depth = options.depth;
    return job;
}
