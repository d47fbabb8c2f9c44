// The fast run (frames decoded ahead, merged in batches) against the plain
// reference loop: the same output bytes and the same lines, in every mode.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/threads.h"
#include "image/image.h"
#include "imageio/dispatch.h"
#include "pipeline/framesource.h"
#include "pipeline/reference.h"
#include "pipeline/stackrun.h"
#include "tests/pipeline/runtest.h"
#include "tests/console/consoletest.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Mostly dark sky with bright spots, so thresholds and Brighten both bite.
void writeRandomImage(const std::string& name, int width, int height, std::mt19937& random) {
    writeTestImage(name, width, height, [&](long) {
        return static_cast<unsigned char>(random() % 100 < 90 ? random() % 60 : random() % 256);
    });
}

struct Transcript : RunObserver {
    std::string printed, errors;
    std::vector<std::pair<Concern, std::size_t>> concerns;  // of each problem
    void inputStarted(std::size_t, const std::string& name, int number) override {
        printed += inputStartedLine(number, name);
    }
    void step(const RunStep& step) override { printed += stepLine(step); }
    void finished(const RunResult&) override { printed += finishedLine(); }
    void problem(const RunProblem& problem) override {
        errors += problem.text;
        concerns.emplace_back(problem.concern, problem.input);
    }
    void detail(const std::string& text) override { printed += "info: " + text; }
};

struct Case {
    const char* name;
    CombineMode mode;
    int frames, width, height;
    int low, high;
    double opacity;  // < 0: no dark frame
    int preset;
    double divisor;
};

TEST(FastPath, MatchesTheReferenceLoopByteForByte) {
    const Case cases[] = {
        {"stack one frame 1x1", CombineMode::Stack, 1, 1, 1, 0, 255, -1, kCurveSRGB, 1},
        {"stack many odd", CombineMode::Stack, 9, 33, 17, 0, 255, -1, kCurveSRGB, 1},
        {"average thresholds", CombineMode::Average, 7, 7, 3, 20, 200, -1, kCurveSRGB, 1},
        {"mix dark half", CombineMode::Mix, 6, 31, 9, 0, 255, 0.5, kCurveHighContrast, 2.5},
        {"brighten dark full", CombineMode::Brighten, 8, 17, 33, 0, 255, 1.0, kCurveSRGB, 1},
        {"brighten thresholds custom", CombineMode::Brighten, 5, 64, 48, 10, 120, -1, kCurveCustom, 1},
        {"average dark custom", CombineMode::Average, 11, 40, 30, 5, 250, 0.29, kCurveCustom, 1},
        // Totals large enough to be mapped (over 16 MB): backed on the early
        // thread while the first merge writes into them.
        {"stack mapped totals", CombineMode::Stack, 4, 1000, 720, 0, 255, -1, kCurveSRGB, 1},
    };
    consoletest::ScratchFolder folder;
    std::mt19937 random(20261215);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StackJob job;
        job.mode = test.mode;
        job.divisor = test.divisor;
        job.presetGammaCurve = test.preset;
        job.gamma = 1.8;
        job.lowThreshold = test.low;
        job.highThreshold = test.high;
        for (int i = 0; i < test.frames; ++i) {
            const std::string name = folder / (std::string(test.name) + std::to_string(i) + ".bmp");
            writeRandomImage(name, test.width, test.height, random);
            job.inputs.push_back(name);
            // A missing and a mismatched input in the middle are skipped alike.
            if (i == 2) job.inputs.push_back(folder / "missing.bmp");
            if (i == 3) {
                const std::string odd = folder / (std::string(test.name) + "odd.bmp");
                writeRandomImage(odd, test.width + 1, test.height, random);
                job.inputs.push_back(odd);
            }
        }
        if (test.opacity >= 0) {
            job.useDarkFrame = true;
            job.darkFrameFile = folder / (std::string(test.name) + "dark.bmp");
            writeRandomImage(job.darkFrameFile, test.width, test.height, random);
            job.darkFrameOpacity = test.opacity;
        }
        RunControl control;
        job.outputFile = folder / "reference.tif";
        Transcript reference;
        const RunResult expected = runStackReference(job, reference, control);
        // Without a thread to be had the fast path decodes and merges on the
        // calling thread alone, to the same bytes.
        job.outputFile = folder / "alone.tif";
        Transcript alone;
        refuseThreadStarts(true);
        const RunResult single = runStack(job, alone, control);
        refuseThreadStarts(false);
        job.outputFile = folder / "fast.tif";
        Transcript fast;
        const RunResult actual = runStack(job, fast, control);
        ASSERT_TRUE(single.written);
        EXPECT_EQ(readFile(folder / "alone.tif"), readFile(folder / "reference.tif"));
        EXPECT_EQ(alone.errors, reference.errors);

        ASSERT_TRUE(expected.written);
        ASSERT_TRUE(actual.written);
        EXPECT_EQ(actual.merged, expected.merged);
        EXPECT_EQ(actual.skipped.size(), expected.skipped.size());
        EXPECT_EQ(readFile(folder / "fast.tif"), readFile(folder / "reference.tif"));
        auto sameLines = [&](std::string text) {
            for (std::size_t at; (at = text.find("fast.tif")) != std::string::npos;) text.replace(at, 8, "reference.tif");
            return text;
        };
        EXPECT_EQ(sameLines(fast.printed), reference.printed);
        EXPECT_EQ(fast.errors, reference.errors);
        EXPECT_EQ(fast.concerns, reference.concerns);
    }
}

// The frame source hands every input over in order whatever it can have:
// without decoding threads it decodes in next(); when not even one frame's
// memory can be had, the next frame comes marked outOfMemory and nothing is
// decoded after it.
TEST(FrameSourceTest, DecodesInOrderWithoutThreadsAndSaysWhenMemoryRanOut) {
    const std::vector<std::string> names{"a", "b", "c", "d", "e"};
    const auto decode = [](const std::string& name, StackImage& image) {
        image.width = name[0];
        return name == "c" ? -1 : 0;
    };
    struct Case {
        const char* name;
        bool threads;
        long frameBytes;
        std::size_t handed;  // frames handed out before the end
        bool outOfMemory;    // the last of them
    };
    const Case cases[] = {
        {"threads", true, 0, 5, false},
        {"no thread", false, 0, 5, false},
        {"no thread, frames of 64 bytes", false, 64, 5, false},
        {"threads, no memory", true, 1L << 60, 1, true},
        {"no thread, no memory", false, 1L << 60, 1, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        refuseThreadStarts(!test.threads);
        FrameSource source(names, decode, 3, 4, {}, test.frameBytes);
        refuseThreadStarts(false);
        EXPECT_EQ(source.workers(), test.threads ? 3 : 0);
        std::vector<DecodedFrame> handed;
        DecodedFrame frame;
        while (handed.size() < test.handed && source.next(frame)) {
            handed.push_back(std::move(frame));
            if (handed.back().outOfMemory) break;
            source.recycle(DecodedFrame{handed.back().index, 0, false, StackImage(), {}});
        }
        ASSERT_EQ(handed.size(), test.handed);
        for (std::size_t i = 0; i < handed.size(); ++i) {
            EXPECT_EQ(handed[i].index, i);
            if (handed[i].outOfMemory) continue;
            EXPECT_EQ(handed[i].status, names[i] == "c" ? -1 : 0);
            EXPECT_EQ(handed[i].image.width, names[i][0]);
        }
        EXPECT_EQ(handed.back().outOfMemory, test.outOfMemory);
    }
}

}  // namespace
