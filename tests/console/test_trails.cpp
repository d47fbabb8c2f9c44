// The console program's comet trails, the growing stack as numbered frames
// and as a video: real runs of the program on files in a scratch folder,
// videos read back with FFmpeg's own programs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/console/consoletest.h"

namespace {

using namespace consoletest;

const std::string kProgram = LUMACOMB_PROGRAM;

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// count frames of a star moving one pixel a frame along row 4 of a black
// sky; the head has code head.
std::vector<std::string> movingPoint(const ScratchFolder& folder, int count, int width, std::uint8_t head) {
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) {
        Picture picture = uniformPicture(width, 9, 0);
        for (int c = 0; c < 3; ++c) picture.at(2 + k, 4)[c] = head;
        names.push_back(folder / ("point_" + std::to_string(100 + k) + ".bmp"));
        writeBmp(names.back(), picture);
    }
    return names;
}

std::vector<std::string> withArguments(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

std::map<std::string, std::string> probe(const std::string& file) {
    const RunResult run = runProgram(FFPROBE_PROGRAM, {"-v", "error", "-count_frames", "-show_entries",
                                                       "stream=codec_name,pix_fmt,width,height,nb_read_frames,avg_frame_rate",
                                                       "-of", "default=noprint_wrappers=1", file});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// The last frame of a video as 8-bit RGB.
Picture lastFrame(const std::string& video, int frames, int width, int height, const ScratchFolder& folder) {
    const std::string raw = folder / "last.rgb";
    const RunResult run = runProgram(FFMPEG_PROGRAM, {"-v", "error", "-y", "-i", video, "-vf",
                                                      "select=eq(n\\," + std::to_string(frames - 1) + ")", "-frames:v",
                                                      "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    EXPECT_EQ(run.status, 0) << run.err;
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb = readBytes(raw);
    EXPECT_EQ(picture.rgb.size(), 3u * width * height);
    return picture;
}

double meanDifference(const Picture& a, const Picture& b) {
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
    return sum / static_cast<double>(a.rgb.size());
}

// Half the size by averaging each 2 x 2 block in linear light, worked out
// here from the published sRGB curve: what the program's scaling must give.
Picture halve(const Picture& picture) {
    Picture half = uniformPicture(picture.width / 2, picture.height / 2, 0);
    for (int y = 0; y < half.height; ++y)
        for (int x = 0; x < half.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double light = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) light += srgbLinear(picture.at(2 * x + dx, 2 * y + dy)[c]);
                half.at(x, y)[c] = static_cast<std::uint8_t>(srgbCode(light / 4));
            }
    return half;
}

// A point moving one pixel a frame leaves a trail whose light at age a is
// d^a of the head's, d = exp(-1/TAU): each code of the 8-bit output is the
// largest whose light does not exceed that (the output's quantisation).
TEST(Trails, CometTrailFadesByItsAge) {
    ScratchFolder folder;
    const int frames = 30;
    const std::vector<std::string> inputs = movingPoint(folder, frames, 40, 230);
    for (double tau : {5.0, 12.5}) {
        std::ostringstream comet;
        comet << "--comet=" << tau;
        const RunResult result = runProgram(kProgram, withArguments({"-b", comet.str(), "-o" + folder / "comet.bmp"}, inputs));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const Picture trail = readBmp(folder / "comet.bmp");
        const double fade = std::exp(-1.0 / tau);
        for (int age = 0; age < frames; ++age) {
            const double expected = srgbLinear(230) * std::pow(fade, age);
            const int code = trail.at(2 + frames - 1 - age, 4)[0];
            EXPECT_LE(srgbLinear(code), expected * (1 + 1e-9)) << "tau " << tau << " age " << age;
            if (code < 255) {
                EXPECT_GT(srgbLinear(code + 1), expected * (1 - 1e-9)) << "tau " << tau << " age " << age;
            }
            // Within 1 % of the light wherever the codes are that fine.
            if (srgbLinear(code + 1) - srgbLinear(code) < 0.01 * expected) {
                EXPECT_NEAR(srgbLinear(code), expected, 0.01 * expected) << "tau " << tau << " age " << age;
            }
        }
        EXPECT_EQ(trail.at(0, 0)[0], 0);
        EXPECT_EQ(trail.at(2 + frames, 4)[0], 0);
    }
}

// --comet=inf is Brighten byte for byte; a very long trail is within one
// code of it.
TEST(Trails, CometOfEndlessLengthIsBrighten) {
    ScratchFolder folder;
    std::vector<std::string> inputs;
    for (int k = 0; k < 5; ++k) {
        inputs.push_back(folder / ("pattern_" + std::to_string(k) + ".bmp"));
        writeBmp(inputs.back(), patternPicture(23, 11, k));
    }
    ASSERT_EQ(runProgram(kProgram, withArguments({"-b", "-o" + folder / "brighten.bmp"}, inputs)).status, 0);
    ASSERT_EQ(runProgram(kProgram, withArguments({"-b", "--comet=inf", "-o" + folder / "inf.bmp"}, inputs)).status, 0);
    ASSERT_EQ(runProgram(kProgram, withArguments({"--brighten", "--comet", "1e9", "--output", folder / "long.bmp"}, inputs)).status, 0);
    EXPECT_EQ(readBytes(folder / "inf.bmp"), readBytes(folder / "brighten.bmp"));
    const Picture brighten = readBmp(folder / "brighten.bmp"), long_ = readBmp(folder / "long.bmp");
    ASSERT_EQ(brighten.rgb.size(), long_.rgb.size());
    for (std::size_t i = 0; i < brighten.rgb.size(); ++i) EXPECT_NEAR(brighten.rgb[i], long_.rgb[i], 1) << i;
}

// Refused before anything is read, naming both options: no line on
// standard output, no file.
TEST(Trails, CometOutsideBrightenIsRefused) {
    ScratchFolder folder;
    writeBmp(folder / "a.bmp", patternPicture(5, 5, 1));
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"-a", "--comet=5"}, "option --comet needs Brighten mode (-b, --brighten), not Average mode (-a, --average).\n"},
        {{"--comet=inf", "--divisor=2"},
         "option --comet needs Brighten mode (-b, --brighten), not Mix mode (-dN, --divisor=N).\n"},
        {{"--comet=5"}, "option --comet needs Brighten mode (-b, --brighten), not Stack mode (the default).\n"},
        {{"-b", "--comet=0"}, "option --comet takes a number of frames above 0, or inf (--comet=0).\n"},
        {{"-b", "--comet=-2"}, "option --comet takes a number of frames above 0, or inf (--comet=-2).\n"},
        {{"-b", "--video-fps=0"}, "option --video-fps takes a whole number from 1 to 240 (--video-fps=0).\n"},
        {{"-b", "--sequence-format=gif"}, "option --sequence-format takes jpg, png or tif (--sequence-format=gif).\n"},
        {{"-b", "--video-size=1920"}, "option --video-size takes a size WxH, each side 2 to 8192 (--video-size=1920).\n"},
        {{"-b", "--video-hold=-1"}, "option --video-hold takes a number of seconds from 0 to 3600 (--video-hold=-1).\n"},
    };
    for (const auto& c : cases) {
        const RunResult result =
            runProgram(kProgram, withArguments(c.arguments, {"-o" + folder / "out.bmp", folder / "a.bmp"}));
        EXPECT_EQ(result.status, 1) << c.arguments[0];
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
    }
}

