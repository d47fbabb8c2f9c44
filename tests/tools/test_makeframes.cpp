// The frame generator's planes, meteors, satellites and headlights, read
// back from BMP frames, and its frames through the console program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/console/consoletest.h"

namespace {

using consoletest::Picture;

const std::string kMakeFrames = MAKEFRAMES_PROGRAM;
const std::string kLumacomb = LUMACOMB_PROGRAM;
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

// The most any channel of a pixel rose from plain to with; negative when
// every channel fell.
int rise(const Picture& plain, const Picture& with, int x, int y) {
    int most = -255;
    for (int c = 0; c < 3; ++c) most = std::max(most, with.at(x, y)[c] - plain.at(x, y)[c]);
    return most;
}

// A satellite's frame differs from the plain frame along one thin line that
// crosses the whole width and nowhere else, and less brightly than a plane's
// steady lights; headlights brighten the whole frame, far more at one side
// than the other. Every other frame is the plain one.
TEST(MakeFramesTest, SatellitesAndHeadlightsOnlyInTheirFrames) {
    consoletest::ScratchFolder scratch;
    // The plane's steady wing-tip lights: the least of each column's largest
    // rise inside the stretch flown in frame 1 of 2.
    const std::vector<Picture> plain1 = makeFrames(scratch, "plain1", {});
    const std::vector<Picture> plane = makeFrames(scratch, "plane", {"--plane", "1-2"});
    const Box flown = brightened(plain1[0], plane[0]);
    ASSERT_GT(flown.right - flown.left, 20);
    int planeLeast = 255;
    for (int x = flown.left + 3; x <= flown.right - 3; ++x) {
        int most = 0;
        for (int y = 0; y < kHeight; ++y) most = std::max(most, rise(plain1[0], plane[0], x, y));
        planeLeast = std::min(planeLeast, most);
    }

    struct Case {
        std::string seed;
        std::vector<std::string> options;
        std::set<int> satellites, headlights;  // frame numbers from 1
    };
    const Case cases[] = {
        {"1", {"--satellite", "2,5"}, {2, 5}, {}},
        {"9", {"--satellite", "6", "--headlights", "3,4"}, {6}, {3, 4}},
        {"23", {"--headlights", "1", "--headlights", "6", "--satellite", "1"}, {1}, {1, 6}},
    };
    std::set<bool> litFromLeft;
    for (const Case& c : cases) {
        const std::string name = "s" + c.seed;
        const std::vector<Picture> plain = makeFrames(scratch, name + "-plain", {"-s", c.seed});
        std::vector<std::string> options = {"-s", c.seed};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const std::vector<Picture> with = makeFrames(scratch, name, options);
        for (int frame = 1; frame <= kCount; ++frame) {
            SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", frame " << frame);
            const Picture& before = plain[frame - 1];
            const Picture& after = with[frame - 1];
            const bool satellite = c.satellites.count(frame) != 0, headlights = c.headlights.count(frame) != 0;
            if (!satellite && !headlights) {
                EXPECT_EQ(after.rgb, before.rgb);
                continue;
            }
            if (headlights) {
                // No pixel darker; the mean rise of the tenth at either side.
                double side[2] = {0, 0};
                bool darker = false;
                for (int y = 0; y < kHeight; ++y) {
                    for (int x = 0; x < kWidth; ++x) {
                        for (int ch = 0; ch < 3; ++ch) darker |= after.at(x, y)[ch] < before.at(x, y)[ch];
                        if (x < kWidth / 10) side[0] += rise(before, after, x, y);
                        if (x >= kWidth - kWidth / 10) side[1] += rise(before, after, x, y);
                    }
                }
                const double area = kWidth / 10 * kHeight;
                const double bright = std::max(side[0], side[1]) / area, dim = std::min(side[0], side[1]) / area;
                EXPECT_FALSE(darker);
                EXPECT_GT(bright, 60.0);
                EXPECT_GT(bright, 4.0 * dim);
                litFromLeft.insert(side[0] > side[1]);
                continue;
            }
            // The changed pixels lie within 3 pixels of the line fitted to
            // them, every column holds some, and they are few.
            std::vector<std::pair<int, int>> changed;
            int brightest = 0;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    if (std::equal(before.at(x, y), before.at(x, y) + 3, after.at(x, y))) continue;
                    changed.emplace_back(x, y);
                    brightest = std::max(brightest, rise(before, after, x, y));
                }
            }
            ASSERT_FALSE(changed.empty());
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            std::set<int> columns;
            for (const auto& [x, y] : changed) {
                sx += x, sy += y, sxx += 1.0 * x * x, sxy += 1.0 * x * y;
                columns.insert(x);
            }
            const double n = static_cast<double>(changed.size());
            const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - slope * sx) / n;
            double farthest = 0;
            for (const auto& [x, y] : changed) farthest = std::max(farthest, std::fabs(y - (offset + slope * x)));
            EXPECT_LE(farthest, 3.0);
            EXPECT_EQ(columns.size(), static_cast<std::size_t>(kWidth)) << "the line crosses the whole width";
            EXPECT_LE(changed.size(), static_cast<std::size_t>(6 * kWidth));
            EXPECT_GT(brightest, 20);
            EXPECT_LT(brightest, planeLeast) << "fainter than a plane's steady lights";
        }
    }
    EXPECT_EQ(litFromLeft.size(), 2u) << "headlights come from either side";
}

