// Camera raw files through the dispatch: DNG frames of known light from the
// generator's writer, developed back into linear light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/dispatch.h"
#include "imageio/rawoptions.h"
#include "imageiotest.h"
#include "tools/dngwriter.h"

namespace {

double linearOf(int code) {
    const double encoded = code / 255.0;
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// A 32-bit frame of one colour, with one bright pixel at (hotX, hotY) when
// hotX >= 0.
void flatFrame(StackImage& frame, int width, int height, const int rgb[3], int hotX = -1, int hotY = -1) {
    ASSERT_EQ(setImageGeometry(frame, width, height, 32), 0);
    ASSERT_EQ(allocPixels(frame, frame.dataSize), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = frame.data() + static_cast<long>(y) * frame.bytesPerLine + 4L * x;
            pixel[0] = 255;
            for (int c = 0; c < 3; ++c) pixel[1 + c] = static_cast<unsigned char>(rgb[c]);
            if (x == hotX && y == hotY) pixel[1] = pixel[2] = pixel[3] = 255;
        }
}

void writeFlatDng(const std::string& name, const int rgb[3], const DngSettings& settings = DngSettings(),
                  int hotX = -1, int hotY = -1) {
    StackImage frame;
    flatFrame(frame, 40, 30, rgb, hotX, hotY);
    std::string error;
    ASSERT_EQ(writeDng(frame, name.c_str(), settings, error), 0) << error;
}

// Sample c (0 red, 1 green, 2 blue) of pixel (x, y) of a 48-bit image.
int sampleAt(const StackImage& image, int x, int y, int c) {
    std::uint16_t sample;
    std::memcpy(&sample, image.data() + static_cast<long>(y) * image.bytesPerLine + 6L * x + 2L * c, 2);
    return sample;
}

TEST(RawCodec, ExtensionsInAnyCase) {
    for (const char* name : {"a.dng", "a.DNG", "a.Cr2", "a.CR3", "a.nef", "a.ARW", "a.raf", "a.orf", "a.RW2",
                             "a.pef", "a.SRW"}) {
        EXPECT_EQ(imageFormatFromName(name), kFormatRaw) << name;
        EXPECT_TRUE(isRawImageName(name)) << name;
    }
    EXPECT_FALSE(isRawImageName("a.jpg"));
    EXPECT_FALSE(isRawImageName("a.tif"));
}

// A flat field comes back as the light it was made of: the black level
// gone, balanced as shot, the camera's colours undone, white level 1.0.
TEST(RawCodec, DevelopsLinearLight) {
    ScratchDir dir;
    const int rgb[3] = {200, 120, 60};
    for (int bits : {12, 14}) {
        DngSettings settings;
        settings.bits = bits;
        const std::string name = dir.file("flat" + std::to_string(bits) + ".dng");
        writeFlatDng(name, rgb, settings);
        for (Demosaic demosaic : {Demosaic::Bilinear, Demosaic::Vng, Demosaic::Ppg, Demosaic::Ahd}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, demosaic " << static_cast<int>(demosaic));
            RawDecoding raw;
            raw.demosaic = demosaic;
            StackImage image;
            ErrorLog log;
            ASSERT_EQ(loadImageWith(image, name.c_str(), SampleDepth::Stored, raw), 0);
            EXPECT_TRUE(log.messages().empty());
            ASSERT_EQ(image.bitsPerPixel, 48);
            EXPECT_EQ(image.width, 40);
            EXPECT_EQ(image.height, 30);
            for (int c = 0; c < 3; ++c) {
                const double expected = linearOf(rgb[c]) * 65535.0;
                EXPECT_NEAR(sampleAt(image, 20, 15, c), expected, expected * 0.01 + 8) << "channel " << c;
            }
        }
    }
}

// The quick look of previews: each 2 x 2 block of the mosaic one pixel, the
// same light as the full development.
TEST(RawCodec, QuickLookIsHalfSizeInTheSameLight) {
    ScratchDir dir;
    const int rgb[3] = {200, 120, 60};
    const std::string name = dir.file("flat.dng");
    writeFlatDng(name, rgb);
    RawDecoding raw;
    raw.halfSize = true;
    StackImage image;
    ASSERT_EQ(loadImageWith(image, name.c_str(), SampleDepth::Stored, raw), 0);
    ASSERT_EQ(image.bitsPerPixel, 48);
    EXPECT_EQ(image.width, 20);
    EXPECT_EQ(image.height, 15);
    for (int c = 0; c < 3; ++c) {
        const double expected = linearOf(rgb[c]) * 65535.0;
        EXPECT_NEAR(sampleAt(image, 10, 7, c), expected, expected * 0.01 + 8) << "channel " << c;
    }
    StackImage codes;
    ASSERT_EQ(loadImageWith(codes, name.c_str(), SampleDepth::EightBit, raw), 0);
    EXPECT_EQ(codes.width, 20);
    EXPECT_EQ(codes.bitsPerPixel, 32);
}

// Without the camera's balance every channel keeps what the sensor counted:
// the as-shot neutral shows as a tint.
TEST(RawCodec, WhiteBalanceChoices) {
    ScratchDir dir;
    const int grey[3] = {180, 180, 180};
    const std::string name = dir.file("grey.dng");
    writeFlatDng(name, grey);
    const DngSettings settings;
    struct Case {
        WhiteBalance balance;
        bool neutral;
    };
    for (const Case& c : {Case{WhiteBalance::Camera, true}, Case{WhiteBalance::None, false}}) {
        RawDecoding raw;
        raw.whiteBalance = c.balance;
        StackImage image;
        ASSERT_EQ(loadImageWith(image, name.c_str(), SampleDepth::Stored, raw), 0);
        const int red = sampleAt(image, 20, 15, 0), green = sampleAt(image, 20, 15, 1),
                  blue = sampleAt(image, 20, 15, 2);
        if (c.neutral) {
            EXPECT_NEAR(red, green, green * 0.01);
            EXPECT_NEAR(blue, green, green * 0.01);
        } else {
            EXPECT_LT(red, green * (settings.neutral[0] + 0.1));
            EXPECT_LT(blue, green * (settings.neutral[2] + 0.1));
        }
    }
    // Daylight: the camera's own balance, from its colour matrix, which for
    // this camera leaves the channels as counted.
    RawDecoding daylight;
    daylight.whiteBalance = WhiteBalance::Daylight;
    StackImage image;
    ASSERT_EQ(loadImageWith(image, name.c_str(), SampleDepth::Stored, daylight), 0);
    EXPECT_LT(sampleAt(image, 20, 15, 0), sampleAt(image, 20, 15, 1));
}

// Saturated sites are white: the sensor's white level is linear 1.0 (the
// library's colour conversion may truncate it by one step).
TEST(RawCodec, WhiteLevelIsOne) {
    ScratchDir dir;
    const int white[3] = {255, 255, 255};
    const std::string name = dir.file("white.dng");
    DngSettings settings;
    settings.exposureSeconds = 2 * kReferenceSeconds;
    writeFlatDng(name, white, settings);
    StackImage image;
    ASSERT_EQ(loadImage(image, name.c_str()), 0);
    for (int c = 0; c < 3; ++c) EXPECT_GE(sampleAt(image, 20, 15, c), 65534) << c;
}

// The header gives the size without decoding; the stacking run's 8-bit
// layout shows the picture in sRGB codes.
TEST(RawCodec, SizeAndEightBitLayout) {
    ScratchDir dir;
    const int rgb[3] = {200, 120, 60};
    const std::string name = dir.file("size.DNG");
    writeFlatDng(name, rgb);
    int width = 0, height = 0;
    EXPECT_EQ(readImageSize(name.c_str(), width, height), 0);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
    StackImage image;
    ASSERT_EQ(loadImage(image, name.c_str(), SampleDepth::EightBit), 0);
    ASSERT_EQ(image.bitsPerPixel, 32);
    const std::vector<int> pixel = rgbAt(image, 20, 15);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], rgb[c], 2) << c;
}

