// Planes, satellites and meteors (--remove-planes, --show-removed,
// --meteors, --keep-meteors), end to end through the console program on
// small generated night skies written as BMP files: the same seed rendered
// with and without the streaks, so every pixel a streak changed is known.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/console/consoletest.h"
#include "tools/skygen.h"

namespace {

using consoletest::Picture;
using consoletest::runProgram;
using consoletest::ScratchFolder;

// The console program's path, taken from the LUMACOMB_PROGRAM macro, which must be defined when
// this file is compiled; every test runs it through runProgram.
const std::string kProgram = LUMACOMB_PROGRAM;

// Small frames keep each run quick; RemovalCase takes these as its default size, and the overlay
// check compares its magenta count with 4 * kWidth.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Two deviations of the generator's noise (triangular, about +-7 codes).
constexpr int kNoiseTolerance = 6;

// The generator's pole in the program's pixels (the top-left pixel's
// centre at 0, 0), and its turn a frame.
std::string poleOption(const SkyParameters& sky) {
    // When the sky fixes its own pole, poleX and poleY are passed unchanged; std::to_string prints
    // six decimals, so the far pole gives --pole=-150.000000,-700.000000.
    if (sky.poleGiven) return "--pole=" + std::to_string(sky.poleX) + "," + std::to_string(sky.poleY);
    // Otherwise the pole sits at 0.58 of the width and 0.16 of the height, less 0.5 to move to
    // pixel centres: 320 x 240 gives --pole=185.100000,37.900000.
    return "--pole=" + std::to_string(0.58 * sky.width - 0.5) + "," + std::to_string(0.16 * sky.height - 0.5);
}

// Copies one rendered frame into a Picture: each stack pixel is four bytes, byte 0 is skipped and
// bytes 1 to 3 become the three channels, with rows stepped by bytesPerLine rather than 4 * width.
Picture render(const SkyParameters& sky, int index) {
    StackImage frame;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void; after a failed render a picture is still returned and the test goes on.
    EXPECT_EQ(renderSkyFrame(sky, index, frame), 0);
    Picture picture{frame.width, frame.height, {}};
    // The cast makes the byte count a size_t product rather than an int one.
    picture.rgb.resize(3 * static_cast<std::size_t>(frame.width) * frame.height);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            for (int c = 0; c < 3; ++c) picture.at(x, y)[c] = frame.data()[y * frame.bytesPerLine + 4 * x + 1 + c];
    return picture;
}

// Writes frames 0 .. count-1 of sky as stem_NNN.bmp; their names in order.
std::vector<std::string> writeFrames(const ScratchFolder& folder, const SkyParameters& sky, int count,
                                     const std::string& stem) {
    std::vector<std::string> names;
    char number[16];
    for (int i = 0; i < count; ++i) {
        // Names are 1-based and three digits wide, so index 0 becomes stem_001.bmp and index 9
        // becomes stem_010.bmp; the report regex and the meteor copies rely on this form.
        std::snprintf(number, sizeof number, "%03d", i + 1);
        names.push_back(folder / (stem + "_" + number + ".bmp"));
        consoletest::writeBmp(names.back(), render(sky, i));
    }
    return names;
}

// Takes the arguments by value and returns the extended copy, so calls nest: with(with(mode,
// {output}), frames) gives the mode, then the output, then the file names.
std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The largest absolute channel difference at one pixel: (10, 20, 30) against (12, 15, 31) gives 5,
// which is then compared with kNoiseTolerance.
int difference(const Picture& a, const Picture& b, int x, int y) {
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
    return most;
}

// Every test starts from seed 7 at 320 x 240 and may change the seed or size; all other
// SkyParameters keep their defaults.
SkyParameters baseSky() {
    SkyParameters sky;
    sky.width = kWidth;
    sky.height = kHeight;
    sky.seed = 7;
    return sky;
}

// One row of the Removal suite: the mode options, which frames get the plane and the satellites,
// and whether the sky's pole is passed to the program or left for it to measure.
struct RemovalCase {
    const char* name;
    std::vector<std::string> mode;  // the mode's options
    int planeFirst, planeLast;  // from 0; none while last < first
    std::vector<int> satellites;
    bool givenSky;  // the pole and turn given, else measured
    bool farPole = false;   // the pole outside the frame, far above it
    double deadTime = 0.0;  // of each frame's time, not exposed
    int width = kWidth;     // wider than 2048: the search bins by 2
    int height = kHeight;
};

// gtest calls PrintTo to show a parameter in failure messages; printing only the name keeps those
// messages short.
void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }

