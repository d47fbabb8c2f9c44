// The fast merge loop: inputs decoded ahead on worker threads while earlier
// ones are merged, ready frames merged in one pass over the accumulator.

#include <vector>

#include "engine/turn.h"
#include "imageio/dispatch.h"
#include "pipeline/framesource.h"
#include "pipeline/runner.h"
#include "pipeline/streakrun.h"

namespace {

// Merges the frames taken so far through merge, and gives their buffers back
// for the next decoding.
void mergeBatch(StackRun& run, std::vector<DecodedFrame>& batch, FrameSource& source, const BatchMerge& merge) {
    if (batch.empty()) return;
    const MergeSettings settings = run.mergeSettings();
    const AccumulatorKind kind = run.accumulatorKind();
    StackImage& accumulator = run.accumulator();
    std::vector<StackImage*> frames;
    std::vector<std::size_t> indices;
    for (DecodedFrame& frame : batch) {
        frames.push_back(&frame.image);
        indices.push_back(frame.index);
    }
    // Frames that fit go through one pass over the accumulator; the checks
    // before the batch make a frame that does not fit all but impossible, and
    // such a frame is merged alone, which reports it.
    bool allFit = true;
    for (StackImage* image : frames) allFit = allFit && accumulatorFits(kind, accumulator, *image, settings);
    const int count = static_cast<int>(frames.size());
    // While frames decode, the decoders have the other cores; after the
    // last one the merge takes them all.
    const int threads = source.decodingFinished() ? run.threads() : 1;
    if (allFit && merge(frames.data(), indices.data(), count, threads) == 0) {
        for (std::size_t i = 0; i < batch.size(); ++i) run.frameMerged();
    } else {
        for (DecodedFrame& frame : batch) {
            run.concernInput(frame.index);
            StackImage* image = &frame.image;
            if (merge(&image, &frame.index, 1, 1) == 0) {
                run.frameMerged();
            } else {
                run.frameNotMerged(frame.index);
            }
        }
    }
    for (DecodedFrame& frame : batch) source.recycle(std::move(frame));
    batch.clear();
    run.offerPreview();
    run.offerGrowingStack();
}

}  // namespace

// The lines each frame produced are said when the frame is taken, in input
// order, so what the run tells is the same as with the plain loop.
void mergeFramesAhead(StackRun& run) {
    const MergeFunc merge = run.merge();
    const StackJob& job = run.job();
    // Streaks the search found are replaced in their frames before the merge.
    const auto clean = [&run, &job](StackImage* const* frames, const std::size_t* indices, int count) {
        if (job.streakPlan == nullptr || job.streakPlan->streaks.empty()) return;
        for (int f = 0; f < count; ++f) {
            removeStreaks(*job.streakPlan, job.inputs[indices[f]], *frames[f],
                          [&run](StackImage& image, const std::string& name) { return run.loadFrame(image, name); });
        }
    };
    if (!job.fillGaps || !job.poleGiven || !job.turnGiven) {
        takeFramesAhead(run, [&run, merge, &clean](StackImage* const* frames, const std::size_t* indices, int count,
                                                   int threads) {
            clean(frames, indices, count);
            return merge(run.accumulator(), frames, count, run.mergeSettings(), threads);
        });
        return;
    }
    // The gaps filled: each frame, then the frame turned with the sky
    // through the part of a frame's turn that was not exposed, in steps of
    // at most half a pixel, every copy merged by the same rule. Frame by
    // frame, whatever the batch: where two pixels are equally bright the one
    // held first stays, so the order of the merges must not depend on how
    // many frames were ready at once.
    StackImage turned;
    const double gapTurn = job.gapFraction * job.turnDegrees;
    takeFramesAhead(run, [&](StackImage* const* frames, const std::size_t* indices, int count, int threads) {
        clean(frames, indices, count);
        for (int f = 0; f < count; ++f) {
            StackImage* const* alone = frames + f;
            if (merge(run.accumulator(), alone, 1, run.mergeSettings(), threads) != 0) return -1;
            const StackImage& frame = *frames[f];
            const int steps = turnSteps(frame.width, frame.height, job.poleX, job.poleY, gapTurn);
            for (int k = 1; k <= steps; ++k) {
                // The turns are most of the work: they take every thread.
                if (turnFrame(frame, turned, job.poleX, job.poleY, gapTurn * k / steps, run.threads()) != 0) return -1;
                StackImage* copy = &turned;
                if (merge(run.accumulator(), &copy, 1, run.mergeSettings(), threads) != 0) return -1;
            }
        }
        return 0;
    });
}

void takeFramesAhead(StackRun& run, const BatchMerge& merge, std::vector<StackImage>* buffers) {
    const std::vector<std::string>& inputs = run.job().inputs;
    FrameSource source(
        inputs,
        [&run](const std::string& name, StackImage& image) { return run.loadFrame(image, name); },
        run.decoders(), run.framesInFlight(),
        [](const std::string& name) { return nameFits(name) && hasImageExtension(name.c_str()); },
        run.frameBytesPerPixel() * run.allowedPixels());
    // The buffers are handed over however the loop ends.
    struct HandOver {
        FrameSource& source;
        std::vector<StackImage>* buffers;
        ~HandOver() {
            if (buffers != nullptr) *buffers = source.takeBuffers();
        }
    } handOver{source, buffers};
    std::vector<DecodedFrame> batch;
    DecodedFrame frame;
    while (source.next(frame)) {
        const int accepted = run.merged() + static_cast<int>(batch.size());
        run.startInput(frame.index, accepted + 1);
        for (const HeldMessage& message : frame.messages) run.relay(message.error, message.text);
        if (frame.outOfMemory) {
            run.memoryRanOut(frame.index);
            return;
        }
        if (frame.status != 0) {
            run.loadFailed(frame.index);
            source.recycle(std::move(frame));
            continue;
        }
        const StackRun::Take take = run.takeFrame(frame.index, frame.image, accepted == 0);
        if (take != StackRun::Take::Merge) {
            source.recycle(std::move(frame));
            if (take == StackRun::Take::End) return;
            continue;
        }
        run.watchFrame(frame.image);
        if (run.control().stopRequested()) {
            // What was taken before the request is merged, as in the plain loop.
            source.recycle(std::move(frame));
            mergeBatch(run, batch, source, merge);
            run.stopHere();
            return;
        }
        run.combining();
        batch.push_back(std::move(frame));
        // A batch ends where a picture of the growing stack is due.
        const bool wait = run.fillBatches() || (run.pairFrames() && source.nextUnderway());
        if (static_cast<int>(batch.size()) >= run.maxBatch() || (!wait && !source.nextReady()) ||
            run.growingStackDue(accepted + 1)) {
            mergeBatch(run, batch, source, merge);
            if (run.failed()) return;
        }
    }
    mergeBatch(run, batch, source, merge);
}
