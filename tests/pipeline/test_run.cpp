// The stacking run in process: what it tells its observer, the stop request,
// the dark frame it may have to give up, and the result it returns.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "imageio/dispatch.h"
#include "engine/combine.h"
#include "imageio/memorylimit.h"
#include "pipeline/preview.h"
#include "pipeline/reference.h"
#include "pipeline/stackrun.h"
#include "tests/pipeline/runtest.h"
#include "tests/console/consoletest.h"
#include "tests/support/pagecache.h"

using consoletest::appearInOrder;
using consoletest::countOf;
using consoletest::nameOfLength;
using consoletest::readBytes;
using consoletest::ScratchFolder;

namespace {

void writeImage(const std::string& name, int width, int height, int seed) {
    writeTestImage(name, width, height, [seed](long i) { return static_cast<unsigned char>((i * 7 + seed * 31) % 256); });
}

// Writes down everything a run says, in order: standard-output lines as they
// would be printed, errors and the other calls marked.
struct Recorder : RunObserver {
    std::string printed;  // status and message lines, as the console prints them
    std::string errors;   // problem texts, as the console prints them
    std::string log;      // every call in order
    std::vector<int> progressSeen;
    std::vector<RunProblem> problems;
    int noiseReductionOffCalls = 0;
    std::function<void(const std::string&)> onStatus;

    void inputStarted(std::size_t, const std::string& name, int number) override {
        status(inputStartedLine(number, name));
    }
    void step(const RunStep& step) override {
        if (isStatusStep(step.phase)) {
            status(stepLine(step));
        } else {
            message(stepLine(step));
        }
    }
    void finished(const RunResult&) override { message(finishedLine()); }
    void problem(const RunProblem& problem) override {
        errors += problem.text;
        log += "E:" + problem.text;
        problems.push_back(problem);
    }
    void progress(int merged, int total) override {
        progressSeen.push_back(merged);
        log += "P:" + std::to_string(merged) + "/" + std::to_string(total) + "\n";
    }
    void noiseReductionOff() override { ++noiseReductionOffCalls; }

private:
    void status(const std::string& line) {
        printed += line;
        log += "S:" + line;
        if (onStatus) onStatus(line);
    }
    void message(const std::string& line) {
        printed += line;
        log += "M:" + line;
    }
};

class Run : public testing::Test {
protected:
    void SetUp() override {
        output = folder / "out.bmp";
        job.outputFile = output;
    }

    RunResult runJob(const std::vector<std::string>& inputs, Recorder& recorder) {
        job.inputs = inputs;
        return runStack(job, recorder, control);
    }

    ScratchFolder folder;
    std::string output;
    StackJob job;
    RunControl control;
};

// A stop request set before the run is honoured at the first image that
// loads: nothing merged, nothing written, no "Finished."; a run with a clear
// request then goes through.
TEST_F(Run, StopRequestedBeforeTheRunStopsAtTheFirstImage) {
    const std::vector<std::string> inputs{folder / "one.bmp", folder / "two.bmp"};
    for (std::size_t i = 0; i < inputs.size(); ++i) writeImage(inputs[i], 8, 6, static_cast<int>(i));
    control.requestStop();
    Recorder stopped;
    RunResult result = runJob(inputs, stopped);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.merged, 0);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(countOf(stopped.printed, "Loading image"), 1) << stopped.printed;
    EXPECT_EQ(stopped.printed.find("Combining data"), std::string::npos);
    EXPECT_EQ(stopped.printed.find("Finished."), std::string::npos);

    control.clear();
    Recorder finished;
    result = runJob(inputs, finished);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.merged, 2);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.outputPath, output);
    EXPECT_TRUE(finished.printed.ends_with("Finished.\n")) << finished.printed;
    EXPECT_EQ(finished.progressSeen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(std::filesystem::exists(output));
}

