// The fast run (frames decoded ahead, merged in batches) against the plain
// reference loop: the same output bytes and the same lines, in every mode.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "imageio/dispatch.h"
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
        job.outputFile = folder / "fast.tif";
        Transcript fast;
        const RunResult actual = runStack(job, fast, control);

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

}  // namespace
