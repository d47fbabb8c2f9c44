// Rejection and frames that stand out, through the real console program on
// small generated frames: a plane's line gone from the clean averages, the
// median against sorting, sigma against the plain average, the headlight
// frames found and dropped, and no temporary store left behind by a stop,
// a kill or a full disk.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/console/consoletest.h"

using namespace consoletest;

namespace {

const std::string kProgram = LUMACOMB_PROGRAM;

constexpr int kWidth = 48;
constexpr int kHeight = 32;
constexpr double kNoise = 3.0;  // codes

// A night sky around code 30 with noise of kNoise codes, different in every
// frame.
Picture skyFrame(std::mt19937& random, int width = kWidth, int height = kHeight, double level = 30.0) {
    std::normal_distribution<double> noise(0.0, kNoise);
    Picture picture = uniformPicture(width, height, 0);
    for (std::uint8_t& code : picture.rgb) {
        code = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(level + noise(random))), 0, 255));
    }
    return picture;
}

// The pixels of a plane's path across the frame: a line from the left edge
// to the right, two pixels wide.
std::vector<std::pair<int, int>> planePath() {
    std::vector<std::pair<int, int>> path;
    for (int x = 0; x < kWidth; ++x) {
        const int y = 6 + x * (kHeight - 14) / kWidth;
        path.emplace_back(x, y);
        path.emplace_back(x, y + 1);
    }
    return path;
}

// The plane: steady wing-tip light along its path, and a flash every few
// pixels.
void flyPlane(Picture& picture) {
    int step = 0;
    for (const auto& [x, y] : planePath()) {
        std::uint8_t* p = picture.at(x, y);
        const bool flash = (step++ / 2) % 6 == 0;
        p[0] = flash ? 255 : 200;
        p[1] = flash ? 255 : 190;
        p[2] = flash ? 255 : 180;
    }
}

std::vector<std::string> writeFrames(const ScratchFolder& folder, const std::vector<Picture>& pictures,
                                     const std::string& stem = "frame_") {
    std::vector<std::string> names;
    for (std::size_t f = 0; f < pictures.size(); ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%03zu.bmp", stem.c_str(), f + 1);
        names.push_back(folder / name);
        writeBmp(names.back(), pictures[f]);
    }
    return names;
}

RunResult stack(const std::vector<std::string>& options, const std::string& output,
                const std::vector<std::string>& inputs) {
    std::vector<std::string> arguments = options;
    arguments.push_back("--output=" + output);
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    return runProgram(kProgram, arguments);
}

// The mean of |a - b| in linear light over pixels.
double meanDifference(const Picture& a, const Picture& b, const std::vector<std::pair<int, int>>& pixels) {
    double sum = 0.0;
    for (const auto& [x, y] : pixels) {
        for (int c = 0; c < 3; ++c) sum += std::fabs(srgbLinear(a.at(x, y)[c]) - srgbLinear(b.at(x, y)[c]));
    }
    return sum / (3.0 * static_cast<double>(pixels.size()));
}

