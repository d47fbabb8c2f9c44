// The ground merged apart from the sky (--ground, --ground-mask), end to end
// on generated night-sky frames with a hill, noise and passing headlights:
// the sky keeps its trails byte for byte, the ground comes from its own
// rule, and what cannot go together is refused before anything is loaded.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/console/consoletest.h"

namespace {

using consoletest::Picture;
using consoletest::readBmp;
using consoletest::runProgram;
using consoletest::ScratchFolder;

const std::string kProgram = LUMACOMB_PROGRAM;
const std::string kMakeFrames = MAKEFRAMES_PROGRAM;
// The generator is given this size, and the mask refusal below expects the inputs to be reported
// as 640 x 400, so both must change together.
constexpr int kWidth = 640;
constexpr int kHeight = 400;

// Takes the options by value and appends the frame names after them, so each call reads as a brace
// list of options followed by every input in frame order.
std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// 24 generated BMP frames; headlights light frames 5, 12 and 19.
std::vector<std::string> makeFrames(const ScratchFolder& folder) {
    // The generator's status is only expected, not asserted, so the 24 names below are returned
    // even when generation fails, and the later runs then fail on their inputs.
    const consoletest::RunResult made =
        runProgram(kMakeFrames, {"-n", "24", "-W", std::to_string(kWidth), "-H", std::to_string(kHeight), "-f", "bmp",
                                 "-r", "0.4", "--headlights", "5,12,19", "--no-dark", "-o", folder / "in"});
    EXPECT_EQ(made.status, 0) << made.err;
    std::vector<std::string> names;
    // Names follow the generator's output pattern under the "in" folder given to -o, numbered from
    // 1 with three digits: i = 5 gives in/frame_005.bmp.
    for (int i = 1; i <= 24; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "in/frame_%03d.bmp", i);
        names.push_back(folder / name);
    }
    return names;
}

// Rows [from, to) of two pictures: the largest difference of a sample.
int largestDifference(const Picture& a, const Picture& b, int from, int to) {
    // Every sample of the three channels in the rows is compared, taking a's width for both, so b
    // must be at least as large. A result of 0 means the rows are byte for byte equal.
    int largest = 0;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
    return largest;
}

double meanOfRows(const Picture& picture, int from, int to) {
    // The average of all three channels over the rows; from must be below to, since from == to
    // divides 0 by 0.
    double sum = 0;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c) sum += picture.at(x, y)[c];
    return sum / (3.0 * picture.width * (to - from));
}

TEST(Ground, MergedApartBelowTheHorizon) {
    ScratchFolder folder;
    const std::vector<std::string> frames = makeFrames(folder);
    // The plain Brighten run is the reference for the sky, and the median run with --reject=median
    // is the reference for the ground.
    ASSERT_EQ(runProgram(kProgram, with({"-b", "--quiet", "-o" + folder / "plain.bmp"}, frames)).status, 0);
    ASSERT_EQ(runProgram(kProgram, with({"-a", "--reject=median", "--quiet", "-o" + folder / "median.bmp"}, frames))
                  .status,
              0);
    // Without --quiet, so that the Ground line appears on standard output for the match below.
    const consoletest::RunResult ground =
        runProgram(kProgram, with({"-b", "--ground=median", "-o" + folder / "ground.bmp"}, frames));
    ASSERT_EQ(ground.status, 0) << ground.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        ground.out, match,
        std::regex("\nGround: ([0-9]+) % of the picture, below the horizon the stars show, merged as the median\n")))
        << ground.out;
    // The hill takes the bottom 11 to 30 % of these frames.
    EXPECT_GE(std::stoi(match[1].str()), 5);
    // The lower bound of 5 is below the hill's 11 %, so the found ground may cover less than the
    // whole hill, though never more than 30 %.
    EXPECT_LE(std::stoi(match[1].str()), 30);
    EXPECT_EQ(ground.err, "");

    const Picture plain = readBmp(folder / "plain.bmp");
    const Picture median = readBmp(folder / "median.bmp");
    const Picture merged = readBmp(folder / "ground.bmp");
    // The sky above the highest tree: the trails byte for byte.
    EXPECT_EQ(largestDifference(merged, plain, 0, kHeight * 55 / 100), 0);
    // The bottom of the hill: the median of the frames, headlights and the
    // brightest noise gone.
    const int hill = kHeight * 92 / 100;
    EXPECT_LE(largestDifference(merged, median, hill, kHeight), 1);
    // Brighten keeps the headlights and the brightest noise, which lifts the plain mean. At 400
    // rows, hill is 368, and the merged rows 368 to 399 must average more than 5 codes darker
    // there.
    EXPECT_LT(meanOfRows(merged, hill, kHeight) + 5, meanOfRows(plain, hill, kHeight));
}

