// Frames that stand out: before the run every frame is decoded once and
// measured (its median luminance, the spread of its luminance, its share of
// saturated pixels); a frame far from the running median of its neighbours
// (headlights, a cloud, the moon rising, twilight) is flagged, and with
// dropOutliers the run goes without it.

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/transfer.h"
#include "pipeline/framesource.h"
#include "pipeline/runner.h"

namespace {

// Neighbours on either side a frame is compared with, and the fewest a
// verdict needs.
constexpr int kNeighbours = 5;
constexpr std::size_t kFewestNeighbours = 4;
// A level this many times its neighbours' (or this fraction of it) stands
// out whatever their spread; otherwise five of their robust deviations.
constexpr double kLeastLevelRatio = 1.35;
constexpr double kDeviations = 5.0;
// Saturated pixels: at least this many percentage points above the
// neighbours' median, and twice it.
constexpr double kLeastSaturatedRise = 1.0;
// Added to a level before its logarithm: black frames compare as very dark.
constexpr double kLevelFloor = 1e-3;

// The figures of one decoded 32-bit frame. Luminance is taken from the codes
// (Rec. 709 weights) and its quantiles turned into linear light.
void measure(const StackImage& frame, const TransferCurve& curve, FrameCheck& check) {
    long histogram[256] = {};
    long saturated = 0;
    const long pixels = static_cast<long>(frame.width) * frame.height;
    const unsigned char* p = frame.data();
    for (long i = 0; i < pixels; ++i, p += 4) {
        ++histogram[(54 * p[1] + 183 * p[2] + 19 * p[3] + 128) >> 8];
        saturated += (p[1] == 255 || p[2] == 255 || p[3] == 255) ? 1 : 0;
    }
    auto quantile = [&](double share) {
        const long wanted = static_cast<long>(std::ceil(share * static_cast<double>(pixels)));
        long seen = 0;
        for (int code = 0; code < 256; ++code) {
            seen += histogram[code];
            if (seen >= wanted && seen > 0) return code;
        }
        return 255;
    };
    const double* table = curve.table();
    check.loaded = true;
    check.level = table[quantile(0.5)];
    check.spread = table[quantile(0.75)] - table[quantile(0.25)];
    check.saturated = pixels > 0 ? 100.0 * static_cast<double>(saturated) / static_cast<double>(pixels) : 0.0;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The median of values and 1.4826 times their median absolute deviation
// from it (a standard deviation for normal data).
void robustSpread(const std::vector<double>& values, double& median, double& deviation) {
    median = medianOf(values);
    std::vector<double> distances;
    for (double v : values) distances.push_back(std::fabs(v - median));
    deviation = 1.4826 * medianOf(distances);
}

// Flags the frames far from the running median of their loaded neighbours.
void flagOutliers(std::vector<FrameCheck>& checks) {
    std::vector<std::size_t> loaded;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (checks[i].loaded) loaded.push_back(i);
    }
    for (std::size_t k = 0; k < loaded.size(); ++k) {
        std::vector<double> levels, saturated;
        const std::size_t first = k >= kNeighbours ? k - kNeighbours : 0;
        const std::size_t last = std::min(loaded.size() - 1, k + kNeighbours);
        for (std::size_t j = first; j <= last; ++j) {
            if (j == k) continue;
            levels.push_back(std::log(checks[loaded[j]].level + kLevelFloor));
            saturated.push_back(checks[loaded[j]].saturated);
        }
        if (levels.size() < kFewestNeighbours) continue;
        FrameCheck& check = checks[loaded[k]];
        double median = 0.0, deviation = 0.0;
        robustSpread(levels, median, deviation);
        const double apart = std::log(check.level + kLevelFloor) - median;
        if (std::fabs(apart) > std::max(kDeviations * deviation, std::log(kLeastLevelRatio))) {
            check.flagged = true;
            check.why = formatString("%.2f x the level of its neighbours", std::exp(apart));
            continue;
        }
        robustSpread(saturated, median, deviation);
        if (check.saturated - median > std::max(kDeviations * deviation, kLeastSaturatedRise) &&
            check.saturated > 2.0 * median) {
            check.flagged = true;
            check.why = formatString("%.1f %% of its pixels saturated, its neighbours %.1f %%", check.saturated, median);
        }
    }
}

// Passes a run of the job without the dropped frames on, with every input
// named by its place in the whole job.
class WholeJobObserver : public RunObserver {
public:
    WholeJobObserver(RunObserver& observer, const std::vector<std::size_t>& places, int inputs,
                     const std::vector<SkippedInput>& dropped, const std::vector<std::size_t>& droppedPlaces)
        : observer_(observer), places_(places), inputs_(inputs), dropped_(dropped), droppedPlaces_(droppedPlaces) {}