class Removal : public ::testing::TestWithParam<RemovalCase> {};

// Every pixel a plane or satellite changed in the stack is restored to
// within two noise deviations of the stack without them, trails included.
TEST_P(Removal, RestoresTheStackWithoutTheStreaks) {
    const RemovalCase& c = GetParam();
    ScratchFolder folder;
    constexpr int kFrames = 10;
    SkyParameters sky = baseSky();
    sky.width = c.width;
    sky.height = c.height;
    if (c.farPole) {
        sky.poleGiven = true;
        sky.poleX = -150.0;
        sky.poleY = -700.0;
    }
    sky.deadTime = c.deadTime;
    // The clean frames are written before any streaks are set, so both frame sets share seed,
    // size, pole and dead time and differ only by the streaks.
    const std::vector<std::string> clean = writeFrames(folder, sky, kFrames, "clean");
    sky.planeFirst = c.planeFirst;
    sky.planeLast = c.planeLast;
    sky.satelliteFrames = c.satellites;
    const std::vector<std::string> frames = writeFrames(folder, sky, kFrames, "frame");

    // Three runs in the same mode: the clean frames give the reference, the streaked frames
    // without removal give plain, and the streaked frames with --remove-planes give removed.
    ASSERT_EQ(runProgram(kProgram, with(with(c.mode, {"-o" + folder / "clean.bmp"}), clean)).status, 0);
    ASSERT_EQ(runProgram(kProgram, with(with(c.mode, {"-o" + folder / "plain.bmp"}), frames)).status, 0);
    std::vector<std::string> arguments = with(c.mode, {"--remove-planes", "-o" + folder / "removed.bmp"});
    // With givenSky the pole and a turn of 0.5 are passed; without it the program has to measure
    // them itself.
    if (c.givenSky) arguments.insert(arguments.end(), {poleOption(sky), "--turn=0.5"});
    const consoletest::RunResult removed = runProgram(kProgram, with(arguments, frames));
    ASSERT_EQ(removed.status, 0) << removed.err;
    // Removal must also print nothing on the error stream, not only exit with 0.
    EXPECT_EQ(removed.err, "");

    // One line for each frame with a streak, naming it.
    std::vector<int> streaky = c.satellites;
    // The plane covers planeFirst to planeLast inclusive; a case with 0, -1 adds no frame here.
    for (int f = c.planeFirst; f <= c.planeLast; ++f) streaky.push_back(f);
    for (int f : streaky) {
        char name[32];
        // Output names frames 1-based, so index 4 is looked for as "Removed a streak from frame 5
        // (".
        std::snprintf(name, sizeof name, "frame %d (", f + 1);
        EXPECT_NE(removed.out.find(std::string("Removed a streak from ") + name), std::string::npos)
            << name << "\n" << removed.out;
    }
    // Matches every report line: the frame number, the file name in parentheses, then two integer
    // end points. Each match must name a streaked frame, so a streak reported in a clean frame
    // fails the test.
    const std::regex line("Removed a streak from frame ([0-9]+) \\([^)]*frame_[0-9]{3}\\.bmp\\): "
                          "\\(-?[0-9]+, -?[0-9]+\\) to \\(-?[0-9]+, -?[0-9]+\\)\n");
    for (auto it = std::sregex_iterator(removed.out.begin(), removed.out.end(), line); it != std::sregex_iterator(); ++it) {
        // Back to the 0-based index that streaky holds.
        const int frame = std::stoi((*it)[1].str()) - 1;
        EXPECT_NE(std::find(streaky.begin(), streaky.end(), frame), streaky.end()) << (*it)[0];
    }

    const Picture reference = consoletest::readBmp(folder / "clean.bmp");
    const Picture plain = consoletest::readBmp(folder / "plain.bmp");
    const Picture result = consoletest::readBmp(folder / "removed.bmp");
    long changed = 0, restored = 0, trail = 0, trailRestored = 0;
    for (int y = 0; y < sky.height; ++y) {
        for (int x = 0; x < sky.width; ++x) {
            // Only pixels that the streaks moved by more than the tolerance are judged; all other
            // pixels are skipped, even if removal changed them.
            if (difference(plain, reference, x, y) <= kNoiseTolerance) continue;
            ++changed;
            const bool back = difference(result, reference, x, y) <= kNoiseTolerance;
            restored += back;
            // A star's trail beneath: well above the sky around.
            const std::uint8_t* p = reference.at(x, y);
            // A channel sum above 270 (an average above 90) counts as lying on a star trail.
            if (p[0] + p[1] + p[2] > 3 * 90) {
                ++trail;
                trailRestored += back;
            }
        }
    }
    // With 200 or fewer changed pixels the ratios below would say little, so the case fails
    // outright.
    ASSERT_GT(changed, 200);
    // At least 95% of changed pixels must be back within tolerance (950 of 1000, for example), and
    // at least 90% of those on trails.
    EXPECT_GE(restored, 0.95 * changed) << restored << " of " << changed;
    EXPECT_GE(trailRestored, 0.9 * trail) << trailRestored << " of " << trail;
}

