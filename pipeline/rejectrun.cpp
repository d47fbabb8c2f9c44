// Rejection runs (engine/rejection.h). The first pass over the files is the
// fast merge loop itself, with its lines, skips, stop and previews: sigma
// and winsor gather their statistics in it, the median stores every frame's
// codes. Sigma and winsor then read the frames merged once more for each
// further pass; the median takes its medians band by band. Either way the
// accumulator ends with each pixel's final linear value, which the
// finalisation converts without dividing again.

#include <algorithm>
#include <vector>

#include "imageio/dispatch.h"
#include "pipeline/bandstore.h"
#include "pipeline/deeprun.h"
#include "pipeline/framesource.h"
#include "pipeline/runner.h"
#include "support/memory.h"

namespace {

// The first header of an input a reader takes: the size a run's frames will
// have. False when none can be read.
bool firstHeaderSize(const std::vector<std::string>& inputs, int& width, int& height) {
    for (const std::string& name : inputs) {
        if (nameFits(name) && readImageSize(name.c_str(), width, height) == 0 && width > 0 && height > 0) return true;
    }
    return false;
}

RejectShare shareOf(const RejectTally& tally) {
    RejectShare share;
    if (tally.samples <= 0) return share;
    share.counted = true;
    long long all = 0;
    for (int c = 0; c < 3; ++c) {
        share.channel[c] = 100.0 * static_cast<double>(tally.rejected[c]) / static_cast<double>(tally.samples);
        all += tally.rejected[c];
    }
    share.all = 100.0 * static_cast<double>(all) / (3.0 * static_cast<double>(tally.samples));
    return share;
}

// Sigma and winsor: the first pass through the merge loop, then a pass over
// the frames merged for each iteration.
class ClipRun {
public:
    explicit ClipRun(StackRun& run) : run_(run) {}

    void go() {
        takeFramesAhead(
            run_,
            [this](StackImage* const* frames, const std::size_t* indices, int count, int threads) {
                return mergeFirst(frames, indices, count, threads);
            },
            &buffers_);
        if (run_.result().stopped || run_.failed() || run_.merged() == 0 || !started_) return;
        const MergeSettings settings = run_.mergeSettings();
        while (!clipper_.lastPass()) {
            clipper_.endPass(run_.accumulator(), settings, run_.threads());
            if (!clipper_.passNeeded()) break;
            RejectionStep step;
            step.kind = RejectionStep::Kind::Pass;
            step.pass = clipper_.pass();
            step.passes = clipper_.passes();
            run_.observer().rejectionStep(step);
            if (!laterPass(settings)) return;
        }
        const StackJob& job = run_.job();
        clipper_.finish(run_.accumulator(), settings, finalScaleFor(job.mode, job.divisor, run_.merged()),
                        run_.threads());
        run_.result().rejected = shareOf(clipper_.tally());
        run_.observer().rejected(run_.result().rejected);
    }

private:
    int mergeFirst(StackImage* const* frames, const std::size_t* indices, int count, int threads) {
        StackImage& totals = run_.accumulator();
        if (!started_) {
            if (clipper_.start(run_.job().rejection, totals.width, totals.height) != 0) {
                run_.concernRun();
                reportError("Not enough memory for the rejection's statistics of %d x %d pixels", totals.width,
                            totals.height);
                run_.fail("Not enough memory");
                return 0;
            }
            started_ = true;
        }
        if (clipper_.merge(totals, frames, count, run_.mergeSettings(), threads) != 0) return -1;
        merged_.insert(merged_.end(), indices, indices + count);
        return 0;
    }

    // Reads the frames merged in the first pass again, in the same order,
    // into the next pass. False when the run stopped or failed.
    bool laterPass(const MergeSettings& settings) {
        const StackJob& job = run_.job();
        std::vector<std::string> names;
        for (std::size_t index : merged_) names.push_back(job.inputs[index]);
        FrameSource source(
            names,
            [allowed = run_.allowedPixels()](const std::string& name, StackImage& image) {
                return loadWorkingImage(image, name, allowed);
            },
            run_.decoders(), run_.framesInFlight(), {}, 4 * run_.allowedPixels(), std::move(buffers_));
        // The buffers go on to the next pass however this one ends.
        struct HandOver {
            FrameSource& source;
            std::vector<StackImage>& buffers;
            ~HandOver() { buffers = source.takeBuffers(); }
        } handOver{source, buffers_};
        std::vector<DecodedFrame> batch;
        DecodedFrame frame;
        bool good = true;
        while (good && source.next(frame)) {
            if (run_.stopHere()) {
                source.recycle(std::move(frame));
                return false;
            }
            const std::size_t index = merged_[frame.index];
            const StackImage& totals = run_.accumulator();
            if (frame.outOfMemory) {
                run_.concernInput(index);
                run_.memoryRanOut(index);
                good = false;
                break;
            }
            if (frame.status != 0 || frame.image.width != totals.width || frame.image.height != totals.height) {
                run_.concernInput(index);
                for (const HeldMessage& message : frame.messages) run_.relay(message.error, message.text);
                reportError("%s changed during the run: it reads differently in rejection pass %d; no image is "
                            "written",
                            job.inputs[index].c_str(), clipper_.pass());
                run_.fail("An input changed during the run");
                source.recycle(std::move(frame));
                good = false;
                break;
            }
            batch.push_back(std::move(frame));
            if (static_cast<int>(batch.size()) >= run_.maxBatch()) {
                good = mergeLater(batch, source, settings);
            }
        }
        if (good) good = mergeLater(batch, source, settings);
        for (DecodedFrame& waiting : batch) source.recycle(std::move(waiting));
        return good;
    }

