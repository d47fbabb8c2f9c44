// The frame generator's planes and meteors, read back from BMP frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/console/consoletest.h"

namespace {

using consoletest::Picture;

const std::string kMakeFrames = MAKEFRAMES_PROGRAM;
constexpr int kWidth = 320, kHeight = 200, kCount = 6;

std::vector<Picture> makeFrames(const consoletest::ScratchFolder& scratch, const std::string& folder,
                                const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"-n", std::to_string(kCount), "-W", std::to_string(kWidth), "-H",
                                          std::to_string(kHeight), "-f", "bmp", "--no-dark", "-o", scratch / folder};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const consoletest::RunResult run = consoletest::runProgram(kMakeFrames, arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<Picture> frames;
    for (int i = 1; i <= kCount; ++i) frames.push_back(consoletest::readBmp(scratch / (folder + "/frame_00" + std::to_string(i) + ".bmp")));
    return frames;
}

// The box around every pixel that became brighter; empty (left > right)
// when none did.
struct Box {
    int left = kWidth, top = kHeight, right = -1, bottom = -1;
    int pixels = 0;
};

Box brightened(const Picture& plain, const Picture& with) {
    Box box;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            bool brighter = false;
            for (int c = 0; c < 3; ++c) brighter |= with.at(x, y)[c] > plain.at(x, y)[c] + 20;
            if (!brighter) continue;
            box.left = std::min(box.left, x), box.right = std::max(box.right, x);
            box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
            ++box.pixels;
        }
    }
    return box;
}

TEST(MakeFramesTest, PlanesAndMeteorsOnlyInTheirFrames) {
    consoletest::ScratchFolder scratch;
    const std::vector<Picture> plain = makeFrames(scratch, "plain", {});
    const std::vector<Picture> events = makeFrames(scratch, "events", {"--plane", "2-4", "--meteor", "6,3"});

    // Frames without an event are the frames of a series without any.
    for (int i : {0, 4}) EXPECT_EQ(events[i].rgb, plain[i].rgb) << "frame " << i + 1;

    // The plane crosses the whole width over frames 2 to 4, about a third in
    // each.
    Box crossing;
    for (int i : {1, 2, 3}) {
        Box box = brightened(plain[i], events[i]);
        ASSERT_GT(box.pixels, 0) << "frame " << i + 1;
        if (i != 2) {  // frame 3 also holds a meteor
            EXPECT_GT(box.right - box.left, kWidth / 4) << "frame " << i + 1;
            EXPECT_LT(box.right - box.left, kWidth / 2) << "frame " << i + 1;
        }
        crossing.left = std::min(crossing.left, box.left);
        crossing.right = std::max(crossing.right, box.right);
    }
    EXPECT_EQ(crossing.left, 0);
    EXPECT_EQ(crossing.right, kWidth - 1);

    // A meteor in frame 6: one streak, longer than it is wide.
    const Box meteor = brightened(plain[5], events[5]);
    ASSERT_GT(meteor.pixels, 0);
    const int extent = std::max(meteor.right - meteor.left, meteor.bottom - meteor.top);
    EXPECT_GE(extent, kWidth * 8 / 100);
    EXPECT_LT(meteor.pixels, extent * 12);
}

TEST(MakeFramesTest, RefusesFramesOutsideTheSeries) {
    consoletest::ScratchFolder scratch;
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {{"--plane", "4-2"}, "lumacomb-makeframes: plane frames must be FIRST-LAST, from 1: 4-2\n"},
        {{"--plane", "0-2"}, "lumacomb-makeframes: plane frames must be FIRST-LAST, from 1: 0-2\n"},
        {{"--plane", "3"}, "lumacomb-makeframes: plane frames must be FIRST-LAST, from 1: 3\n"},
        {{"--plane", "2-7"}, "lumacomb-makeframes: the plane's frames go beyond the last frame: 7\n"},
        {{"--meteor", "2,x"}, "lumacomb-makeframes: meteor frames must be numbers from 1, separated by commas: 2,x\n"},
        {{"--meteor", "7"}, "lumacomb-makeframes: a meteor's frame goes beyond the last frame: 7\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-n", "6", "-o", scratch / "x"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const consoletest::RunResult run = consoletest::runProgram(kMakeFrames, arguments);
        EXPECT_EQ(run.status, 2) << c.options[1];
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