// The request is made the moment the run says it loads the third of five
// inputs: it is seen before that image is merged, whatever the timing.
// Frames are decoded ahead on other threads, so the request may already be
// seen when the first or second frame is taken.
TEST_F(Run, StopRequestedWhileTheThirdOfFiveImagesLoads) {
    std::vector<std::string> inputs;
    for (int i = 1; i <= 5; ++i) inputs.push_back(folder / ("frame" + std::to_string(i) + ".jpg"));
    for (int i = 0; i < 5; ++i) writeImage(inputs[static_cast<std::size_t>(i)], 16, 12, i);

    Recorder recorder;
    bool asked = false;
    recorder.onStatus = [&](const std::string& line) {
        if (line.starts_with("Loading image 3:")) {
            control.requestStop();
            asked = true;
        }
    };
    const RunResult result = runJob(inputs, recorder);
    const std::string& printed = recorder.printed;
    ASSERT_TRUE(asked) << "the run never loaded the third image\n" << printed;

    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_LE(result.merged, 2);
    EXPECT_EQ(countOf(printed, "Combining data"), result.merged) << printed;
    EXPECT_EQ(printed.find("Loading image 4"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Finished."), std::string::npos) << printed;
}

// An unusable dark frame (missing, or of another size) turns noise reduction
// off for the run and tells the observer once; a usable one leaves it on.
TEST_F(Run, UnusableDarkFrameTurnsNoiseReductionOff) {
    const std::string input = folder / "input.bmp";
    writeImage(input, 8, 6, 1);
    writeImage(folder / "dark.bmp", 8, 6, 2);
    writeImage(folder / "small.bmp", 4, 6, 3);
    struct Case {
        const char* darkFrame;
        bool off;
        const char* error;
    };
    const Case cases[] = {
        {"missing.bmp", true, "Problem loading dark-frame: "},
        {"small.bmp", true, "Dark frame image can not be combined with input images -- Turning off noise reduction"},
        {"dark.bmp", false, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.darkFrame);
        job.useDarkFrame = true;
        job.darkFrameFile = folder / test.darkFrame;
        Recorder recorder;
        const RunResult result = runJob({input}, recorder);
        EXPECT_EQ(result.noiseReductionOff, test.off);
        EXPECT_EQ(recorder.noiseReductionOffCalls, test.off ? 1 : 0);
        EXPECT_NE(recorder.errors.find(test.error), std::string::npos) << recorder.errors;
        EXPECT_EQ(recorder.errors.empty(), !test.off) << recorder.errors;
        EXPECT_EQ(result.merged, 1);
        EXPECT_TRUE(result.written);
    }
}

// The result names every skipped input with the first message about it, in
// input order, and the observer hears status and errors in the order the
// console prints them. Progress follows the merge, which may take frames in
// batches, so it may come a frame later than "Combining data...".
TEST_F(Run, ResultListsSkippedInputsWithTheirFirstMessage) {
    const std::vector<std::string> inputs{folder / "a.bmp", folder / "missing.bmp", folder / "b.bmp",
                                          folder / "small.bmp", folder / "c.xyz"};
    writeImage(inputs[0], 8, 6, 1);
    writeImage(inputs[2], 8, 6, 2);
    writeImage(inputs[3], 4, 6, 3);
    Recorder recorder;
    const RunResult result = runJob(inputs, recorder);
    EXPECT_EQ(result.inputs, 5);
    EXPECT_EQ(result.merged, 2);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(recorder.progressSeen, (std::vector<int>{1, 2}));
    ASSERT_EQ(result.skipped.size(), 3u);
    EXPECT_EQ(result.skipped[0].path, inputs[1]);
    EXPECT_EQ(result.skipped[0].reason, "readBMP, could not open file");
    EXPECT_EQ(result.skipped[1].path, inputs[3]);
    EXPECT_TRUE(result.skipped[1].reason.starts_with("Cannot combine " + inputs[3])) << result.skipped[1].reason;
    EXPECT_EQ(result.skipped[2].path, inputs[4]);
    EXPECT_TRUE(appearInOrder(recorder.log, {"S:Loading image 1: " + inputs[0], "S:Combining data",
                                             "S:Loading image 2: " + inputs[1], "E:readBMP, could not open file\n",
                                             "E:Problem loading " + inputs[1], "S:Loading image 2: " + inputs[2],
                                             "S:Loading image 3: " + inputs[3], "E:Cannot combine",
                                             "S:Loading image 3: " + inputs[4], "S:Finalizing",
                                             "S:Writing output image: " + output, "M:Finished."}))
        << recorder.log;
}

// Every problem says what it is about: the input by its index, the dark
// frame, the output, or the run as a whole; never worked out from its text.
TEST_F(Run, ProblemsSayWhatTheyConcern) {
    const std::string good = folder / "good.bmp", other = folder / "good2.bmp", small = folder / "small.bmp";
    writeImage(good, 8, 6, 1);
    writeImage(other, 8, 6, 2);
    writeImage(small, 4, 6, 3);
    struct Expected {
        const char* text;
        Concern concern;
        std::size_t input;
    };
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::string darkFrame;  // empty: none
        std::string output;     // empty: the fixture's
        int preset;
        std::vector<Expected> problems;  // in order, each the start of a problem's text
    };
    const std::string missing = folder / "missing.bmp";
    const Case cases[] = {
        {"inputs", {good, missing, small, other}, "", "", kCurveSRGB,
         {{"readBMP, could not open file", Concern::Input, 1},
          {"Problem loading ", Concern::Input, 1},
          {"Cannot combine ", Concern::Input, 2}}},
        {"missing dark frame", {good}, folder / "nodark.bmp", "", kCurveSRGB,
         {{"readBMP, could not open file", Concern::DarkFrame, 0},
          {"Problem loading dark-frame", Concern::DarkFrame, 0}}},
        {"dark frame of another size", {missing, good}, small, "", kCurveSRGB,
         {{"readBMP, could not open file", Concern::Input, 0},
          {"Problem loading ", Concern::Input, 0},
          {"Dark frame image can not be combined", Concern::DarkFrame, 0}}},
        {"no inputs", {}, "", "", kCurveSRGB,
         {{"No valid input images", Concern::Run, 0}, {"Could not create final image.", Concern::Run, 0}}},
        {"unknown curve", {good}, "", "", 7, {{"Invalid Gamma Curve requested", Concern::Run, 0}}},
        {"output folder missing", {good}, "", folder / "gone/out.bmp", kCurveSRGB,
         {{"Output folder ", Concern::Output, 0}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        job.useDarkFrame = !test.darkFrame.empty();
        job.darkFrameFile = test.darkFrame;
        job.presetGammaCurve = test.preset;
        job.outputFile = test.output.empty() ? output : test.output;
        Recorder recorder;
        runJob(test.inputs, recorder);
        ASSERT_EQ(recorder.problems.size(), test.problems.size()) << recorder.errors;
        for (std::size_t i = 0; i < test.problems.size(); ++i) {
            const RunProblem& problem = recorder.problems[i];
            const Expected& expected = test.problems[i];
            EXPECT_TRUE(problem.text.starts_with(expected.text)) << problem.text;
            EXPECT_TRUE(problem.text.ends_with("\n")) << problem.text;
            EXPECT_EQ(problem.concern, expected.concern) << problem.text;
            if (expected.concern == Concern::Input) {
                EXPECT_EQ(problem.input, expected.input) << problem.text;
            }
        }
    }
}

// The readers' limit is half of the memory left, which shrinks as the run
// takes its totals and frames. Frames of the size the run's own memory check
// counted are taken however low it falls; a larger frame still meets it.
TEST_F(Run, FramesTheMemoryCheckCountedAreNotRefusedLater) {
    const std::vector<std::string> inputs{folder / "a.bmp", folder / "b.bmp", folder / "big.bmp",
                                          folder / "c.bmp"};
    writeImage(inputs[0], 20, 20, 1);
    writeImage(inputs[1], 20, 20, 2);
    writeImage(inputs[2], 40, 40, 3);
    writeImage(inputs[3], 20, 20, 4);
    struct LimitScope {
        LimitScope() { setReaderMemoryLimit(1000); }  // under one 20 x 20 frame (1600 bytes)
        ~LimitScope() { setReaderMemoryLimit(0); }
    } limit;
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast path" : "reference loop");
        Recorder recorder;
        job.inputs = inputs;
        const RunResult result = fast ? runStack(job, recorder, control) : runStackReference(job, recorder, control);
        EXPECT_EQ(result.merged, 3) << recorder.errors;
        EXPECT_TRUE(result.written);
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_EQ(result.skipped[0].path, inputs[2]);
        EXPECT_TRUE(result.skipped[0].reason.starts_with("Image too large: 40 x 40 pixels"))
            << result.skipped[0].reason;
    }
}

// Inputs the run will not decode (names no reader takes) are not read ahead:
// in a camera folder given as *.*, the videos and the sidecar files stay on
// disk.
TEST_F(Run, ReadsAheadOnlyTheFilesItDecodes) {
    const std::vector<std::string> inputs{folder / "a.bmp", folder / "clip.mov", folder / "b.bmp",
                                          folder / "notes.xmp"};
    writeImage(inputs[0], 8, 6, 1);
    writeImage(inputs[2], 8, 6, 2);
    for (const std::string& other : {inputs[1], inputs[3]}) {
        std::ofstream(other, std::ios::binary) << std::string(4 << 20, 'r');
        if (!pagecache::dropFromCache(other)) GTEST_SKIP() << "this file system keeps the files' pages cached";
    }
    Recorder recorder;
    const RunResult result = runJob(inputs, recorder);
    EXPECT_EQ(result.merged, 2);
    EXPECT_EQ(pagecache::cachedPages(inputs[1]).first, 0);
    EXPECT_EQ(pagecache::cachedPages(inputs[3]).first, 0);
}

// An observer that asks for a preview gets the running totals after the
// first merge (at most every half second after that) and the finished image
// at the end, scaled to fit its size; one that asks for none gets nothing.
TEST_F(Run, PreviewShowsTheRunningResultAndTheFinishedImage) {
    struct Watcher : Recorder {
        int maxWidth = 8, maxHeight = 8;
        std::vector<PreviewImage> previews;
        void previewSize(int& width, int& height) override {
            width = maxWidth;
            height = maxHeight;
        }
        void preview(const PreviewImage& image, bool) override { previews.push_back(image); }
    };
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; ++i) {
        inputs.push_back(folder / ("grey" + std::to_string(i) + ".bmp"));
        writeTestImage(inputs.back(), 20, 10, [](long) { return static_cast<unsigned char>(128); });
    }
    // The average, and the brightest, of equal frames is the frame itself,
    // running or finished (Brighten holds codes rather than totals).
    for (CombineMode mode : {CombineMode::Average, CombineMode::Brighten}) {
        job.mode = mode;
        Watcher watcher;
        ASSERT_TRUE(runJob(inputs, watcher).written);
        ASSERT_GE(watcher.previews.size(), 2u);
        for (const PreviewImage& preview : watcher.previews) {
            EXPECT_EQ(preview.width, 8);
            EXPECT_EQ(preview.height, 4);
            ASSERT_EQ(preview.rgb.size(), 8u * 4 * 3);
            for (unsigned char code : preview.rgb) EXPECT_EQ(code, 128);
        }
    }

    Watcher none;
    none.maxWidth = none.maxHeight = 0;
    ASSERT_TRUE(runJob(inputs, none).written);
    EXPECT_TRUE(none.previews.empty());
}

// A run with no usable input writes nothing and says why.
// A pane larger than a running snapshot's sample budget still gets a
// snapshot of its full size, laid out like the image: left half dark, right
// half bright, for totals and for Brighten's held codes alike.
TEST(Preview, RunningSnapshotsFillALargePane) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    const int width = 1500, height = 1000;
    StackImage totals, held;
    ASSERT_EQ(makeAccumulator(totals, width, height), 0);
    ASSERT_EQ(makeHeldAccumulator(held, width, height), 0);
    double* sums = reinterpret_cast<double*>(totals.data());
    for (long i = 0; i < static_cast<long>(width) * height; ++i) {
        const unsigned char code = i % width < width / 2 ? 50 : 200;
        for (int c = 0; c < 3; ++c) sums[3 * i + c] = curve.toLinear(code);
        const unsigned char pixel[4] = {255, code, code, code};
        std::memcpy(held.data() + 4 * i, pixel, 4);
    }
    for (const PreviewImage& preview :
         {previewOfTotals(totals, 1.0, curve, 1400, 1400), previewOfHeld(held, nullptr, curve, 1400, 1400)}) {
        ASSERT_EQ(preview.width, 1400);
        ASSERT_EQ(preview.height, 933);
        ASSERT_EQ(preview.rgb.size(), 1400u * 933 * 3);
        for (int y = 0; y < preview.height; y += 7) {
            for (int x : {0, 600, 800, 1399}) {
                const unsigned char expected = x < 700 ? 50 : 200;
                const unsigned char* p = preview.rgb.data() + 3 * (static_cast<long>(y) * preview.width + x);
                ASSERT_EQ(p[0], expected) << x << "," << y;
                ASSERT_EQ(p[2], expected) << x << "," << y;
            }
        }
    }
}

