// Frames and results beyond 8 bits: the continuous curve, the deep merge
// against the 8-bit merge, wide samples, and finalisation into 16-bit codes
// and floats.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/combine.h"
#include "engine/deep.h"
#include "enginetest.h"

namespace {

// A 32-bit frame of random codes.
void randomFrame(StackImage& image, int width, int height, unsigned seed) {
    makeImage32(image, width, height, 0, 0, 0);
    std::mt19937 random(seed);
    for (long i = 0; i < image.dataSize; i += 4)
        for (int c = 1; c <= 3; ++c) image.data()[i + c] = static_cast<unsigned char>(random() & 0xFF);
}

// A 48-bit frame of random 16-bit samples.
void randomWideFrame(StackImage& image, int width, int height, unsigned seed) {
    ASSERT_EQ(setImageGeometry(image, width, height, 48), 0);
    ASSERT_EQ(allocPixels(image, image.dataSize), 0);
    std::mt19937 random(seed);
    for (long i = 0; i < image.dataSize; i += 2) {
        const auto sample = static_cast<std::uint16_t>(random() & 0xFFFF);
        std::memcpy(image.data() + i, &sample, 2);
    }
}

std::vector<double> totalsOf(const StackImage& accumulator) {
    const double* totals = reinterpret_cast<const double*>(accumulator.data());
    return std::vector<double>(totals, totals + 3L * accumulator.width * accumulator.height);
}

TEST(ContinuousCurve, MeetsTheTableAndInvertsItself) {
    for (int preset : {kCurveSRGB, kCurveHighContrast, kCurveCustom}) {
        SCOPED_TRACE(preset);
        const TransferCurve curve(preset, 2.2);
        const ContinuousCurve continuous(curve);
        for (int i = 0; i <= 1000; ++i) {
            const double encoded = i / 1000.0;
            const double linear = continuous.toLinear(encoded);
            if (preset == kCurveHighContrast && linear <= curve.table()[0]) continue;  // flat below its first entry
            EXPECT_NEAR(continuous.toEncoded(linear), encoded, 1e-9) << encoded;
        }
        // At the codes the continuous curve is the table (the sRGB table
        // lies within 1 % of the formula).
        for (int code = 0; code < 256; ++code) {
            const double entry = curve.table()[code];
            EXPECT_NEAR(continuous.toLinear(code / 255.0), entry, preset == kCurveSRGB ? 0.01 * entry + 2e-5 : 1e-12);
        }
        EXPECT_EQ(continuous.toEncoded(-1.0), 0.0);
        EXPECT_EQ(continuous.toEncoded(2.0), 1.0);
    }
}

// 32-bit frames give the deep merge the totals of the 8-bit merge, in every
// mode, with thresholds and a dark frame, whatever the threads.
TEST(DeepMerge, EightBitFramesAsTheMergeOfCodes) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    StackImage dark;
    randomFrame(dark, 37, 11, 99);
    for (unsigned char* p = dark.data(); p < dark.data() + dark.dataSize; ++p) *p /= 8;
    const WideSamples wide = WideSamples::linear();
    for (const MergeModeRow& row : mergeModes()) {
        for (bool extras : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << (extras ? " with thresholds and dark" : ""));
            MergeSettings settings;
            settings.mode = row.mode;
            settings.curve = &curve;
            if (extras) {
                settings.lowThreshold = 40;
                settings.highThreshold = 200;
                settings.darkFrame = &dark;
            }
            StackImage frames[3], copies[3];
            StackImage* framePointers[3];
            StackImage* copyPointers[3];
            for (int f = 0; f < 3; ++f) {
                randomFrame(frames[f], 37, 11, 7 + f);
                randomFrame(copies[f], 37, 11, 7 + f);
                framePointers[f] = &frames[f];
                copyPointers[f] = &copies[f];
            }
            StackImage plain, deep;
            ASSERT_EQ(makeAccumulator(plain, 37, 11), 0);
            ASSERT_EQ(makeAccumulator(deep, 37, 11), 0);
            ASSERT_EQ(mergeFrames(plain, framePointers, 3, settings, 1), 0);
            MergeSettings deepSettings = settings;
            deepSettings.wideSamples = wide.values();
            ASSERT_EQ(mergeDeepFrames(deep, copyPointers, 3, deepSettings, 3), 0);
            EXPECT_EQ(totalsOf(deep), totalsOf(plain));
        }
    }
}