// A plane crosses one frame of 20: with the defaults of every rejection (and
// winsor at K 2 with 5 iterations) its line is gone: along it the result is
// the average of the other 19 frames within one noise deviation of that
// average, and away from it the result is the plain average within it.
TEST(Reject, PlaneLineInOneFrameOfTwentyIsGone) {
    ScratchFolder folder;
    std::mt19937 random(42);
    std::vector<Picture> pictures;
    for (int f = 0; f < 20; ++f) pictures.push_back(skyFrame(random));
    const std::vector<Picture> clean(pictures.begin(), pictures.end());
    flyPlane(pictures[7]);
    const std::vector<std::string> frames = writeFrames(folder, pictures);
    std::vector<std::string> others = frames;
    others.erase(others.begin() + 7);

    ASSERT_EQ(stack({"-a"}, folder / "clean.bmp", others).status, 0);
    ASSERT_EQ(stack({"-a"}, folder / "plain.bmp", frames).status, 0);
    const Picture withoutPlane = readBmp(folder / "clean.bmp");
    const Picture plain = readBmp(folder / "plain.bmp");
    const std::vector<std::pair<int, int>> line = planePath();
    std::vector<std::pair<int, int>> away;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool near = std::any_of(line.begin(), line.end(), [&](const auto& p) {
                return std::abs(p.first - x) <= 1 && std::abs(p.second - y) <= 1;
            });
            if (!near) away.emplace_back(x, y);
        }
    }
    // One frame's noise in linear light at the sky's level, and that of an
    // average of 20 frames.
    const double frameNoise = srgbLinear(33) - srgbLinear(30);
    const double averageNoise = frameNoise / std::sqrt(20.0);
    ASSERT_GT(meanDifference(plain, withoutPlane, line), 5 * frameNoise) << "the plane shows in the plain average";

    const std::vector<std::vector<std::string>> rejections{
        {"--reject=sigma"}, {"--reject=winsor"}, {"--reject=median"}, {"--reject=winsor:2", "--reject-iterations=5"}};
    for (const std::vector<std::string>& rejection : rejections) {
        SCOPED_TRACE(rejection.back());
        std::vector<std::string> options = {"-a"};
        options.insert(options.end(), rejection.begin(), rejection.end());
        const RunResult run = stack(options, folder / "clean-average.bmp", frames);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const Picture result = readBmp(folder / "clean-average.bmp");
        EXPECT_LT(meanDifference(result, withoutPlane, line), averageNoise);
        double worst = 0.0;
        for (const auto& [x, y] : line) {
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::fabs(srgbLinear(result.at(x, y)[c]) - srgbLinear(withoutPlane.at(x, y)[c])));
            }
        }
        EXPECT_LT(worst, frameNoise) << "no pixel of the line stands out by a frame's noise";
        EXPECT_LT(meanDifference(result, plain, away), averageNoise);
        const bool median = rejection[0] == "--reject=median";
        EXPECT_EQ(run.out.find("Rejected ") != std::string::npos, !median) << run.out;
    }
}

