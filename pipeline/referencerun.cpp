// The plain run the tests compare runStack against: one input loaded and
// merged after the other on the calling thread, every frame through the
// per-pixel reference merge, finalised by the reference finalisation.

#include "pipeline/reference.h"

#include "engine/reference.h"
#include "pipeline/runner.h"

namespace {

void mergeOneByOne(StackRun& run) {
    const std::vector<std::string>& inputs = run.job().inputs;
    StackImage frame;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        run.startInput(index, run.merged() + 1);
        if (loadWorkingImage(frame, inputs[index], run.allowedPixels()) != 0) {
            run.loadFailed(index);
            continue;
        }
        const StackRun::Take take = run.takeFrame(index, frame, run.merged() == 0);
        if (take == StackRun::Take::End) return;
        if (take == StackRun::Take::Skip) continue;
        if (run.stopHere()) return;
        run.combining();
        const MergeSettings settings = run.mergeSettings();
        if (mergeImage(run.accumulator(), frame, settings) == 0) {
            run.frameMerged();
            run.offerPreview();
        } else {
            run.frameNotMerged(index);
        }
    }
}

int finaliseReference(StackImage& accumulator, double divisor, const MergeSettings& settings, int) {
    return finaliseImage(accumulator, divisor, *settings.curve);
}

}  // namespace

RunResult runStackReference(const StackJob& job, RunObserver& observer, const RunControl& control) {
    StackRun run(job, observer, control, StackRun::Path::Reference);
    return run.run(mergeOneByOne, finaliseReference);
}