// 30 small frames of a steady sky through the console program:
// --check-frames flags exactly the frames lit by headlights (not the
// satellite's), and the sigma-rejected average, with those frames dropped,
// leaves the satellite out: along its line the result is that of the same
// series without it, within a noise deviation, where the plain average shows
// it.
TEST(MakeFramesTest, TheConsoleFlagsHeadlightsAndRejectsTheSatellite) {
    consoletest::ScratchFolder scratch;
    constexpr int kFrames = 30, kSatellite = 17, kSmallWidth = 200, kSmallHeight = 120;
    const std::set<int> headlights{8, 9, 21};
    auto series = [&](const std::string& folder, bool satellite) {
        std::vector<std::string> arguments = {"-n", std::to_string(kFrames), "-W", std::to_string(kSmallWidth), "-H",
                                              std::to_string(kSmallHeight), "-r", "0", "-s", "5", "-f", "bmp",
                                              "--no-dark", "-o", scratch / folder, "--headlights", "8,9,21"};
        if (satellite) arguments.insert(arguments.end(), {"--satellite", std::to_string(kSatellite)});
        const consoletest::RunResult run = consoletest::runProgram(kMakeFrames, arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> names;
        for (int i = 1; i <= kFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame_%03d.bmp", i);
            names.push_back(scratch / folder + name);
        }
        return names;
    };
    const std::vector<std::string> with = series("with", true), without = series("without", false);
    auto stack = [&](const std::vector<std::string>& options, const std::string& output,
                     const std::vector<std::string>& frames) {
        std::vector<std::string> arguments = options;
        arguments.push_back("--output=" + (scratch / output));
        arguments.insert(arguments.end(), frames.begin(), frames.end());
        const consoletest::RunResult run = consoletest::runProgram(kLumacomb, arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        return run;
    };

    const consoletest::RunResult checked = stack({"-a", "--check-frames"}, "checked.bmp", with);
    std::istringstream lines(checked.out);
    std::set<int> seen, flagged;
    const std::regex frameLine("Frame ([0-9]+): level [0-9.]+, spread [0-9.]+, saturated [0-9.]+ %: .*");
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (!std::regex_match(line, found, frameLine)) continue;
        seen.insert(std::stoi(found[1]));
        if (line.find("  -- stands out: ") != std::string::npos) flagged.insert(std::stoi(found[1]));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(flagged, headlights) << checked.out;

    // The satellite's line: the pixels its frame changed.
    const Picture plainFrame = consoletest::readBmp(without[kSatellite - 1]);
    const Picture satelliteFrame = consoletest::readBmp(with[kSatellite - 1]);
    std::vector<std::pair<int, int>> line;
    for (int y = 0; y < kSmallHeight; ++y) {
        for (int x = 0; x < kSmallWidth; ++x) {
            if (satelliteFrame.at(x, y)[1] > plainFrame.at(x, y)[1] + 10) line.emplace_back(x, y);
        }
    }
    ASSERT_GE(line.size(), static_cast<std::size_t>(kSmallWidth));

    stack({"-a", "--drop-outliers"}, "plain.bmp", with);
    stack({"-a", "--reject=sigma", "--drop-outliers"}, "sigma.bmp", with);
    stack({"-a", "--reject=sigma", "--drop-outliers"}, "reference.bmp", without);
    const Picture plain = consoletest::readBmp(scratch / "plain.bmp");
    const Picture sigma = consoletest::readBmp(scratch / "sigma.bmp");
    const Picture reference = consoletest::readBmp(scratch / "reference.bmp");
    // The generator's noise is about 3 codes in a frame: in linear light at
    // each pixel's level, summed over the line, and that of the average of
    // the 27 frames kept.
    const int kept = kFrames - static_cast<int>(headlights.size());
    double frameNoise = 0, plainOff = 0, sigmaOff = 0;
    int worse = 0;
    for (const auto& [x, y] : line) {
        for (int c = 0; c < 3; ++c) {
            const int code = reference.at(x, y)[c];
            const double noise = consoletest::srgbLinear(std::min(255, code + 3)) - consoletest::srgbLinear(code);
            const double off = std::fabs(consoletest::srgbLinear(sigma.at(x, y)[c]) - consoletest::srgbLinear(code));
            frameNoise += noise;
            sigmaOff += off;
            plainOff += std::fabs(consoletest::srgbLinear(plain.at(x, y)[c]) - consoletest::srgbLinear(code));
            if (off >= noise) ++worse;
        }
    }
    const double averageNoise = frameNoise / std::sqrt(static_cast<double>(kept));
    EXPECT_GT(plainOff, 2.0 * averageNoise) << "the satellite shows in the plain average";
    EXPECT_LT(sigmaOff, averageNoise);
    EXPECT_EQ(worse, 0) << "no pixel of the line stands out by a frame's noise";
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
        {{"--satellite", "0"}, "lumacomb-makeframes: satellite frames must be numbers from 1, separated by commas: 0\n"},
        {{"--satellite", "3,9"}, "lumacomb-makeframes: a satellite's frame goes beyond the last frame: 9\n"},
        {{"--headlights", "2-4"}, "lumacomb-makeframes: headlight frames must be numbers from 1, separated by commas: 2-4\n"},
        {{"--headlights", "7"}, "lumacomb-makeframes: a headlight frame goes beyond the last frame: 7\n"},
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