// Wide samples count through the run's table: the sum of each sample's
// value, in input order, the same on one thread or several.
TEST(DeepMerge, WideSamplesThroughTheTable) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    const WideSamples wide = WideSamples::throughCurve(ContinuousCurve(curve));
    MergeSettings settings;
    settings.curve = &curve;
    settings.wideSamples = wide.values();
    StackImage a, b;
    randomWideFrame(a, 50, 9, 1);
    randomWideFrame(b, 50, 9, 2);
    StackImage* frames[2] = {&a, &b};
    StackImage one, several;
    ASSERT_EQ(makeAccumulator(one, 50, 9), 0);
    ASSERT_EQ(makeAccumulator(several, 50, 9), 0);
    ASSERT_EQ(mergeDeepFrames(one, frames, 2, settings, 1), 0);
    ASSERT_EQ(mergeDeepFrames(several, frames, 2, settings, 4), 0);
    EXPECT_EQ(totalsOf(one), totalsOf(several));
    const std::vector<double> totals = totalsOf(one);
    for (long i = 0; i < 3L * 50 * 9; ++i) {
        std::uint16_t sa, sb;
        std::memcpy(&sa, a.data() + 2 * i, 2);
        std::memcpy(&sb, b.data() + 2 * i, 2);
        ASSERT_EQ(totals[i], wide.values()[sa] + wide.values()[sb]) << i;
    }
    // Without the table wide frames are refused, with the usual words.
    MessageRecorder recorder;
    settings.wideSamples = nullptr;
    EXPECT_EQ(mergeDeepFrames(one, frames, 2, settings, 1), -1);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{"Can't combine incompatible images"});
}

// Finalised into 16-bit codes: the code nearest the continuous curve's
// encoded value of each divided total; into floats: the divided totals.
TEST(DeepFinalise, SixteenBitCodesAndFloats) {
    const TransferCurve curve(kCurveHighContrast, 2.2);
    const ContinuousCurve continuous(curve);
    for (ResultDepth depth : {ResultDepth::Sixteen, ResultDepth::Float}) {
        for (int threads : {1, 3}) {
            StackImage accumulator;
            ASSERT_EQ(makeAccumulator(accumulator, 41, 7), 0);
            double* totals = reinterpret_cast<double*>(accumulator.data());
            const long count = 3L * 41 * 7;
            for (long i = 0; i < count; ++i) totals[i] = 3.0 * i / count;
            const std::vector<double> before(totals, totals + count);
            ASSERT_EQ(finaliseDeep(accumulator, 2.0, curve, depth, threads), 0);
            if (depth == ResultDepth::Sixteen) {
                ASSERT_EQ(accumulator.bitsPerPixel, 48);
                for (long i = 0; i < count; ++i) {
                    std::uint16_t code;
                    std::memcpy(&code, accumulator.data() + 2 * i, 2);
                    EXPECT_NEAR(code, 65535.0 * continuous.toEncoded(before[i] / 2.0), 0.5) << i;
                }
            } else {
                ASSERT_EQ(accumulator.bitsPerPixel, 96);
                for (long i = 0; i < count; ++i) {
                    float sample;
                    std::memcpy(&sample, accumulator.data() + 4 * i, 4);
                    EXPECT_EQ(sample, static_cast<float>(before[i] / 2.0)) << i;
                }
            }
            EXPECT_EQ(accumulator.bytesPerLine, 41 * accumulator.bitsPerPixel / 8);
        }
    }
}

}  // namespace
