// The end of a run: finalisation and the write, and writing a finished image
// that could not be written elsewhere.

#include "imageio/dispatch.h"
#include "pipeline/deeprun.h"
#include "pipeline/resultfile.h"
#include "pipeline/runner.h"

void StackRun::finishAndWrite(FinaliseFunc finalise) {
    messages_.concern(Concern::Run);
    step(RunPhase::Finalising);
    const int merged = result_.merged;
    if (merged <= 0) {
        reportError("No valid input images");
        // The reason on a line of its own where there is one beyond that.
        reportError(job_.inputs.empty() ? "Could not create final image.\nno input files"
                                        : "Could not create final image.");
        result_.failure = "No valid input images";
        return;
    }
    const double divisor = finalDivisor(job_.mode, job_.divisor, merged);
    if (divisorApplies(divisor)) {
        RunStep dividing;
        dividing.phase = RunPhase::Dividing;
        dividing.number = merged;
        dividing.value = divisor;
        step(dividing);
    }
    if (finalise(accumulator_, divisor, mergeSettings(), threads_) != 0) {
        reportError("Could not create final image.");
        result_.failure = "Could not create final image.";
        return;
    }
    if (ground_ != nullptr && groundMask_ != nullptr && !layGround(accumulator_, *ground_, *groundMask_)) {
        reportError("The ground could not be laid over the sky: the sizes differ");
    }
    if (keepFinished_) {
        result_.unsaved = std::move(accumulator_);
        return;
    }
    finalPreview();
    // The writer's buffers take the dark frame's room.
    darkFrame_ = StackImage();
    const std::string& output = job_.outputFile;
    messages_.concern(Concern::Output);
    RunStep writing;
    writing.phase = RunPhase::Writing;
    writing.name = output;
    step(writing);
    if (!nameFits(output)) {
        reportError("Output file name longer than %zu characters; no file written", kMaxNameLength);
        result_.failure = "Output file name too long";
        return;
    }
    messages_.clearFirstError();
    if (saveResult(accumulator_, output, job_, result_) != 0) {
        // The writer reported its own failure. The finished image stays with
        // the result: hours of merging are not thrown away.
        result_.failure = messages_.firstError().empty() ? "The output could not be written" : messages_.firstError();
        result_.unsaved = std::move(accumulator_);
        return;
    }
    result_.written = true;
}

int writeFinishedImage(RunResult& result, const StackJob& job, const std::string& path) {
    if (!result.unsaved.pixels) {
        result.failure = "No finished image to write";
        return -1;
    }
    StackJob target = job;
    target.outputFile = path;
    std::string problem = checkOutput(target);
    if (problem.empty()) problem = checkDeepJob(target);
    if (!problem.empty()) {
        reportError("%s", problem.c_str());
        result.failure = problem;
        return -1;
    }
    if (saveResult(result.unsaved, path, job, result) != 0) {
        result.failure = "The output could not be written to " + path;
        return -1;
    }
    result.written = true;
    result.outputPath = path;
    result.failure.clear();
    result.unsaved = StackImage();
    return 0;
}