// N merged frames give N numbered files from 1 (ceil(N/k) with a step); an
// unreadable input writes none; the last one, at full size in the output's
// format, is the output byte for byte. Files of those names are refused
// before anything is read unless replacing them is asked for.
TEST(Trails, TheGrowingStackAsNumberedFrames) {
    ScratchFolder folder;
    std::vector<std::string> inputs;
    for (int k = 0; k < 6; ++k) {
        inputs.push_back(folder / ("frame_" + std::to_string(k) + ".bmp"));
        writeBmp(inputs.back(), patternPicture(13, 9, k));
    }
    inputs.insert(inputs.begin() + 3, folder / "missing.bmp");
    const std::string sequence = folder / "frames/night";  // made with its parent
    RunResult result = runProgram(kProgram, withArguments({"-b", "--sequence=" + sequence, "--sequence-format=png",
                                                           "-o" + folder / "trails.png"},
                                                          inputs));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> six = {"trails_0001.png", "trails_0002.png", "trails_0003.png",
                                          "trails_0004.png", "trails_0005.png", "trails_0006.png"};
    EXPECT_EQ(entries(sequence), six);
    EXPECT_EQ(readBytes(sequence + "/trails_0006.png"), readBytes(folder / "trails.png"));

    result = runProgram(kProgram, withArguments({"-b", "--sequence", folder / "stepped", "--sequence-step=4",
                                                 "-o" + folder / "trails.bmp"},
                                                inputs));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(entries(folder / "stepped"), (std::vector<std::string>{"trails_0001.jpg", "trails_0002.jpg"}));

    // Again into the same folder: refused, nothing read, nothing touched.
    const std::vector<std::uint8_t> before = readBytes(sequence + "/trails_0002.png");
    const std::vector<std::uint8_t> still = readBytes(folder / "trails.png");
    result = runProgram(kProgram, withArguments({"-a", "--sequence=" + sequence, "--sequence-format=png",
                                                 "-o" + folder / "trails.png"},
                                                inputs));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "Sequence frame " + sequence +
                              "/trails_0001.png already exists; --overwrite-sequence replaces the frames\n");
    EXPECT_EQ(result.out.find("Loading"), std::string::npos) << result.out;
    EXPECT_EQ(readBytes(folder / "trails.png"), still);
    EXPECT_EQ(readBytes(sequence + "/trails_0002.png"), before);
    result = runProgram(kProgram, withArguments({"-b", "--sequence=" + sequence, "--sequence-format=png",
                                                 "--overwrite-sequence", "-o" + folder / "trails.png"},
                                                inputs));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(entries(sequence), six);
}

