// Camera raw frames and results beyond 8 bits, end to end: DNG frames from
// the generator stacked by the console program, the results read back with
// libtiff and libpng independently of the program.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/console/consoletest.h"

using namespace consoletest;

namespace {

const char* const kProgram = LUMACOMB_PROGRAM;
const char* const kMakeFrames = MAKEFRAMES_PROGRAM;

// An RGB picture of any sample type, as a TIFF holds it.
template <typename Sample>
struct Samples {
    int width = 0;
    int height = 0;
    std::vector<Sample> rgb;
    Sample at(int x, int y, int c) const { return rgb[3 * (static_cast<std::size_t>(y) * width + x) + c]; }
    double brightest(int x, int y) const { return std::max({double(at(x, y, 0)), double(at(x, y, 1)), double(at(x, y, 2))}); }
};

// Reads a TIFF of three samples a pixel of Sample (16-bit or float), in
// strips; fails the test otherwise.
template <typename Sample>
Samples<Sample> readTiff(const std::string& name, std::uint16_t sampleFormat) {
    Samples<Sample> picture;
    TIFF* tiff = TIFFOpen(name.c_str(), "r");
    EXPECT_NE(tiff, nullptr) << name;
    if (!tiff) return picture;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, format = SAMPLEFORMAT_UINT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    EXPECT_EQ(bits, 8 * sizeof(Sample));
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(format, sampleFormat);
    if (bits == 8 * sizeof(Sample) && samples == 3 && format == sampleFormat) {
        picture.width = static_cast<int>(width);
        picture.height = static_cast<int>(height);
        picture.rgb.resize(3 * static_cast<std::size_t>(width) * height);
        for (std::uint32_t y = 0; y < height; ++y)
            TIFFReadScanline(tiff, &picture.rgb[3 * static_cast<std::size_t>(y) * width], y, 0);
    }
    TIFFClose(tiff);
    return picture;
}

Samples<float> readFloatTiff(const std::string& name) { return readTiff<float>(name, SAMPLEFORMAT_IEEEFP); }
Samples<std::uint16_t> read16Tiff(const std::string& name) { return readTiff<std::uint16_t>(name, SAMPLEFORMAT_UINT); }

// Writes a 16-bit RGB TIFF.
void write16Tiff(const std::string& name, const Samples<std::uint16_t>& picture) {
    TIFF* tiff = TIFFOpen(name.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(picture.height));
    std::vector<std::uint16_t> row;
    for (int y = 0; y < picture.height; ++y) {
        row.assign(picture.rgb.begin() + 3L * y * picture.width, picture.rgb.begin() + 3L * (y + 1) * picture.width);
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tiff);
}

// True when pixel (x, y) is brighter than factor times every pixel at
// distance ring (a square ring) around it.
template <typename Sample>
bool isPeak(const Samples<Sample>& picture, int x, int y, int ring, double factor) {
    double around = 0;
    for (int dy = -ring; dy <= ring; ++dy)
        for (int dx = -ring; dx <= ring; ++dx)
            if (std::max(std::abs(dx), std::abs(dy)) == ring) around = std::max(around, picture.brightest(x + dx, y + dy));
    return picture.brightest(x, y) > factor * around;
}

double srgbToLinear(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }
double srgbToEncoded(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

class Raw : public ::testing::Test {
protected:
    ScratchFolder folder;

    // The generator's DNG frames in a folder of the scratch folder.
    void makeFrames(const std::string& into, int count, const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments{"-n", std::to_string(count), "-W", "320", "-H", "200",
                                           "-f", "dng", "-o", folder / into};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const RunResult made = runProgram(kMakeFrames, arguments);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    RunResult stack(const std::vector<std::string>& arguments) { return runProgram(kProgram, arguments); }
};

// The same scene at exposure t and 2t, each stacked alone into linear
// floats: twice the light, wherever the sensor was not full.
TEST_F(Raw, LinearInExposure) {
    makeFrames("short", 1, {"--exposure", "6", "--no-dark"});
    makeFrames("long", 1, {"--exposure", "12", "--no-dark"});
    for (const char* which : {"short", "long"}) {
        const RunResult run = stack({"--depth=32", "-o" + folder / (std::string(which) + ".tif"),
                                     folder / (std::string(which) + "/frame_001.dng")});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const Samples<float> once = readFloatTiff(folder / "short.tif");
    const Samples<float> twice = readFloatTiff(folder / "long.tif");
    ASSERT_EQ(once.width, 320);
    ASSERT_EQ(twice.width, 320);
    double sumOnce = 0, sumTwice = 0;
    long pixels = 0, within = 0;
    for (int y = 0; y < once.height; ++y)
        for (int x = 0; x < once.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double a = once.at(x, y, c), b = twice.at(x, y, c);
                if (b > 0.9 || a < 0.02) continue;  // full sites, and the quantised dark
                sumOnce += a;
                sumTwice += b;
                ++pixels;
                within += std::fabs(b / a - 2.0) <= 0.02;
            }
    ASSERT_GT(pixels, 1000);
    EXPECT_NEAR(sumTwice / sumOnce, 2.0, 0.02);
    EXPECT_GT(static_cast<double>(within) / pixels, 0.99);
}

// The average of copies of one frame is that frame, within one 16-bit code.
TEST_F(Raw, AverageOfCopiesIsTheFrame) {
    makeFrames("one", 1, {"--no-dark"});
    std::vector<std::string> copies{"-a", "--depth=16", "-o" + folder / "average.tif"};
    for (int i = 0; i < 4; ++i) {
        const std::string copy = folder / ("copy" + std::to_string(i) + ".DNG");
        std::filesystem::copy_file(folder / "one/frame_001.dng", copy);
        copies.push_back(copy);
    }
    ASSERT_EQ(stack(copies).status, 0);
    ASSERT_EQ(stack({"--depth=16", "-o" + folder / "single.tif", folder / "one/frame_001.dng"}).status, 0);
    const Samples<std::uint16_t> average = read16Tiff(folder / "average.tif");
    const Samples<std::uint16_t> single = read16Tiff(folder / "single.tif");
    ASSERT_EQ(average.rgb.size(), single.rgb.size());
    ASSERT_FALSE(single.rgb.empty());
    int worst = 0;
    for (std::size_t i = 0; i < single.rgb.size(); ++i)
        worst = std::max(worst, std::abs(int(average.rgb[i]) - int(single.rgb[i])));
    EXPECT_LE(worst, 1);
}

// A raw dark frame takes the generator's hot pixels out of a Brighten stack;
// without it they stay.
TEST_F(Raw, DarkFrameRemovesHotPixels) {
    makeFrames("sky", 3);
    const std::string frames[] = {folder / "sky/frame_001.dng", folder / "sky/frame_002.dng",
                                  folder / "sky/frame_003.dng"};
    ASSERT_EQ(stack({"--depth=16", "-o" + folder / "dark.tif", folder / "sky/dark.dng"}).status, 0);
    const RunResult plain = stack({"-b", "--depth=16", "-o" + folder / "plain.tif", frames[0], frames[1], frames[2]});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const RunResult cleaned = stack({"-b", "--depth=16", "-s" + folder / "sky/dark.dng", "-o" + folder / "clean.tif",
                                     frames[0], frames[1], frames[2]});
    ASSERT_EQ(cleaned.status, 0) << cleaned.err;
    EXPECT_NE(cleaned.out.find("Reading dark-frame: "), std::string::npos);
    const Samples<std::uint16_t> dark = read16Tiff(folder / "dark.tif");
    const Samples<std::uint16_t> before = read16Tiff(folder / "plain.tif");
    const Samples<std::uint16_t> after = read16Tiff(folder / "clean.tif");
    ASSERT_FALSE(dark.rgb.empty());
    // Hot pixels: the dark frame's peaks far above its pedestal. Without the
    // dark frame each is as bright in the stack as in the dark frame; with
    // it, none stands out of its surroundings any more.
    int hot = 0, kept = 0, standing = 0, gone = 0;
    for (int y = 2; y + 2 < dark.height; ++y)
        for (int x = 2; x + 2 < dark.width; ++x) {
            if (dark.brightest(x, y) < 30000 || !isPeak(dark, x, y, 1, 1.0)) continue;
            ++hot;
            kept += before.brightest(x, y) >= 0.95 * dark.brightest(x, y);
            if (!isPeak(before, x, y, 2, 1.5)) continue;  // on a star trail
            ++standing;
            gone += !isPeak(after, x, y, 2, 1.5);
        }
    ASSERT_GT(hot, 3);
    EXPECT_EQ(kept, hot);
    EXPECT_GE(standing, hot / 2);
    EXPECT_EQ(gone, standing);
}

// A smooth 16-bit ramp stays smooth at depth 16: far more than 256 levels,
// each within half a code of the continuous curve; at depth 8 the output is
// the one the program has always written.
TEST_F(Raw, SixteenBitRamp) {
    Samples<std::uint16_t> ramp;
    ramp.width = 1024;
    ramp.height = 2;
    for (int y = 0; y < ramp.height; ++y)
        for (int x = 0; x < ramp.width; ++x)
            for (int c = 0; c < 3; ++c) ramp.rgb.push_back(static_cast<std::uint16_t>(x * 64 + c * 7));
    write16Tiff(folder / "ramp.tif", ramp);
    for (const char* output : {"deep.tif", "deep.png"}) {
        SCOPED_TRACE(output);
        const RunResult run = stack({"--depth=16", "-o" + folder / output, folder / "ramp.tif"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const Samples<std::uint16_t> deep = read16Tiff(folder / "deep.tif");
    ASSERT_EQ(deep.rgb.size(), ramp.rgb.size());
    std::set<std::uint16_t> levels(deep.rgb.begin(), deep.rgb.end());
    EXPECT_GT(levels.size(), 256u);
    double worst = 0;
    for (std::size_t i = 0; i < ramp.rgb.size(); ++i) {
        const double expected = 65535.0 * srgbToEncoded(srgbToLinear(ramp.rgb[i] / 65535.0));
        worst = std::max(worst, std::fabs(deep.rgb[i] - expected));
    }
    EXPECT_LE(worst, 0.5 + 1e-6);
    // The PNG holds the same samples (read back through the program: a copy
    // of it at depth 16 into TIFF).
    ASSERT_EQ(stack({"--depth=16", "-o" + folder / "again.tif", folder / "deep.png"}).status, 0);
    EXPECT_EQ(read16Tiff(folder / "again.tif").rgb, deep.rgb);

    // Depth 8 is the program's output without the option (the byte-for-byte
    // checks of the other tests pin that one).
    ASSERT_EQ(stack({"--depth=8", "-o" + folder / "eight.tif", folder / "ramp.tif"}).status, 0);
    ASSERT_EQ(stack({"-o" + folder / "plain.tif", folder / "ramp.tif"}).status, 0);
    EXPECT_EQ(readBytes(folder / "eight.tif"), readBytes(folder / "plain.tif"));
}

// Jobs the run cannot do well are refused before anything is loaded, with a
// line that says why; nothing is written.
TEST_F(Raw, RefusedBeforeLoading) {
    makeFrames("raw", 2);
    writeBmp(folder / "a.bmp", uniformPicture(320, 200, 40));
    writeBmp(folder / "b.bmp", uniformPicture(320, 200, 50));
    const std::string raw1 = folder / "raw/frame_001.dng", raw2 = folder / "raw/frame_002.dng";
    const std::string rawDark = folder / "raw/dark.dng", out = folder / "out.jpg";
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Case cases[] = {
        {{raw1, folder / "a.bmp", raw2}, "different scales of light"},
        {{folder / "a.bmp", raw1}, "different scales of light"},
        {{"-s" + rawDark, folder / "a.bmp", folder / "b.bmp"}, "different scales of light"},
        {{"-s" + folder / "a.bmp", raw1, raw2}, "use a raw dark frame"},
        {{"--depth=16", raw1, raw2}, "cannot hold 16-bit samples"},
        {{"--depth=16", "-o" + folder / "out.bmp", raw1}, "cannot hold 16-bit samples"},
        {{"--depth=32", "-o" + folder / "out.png", raw1}, "cannot hold 32-bit samples"},
        {{"-o" + folder / "out.dng", raw1}, "is not supported"},
        {{"-b", "--comet=5", raw1, raw2}, "are made in 8-bit runs"},
        {{"--sequence=" + folder / "growing", raw1, raw2}, "are made in 8-bit runs"},
        {{"--depth=16", "-o" + folder / "out.png", "--video=" + folder / "out.mp4", folder / "a.bmp"},
         "are made in 8-bit runs"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        if (std::none_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a.starts_with("-o"); }))
            arguments.insert(arguments.begin(), "-o" + out);
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        const RunResult run = stack(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Loading image"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Reading dark-frame"), std::string::npos) << run.out;
    }
    for (const char* name : {"out.jpg", "out.bmp", "out.png", "out.dng", "out.mp4", "growing"})
        EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    // Rejection reads 8-bit frames: refused with the options.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-a", "--reject=sigma", raw1, raw2},
          std::vector<std::string>{"-a", "--reject=median", "--depth=16", "-o" + folder / "out.png", folder / "a.bmp"}}) {
        const RunResult run = stack(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Rejection works in 8-bit runs"), std::string::npos) << run.err;
    }
    // A depth, a balance or a demosaic no one knows is a usage error.
    for (const char* option : {"--depth=12", "--white-balance=tungsten", "--demosaic=dcb"}) {
        const RunResult run = stack({option, raw1});
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_NE(run.err.find("use "), std::string::npos) << run.err;
    }
}

// A damaged raw file is skipped like any unreadable input.
TEST_F(Raw, DamagedFileIsSkipped) {
    makeFrames("raw", 2, {"--no-dark"});
    std::vector<std::uint8_t> bytes = readBytes(folder / "raw/frame_002.dng");
    bytes.resize(bytes.size() / 3);
    std::ofstream(folder / "cut.dng", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
    const RunResult run = stack({"-o" + folder / "out.tif", folder / "raw/frame_001.dng", folder / "cut.dng",
                                 folder / "raw/frame_002.dng"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Problem loading " + folder / "cut.dng" + "...ignoring"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Skipped 1 of 3 inputs: " + folder / "cut.dng"), std::string::npos) << run.err;
}

// The choices of development reach the frames: each gives its own result.
TEST_F(Raw, DevelopmentChoicesChangeTheResult) {
    makeFrames("raw", 1, {"--no-dark"});
    const std::string frame = folder / "raw/frame_001.dng";
    ASSERT_EQ(stack({"-o" + folder / "default.tif", frame}).status, 0);
    const std::vector<std::uint8_t> plain = readBytes(folder / "default.tif");
    for (const char* option : {"--white-balance=none", "--white-balance=daylight", "--demosaic=bilinear",
                               "--demosaic=ahd", "--demosaic=vng"}) {
        ASSERT_EQ(stack({option, "-o" + folder / "other.tif", frame}).status, 0) << option;
        EXPECT_NE(readBytes(folder / "other.tif"), plain) << option;
    }
    ASSERT_EQ(stack({"--demosaic=ppg", "--white-balance=camera", "-o" + folder / "same.tif", frame}).status, 0);
    EXPECT_EQ(readBytes(folder / "same.tif"), plain);
}

}  // namespace
