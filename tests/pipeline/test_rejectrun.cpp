// Rejection runs in process: the passes over real files, the median's bands
// in memory and through the temporary store, what the observer hears, and
// what is refused before anything is loaded.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/stackrun.h"
#include "tests/console/consoletest.h"

using consoletest::countOf;
using consoletest::Picture;
using consoletest::readBmp;
using consoletest::readBytes;
using consoletest::ScratchFolder;
using consoletest::srgbCode;
using consoletest::srgbLinear;
using consoletest::uniformPicture;
using consoletest::writeBmp;

namespace {

// Records everything a run reports: each callback appends the console's text for it to lines, so
// tests can search for "Loading image" or "Rejection pass". Steps and the last share are also
// kept, and rejectedCalls counts the rejected calls so a run can be checked to report no share at
// all.
struct Listener : RunObserver {
    std::string lines;
    std::vector<RejectionStep> steps;
    RejectShare share;
    int rejectedCalls = 0;
    void inputStarted(std::size_t, const std::string& name, int number) override {
        lines += inputStartedLine(number, name);
    }
    void step(const RunStep& step) override { lines += stepLine(step); }
    // The "E:" prefix keeps problem texts apart from status lines when a test searches lines.
    void problem(const RunProblem& problem) override { lines += "E:" + problem.text; }
    void rejectionStep(const RejectionStep& step) override {
        steps.push_back(step);
        lines += rejectionStepLine(step);
    }
    void rejected(const RejectShare& s) override {
        share = s;
        ++rejectedCalls;
        lines += rejectedLine(s);
    }
};

// Noisy grey frames with some hot samples, as BMP files.
std::vector<std::string> writeNoisyFrames(const ScratchFolder& folder, int count, int width, int height,
                                          unsigned seed, std::vector<Picture>* pictures = nullptr) {
    // A fixed seed gives the same frames on every run for a given count; the noise has a standard
    // deviation of 4 codes.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::vector<std::string> names;
    for (int f = 0; f < count; ++f) {
        Picture picture = uniformPicture(width, height, 0);
        for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
            // The base level steps with the sample index modulo 5, through 60, 100, 140, 180 and
            // 220. For example, sample 7 gets 60 + 40 * 2 = 140 before noise. About one sample in
            // 50 gets another 120, which makes outliers for rejection.
            double v = 60 + 40 * static_cast<double>(i % 5) + noise(random);
            if (random() % 50 == 0) v += 120;
            // Clamping before the narrowing cast keeps a hot sample at 255 rather than wrapping:
            // 220 + 120 = 340 becomes 255, not 84.
            picture.rgb[i] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
        }
        names.push_back(folder / ("frame" + std::to_string(f) + ".bmp"));
        writeBmp(names.back(), picture);
        // The decoded pictures are kept only when asked for, so a test can compute the expected
        // result without reading the files back.
        if (pictures != nullptr) pictures->push_back(picture);
    }
    return names;
}

// Gives pixel (5, 5) a full red in the first count frames: more samples
// beyond the bounds than the first pass settles, so the frames are read
// again.
void brightenSamples(const std::vector<std::string>& names, int count) {
    for (int f = 0; f < count; ++f) {
        // Each file is read, changed in place and written back under the same name, so the run
        // sees the change.
        Picture picture = readBmp(names[static_cast<std::size_t>(f)]);
        picture.at(5, 5)[0] = 255;
        writeBmp(names[static_cast<std::size_t>(f)], picture);
    }
}

// The median of every sample by sorting its frames' linear values, as the
// Average run writes it.
Picture sortedMedian(const std::vector<Picture>& pictures) {
    // The output takes its size from the first picture, so pictures must not be empty.
    Picture out = uniformPicture(pictures[0].width, pictures[0].height, 0);
    std::vector<double> values;
    for (std::size_t i = 0; i < out.rgb.size(); ++i) {
        values.clear();
        for (const Picture& picture : pictures) values.push_back(srgbLinear(picture.rgb[i]));
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        // With 7 frames this takes values[3]. With 8 frames it takes the mean of values[3] and
        // values[4], in linear terms, before converting back to a code.
        const double median = n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
        out.rgb[i] = static_cast<std::uint8_t>(srgbCode(median));
    }
    return out;
}