TEST(Ground, GivenAsAPicture) {
    ScratchFolder folder;
    const std::vector<std::string> frames = makeFrames(folder);
    // White below the middle row.
    Picture mask = consoletest::uniformPicture(kWidth, kHeight, 0);
    // Rows 200 to 399 are white, half of the picture, which is why the line below must say 50 %.
    for (int y = kHeight / 2; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) mask.at(x, y)[c] = 255;
    consoletest::writeBmp(folder / "mask.bmp", mask);
    ASSERT_EQ(runProgram(kProgram, with({"-b", "--quiet", "-o" + folder / "plain.bmp"}, frames)).status, 0);
    ASSERT_EQ(runProgram(kProgram, with({"-a", "--quiet", "-o" + folder / "average.bmp"}, frames)).status, 0);
    const consoletest::RunResult ground = runProgram(
        kProgram, with({"-b", "--ground=average", "--ground-mask=" + folder / "mask.bmp", "-o" + folder / "g.bmp"},
                       frames));
    ASSERT_EQ(ground.status, 0) << ground.err;
    EXPECT_NE(ground.out.find("\nGround: 50 % of the picture, from " + folder / "mask.bmp" +
                              ", merged as the average\n"),
              std::string::npos)
        << ground.out;
    const Picture merged = readBmp(folder / "g.bmp");
    // Both halves must match exactly, the top the Brighten result and the bottom the average, so
    // the mask's edge takes pixels wholly from one rule or the other.
    EXPECT_EQ(largestDifference(merged, readBmp(folder / "plain.bmp"), 0, kHeight / 2), 0);
    EXPECT_EQ(largestDifference(merged, readBmp(folder / "average.bmp"), kHeight / 2, kHeight), 0);
}

// Refused before anything is loaded: no output, the reason said.
TEST(Ground, Refusals) {
    ScratchFolder folder;
    const std::vector<std::string> frames = makeFrames(folder);
    // A 20 x 10 mask cannot match the 640 x 400 frames. In the first case it serves only as a file
    // that exists, so the refusal there is for the missing --ground.
    consoletest::writeBmp(folder / "small.bmp", consoletest::uniformPicture(20, 10, 255));
    struct Case {
        std::vector<std::string> options;
        std::string says;
    };
    const Case cases[] = {
        {{"--ground-mask=" + folder / "small.bmp"}, "option --ground-mask needs --ground=average|median|sigma."},
        {{"--ground=mean"}, "option --ground takes average, median or sigma (--ground=mean)."},
        {{"--ground=median", "--ground-mask=" + folder / "small.bmp"},
         "Ground mask " + folder / "small.bmp" + " is 20 x 10, the inputs 640 x 400"},
        {{"--ground=median", "--ground-mask=" + folder / "none.bmp"}, "Ground mask " + folder / "none.bmp" +
                                                                          " cannot be read"},
        {{"--ground=median", "--video=" + folder / "v.mp4"},
         "The ground is laid over the finished result only, so it makes no pictures of the growing stack"},
        {{"--ground=average", "--depth=16"}, "The ground is merged apart in 8-bit runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // Every case runs Brighten into the same out.tif, its options coming before the frames.
        std::vector<std::string> arguments{"-b", "-o" + folder / "out.tif"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const consoletest::RunResult refused = runProgram(kProgram, with(arguments, frames));
        // Only a nonzero status is demanded here, and each reason is looked for inside the error
        // output rather than matched whole.
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out.find("Loading image"), std::string::npos) << refused.out;
        // All cases share one folder, so an output written by any case would also fail the check
        // in each case after it.
        EXPECT_FALSE(std::filesystem::exists(folder / "out.tif"));
    }
}

}  // namespace