// The rejected share in one line, per channel.
TEST(Reject, SaysTheShareOfSamplesRejected) {
    ScratchFolder folder;
    std::mt19937 random(7);
    std::vector<Picture> pictures;
    for (int f = 0; f < 20; ++f) pictures.push_back(skyFrame(random));
    flyPlane(pictures[3]);
    const RunResult run = stack({"-a", "--reject=sigma"}, folder / "out.bmp", writeFrames(folder, pictures));
    ASSERT_EQ(run.status, 0);
    const std::regex line("Rejected ([0-9.]+) % of samples: R ([0-9.]+) %, G ([0-9.]+) %, B ([0-9.]+) %\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(run.out, found, line)) << run.out;
    // The plane's 96 pixels of one frame are 0.5 % of the samples, and a
    // few ordinary ones go with them.
    EXPECT_GE(std::stod(found[1]), 0.5);
    EXPECT_LT(std::stod(found[1]), 1.5);
    EXPECT_TRUE(appearInOrder(run.out, {"Combining data...\n", "Rejected ", "Finalizing...\n", "Finished.\n"}));
}

// The median equals a sort-based median of every sample, for odd and even
// counts, with the frames held in memory and with the band store forced by a
// tiny budget; the store is gone afterwards.
TEST(Reject, MedianEqualsTheSortedMedian) {
    ScratchFolder folder;
    ScratchFolder store;
    setenv("TMPDIR", store.path().c_str(), 1);
    std::mt19937 random(3);
    for (int count : {9, 10}) {
        std::vector<Picture> pictures;
        for (int f = 0; f < count; ++f) {
            Picture picture = skyFrame(random, 37, 23, 100.0);
            // Values over the whole range, so every part of the curve is used.
            for (std::size_t i = 0; i < picture.rgb.size(); i += 7) picture.rgb[i] = static_cast<std::uint8_t>(random());
            pictures.push_back(picture);
        }
        Picture expected = uniformPicture(37, 23, 0);
        for (std::size_t i = 0; i < expected.rgb.size(); ++i) {
            std::vector<double> values;
            for (const Picture& picture : pictures) values.push_back(srgbLinear(picture.rgb[i]));
            std::sort(values.begin(), values.end());
            const double median = count % 2 != 0 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2.0;
            expected.rgb[i] = static_cast<std::uint8_t>(srgbCode(median));
        }
        char stem[16];
        std::snprintf(stem, sizeof stem, "m%d_", count);
        const std::vector<std::string> frames = writeFrames(folder, pictures, stem);
        for (const char* memory : {"--memory=1G", "--memory=1K"}) {
            SCOPED_TRACE(testing::Message() << count << " frames, " << memory);
            const RunResult run = stack({"-a", "--reject=median", memory}, folder / "median.bmp", frames);
            ASSERT_EQ(run.status, 0) << run.err;
            const bool stored = std::string(memory) == "--memory=1K";
            EXPECT_NE(run.out.find(stored ? "Taking medians in 23 bands from a temporary store of "
                                          : "Taking medians of the frames held in memory...\n"),
                      std::string::npos)
                << run.out;
            EXPECT_EQ(readBmp(folder / "median.bmp").rgb, expected.rgb);
            EXPECT_TRUE(std::filesystem::is_empty(store.path()));
        }
    }
    unsetenv("TMPDIR");
}

// With every frame alike nothing is rejected: sigma writes the bytes of the
// plain average (a JPEG file too).
TEST(Reject, IdenticalFramesGiveThePlainAverage) {
    ScratchFolder folder;
    std::mt19937 random(11);
    const Picture one = skyFrame(random);
    const std::vector<std::string> frames = writeFrames(folder, std::vector<Picture>(20, one));
    for (const char* output : {"out.bmp", "out.jpg"}) {
        ASSERT_EQ(stack({"-a"}, folder / (std::string("plain-") + output), frames).status, 0);
        const RunResult run = stack({"-a", "--reject=sigma"}, folder / (std::string("sigma-") + output), frames);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(readBytes(folder / (std::string("sigma-") + output)), readBytes(folder / (std::string("plain-") + output)));
        EXPECT_NE(run.out.find("Rejected 0.0 % of samples: R 0.0 %, G 0.0 %, B 0.0 %\n"), std::string::npos);
    }
}

// Options that cannot be: Brighten has no mean to leave samples out of,
// whatever the order of the options; values out of range.
TEST(Reject, RefusesWhatCannotBe) {
    ScratchFolder folder;
    std::mt19937 random(1);
    const std::vector<std::string> frames = writeFrames(folder, {skyFrame(random), skyFrame(random)});
    struct Case {
        std::vector<std::string> options;
        std::string error;
    };
    const Case cases[] = {
        {{"-b", "--reject=sigma"},
         "Rejection works with Stack, Average and Mix: Brighten keeps one frame's own pixel, so there is no mean "
         "to leave samples out of.\n"},
        {{"--reject=median", "--brighten"},
         "Rejection works with Stack, Average and Mix: Brighten keeps one frame's own pixel, so there is no mean "
         "to leave samples out of.\n"},
        {{"--reject=sigma:0.5"}, "rejection bound out of range (--reject=sigma:0.5): K lies between 1 and 100 deviations.\n"},
        {{"--reject=clip"}, "unknown rejection (--reject=clip): use sigma[:K], winsor[:K] or median.\n"},
        {{"--reject=median:2"}, "unknown rejection (--reject=median:2): use sigma[:K], winsor[:K] or median.\n"},
        {{"--reject-iterations=0"}, "rejection iterations out of range (--reject-iterations=0): from 1 to 20.\n"},
        {{"--memory=lots"}, "not a size (--memory=lots): a number of bytes, with K, M or G.\n"},
        {{"-a", "--reject=sigma", "--video=" + (folder / "trails.mp4")},
         "Rejection needs every frame before it leaves a sample out, so it makes no pictures of the growing stack "
         "(frames or video).\n"},
    };
    for (const Case& c : cases) {
        const RunResult run = stack(c.options, folder / "out.bmp", frames);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error);
        EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
    }
}

// 60 frames of a sky brightening slowly with twilight, three of them lit by
// passing headlights (light from one side).
std::vector<Picture> twilightWithHeadlights(const std::set<int>& headlights) {
    std::mt19937 random(5);
    std::vector<Picture> pictures;
    for (int f = 0; f < 60; ++f) {
        Picture picture = skyFrame(random, kWidth, kHeight, 25.0 + 0.4 * f);
        if (headlights.count(f + 1) != 0) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const int light = 140 * (kWidth - x) / kWidth;
                    for (int c = 0; c < 3; ++c) picture.at(x, y)[c] = static_cast<std::uint8_t>(std::min(255, picture.at(x, y)[c] + light));
                }
            }
        }
        pictures.push_back(picture);
    }
    return pictures;
}