TEST_F(Run, NoValidInputWritesNothing) {
    Recorder recorder;
    const RunResult result = runJob({folder / "missing.bmp"}, recorder);
    EXPECT_EQ(result.merged, 0);
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.failure.empty());
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(appearInOrder(recorder.errors, {"No valid input images", "Could not create final image."}))
        << recorder.errors;
    EXPECT_TRUE(recorder.printed.ends_with("Finished.\n"));
}

// A write that fails after merging keeps the finished image, which can then
// be written elsewhere, but never over an input.
TEST_F(Run, FailedWriteKeepsTheFinishedImageForAnotherName) {
    const std::vector<std::string> inputs{folder / "a.bmp", folder / "b.bmp"};
    writeImage(inputs[0], 8, 6, 1);
    writeImage(inputs[1], 8, 6, 2);
    const std::filesystem::path gone = folder / "gone";
    std::filesystem::create_directory(gone);
    job.outputFile = gone / "out.bmp";
    Recorder recorder;
    // The folder disappears after the check and before the write.
    recorder.onStatus = [&](const std::string& line) {
        if (line == "Finalizing...\n") std::filesystem::remove_all(gone);
    };
    RunResult result = runJob(inputs, recorder);
    EXPECT_EQ(result.merged, 2);
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.failure.empty());
    ASSERT_TRUE(result.unsaved.pixels);

    EXPECT_EQ(writeFinishedImage(result, job, inputs[0]), -1);
    EXPECT_NE(result.failure.find("is also input 1"), std::string::npos) << result.failure;
    const std::string again = folder / "again.bmp";
    EXPECT_EQ(writeFinishedImage(result, job, again), 0);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.outputPath, again);
    EXPECT_FALSE(result.unsaved.pixels);

    // The same job written in one go gives the same bytes.
    job.outputFile = folder / "direct.bmp";
    Recorder direct;
    EXPECT_TRUE(runJob(inputs, direct).written);
    EXPECT_EQ(readBytes(again), readBytes(folder / "direct.bmp"));
}

