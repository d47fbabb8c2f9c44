// The gaps between frames filled (--fill-gaps, --gap), end to end through
// the console program: a small synthetic sky of a few stars turning about a
// known pole, each frame the stars' light over the exposed part of its
// time, stacked in Brighten mode with and without the filling and held
// against the same sky taken without dead time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "tests/console/consoletest.h"

namespace {

using consoletest::Picture;
using consoletest::runProgram;
using consoletest::ScratchFolder;

const std::string kProgram = LUMACOMB_PROGRAM;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kPoleX = 150.0;
constexpr double kPoleY = 110.0;
constexpr double kTurn = 8.0;  // degrees a frame
constexpr int kFrames = 6;
constexpr double kSigma = 1.0;  // of a star's spot, pixels
// Where the stars start: distance from the pole and angle in degrees.
const struct {
    double radius;
    double degrees;
} kStars[] = {{60.0, 10.0}, {85.0, 200.0}, {100.0, 100.0}};

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Frame index of the sky whose frames are exposed for exposed of their
// time: each star's light summed over many positions along the arc it
// makes while the frame is exposed, its trail as bright on the line as a
// still star's peak.
Picture renderFrame(int index, double exposed) {
    std::vector<double> light(static_cast<std::size_t>(kWidth) * kHeight, 0.0);
    constexpr int kPerFrame = 100;  // positions over a whole frame's time
    const int positions = static_cast<int>(std::lround(kPerFrame * exposed));
    for (const auto& star : kStars) {
        const double spacing = radians(kTurn) / kPerFrame * star.radius;
        const double weight = 0.7 * spacing / (std::sqrt(2.0 * std::numbers::pi) * kSigma);
        for (int s = 0; s < positions; ++s) {
            const double angle = radians(star.degrees + kTurn * (index + (s + 0.5) / kPerFrame));
            const double cx = kPoleX + star.radius * std::cos(angle);
            const double cy = kPoleY + star.radius * std::sin(angle);
            for (int y = static_cast<int>(cy) - 4; y <= static_cast<int>(cy) + 5; ++y) {
                for (int x = static_cast<int>(cx) - 4; x <= static_cast<int>(cx) + 5; ++x) {
                    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
                    const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    light[static_cast<std::size_t>(y) * kWidth + x] += weight * std::exp(-d2 / (2 * kSigma * kSigma));
                }
            }
        }
    }
    Picture picture = consoletest::uniformPicture(kWidth, kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int code = consoletest::srgbCode(std::min(1.0, light[static_cast<std::size_t>(y) * kWidth + x]));
            std::uint8_t* pixel = picture.at(x, y);
            pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(code);
        }
    }
    return picture;
}

std::vector<std::string> writeFrames(const ScratchFolder& folder, const std::string& stem, double exposed) {
    std::vector<std::string> names;
    for (int i = 0; i < kFrames; ++i) {
        names.push_back(folder / (stem + std::to_string(10 + i) + ".bmp"));
        consoletest::writeBmp(names.back(), renderFrame(i, exposed));
    }
    return names;
}

// The brightest linear green across the trail at (x, y): along the line
// from the pole, within 1.5 pixels of the point, so that where the trail
// falls between pixels does not count and a gap along it does.
double brightestAcross(const Picture& picture, double x, double y) {
    const double radius = std::hypot(x - kPoleX, y - kPoleY);
    double best = 0.0;
    for (int step = -3; step <= 3; ++step) {
        const double scale = (radius + 0.5 * step) / radius;
        const int px = static_cast<int>(std::lround(kPoleX + (x - kPoleX) * scale));
        const int py = static_cast<int>(std::lround(kPoleY + (y - kPoleY) * scale));
        if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
        best = std::max(best, consoletest::srgbLinear(picture.at(px, py)[1]));
    }
    return best;
}

// The deepest dip along the stars' trails: 1 less the smallest ratio of
// stacked to reference brightness, from the first frame's start to the
// last gap's start (the last frame's own gap is not between frames).
double deepestDip(const Picture& stacked, const Picture& reference) {
    double smallest = 1.0;
    for (const auto& star : kStars) {
        const double first = star.degrees + 0.05 * kTurn;
        const double last = star.degrees + (kFrames - 1 + 0.75) * kTurn;
        const int samples = static_cast<int>((last - first) / 0.05);
        for (int s = 0; s <= samples; ++s) {
            const double angle = radians(first + (last - first) * s / samples);
            const double x = kPoleX + star.radius * std::cos(angle);
            const double y = kPoleY + star.radius * std::sin(angle);
            const double expected = brightestAcross(reference, x, y);
            EXPECT_GT(expected, 0.2) << "the reference trail is too faint at " << x << ", " << y;
            const double got = brightestAcross(stacked, x, y) / expected;
            smallest = std::min(smallest, got);
        }
    }
    return 1.0 - smallest;
}

std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

