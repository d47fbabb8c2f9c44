// Long-running end-to-end runs: full-size camera frames in every mode, and an
// image whose accumulator is larger than 2 GiB.

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/console/consoletest.h"

using namespace consoletest;

namespace {

// Path of the program under test, given by the build through the LUMACOMB_PROGRAM macro;
// kMakeFrames below is the frame generator that builds the inputs.
const std::string kProgram = LUMACOMB_PROGRAM;
const std::string kMakeFrames = MAKEFRAMES_PROGRAM;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Unoptimised code under the sanitizers takes about five times as long, so
// that build checks the same runs on three frames instead of ten.
#ifdef LUMACOMB_SANITIZED
constexpr int kFrames = 3;
#else
constexpr int kFrames = 10;
#endif

// Generated 24-megapixel JPEG frames (6000 x 4000) go through every mode,
// with and without the dark frame.
TEST(LongConsole, Frames24MegapixelsInEveryMode) {
    ScratchFolder folder;
    auto start = std::chrono::steady_clock::now();
    // The frame names built below, and the dark.jpg used by the last mode, are expected in the
    // scratch folder after this run.
    const RunResult made = runProgram(kMakeFrames, {"-n", std::to_string(kFrames), "-W", "6000", "-H", "4000",
                                                    "-o", folder.path().string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::cout << "generated " << kFrames << " frames of 24 MP in " << secondsSince(start) << " s" << std::endl;

    std::vector<std::string> frames;
    // Names are numbered from 1 with three digits, matching the generator's output: frame_001.jpg
    // up to frame_010.jpg when kFrames is 10.
    for (int i = 1; i <= kFrames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%03d.jpg", i);
        frames.push_back(folder / name);
    }
    const std::string output = folder / "out.jpg";
    // Five runs: plain Stack with no switch, -a, -d4, -b, and -b with the dark frame; the dark
    // frame's path is attached to -s with no space between them.
    const std::vector<std::vector<std::string>> modes{
        {}, {"-a"}, {"-d4"}, {"-b"}, {"-b", "-s" + (folder / "dark.jpg")}};
    for (const auto& switches : modes) {
        // Only the first switch names the run, so both -b runs share the label; the size check on
        // the timing line tells them apart.
        std::string label = switches.empty() ? "stack" : switches[0];
        SCOPED_TRACE(label);
        // Without this removal, a file left by the previous mode could pass the checks even when
        // this run writes nothing.
        std::filesystem::remove(output);
        std::vector<std::string> arguments = switches;
        arguments.push_back("-o" + output);
        arguments.insert(arguments.end(), frames.begin(), frames.end());
        start = std::chrono::steady_clock::now();
        const RunResult result = runProgram(kProgram, arguments);
        std::cout << label << (switches.size() > 1 ? " with dark frame" : "") << ": " << secondsSince(start) << " s"
                  << std::endl;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("Setting output image dimensions: 6000 x 4000\n"), std::string::npos);
        // The program prints one such line per frame combined, so the count must equal the number
        // of frames passed.
        EXPECT_EQ(countOf(result.out, "Combining data...\n"), kFrames);
        EXPECT_TRUE(result.out.ends_with("Finished.\n")) << result.out;
        const std::vector<std::uint8_t> bytes = readBytes(output);
        // The ASSERT ends the loop on a short or missing file before bytes[0] and bytes[1] are
        // indexed; those two bytes must be the JPEG start-of-image marker.
        ASSERT_GT(bytes.size(), 100000u);
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
    }
}

// 8200 x 8200 pixels: the accumulator takes 2 151 680 000 bytes, so offsets in
// its last rows no longer fit 31 bits. Every pixel of the Stack of two
// patterned frames is checked against the curve.
TEST(LongConsole, AccumulatorAboveTwoGigabytes) {
    // 8200 × 8200 = 67 240 000 pixels, so the figure above is 32 bytes per pixel, past 2^31 = 2
    // 147 483 648.
    constexpr int kSide = 8200;
    // The value changes with pixel, channel and frame, so a row or offset read from the wrong
    // place shows as a wrong value. Example: x=1, y=2, c=1, frame 1 gives 3+10+85+101 = 199.
    auto code = [](int x, int y, int c, int frame) {
        return static_cast<std::uint8_t>((x * 3 + y * 5 + c * 85 + frame * 101) & 0xFF);
    };
    ScratchFolder folder;
    for (int frame = 0; frame < 2; ++frame) {
        Picture picture = uniformPicture(kSide, kSide, 0);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                for (int c = 0; c < 3; ++c) picture.at(x, y)[c] = code(x, y, c, frame);
        // BMP keeps the coded values exactly, so the expected sums below depend only on the code
        // lambda.
        writeBmp(folder / ("frame" + std::to_string(frame) + ".bmp"), picture);
    }
    const std::string output = folder / "out.bmp";
    const auto start = std::chrono::steady_clock::now();
    const RunResult result =
        runProgram(kProgram, {"-o" + output, folder / "frame0.bmp", folder / "frame1.bmp"});
    std::cout << "stack of two 67-megapixel frames: " << secondsSince(start) << " s" << std::endl;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("Setting output image dimensions: 8200 x 8200\n"), std::string::npos);

    // A 256 × 256 table of expected results, the two codes' linear values summed and coded again,
    // saves recomputing the curve for all 201 720 000 channel values.
    std::array<std::array<std::uint8_t, 256>, 256> sum{};
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            sum[a][b] = static_cast<std::uint8_t>(srgbCode(srgbLinear(a) + srgbLinear(b)));
    const Picture stacked = readBmp(output);
    // The dimensions must match before the loop indexes up to kSide in each direction.
    ASSERT_EQ(stacked.width, kSide);
    ASSERT_EQ(stacked.height, kSide);
    long wrong = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t expected = sum[code(x, y, c, 0)][code(x, y, c, 1)];
                // wrong is incremented only on a mismatch, because && short-circuits; only the
                // first five mismatches are reported, and the total is checked after the loop.
                if (stacked.at(x, y)[c] != expected && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << " is "
                                  << int(stacked.at(x, y)[c]) << ", expected " << int(expected);
            }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