class RejectRun : public testing::Test {
protected:
    // TMPDIR is pointed at a fresh "store" folder inside the scratch folder, so temporary files
    // created through it land where storeEmpty can look. The previous value is saved so that
    // TearDown can restore it, or unset it if there was none.
    void SetUp() override {
        store = folder / "store";
        std::filesystem::create_directory(store);
        const char* previous = std::getenv("TMPDIR");
        if (previous != nullptr) savedTmpdir = previous;
        hadTmpdir = previous != nullptr;
        setenv("TMPDIR", store.c_str(), 1);
        // Defaults shared by the tests; each test overrides the mode, rejection and output as it
        // needs.
        job.mode = CombineMode::Average;
        job.outputFile = folder / "out.bmp";
    }
    void TearDown() override {
        if (hadTmpdir) {
            setenv("TMPDIR", savedTmpdir.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    bool storeEmpty() const { return std::filesystem::is_empty(store); }

    ScratchFolder folder;
    std::string store;
    std::string savedTmpdir;
    bool hadTmpdir = false;
    StackJob job;
    RunControl control;
};

TEST_F(RejectRun, MedianEqualsTheSortedMedianInMemoryAndThroughTheStore) {
    // An odd count and an even count cover both ways sortedMedian picks its value; the count also
    // serves as the seed.
    for (int count : {7, 8}) {
        std::vector<Picture> pictures;
        job.inputs = writeNoisyFrames(folder, count, 23, 17, static_cast<unsigned>(count), &pictures);
        const Picture expected = sortedMedian(pictures);
        job.rejection.method = RejectMethod::Median;
        // A budget of 0 is expected to keep everything in memory: one band and no store bytes. A
        // budget of 1 forces one band per row, 17 bands in all, with 3 * 23 * 17 * count store
        // bytes. That is 8211 bytes for 7 frames and 9384 bytes for 8.
        for (long budget : {0L, 1L}) {
            SCOPED_TRACE(testing::Message() << count << " frames, budget " << budget);
            job.memoryBudget = budget;
            Listener listener;
            const RunResult result = runStack(job, listener, control);
            ASSERT_TRUE(result.written) << listener.lines;
            ASSERT_EQ(listener.steps.size(), 1u);
            EXPECT_EQ(listener.steps[0].kind, RejectionStep::Kind::Medians);
            // A budget of one byte leaves one row of every frame a band.
            EXPECT_EQ(listener.steps[0].bands, budget == 1 ? 17 : 1);
            EXPECT_EQ(listener.steps[0].storeBytes, budget == 1 ? 3LL * 23 * 17 * count : 0);
            // The median leaves no samples out, so it never reports a rejected share.
            EXPECT_EQ(listener.rejectedCalls, 0);
            EXPECT_EQ(readBmp(job.outputFile).rgb, expected.rgb);
            // The store must be emptied after every run, whether the bands were kept in memory or
            // stored.
            EXPECT_TRUE(storeEmpty());
        }
    }
}

// With every frame alike nothing is rejected: sigma and winsor write the
// bytes of the plain run, in every mode that adds.
TEST_F(RejectRun, IdenticalFramesGiveThePlainBytes) {
    // One noisy frame and 19 byte-for-byte copies make 20 identical inputs, so no sample can stand
    // out from the others.
    std::vector<std::string> names = writeNoisyFrames(folder, 1, 31, 9, 5);
    for (int f = 1; f < 20; ++f) {
        names.push_back(folder / ("copy" + std::to_string(f) + ".bmp"));
        std::filesystem::copy_file(names[0], names.back());
    }
    job.inputs = names;
    // For each mode a plain run is made first; its output file is the reference that both sigma
    // and winsor runs must match byte for byte.
    for (CombineMode mode : {CombineMode::Average, CombineMode::Stack, CombineMode::Mix}) {
        job.mode = mode;
        job.divisor = 7.0;
        job.rejection.method = RejectMethod::None;
        job.outputFile = folder / "plain.bmp";
        Listener plain;
        ASSERT_TRUE(runStack(job, plain, control).written);
        for (RejectMethod method : {RejectMethod::Sigma, RejectMethod::Winsor}) {
            job.rejection.method = method;
            job.outputFile = folder / "clipped.bmp";
            Listener clipped;
            const RunResult result = runStack(job, clipped, control);
            ASSERT_TRUE(result.written) << clipped.lines;
            EXPECT_EQ(readBytes(folder / "clipped.bmp"), readBytes(folder / "plain.bmp"));
            EXPECT_TRUE(result.rejected.counted);
            EXPECT_EQ(result.rejected.all, 0.0);
            // Nothing to leave out: the frames are not read again.
            EXPECT_EQ(clipped.lines.find("Rejection pass"), std::string::npos) << clipped.lines;
            EXPECT_NE(clipped.lines.find("Rejected 0.0 % of samples: R 0.0 %, G 0.0 %, B 0.0 %\n"), std::string::npos);
        }
    }
}

// One more pass for each further iteration. (The frames have several
// bright samples in some pixels, so even one iteration reads them again.)
TEST_F(RejectRun, FurtherIterationsTakeOneMorePassEach) {
    job.inputs = writeNoisyFrames(folder, 30, 12, 8, 9);
    brightenSamples(job.inputs, 3);
    for (int iterations : {1, 2, 4}) {
        // The brace list gives the method, the bound K and the iterations. Pass 1 is the loading
        // pass, so with 4 iterations the run is expected to report 4 steps, and the last is pass 5
        // of 5.
        job.rejection = {RejectMethod::Winsor, 2.0, iterations};
        Listener listener;
        const RunResult result = runStack(job, listener, control);
        ASSERT_TRUE(result.written);
        ASSERT_EQ(listener.steps.size(), static_cast<std::size_t>(iterations));
        EXPECT_EQ(listener.steps.back().pass, iterations + 1);
        EXPECT_EQ(listener.steps.back().passes, iterations + 1);
        EXPECT_GT(result.rejected.all, 0.0);
        // Only the first pass announces each frame, so the count stays at 30 whatever the
        // iterations.
        EXPECT_EQ(countOf(listener.lines, "Loading image"), 30) << "later passes say nothing per frame";
    }
}

TEST_F(RejectRun, RefusedBeforeAnythingLoads) {
    job.inputs = writeNoisyFrames(folder, 2, 4, 4, 1);
    // Each case gives a mode and options that must be refused, a fragment of the refusal text, and
    // whether growing-stack frames were also asked for.
    struct Case {
        CombineMode mode;
        RejectOptions options;
        const char* says;
        bool growingStack = false;  // frames of the growing stack asked for
    };
    const Case cases[] = {
        {CombineMode::Brighten, {RejectMethod::Sigma, 3.0, 1},
         "Rejection works with Stack, Average and Mix: Brighten keeps one frame's own pixel"},
        {CombineMode::Brighten, {RejectMethod::Median, 3.0, 1}, "Brighten keeps one frame's own pixel"},
        {CombineMode::Average, {RejectMethod::Sigma, 0.5, 1}, "The rejection bound K must lie between 1 and 100"},
        {CombineMode::Stack, {RejectMethod::Winsor, 3.0, 0}, "Rejection iterations must lie between 1 and 20"},
        {CombineMode::Average, {RejectMethod::Median, 3.0, 1}, "makes no pictures of the growing stack", true},
    };
    // The sequence folder is set only for the growing-stack case; the check below confirms it is
    // never created by a refused run.
    const std::string sequence = folder / "growing";
    for (const Case& c : cases) {
        job.mode = c.mode;
        job.rejection = c.options;
        job.sequenceFolder = c.growingStack ? sequence : std::string();
        Listener listener;
        const RunResult result = runStack(job, listener, control);
        EXPECT_FALSE(result.written);
        EXPECT_EQ(listener.lines.find("Loading image"), std::string::npos) << listener.lines;
        EXPECT_NE(listener.lines.find(c.says), std::string::npos) << listener.lines;
        // The failure must be exactly what rejectionRefusal gives for the same job, so it can be
        // worked out before any run starts.
        EXPECT_EQ(result.failure, rejectionRefusal(job));
        EXPECT_FALSE(std::filesystem::exists(sequence));
    }
}

// A stop while the frames go into the store, and one in a later pass: no
// file is written and the store is gone.
TEST_F(RejectRun, StopLeavesNoStoreAndNoOutput) {
    // 30 larger frames with three brightened ones give a run long enough to stop inside. A budget
    // of 1 forces the store, so the test checks that a stop also empties it.
    job.inputs = writeNoisyFrames(folder, 30, 40, 30, 3);
    brightenSamples(job.inputs, 3);
    for (RejectMethod method : {RejectMethod::Median, RejectMethod::Sigma}) {
        for (const char* at : {"Loading image 4", "Rejection pass 2"}) {
            // A median run reports only one rejection step, so a stop at "Rejection pass 2" could
            // never be reached.
            if (method == RejectMethod::Median && std::string(at) == "Rejection pass 2") continue;
            job.rejection = {method, 2.0, 1};
            job.memoryBudget = 1;
            // The stop request from the previous run would otherwise stop this one before its
            // first image.
            control.clear();
            // Requests a stop once the recorded lines contain the target text. It checks after
            // both input and rejection-step callbacks, so the stop can fall during loading or
            // during a later pass.
            struct Stopper : Listener {
                RunControl* control;
                std::string at;
                void inputStarted(std::size_t index, const std::string& name, int number) override {
                    Listener::inputStarted(index, name, number);
                    if (lines.find(at) != std::string::npos) control->requestStop();
                }
                void rejectionStep(const RejectionStep& step) override {
                    Listener::rejectionStep(step);
                    if (lines.find(at) != std::string::npos) control->requestStop();
                }
            } stopper;
            stopper.control = &control;
            stopper.at = at;
            const RunResult result = runStack(job, stopper, control);
            EXPECT_TRUE(result.stopped) << stopper.lines;
            EXPECT_FALSE(result.written);
            EXPECT_FALSE(std::filesystem::exists(job.outputFile));
            // Even a stopped run must remove whatever it put in the store.
            EXPECT_TRUE(storeEmpty());
        }
    }
}

}  // namespace