// Fields are positional in RemovalCase order, and cases that stop early keep the defaults for
// farPole, deadTime, width and height. A plane of 0, -1 means no plane, and the 2200-wide case is
// past the 2048 named in the width comment.
INSTANTIATE_TEST_SUITE_P(
    Streaks, Removal,
    ::testing::Values(RemovalCase{"PlaneInFourFramesBrighten", {"-b"}, 3, 6, {}, true},
                      RemovalCase{"PlaneInOneFrameBrighten", {"-b"}, 4, 4, {}, true},
                      RemovalCase{"SatellitesBrighten", {"-b"}, 0, -1, {2, 7}, true},
                      RemovalCase{"PlaneAndSatelliteAverage", {"-a"}, 2, 5, {8}, true},
                      RemovalCase{"PlaneMeasuredSky", {"-b"}, 5, 7, {1}, false},
                      RemovalCase{"SatelliteInFirstAndLastFrame", {"-b"}, 0, -1, {0, 9}, true},
                      RemovalCase{"PoleOutsideWithDeadTime", {"-b"}, 2, 4, {7}, true, true, 0.3},
                      RemovalCase{"PoleOutsideMeasuredComet", {"-b", "--comet=6"}, 4, 6, {1}, false, true, 0.0},
                      RemovalCase{"WideFramesBinned", {"-b"}, 3, 5, {7}, true, false, 0.0, 2200, 360}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

// A sky without streaks: nothing is removed, and the result is the plain
// run's to the byte.
TEST(Streaks, NothingRemovedWithoutStreaks) {
    ScratchFolder folder;
    // Two hundred frames give many more chances of a false detection than the ten frames of the
    // Removal cases.
    const int frames = 200;
    SkyParameters sky = baseSky();
    sky.seed = 3;
    const std::vector<std::string> names = writeFrames(folder, sky, frames, "frame");
    const consoletest::RunResult plain = runProgram(kProgram, with({"-b", "--quiet", "-o" + folder / "plain.bmp"}, names));
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Plane removal and the meteor search are both switched on, yet the output must match the
    // plain run byte for byte.
    const consoletest::RunResult removed = runProgram(
        kProgram, with({"-b", "--remove-planes", poleOption(sky), "--turn=0.5", "--meteors=" + folder / "meteors",
                        "-o" + folder / "removed.bmp"},
                       names));
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out.find("Removed"), std::string::npos) << removed.out;
    EXPECT_EQ(removed.out.find("Meteor"), std::string::npos) << removed.out;
    EXPECT_EQ(consoletest::readBytes(folder / "removed.bmp"), consoletest::readBytes(folder / "plain.bmp"));
    // The meteor list must exist and hold only its header; the second getline failing shows there
    // is no data row.
    std::ifstream list(folder / "meteors/meteors.csv");
    std::string header, more;
    std::getline(list, header);
    EXPECT_EQ(header, "frame,file,x1,y1,x2,y2,length");
    EXPECT_FALSE(std::getline(list, more)) << more;
}

// Light over a wide area that only one frame has (passing headlights) is
// no streak.
TEST(Streaks, HeadlightsAreNoStreaks) {
    ScratchFolder folder;
    SkyParameters sky = baseSky();
    sky.width = 640;
    sky.height = 480;
    sky.seed = 4;
    sky.headlightFrames = {2, 5};
    const std::vector<std::string> names = writeFrames(folder, sky, 8, "frame");
    // The same formula as poleOption's measured branch, applied to the larger frame: 371.1, 76.3.
    const std::string pole = "--pole=" + std::to_string(0.58 * sky.width - 0.5) + "," + std::to_string(0.16 * sky.height - 0.5);
    const consoletest::RunResult run =
        runProgram(kProgram, with({"-b", "--remove-planes", pole, "--turn=0.5", "-o" + folder / "out.bmp"}, names));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("Removed"), std::string::npos) << run.out;
}