// The brightest channel of pixel (x, y) of a 48-bit image.
int brightestAt(const StackImage& image, int x, int y) {
    return std::max({sampleAt(image, x, y, 0), sampleAt(image, x, y, 1), sampleAt(image, x, y, 2)});
}

// A raw dark frame taken by the same sensor takes its hot pixel out of a
// frame before demosaicing; the rest of the frame keeps its light.
TEST(RawCodec, SensorDarkFrame) {
    ScratchDir dir;
    const int sky[3] = {40, 40, 40}, black[3] = {0, 0, 0};
    // A green site of the mosaic.
    const int hotX = 21, hotY = 14;
    writeFlatDng(dir.file("frame.dng"), sky, DngSettings(), hotX, hotY);
    writeFlatDng(dir.file("dark.dng"), black, DngSettings(), hotX, hotY);
    RawSensorData sensor;
    RawDecoding reading;
    reading.keepSensor = &sensor;
    StackImage dark;
    ASSERT_EQ(loadImageWith(dark, dir.file("dark.dng").c_str(), SampleDepth::Stored, reading), 0);
    ASSERT_FALSE(sensor.empty());
    EXPECT_EQ(sensor.width, 40);
    EXPECT_EQ(sensor.height, 30);

    StackImage plain, cleaned;
    ASSERT_EQ(loadImageWith(plain, dir.file("frame.dng").c_str(), SampleDepth::Stored, RawDecoding()), 0);
    RawDecoding subtracting;
    subtracting.dark = &sensor;
    ASSERT_EQ(loadImageWith(cleaned, dir.file("frame.dng").c_str(), SampleDepth::Stored, subtracting), 0);
    const double skyLevel = linearOf(40) * 65535.0;
    EXPECT_GT(brightestAt(plain, hotX, hotY), 10 * skyLevel);
    // Where the hot site was, the sky at most a little brighter (the site
    // itself counted nothing), nowhere a hot pixel.
    for (int y = hotY - 2; y <= hotY + 2; ++y)
        for (int x = hotX - 2; x <= hotX + 2; ++x) EXPECT_LT(brightestAt(cleaned, x, y), 1.5 * skyLevel) << x << "," << y;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(sampleAt(cleaned, 5, 5, c), sampleAt(plain, 5, 5, c)) << c;
    // Half the opacity leaves half the hot pixel's light.
    RawDecoding half = subtracting;
    half.darkOpacity = 0.5;
    StackImage halfCleaned;
    ASSERT_EQ(loadImageWith(halfCleaned, dir.file("frame.dng").c_str(), SampleDepth::Stored, half), 0);
    EXPECT_GT(brightestAt(halfCleaned, hotX, hotY), 4 * skyLevel);
    EXPECT_LT(brightestAt(halfCleaned, hotX, hotY), 0.7 * brightestAt(plain, hotX, hotY));
}