    bool mergeLater(std::vector<DecodedFrame>& batch, FrameSource& source, const MergeSettings& settings) {
        if (batch.empty()) return true;
        std::vector<StackImage*> frames;
        for (DecodedFrame& frame : batch) frames.push_back(&frame.image);
        const int threads = source.decodingFinished() ? run_.threads() : 1;
        const int status =
            clipper_.merge(run_.accumulator(), frames.data(), static_cast<int>(frames.size()), settings, threads);
        for (DecodedFrame& frame : batch) source.recycle(std::move(frame));
        batch.clear();
        if (status == 0) return true;
        run_.fail("Could not create final image.");
        return false;
    }

    StackRun& run_;
    SampleClipper clipper_;
    bool started_ = false;
    std::vector<std::size_t> merged_;  // the inputs merged in the first pass, in order
    // The frame buffers of the last pass, decoded into again by the next:
    // fresh memory is slow to come by.
    std::vector<StackImage> buffers_;
};

// What the median may hold its bands in: the job's budget, or what the
// memory check finds available less a fifth (at least 256 MB), less what
// the run holds besides: totals, frames decoding, dark frame and the frame
// on its way to the store.
long bandBudget(StackRun& run, int width, int height) {
    long budget = run.job().memoryBudget;
    if (budget <= 0) {
        const long available = availableMemory();
        const long margin = std::max(available / 5, 256L << 20);
        budget = available > margin ? available - margin : 0;
    }
    const long pixels = static_cast<long>(width) * height;
    const long others = pixels * (accumulatorBytesPerPixel(AccumulatorKind::Totals) + 4L * run.framesInFlight() + 4 + 3);
    return budget > others ? budget - others : 0;
}

// The median: the frames' codes stored as they are merged (the merge adds
// the totals the running preview shows, and applies the thresholds), then
// the medians band by band.
class MedianRun {
public:
    explicit MedianRun(StackRun& run) : run_(run) {}

    void go() {
        const std::vector<std::string>& inputs = run_.job().inputs;
        int width = 0, height = 0;
        if (firstHeaderSize(inputs, width, height) && !planFor(width, height)) return;
        takeFramesAhead(run_, [this](StackImage* const* frames, const std::size_t*, int count, int threads) {
            return mergeAndStore(frames, count, threads);
        });
        if (run_.result().stopped || run_.failed() || run_.merged() == 0 || !opened_) return;
        takeMedians();
    }

private:
    // Plans the store for frames of width x height and checks the room for
    // it. False (the run failed) when the disk has too little.
    bool planFor(int width, int height) {
        store_.plan(width, height, static_cast<int>(run_.job().inputs.size()), bandBudget(run_, width, height));
        const std::string problem = store_.checkSpace();
        if (problem.empty()) return true;
        run_.concernRun();
        reportError("%s", problem.c_str());
        run_.fail("Not enough room for the median's temporary store");
        return false;
    }

    int mergeAndStore(StackImage* const* frames, int count, int threads) {
        StackImage& totals = run_.accumulator();
        if (!opened_) {
            if (!store_.planned() || store_.width() != totals.width || store_.height() != totals.height) {
                if (!planFor(totals.width, totals.height)) return 0;
            }
            if (store_.open() != 0) {
                run_.fail("The median's temporary store could not be made");
                return 0;
            }
            opened_ = true;
        }
        const MergeSettings settings = run_.mergeSettings();
        if (run_.mode().merge(totals, frames, count, settings, threads) != 0) return -1;
        for (int f = 0; f < count; ++f) {
            if (store_.put(stored_, *frames[f]) != 0) {
                run_.fail("The median's temporary store could not be written");
                return 0;
            }
            ++stored_;
        }
        return 0;
    }