// Names may be longer than the 511 characters the run can pass on (the
// desktop program stores whatever it is given). Such a name is refused whole:
// where its first 511 characters name a real file, that file is neither read
// nor written.
TEST_F(Run, OverLongNamesAreRefusedNotCut) {
    const std::string input = folder / "input.bmp";
    writeImage(input, 8, 6, 1);
    const std::string darkPrefix = nameOfLength(folder.path(), 511, "dark.bmp");
    writeImage(darkPrefix, 8, 6, 2);
    const std::string outputPrefix = nameOfLength(folder.path(), 511, "out.bmp");

    job.useDarkFrame = true;
    job.darkFrameFile = darkPrefix + "x.bmp";
    job.outputFile = outputPrefix + "x.bmp";
    Recorder recorder;
    const RunResult result = runJob({input}, recorder);
    EXPECT_TRUE(result.noiseReductionOff);
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(std::filesystem::exists(outputPrefix));
    EXPECT_FALSE(std::filesystem::exists(job.outputFile));
    EXPECT_TRUE(appearInOrder(recorder.errors, {"longer than 511 characters", "Problem loading dark-frame: " + darkPrefix,
                                                "longer than 511 characters"}))
        << recorder.errors;
    EXPECT_EQ(result.merged, 1);
    EXPECT_TRUE(recorder.printed.ends_with("Finished.\n")) << recorder.printed;
}

}  // namespace