// Damaged and foreign files are refused with a message; nothing is kept.
TEST(RawCodec, RefusesDamagedFiles) {
    ScratchDir dir;
    const int rgb[3] = {200, 120, 60};
    writeFlatDng(dir.file("good.dng"), rgb);
    const std::vector<unsigned char> bytes = readBytes(dir.file("good.dng"));
    writeBytes(dir.file("text.nef"), std::vector<unsigned char>{'n', 'o', 't', ' ', 'r', 'a', 'w'});
    // The directory lies at the end of the file: without it nothing is known.
    writeBytes(dir.file("cut.dng"), std::vector<unsigned char>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    for (const char* name : {"text.nef", "cut.dng"}) {
        SCOPED_TRACE(name);
        ErrorLog log;
        StackImage image;
        fillWithLeftovers(image, 64);
        EXPECT_EQ(loadImage(image, dir.file(name).c_str()), -1);
        EXPECT_FALSE(log.messages().empty());
        EXPECT_FALSE(image.pixels);
        int width = 0, height = 0;
        EXPECT_EQ(readImageSize(dir.file(name).c_str(), width, height), -1);
    }
}

// Raw formats are read, never written.
TEST(RawCodec, NotWritten) {
    ScratchDir dir;
    StackImage image;
    makePatternImage(image, 4, 4, 32);
    ErrorLog log;
    EXPECT_EQ(saveImage(image, dir.file("out.dng").c_str(), 90), -1);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Unsupported Output File Format: Must be JPEG, TIFF, PNG or BMP"});
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