// The same pictures as an H.264 video: ffprobe finds the codec, the size and
// one frame per picture plus the hold; the last frame decodes to the still
// (scaled the same way) within 3 codes on average.
TEST(Trails, TheGrowingStackAsAVideo) {
    ScratchFolder folder;
    std::vector<std::string> inputs;
    for (int k = 0; k < 8; ++k) {
        // A sky brightening towards a glow on the horizon, and a star that
        // moves eight pixels a frame.
        Picture picture = uniformPicture(64, 48, 0);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                picture.at(x, y)[0] = static_cast<std::uint8_t>(20 + y + x / 4);
                picture.at(x, y)[1] = static_cast<std::uint8_t>(25 + y / 2 + x / 8);
                picture.at(x, y)[2] = static_cast<std::uint8_t>(50 + y / 3);
            }
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 3; ++c) picture.at(8 * k + x / 2, 20 + x % 2)[c] = 240;
        inputs.push_back(folder / ("sky_" + std::to_string(k) + ".bmp"));
        writeBmp(inputs.back(), picture);
    }
    struct Case {
        std::vector<std::string> options;
        int width, height;
    };
    const Case cases[] = {
        {{"--video-size=640x480"}, 64, 48},  // never enlarged
        {{"--video-size=32x32", "--comet=3"}, 32, 24},
    };
    for (const Case& c : cases) {
        const std::string video = folder / "trails.mp4";
        const RunResult result = runProgram(
            kProgram, withArguments(withArguments({"-b", "--video=" + video, "--video-fps=10", "--video-hold=1",
                                                   "--sequence-step=2", "-o" + folder / "still.bmp"},
                                                  c.options),
                                    inputs));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        auto values = probe(video);
        EXPECT_EQ(values["codec_name"], "h264");
        EXPECT_EQ(values["pix_fmt"], "yuv420p");
        EXPECT_EQ(values["width"], std::to_string(c.width));
        EXPECT_EQ(values["height"], std::to_string(c.height));
        EXPECT_EQ(values["avg_frame_rate"], "10/1");
        EXPECT_EQ(values["nb_read_frames"], "14");  // 4 pictures, then 1 s at 10 a second
        Picture still = readBmp(folder / "still.bmp");
        if (c.width != still.width) still = halve(still);
        EXPECT_LE(meanDifference(lastFrame(video, 14, c.width, c.height, folder), still), 3.0);
        std::filesystem::remove(video);
    }
}

// Stopped midway by a signal: the frames written are complete, the video and
// the still never appear, and no part file is left.
TEST(Trails, AStopLeavesTheFramesWritten) {
    ScratchFolder folder;
    const RunResult made = runProgram(MAKEFRAMES_PROGRAM, {"-n", "60", "-W", "640", "-H", "400", "--no-dark", "-o",
                                                           folder / "in"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<std::string> inputs;
    for (const std::string& name : entries(folder / "in")) inputs.push_back(folder / ("in/" + name));
    const std::string sequence = folder / "seq";
    const pid_t child = startProgram(kProgram, withArguments({"-b", "--sequence=" + sequence, "--sequence-format=png",
                                                              "--sequence-size=160x0", "--video=" + folder / "trails.mp4",
                                                              "--quiet", "-o" + folder / "trails.jpg"},
                                                             inputs));
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t ended = 0;
    while (!std::filesystem::exists(sequence + "/trails_0003.png") && std::chrono::steady_clock::now() < deadline &&
           (ended = ::waitpid(child, &status, WNOHANG)) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
        ::kill(child, SIGINT);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was stopped";
    EXPECT_FALSE(std::filesystem::exists(folder / "trails.mp4"));
    EXPECT_FALSE(std::filesystem::exists(folder / "trails.jpg"));
    const std::vector<std::string> written = entries(sequence);
    ASSERT_GE(written.size(), 3u);
    EXPECT_LT(written.size(), 60u);
    for (std::size_t n = 0; n < written.size(); ++n) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "trails_%04zu.png", n + 1);
        EXPECT_EQ(written[n], expected);
        // Complete: the PNG ends with its IEND chunk.
        const std::vector<std::uint8_t> bytes = readBytes(sequence + "/" + written[n]);
        ASSERT_GT(bytes.size(), 12u);
        EXPECT_EQ(std::string(bytes.end() - 8, bytes.end() - 4), "IEND") << written[n];
    }
    for (const std::string& name : entries(folder.path())) EXPECT_TRUE(name == "in" || name == "seq") << name;
}

}  // namespace