    void takeMedians() {
        RejectionStep step;
        step.kind = RejectionStep::Kind::Medians;
        step.bands = store_.bands();
        step.storeBytes = store_.inMemory() ? 0 : 3LL * store_.width() * store_.height() * stored_;
        run_.observer().rejectionStep(step);
        run_.concernRun();
        const StackJob& job = run_.job();
        const FinalScale scale = finalScaleFor(job.mode, job.divisor, stored_);
        const MergeSettings settings = run_.mergeSettings();
        StackImage& totals = run_.accumulator();
        const StackImage* dark = settings.darkFrame;
        const bool subtract = dark != nullptr && compareImages(dark, &totals) && holdsPixels(*dark, 4);
        const long width = totals.width;
        double* values = reinterpret_cast<double*>(totals.data());
        for (int band = 0; band < store_.bands(); ++band) {
            if (run_.stopHere()) return;
            const unsigned char* codes = nullptr;
            if (store_.load(band, stored_, codes) != 0) {
                run_.fail("The median's temporary store could not be read");
                return;
            }
            const long first = width * store_.firstRow(band);
            bandMedians(codes, stored_, width * store_.rows(band), values + 3 * first,
                        subtract ? dark->data() + 4 * first : nullptr, settings.curve->table(), scale, run_.threads());
        }
    }

    StackRun& run_;
    BandStore store_;
    bool opened_ = false;
    int stored_ = 0;
};

}  // namespace

std::string rejectionRefusal(const StackJob& job) {
    const RejectOptions& options = job.rejection;
    if (options.method == RejectMethod::None) return std::string();
    const MergeModeRow* row = findMergeMode(job.mode);
    if (row != nullptr && row->accumulator != AccumulatorKind::Totals) {
        std::string modes;
        std::vector<const char*> names;
        for (const MergeModeRow& other : mergeModes()) {
            if (other.accumulator == AccumulatorKind::Totals) names.push_back(other.name);
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) modes += i + 1 == names.size() ? " and " : ", ";
            modes += names[i];
        }
        return formatString("Rejection works with %s: %s keeps one frame's own pixel, so there is no mean to "
                            "leave samples out of",
                            modes.c_str(), row->name);
    }
    // The passes read frames of 8-bit codes.
    if (jobIsDeep(job)) {
        return "Rejection works in 8-bit runs: not on camera raw frames nor with an output depth above 8 bits";
    }
    // Each picture of the growing stack would need a rejection of its own
    // over the frames so far.
    if (!job.sequenceFolder.empty() || !job.videoFile.empty()) {
        return "Rejection needs every frame before it leaves a sample out, so it makes no pictures of the growing "
               "stack (frames or video)";
    }
    if (options.method != RejectMethod::Median) {
        if (!(options.k >= kLeastRejectK && options.k <= kMostRejectK)) {
            return formatString("The rejection bound K must lie between %g and %g deviations", kLeastRejectK,
                                kMostRejectK);
        }
        if (options.iterations < 1 || options.iterations > kMostRejectIterations) {
            return formatString("Rejection iterations must lie between 1 and %d", kMostRejectIterations);
        }
    } else if (job.inputs.size() > static_cast<std::size_t>(kMostMedianFrames)) {
        return formatString("The median takes at most %d frames", kMostMedianFrames);
    }
    return std::string();
}

int rejectionBatch(const StackJob& job, StackRun::Path path) {
    const RejectMethod method = job.rejection.method;
    const bool clips = method == RejectMethod::Sigma || method == RejectMethod::Winsor;
    // Four frames a pass halve the memory traffic of the statistics.
    return path == StackRun::Path::Fast && clips ? 4 : StackRun::kMaxBatch;
}

bool StackRun::checkRejection() {
    const std::string refusal = rejectionRefusal(job_);
    if (refusal.empty()) return true;
    reportError("%s", refusal.c_str());
    result_.failure = refusal;
    return false;
}

long StackRun::rejectionBytesPerPixel() const {
    if (path_ != Path::Fast) return 0;
    return SampleClipper::bytesPerPixel(job_.rejection.method, job_.rejection.iterations);
}

void mergeWithRejection(StackRun& run) {
    if (run.job().rejection.method == RejectMethod::Median) {
        MedianRun(run).go();
    } else {
        ClipRun(run).go();
    }
}

int finaliseRejected(StackImage& accumulator, double, const MergeSettings& settings, int threads) {
    if (settings.curve == nullptr) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    // The values are divided already.
    return finaliseImageFast(accumulator, 1.0, *settings.curve, threads);
}