    void inputStarted(std::size_t index, const std::string& name, int number) override {
        observer_.inputStarted(places_[index], name, number);
    }
    void step(const RunStep& step) override { observer_.step(step); }
    void problem(const RunProblem& problem) override {
        RunProblem whole = problem;
        if (whole.concern == Concern::Input && whole.input < places_.size()) whole.input = places_[whole.input];
        observer_.problem(whole);
    }
    void detail(const std::string& text) override { observer_.detail(text); }
    void progress(int merged, int) override { observer_.progress(merged, inputs_); }
    void noiseReductionOff() override { observer_.noiseReductionOff(); }
    void previewSize(int& maxWidth, int& maxHeight) override { observer_.previewSize(maxWidth, maxHeight); }
    void preview(const PreviewImage& image, bool finished) override { observer_.preview(image, finished); }
    void rejectionStep(const RejectionStep& step) override { observer_.rejectionStep(step); }
    void rejected(const RejectShare& share) override { observer_.rejected(share); }
    void finished(const RunResult& result) override {
        RunResult whole;
        whole.inputs = inputs_;
        whole.merged = result.merged;
        whole.skipped = wholeSkipped(result.skipped);
        whole.stopped = result.stopped;
        whole.written = result.written;
        whole.outputPath = result.outputPath;
        whole.failure = result.failure;
        whole.noiseReductionOff = result.noiseReductionOff;
        whole.darkFrameProblem = result.darkFrameProblem;
        whole.rejected = result.rejected;
        observer_.finished(whole);
    }

    // The skipped inputs of the run and the dropped frames together, in
    // the order of the whole job. A skipped input is matched to the first
    // of the run's inputs of its name not matched before.
    std::vector<SkippedInput> wholeSkipped(const std::vector<SkippedInput>& skipped) const {
        std::vector<std::pair<std::size_t, SkippedInput>> all;
        for (std::size_t d = 0; d < dropped_.size(); ++d) all.emplace_back(droppedPlaces_[d], dropped_[d]);
        std::size_t from = 0;
        for (const SkippedInput& input : skipped) {
            std::size_t place = places_.empty() ? 0 : places_.back();
            for (std::size_t i = from; i < places_.size(); ++i) {
                if (names_ != nullptr && (*names_)[i] == input.path) {
                    place = places_[i];
                    from = i + 1;
                    break;
                }
            }
            all.emplace_back(place, input);
        }
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<SkippedInput> ordered;
        for (auto& entry : all) ordered.push_back(std::move(entry.second));
        return ordered;
    }
    void names(const std::vector<std::string>& inputs) { names_ = &inputs; }

private:
    RunObserver& observer_;
    const std::vector<std::size_t>& places_;
    int inputs_;
    const std::vector<SkippedInput>& dropped_;
    const std::vector<std::size_t>& droppedPlaces_;
    const std::vector<std::string>* names_ = nullptr;
};

// Decodes and measures every input. False when a stop was requested.
bool checkEveryFrame(const StackJob& job, const RunControl& control, std::vector<FrameCheck>& checks) {
    const TransferCurve curve(job.presetGammaCurve, job.gamma);
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int decoders = threads < 4 ? threads : 4;
    FrameSource source(
        job.inputs, [](const std::string& name, StackImage& image) { return loadWorkingImage(image, name, 0); },
        decoders, decoders + 1);
    DecodedFrame frame;
    while (source.next(frame)) {
        FrameCheck& check = checks[frame.index];
        if (frame.status == 0 && curve.known()) measure(frame.image, curve, check);
        source.recycle(std::move(frame));
        if (control.stopRequested()) return false;
    }
    return true;
}

}  // namespace

RunResult runCheckingFrames(const StackJob& job, RunObserver& observer, const RunControl& control) {
    // A job turned away before loading is turned away before the check too.
    if (!checkOutput(job).empty() || !rejectionRefusal(job).empty()) return runStackJob(job, observer, control);
    std::vector<FrameCheck> checks(job.inputs.size());
    for (std::size_t i = 0; i < checks.size(); ++i) {
        checks[i].index = i;
        checks[i].number = static_cast<int>(i) + 1;
        checks[i].name = job.inputs[i];
    }
    if (!checkEveryFrame(job, control, checks)) {
        RunResult stopped;
        stopped.inputs = static_cast<int>(job.inputs.size());
        stopped.stopped = true;
        stopped.failure = "Stopped";
        stopped.outputPath = job.outputFile;
        return stopped;
    }
    flagOutliers(checks);
    if (job.checkFrames) {
        for (const FrameCheck& check : checks) observer.frameChecked(check);
    }
    if (!job.dropOutliers || std::none_of(checks.begin(), checks.end(), [](const FrameCheck& c) { return c.flagged; })) {
        return runStackJob(job, observer, control);
    }
    StackJob kept = job;
    kept.inputs.clear();
    std::vector<std::size_t> places, droppedPlaces;
    std::vector<SkippedInput> dropped;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (checks[i].flagged) {
            dropped.push_back({job.inputs[i], "stands out: " + checks[i].why, true});
            droppedPlaces.push_back(i);
        } else {
            kept.inputs.push_back(job.inputs[i]);
            places.push_back(i);
        }
    }
    WholeJobObserver whole(observer, places, static_cast<int>(job.inputs.size()), dropped, droppedPlaces);
    whole.names(kept.inputs);
    RunResult result = runStackJob(kept, whole, control);
    result.inputs = static_cast<int>(job.inputs.size());
    result.skipped = whole.wholeSkipped(result.skipped);
    return result;
}
