// The console program's look at the sky (--sky-motion, --pole, --turn) on
// synthetic star fields written as BMP files: the line it prints, and a run
// that otherwise goes exactly as without the options.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "tests/console/consoletest.h"
#include "tests/sky/skyframes.h"

namespace {

using consoletest::runProgram;
using consoletest::ScratchFolder;

const std::string kProgram = LUMACOMB_PROGRAM;

// Writes the scene's frames; their names in order.
std::vector<std::string> writeFrames(const ScratchFolder& folder, const SkyScene& scene, const std::string& stem) {
    std::vector<std::string> names;
    for (int i = 0; i < scene.frames; ++i) {
        names.push_back(folder / (stem + std::to_string(100 + i) + ".bmp"));
        consoletest::writeBmp(names.back(), renderSky(scene, i));
    }
    return names;
}

// Copies the options and appends the frame names after them.
std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// Standard output without the line of the sky.
std::string withoutSkyLine(const std::string& out) {
    // Removes either form of the sky line, a measured turn or "Sky motion not found", with its
    // newline, so the rest can be compared with a run without the option.
    return std::regex_replace(out, std::regex("Sky (turns|motion)[^\n]*\n"), "");
}

TEST(SkyConsole, SaysHowTheSkyTurns) {
    ScratchFolder folder;
    // The fields in order: 1600 x 1000, a pole at (2310, -840) outside the frame, 0.25 degrees a
    // frame, 6 frames, 120 ground rows, seed 11.
    const SkyScene scene{1600, 1000, 2310.0, -840.0, 0.25, 6, 120, 11};
    const std::vector<std::string> frames = writeFrames(folder, scene, "sky");

    // The same run without --sky-motion. Only the output name differs, which the comparison below
    // swaps from plain.png to sky.png.
    const std::vector<std::string> plainArguments{"-b", "-o" + folder / "plain.png"};
    const consoletest::RunResult plain = runProgram(kProgram, with(plainArguments, frames));
    ASSERT_EQ(plain.status, 0) << plain.err;

    const consoletest::RunResult sky =
        runProgram(kProgram, with({"-b", "--sky-motion", "-o" + folder / "sky.png"}, frames));
    ASSERT_EQ(sky.status, 0) << sky.err;
    EXPECT_EQ(sky.err, plain.err);
    // Anchored at the start, so the sky line must come right after Starting... and before the
    // gamma line. It gives the angle to three decimals and the pole in whole pixels.
    const std::regex line(
        "^Starting\\.\\.\\.\nSky turns (-?[0-9]+\\.[0-9]{3}) degrees a frame about \\((-?[0-9]+), (-?[0-9]+)\\); "
        "100 % of frames matched\nUsing Preset Gamma Curve 0\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(sky.out, match, line)) << sky.out;
    // A string comparison: the measured angle must round to 0.250, that is, lie within about
    // 0.0005 of 0.25.
    EXPECT_EQ(match[1].str(), "0.250");
    EXPECT_LE(std::hypot(std::stod(match[2].str()) - 2310.0, std::stod(match[3].str()) + 840.0), 5.0) << match[0];
    // Everything else is as without the option: the lines (with the other
    // output's name) and the output's bytes.
    EXPECT_EQ(withoutSkyLine(sky.out),
              std::regex_replace(plain.out, std::regex("plain\\.png"), "sky.png"));
    EXPECT_EQ(consoletest::readBytes(folder / "sky.png"), consoletest::readBytes(folder / "plain.png"));

    // Given values are printed as given; the other is measured.
    const consoletest::RunResult pole = runProgram(
        kProgram, with({"--quiet", "--sky-motion", "--pole=2310,-840", "-o" + folder / "pole.png"}, frames));
    EXPECT_EQ(pole.status, 0) << pole.err;
    EXPECT_EQ(pole.out, "");
    const consoletest::RunResult turn = runProgram(
        kProgram, with({"-b", "--sky-motion", "--turn", "0.25", "--pole=2000.4,-700", "-o" + folder / "turn.png"}, frames));
    EXPECT_EQ(turn.status, 0) << turn.err;
    // The given pole (2000.4, -700) lies away from the true pole, yet it is printed as given,
    // rounded to whole pixels as (2000, -700).
    EXPECT_NE(turn.out.find("\nSky turns 0.250 degrees a frame about (2000, -700); "), std::string::npos) << turn.out;
}

TEST(SkyConsole, SaysWhenTheSkyDoesNotTurn) {
    ScratchFolder folder;
    SkyScene scene{400, 300, 200.0, 100.0, 0.0, 3, 40, 12};
    std::vector<std::string> frames = writeFrames(folder, scene, "still");
    // A frame that does not exist goes in after the first one. The sky does not turn, so no pair
    // matches, yet the run still ends with status 0.
    frames.insert(frames.begin() + 1, folder / "missing.bmp");
    const consoletest::RunResult run = runProgram(kProgram, with({"--sky-motion", "-o" + folder / "out.png"}, frames));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Starting...\nSky motion not found; 0 % of frames matched\nUsing Preset"), std::string::npos)
        << run.out;
}

TEST(SkyConsole, RefusesValuesItCannotUse) {
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--pole=10,20", "a.bmp"}, "option --pole needs --sky-motion.\n"},
        {{"--turn=0.2", "a.bmp"}, "option --turn needs --sky-motion.\n"},
        {{"--sky-motion", "--pole=10", "a.bmp"}, "option --pole takes a point X,Y in pixels (--pole=10).\n"},
        {{"--sky-motion", "--pole=10,2x", "a.bmp"}, "option --pole takes a point X,Y in pixels (--pole=10,2x).\n"},
        {{"--sky-motion", "--pole=1e9,0", "a.bmp"}, "option --pole takes a point X,Y in pixels (--pole=1e9,0).\n"},
        {{"--sky-motion", "--turn=0", "a.bmp"},
         "option --turn takes a number of degrees from -45 to 45, not 0 (--turn=0).\n"},
        {{"--sky-motion", "--turn=46", "a.bmp"},
         "option --turn takes a number of degrees from -45 to 45, not 0 (--turn=46).\n"},
        {{"--sky-motion", "--turn=nan", "a.bmp"},
         "option --turn takes a number of degrees from -45 to 45, not 0 (--turn=nan).\n"},
    };
    // Each case must end with status 1, print nothing on standard output, and write exactly its
    // message, with a.bmp never written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const consoletest::RunResult run = runProgram(kProgram, c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error);
    }
}

}  // namespace