// Five meteors among a plane and satellites: all five found, in their
// frames, copied and listed; nothing else taken for one. Kept in the
// result with --keep-meteors while the plane goes.
TEST(Streaks, FindsMeteorsAndKeepsThem) {
    ScratchFolder folder;
    SkyParameters sky = baseSky();
    sky.seed = 11;
    // The meteor frames share none with the plane (5 to 7) or the satellites (2 and 10), so each
    // streaked frame has one kind of streak.
    const std::vector<int> meteors{1, 4, 8, 11, 13};
    sky.meteorFrames = meteors;
    sky.planeFirst = 5;
    sky.planeLast = 7;
    sky.satelliteFrames = {2, 10};
    const std::vector<std::string> names = writeFrames(folder, sky, 15, "frame");
    const std::string dir = folder / "found";
    const consoletest::RunResult run =
        runProgram(kProgram, with({"-b", "--remove-planes", "--keep-meteors", "--meteors=" + dir, poleOption(sky),
                                   "--turn=0.5", "--show-removed=" + folder / "removed.bmp", "-o" + folder / "out.bmp"},
                                  names));
    ASSERT_EQ(run.status, 0) << run.err;
    // Exactly five meteor reports, so no plane or satellite may be taken for a meteor.
    EXPECT_EQ(consoletest::countOf(run.out, "Meteor in frame "), 5) << run.out;
    for (int m : meteors) {
        char name[64];
        std::snprintf(name, sizeof name, "Meteor in frame %d (", m + 1);
        EXPECT_NE(run.out.find(name), std::string::npos) << name << "\n" << run.out;
        // Each meteor frame must be copied into the meteors folder unchanged, compared byte for
        // byte with its source.
        std::snprintf(name, sizeof name, "frame_%03d.bmp", m + 1);
        EXPECT_EQ(consoletest::readBytes(std::filesystem::path(dir) / name), consoletest::readBytes(folder / name));
    }
    EXPECT_EQ(run.out.find("Removed a meteor"), std::string::npos) << run.out;
    // At least five removals: three plane frames plus two satellite frames, none of them a meteor,
    // because of --keep-meteors.
    EXPECT_GE(consoletest::countOf(run.out, "Removed a streak from frame "), 5) << run.out;
    std::ifstream list(std::filesystem::path(dir) / "meteors.csv");
    std::string row;
    // Starts at -1 so that the header line is not counted; five rows means one row per meteor.
    int rows = -1;
    while (std::getline(list, row)) ++rows;
    EXPECT_EQ(rows, 5);
    // The overlay: the result, with the removed streaks in magenta.
    const Picture result = consoletest::readBmp(folder / "out.bmp");
    const Picture overlay = consoletest::readBmp(folder / "removed.bmp");
    ASSERT_EQ(overlay.width, result.width);
    long marked = 0, other = 0;
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            const std::uint8_t* p = overlay.at(x, y);
            // Pure magenta marks a removed streak; every other overlay pixel must equal the result
            // exactly.
            if (p[0] == 255 && p[1] == 0 && p[2] == 255) {
                ++marked;
            } else {
                other += difference(overlay, result, x, y) != 0;
            }
        }
    }
    // More than 1280 marked pixels, four frame widths' worth.
    EXPECT_GT(marked, 4 * kWidth);
    EXPECT_EQ(other, 0);

    // Without --keep-meteors they go too, said as meteors removed.
    const consoletest::RunResult gone = runProgram(
        kProgram, with({"-b", "--remove-planes", "--meteors=" + dir, poleOption(sky), "--turn=0.5", "-o" + folder / "gone.bmp"},
                       names));
    ASSERT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(consoletest::countOf(gone.out, "Removed a meteor from frame "), 5) << gone.out;
    // Removing the meteors must change the result compared with keeping them.
    EXPECT_NE(consoletest::readBytes(folder / "gone.bmp"), consoletest::readBytes(folder / "out.bmp"));
}