TEST(FillGaps, TrailsOfFramesWithDeadTimeAreWhole) {
    ScratchFolder folder;
    const std::vector<std::string> whole = writeFrames(folder, "whole", 1.0);
    const std::vector<std::string> gapped = writeFrames(folder, "gapped", 0.8);
    const consoletest::RunResult reference =
        runProgram(kProgram, with({"-b", "--quiet", "-o" + folder / "reference.bmp"}, whole));
    ASSERT_EQ(reference.status, 0) << reference.err;
    const Picture expected = consoletest::readBmp(folder / "reference.bmp");

    const std::string pole = "--pole=" + std::to_string(kPoleX) + "," + std::to_string(kPoleY);
    const std::string turn = "--turn=" + std::to_string(kTurn);
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        double leastDip;  // the dip is at least this
        double mostDip;   // and less than this
    } cases[] = {
        {"plain", {"-b"}, 0.5, 1.0},
        {"filled", {"-b", "--fill-gaps", "--gap=0.2", pole, turn}, 0.0, 0.1},
        // A larger gap than the frames had: the turned copies overlap the
        // next frame, which the brightest rule leaves as it is.
        {"filled, a larger gap", {"-b", "--fill-gaps", "--gap", "0.5", pole, turn}, 0.0, 0.1},
        {"too small a gap", {"-b", "--fill-gaps", "--gap=0.05", pole, turn}, 0.3, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = folder / "out.bmp";
        const consoletest::RunResult run =
            runProgram(kProgram, with(with(c.arguments, {"--quiet", "-o" + out}), gapped));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const double dip = deepestDip(consoletest::readBmp(out), expected);
        std::printf("%s: deepest dip %.1f %%\n", c.what, 100.0 * dip);
        EXPECT_GE(dip, c.leastDip);
        EXPECT_LT(dip, c.mostDip);
    }
}

// However many frames were decoded ahead when each was merged, the result
// is the same: equally bright pixels are kept in the order of the frames.
TEST(FillGaps, SameBytesEveryRun) {
    ScratchFolder folder;
    const std::vector<std::string> gapped = writeFrames(folder, "gapped", 0.8);
    const std::string pole = "--pole=" + std::to_string(kPoleX) + "," + std::to_string(kPoleY);
    const std::string turn = "--turn=" + std::to_string(kTurn);
    std::vector<std::uint8_t> first;
    for (int run = 0; run < 4; ++run) {
        const std::string out = folder / ("run" + std::to_string(run) + ".bmp");
        ASSERT_EQ(runProgram(kProgram, with({"-b", "--fill-gaps", "--gap=0.2", pole, turn, "--quiet", "-o" + out},
                                            gapped))
                      .status,
                  0);
        const std::vector<std::uint8_t> bytes = consoletest::readBytes(out);
        if (run == 0) first = bytes;
        EXPECT_TRUE(bytes == first) << "run " << run << " differs from the first";
    }
}

TEST(FillGaps, RefusesRunsItCannotFill) {
    ScratchFolder folder;
    const std::string frame = folder / "a.bmp";
    consoletest::writeBmp(frame, renderFrame(0, 0.8));
    const std::string out = "-o" + folder / "out.bmp";
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"-b", "--fill-gaps", frame, out},
         "option --fill-gaps needs --gap=FRACTION, the part of the time from one frame's start to the next's that "
         "was not exposed: the frames' times are not known.\n"},
        {{"--fill-gaps", "--gap=0.2", frame, out},
         "option --fill-gaps needs Brighten mode (-b): only the brightest of each pixel keeps the trails the turned "
         "frames add.\n"},
        {{"-a", "--fill-gaps", "--gap=0.2", "--pole=1,2", "--turn=1", frame, out},
         "option --fill-gaps needs Brighten mode (-b): only the brightest of each pixel keeps the trails the turned "
         "frames add.\n"},
        {{"-b", "--gap=0.2", frame, out}, "option --gap needs --fill-gaps.\n"},
        {{"-b", "--fill-gaps", "--gap=0", frame, out},
         "option --gap takes a fraction between 0 and 1, both left out (--gap=0).\n"},
        {{"-b", "--fill-gaps", "--gap=1", frame, out},
         "option --gap takes a fraction between 0 and 1, both left out (--gap=1).\n"},
        {{"-b", "--fill-gaps", "--gap=0.2x", frame, out},
         "option --gap takes a fraction between 0 and 1, both left out (--gap=0.2x).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2]);
        const consoletest::RunResult run = runProgram(kProgram, c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error);
    }
}

// Without the pole and the turn the sky is looked at first; when its
// motion is not found (one frame has no pair), the run goes on plainly and
// says so, its result that of the plain run.
TEST(FillGaps, GoesOnPlainlyWhenTheSkyIsNotFound) {
    ScratchFolder folder;
    const std::string frame = folder / "a.bmp";
    consoletest::writeBmp(frame, renderFrame(0, 0.8));
    const consoletest::RunResult plain = runProgram(kProgram, {"-b", "--quiet", frame, "-o" + folder / "plain.bmp"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const consoletest::RunResult run =
        runProgram(kProgram, {"-b", "--fill-gaps", "--gap=0.2", frame, "-o" + folder / "out.bmp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Starting...\nSky motion not found; 0 % of frames matched\nUsing Preset", 0), 0u)
        << run.out;
    EXPECT_EQ(run.err, "The gaps between frames are not filled: the sky's motion was not found\n");
    EXPECT_EQ(consoletest::readBytes(folder / "out.bmp"), consoletest::readBytes(folder / "plain.bmp"));
}

// A deep run is turned away before any frame is loaded, the sky's motion
// not looked at.
TEST(FillGaps, RefusesDeepRuns) {
    ScratchFolder folder;
    const std::string frame = folder / "a.bmp";
    consoletest::writeBmp(frame, renderFrame(0, 0.8));
    const consoletest::RunResult run = runProgram(
        kProgram, {"-b", "--fill-gaps", "--gap=0.2", "--depth=16", frame, "-o" + folder / "out.tif"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("The gaps between frames are filled in 8-bit runs: not from camera raw frames nor with an "
                           "output depth above 8 bits"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("Loading"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Sky"), std::string::npos) << run.out;
}

}  // namespace