TEST(Reject, CheckFramesFlagsTheHeadlightsAndDropOutliersSkipsThem) {
    ScratchFolder folder;
    const std::set<int> headlights{12, 13, 41};
    const std::vector<std::string> frames = writeFrames(folder, twilightWithHeadlights(headlights));
    const RunResult checked = stack({"-a", "--check-frames"}, folder / "out.bmp", frames);
    ASSERT_EQ(checked.status, 0) << checked.err;
    std::istringstream lines(checked.out);
    std::set<int> seen, flagged;
    const std::regex frameLine("Frame ([0-9]+): level [0-9.]+, spread [0-9.]+, saturated [0-9.]+ %: .*");
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (!std::regex_match(line, found, frameLine)) continue;
        const int number = std::stoi(found[1]);
        seen.insert(number);
        if (line.find("  -- stands out: ") != std::string::npos) flagged.insert(number);
    }
    EXPECT_EQ(seen.size(), 60u);
    EXPECT_EQ(flagged, headlights) << checked.out;
    EXPECT_EQ(countOf(checked.out, "Combining data...\n"), 60) << "checking drops nothing";
    EXPECT_TRUE(appearInOrder(checked.out, {"Starting...\n", "Frame 1: ", "Frame 60: ", "Loading image 1: "}));

    const RunResult dropped = stack({"-a", "--drop-outliers"}, folder / "out.bmp", frames);
    ASSERT_EQ(dropped.status, 0) << dropped.err;
    EXPECT_EQ(dropped.out.find("Frame 1: "), std::string::npos) << "no lines without --check-frames";
    EXPECT_EQ(countOf(dropped.out, "Combining data...\n"), 57);
    const std::string summary = "Skipped 3 of 60 inputs: " + frames[11] + " (stands out: ";
    EXPECT_TRUE(dropped.err.starts_with(summary)) << dropped.err;
    for (int number : headlights) EXPECT_NE(dropped.err.find(frames[number - 1] + " (stands out: "), std::string::npos);

    // In every mode, Brighten too.
    const RunResult brighten = stack({"-b", "--drop-outliers"}, folder / "out.bmp", frames);
    EXPECT_EQ(brighten.status, 0);
    EXPECT_EQ(countOf(brighten.out, "Combining data...\n"), 57);
}

// True once the process holds a file in folder open (its store).
bool holdsFileIn(pid_t pid, const std::string& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code readError;
        const std::string target = std::filesystem::read_symlink(entry.path(), readError).string();
        if (!readError && target.starts_with(folder + "/")) return true;
    }
    return false;
}

// SIGINT, SIGTERM and SIGKILL while the median's store is written or read,
// and a full disk (a file-size limit), leave no temporary file and no output.
TEST(Reject, StopKillAndFullDiskLeaveNoStoreAndNoOutput) {
    ScratchFolder folder;
    ScratchFolder store;
    setenv("TMPDIR", store.path().c_str(), 1);
    std::mt19937 random(9);
    std::vector<Picture> pictures;
    for (int f = 0; f < 24; ++f) pictures.push_back(skyFrame(random, 400, 300));
    const std::vector<std::string> frames = writeFrames(folder, pictures);
    const std::string output = folder / "median.bmp";
    std::vector<std::string> arguments{"-a", "--reject=median", "--memory=1K", "--output=" + output};
    arguments.insert(arguments.end(), frames.begin(), frames.end());
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        const pid_t child = startProgram(kProgram, arguments);
        ASSERT_GT(child, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            seen = holdsFileIn(child, store.path().string());
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(seen) << "the store was never opened";
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0);
        EXPECT_TRUE(std::filesystem::is_empty(store.path()));
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    // The store meets a file-size limit long before it is complete.
    std::vector<std::string> limited{"-c", "ulimit -f 256 && exec \"$0\" \"$@\"", kProgram};
    limited.insert(limited.end(), arguments.begin(), arguments.end());
    const RunResult full = runProgram("/bin/sh", limited);
    EXPECT_EQ(full.status, 2);
    EXPECT_NE(full.err.find("The median's temporary store in " + store.path().string() + " could not be written: "),
              std::string::npos)
        << full.err;
    EXPECT_TRUE(std::filesystem::is_empty(store.path()));
    EXPECT_FALSE(std::filesystem::exists(output));
    unsetenv("TMPDIR");
}

}  // namespace