// An option set the program must reject, together with a piece of the error text it must print.
struct Refusal {
    std::vector<std::string> options;
    const char* message;
};

// Options that mean nothing together are refused before anything is read.
TEST(Streaks, RefusesWhatDoesNotGoTogether) {
    ScratchFolder folder;
    const std::vector<std::string> names = writeFrames(folder, baseSky(), 3, "frame");
    const std::vector<Refusal> refusals{
        {{"-b", "--show-removed=" + folder / "x.png"}, "option --show-removed needs --remove-planes.\n"},
        {{"-b", "--keep-meteors", "--meteors=" + folder / "m"}, "option --keep-meteors needs --remove-planes"},
        {{"-a", "--reject=sigma", "--remove-planes"}, "option --remove-planes does not go with rejection"},
        {{"-b", "--remove-planes", "--depth=16", "-o" + folder / "deep.tif"},
         "Planes and meteors are searched for in 8-bit runs"},
        {{"-b", "--remove-planes", "--show-removed=" + folder / "out.bmp", "-o" + folder / "out.bmp"},
         "is also the output"},
        {{"-b", "--meteors=" + names[0]}, "is not a folder"},
    };
    for (const Refusal& refusal : refusals) {
        std::vector<std::string> arguments = refusal.options;
        // rfind with position 0 is a prefix test: an output option is added unless the set already
        // ends with one.
        if (arguments.back().rfind("-o", 0) != 0) arguments.push_back("-o" + folder / "out.bmp");
        const consoletest::RunResult run = runProgram(kProgram, with(arguments, names));
        EXPECT_NE(run.status, 0) << refusal.message;
        EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
        // No "Loading" line shows that the refusal came before any frame was read.
        EXPECT_EQ(run.out.find("Loading"), std::string::npos) << run.out;
        // Checked after every case, so an output file left by any earlier refused run also fails.
        EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
        EXPECT_FALSE(std::filesystem::exists(folder / "deep.tif"));
    }
}

}  // namespace
