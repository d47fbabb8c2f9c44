#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/combine.h"
#include "engine/transfer.h"
#include "enginetest.h"

namespace {

class CombineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        useCurve(kCurveSRGB);
        initImage(noDarkFrame);
    }

    void useCurve(int preset) {
        stackOptions.presetGammaCurve = preset;
        testing::internal::CaptureStdout();
        buildTransferCurve(preset, 2.2);
        capturedStdout();
    }

    void setMode(int mode) {
        stackOptions.combine_mode = mode;
        stackOptions.combineFunc = mode == kModeBrighten ? combineBrightest : combineAdd;
    }

    // Shapes the accumulator after the first image and merges every image into
    // it, as a run does; returns what finalising printed on standard output.
    std::string stack(OwnedImage& accumulator, const std::vector<StackImage*>& images,
                      const StackImage& darkFrame, int expectedResult = 0) {
        copyImageHeader(*images.front(), accumulator.image);
        EXPECT_EQ(makeAccumulator(accumulator.image), 0);
        for (StackImage* image : images) {
            EXPECT_EQ(mergeImage(accumulator.image, *image, darkFrame), 0);
            ++imagesProcessed;
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(finaliseImage(accumulator.image), expectedResult);
        return capturedStdout();
    }

    StackImage noDarkFrame;
};

void expectEveryPixel(StackImage& image, int red, int green, int blue) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const unsigned char* p = pixelAt(image, x, y);
            ASSERT_EQ(p[0], 255);
            ASSERT_EQ(p[1], red) << x << "," << y;
            ASSERT_EQ(p[2], green) << x << "," << y;
            ASSERT_EQ(p[3], blue) << x << "," << y;
        }
    }
}

TEST_F(CombineTest, MakeAccumulatorShapesZeroedDoubles) {
    OwnedImage first, accumulator;
    makeImage32(first.image, 3, 2, 1, 2, 3);
    copyImageHeader(first.image, accumulator.image);
    ASSERT_EQ(makeAccumulator(accumulator.image), 0);
    EXPECT_EQ(accumulator->bitsPerPixel, 256);
    EXPECT_EQ(accumulator->bytesPerLine, 96);
    EXPECT_EQ(accumulator->dataSize, 192);
    ASSERT_NE(accumulator->pixels, nullptr);
    ASSERT_GE(accumulator->pixels->size, 192);
    const double* totals = reinterpret_cast<const double*>(accumulator->pixels->data);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(totals[i], 0.0);
}

TEST_F(CombineTest, MakeAccumulatorRefusesSizesThatDoNotFit) {
    struct Case {
        int width, height;
    };
    for (const Case& c : {Case{67108864, 1}, Case{0, 10}, Case{10, -1}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        OwnedImage accumulator;
        accumulator->width = c.width;
        accumulator->height = c.height;
        accumulator->bitsPerPixel = 32;
        testing::internal::CaptureStderr();
        EXPECT_EQ(makeAccumulator(accumulator.image), -1);
        EXPECT_NE(capturedStderr(), "");
        EXPECT_EQ(accumulator->pixels, nullptr);
    }
}

TEST_F(CombineTest, StackOfTwoMidGreyImages) {
    OwnedImage a, b, accumulator;
    makeImage32(a.image, 4, 3, 128, 128, 128);
    makeImage32(b.image, 4, 3, 128, 128, 128);
    EXPECT_EQ(stack(accumulator, {&a.image, &b.image}, noDarkFrame), "");
    EXPECT_EQ(accumulator->bitsPerPixel, 32);
    EXPECT_EQ(accumulator->bytesPerLine, 16);
    EXPECT_EQ(accumulator->dataSize, 48);
    expectEveryPixel(accumulator.image, 175, 175, 175);
}

TEST_F(CombineTest, StackSaturatesAt255) {
    OwnedImage a, b, accumulator;
    makeImage32(a.image, 2, 2, 255, 200, 0);
    makeImage32(b.image, 2, 2, 255, 200, 0);
    stack(accumulator, {&a.image, &b.image}, noDarkFrame);
    expectEveryPixel(accumulator.image, 255, 255, 0);
}

TEST_F(CombineTest, AverageOfOneImageGivesItBackExactly) {
    for (int preset : {kCurveSRGB, kCurveHighContrast}) {
        SCOPED_TRACE(preset);
        useCurve(preset);
        setMode(kModeAverage);
        stackOptions.divisor = 3.0;
        imagesProcessed.store(0);
        OwnedImage image, accumulator;
        makeImage32(image.image, 16, 16, 0, 0, 0);
        for (int i = 0; i < 256; ++i) {
            unsigned char* p = pixelAt(image.image, i % 16, i / 16);
            p[1] = static_cast<unsigned char>(i);
            p[2] = static_cast<unsigned char>(255 - i);
            p[3] = static_cast<unsigned char>((i * 7) % 256);
        }
        std::vector<unsigned char> original(image->pixels->data, image->pixels->data + image->dataSize);
        EXPECT_EQ(stack(accumulator, {&image.image}, noDarkFrame), "") << "no Averaging line";
        EXPECT_EQ(stackOptions.divisor, 1.0);
        EXPECT_EQ(std::memcmp(accumulator->pixels->data, original.data(), original.size()), 0);
    }
}

TEST_F(CombineTest, AverageOfFourImagesDividesByFour) {
    setMode(kModeAverage);
    OwnedImage images[4], accumulator;
    const unsigned char codes[4] = {255, 255, 0, 0};
    for (int i = 0; i < 4; ++i) makeImage32(images[i].image, 3, 3, codes[i], 255, 0);
    CommaLocale comma;  // the message keeps its full stop in any locale
    const std::string out =
        stack(accumulator, {&images[0].image, &images[1].image, &images[2].image, &images[3].image}, noDarkFrame);
    EXPECT_EQ(out, "Averaging 4 images (Dividing values by 4.000000)\n");
    EXPECT_EQ(stackOptions.divisor, 4.0);
    // Means 0.5, 1.0 and 0.0; 0.5 lies between sRGB 188 (0.499596) and 189.
    expectEveryPixel(accumulator.image, 188, 255, 0);
}

TEST_F(CombineTest, AverageWritesTheDivisorIntoTheJobRecordOnly) {
    StackOptions job = stackOptions;
    job.combine_mode = kModeAverage;
    job.divisor = 1.0;
    JobOptionsScope scope(job);
    OwnedImage a, b, accumulator;
    makeImage32(a.image, 2, 1, 128, 128, 128);
    makeImage32(b.image, 2, 1, 128, 128, 128);
    EXPECT_EQ(stack(accumulator, {&a.image, &b.image}, noDarkFrame),
              "Averaging 2 images (Dividing values by 2.000000)\n");
    EXPECT_EQ(job.divisor, 2.0);
    EXPECT_EQ(stackOptions.divisor, 1.0);
    expectEveryPixel(accumulator.image, 128, 128, 128);
}

TEST_F(CombineTest, MixDividesByTheUsersDivisor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double divisor;
        const char* message;
        int code;  // of two code-128 images
    };
    const Case cases[] = {
        {"two", 2.0, "Averaging 2 images (Dividing values by 2.000000)\n", 128},
        {"near one", 1.000005, "", 175},
        {"just beyond the tolerance", 1.00002, "Averaging 2 images (Dividing values by 1.000020)\n", 175},
        {"below one", 0.5, "Averaging 2 images (Dividing values by 0.500000)\n", 239},
        // Divisors that would make infinities or NaN count as 1.0.
        {"zero", 0.0, "", 175},
        {"negative", -2.0, "", 175},
        {"NaN", nan, "", 175},
        {"infinite", inf, "", 175},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setMode(kModeMix);
        stackOptions.divisor = c.divisor;
        imagesProcessed.store(0);
        OwnedImage a, b, accumulator;
        makeImage32(a.image, 2, 2, 128, 128, 128);
        makeImage32(b.image, 2, 2, 128, 128, 128);
        EXPECT_EQ(stack(accumulator, {&a.image, &b.image}, noDarkFrame), c.message);
        expectEveryPixel(accumulator.image, c.code, c.code, c.code);
    }
}

TEST_F(CombineTest, BrightenKeepsTheBrighterPixelBySum) {
    setMode(kModeBrighten);
    // Red-heavy (200, 50, 50) sums to 0.637 against grey 150 at 0.909.
    for (bool greyFirst : {false, true}) {
        SCOPED_TRACE(greyFirst);
        imagesProcessed.store(0);
        OwnedImage red, grey, accumulator;
        makeImage32(red.image, 2, 2, 200, 50, 50);
        makeImage32(grey.image, 2, 2, 150, 150, 150);
        std::vector<StackImage*> order = {&red.image, &grey.image};
        if (greyFirst) std::swap(order[0], order[1]);
        EXPECT_EQ(stack(accumulator, order, noDarkFrame), "");
        expectEveryPixel(accumulator.image, 150, 150, 150);
    }
}

TEST_F(CombineTest, BrightenKeepsTheFirstOfEqualSums) {
    setMode(kModeBrighten);
    for (bool redFirst : {true, false}) {
        SCOPED_TRACE(redFirst);
        imagesProcessed.store(0);
        OwnedImage red, green, accumulator;
        makeImage32(red.image, 2, 2, 255, 0, 0);    // sum 1.0
        makeImage32(green.image, 2, 2, 0, 255, 0);  // sum 1.0
        std::vector<StackImage*> order = {&red.image, &green.image};
        if (!redFirst) std::swap(order[0], order[1]);
        stack(accumulator, order, noDarkFrame);
        if (redFirst) {
            expectEveryPixel(accumulator.image, 255, 0, 0);
        } else {
            expectEveryPixel(accumulator.image, 0, 255, 0);
        }
    }
}

TEST_F(CombineTest, CombineFunctionsOnLinearValues) {
    struct Case {
        CombineFunc func;
        double incoming[3];
        double accumulated[3];
        double result[3];
    };
    const Case cases[] = {
        {combineAdd, {0.25, 0.5, 0.125}, {1.0, 0.0, 2.0}, {1.25, 0.5, 2.125}},
        {combineBrightest, {0.3, 0.3, 0.3}, {0.5, 0.1, 0.1}, {0.3, 0.3, 0.3}},   // 0.9 beats 0.7
        {combineBrightest, {0.5, 0.1, 0.1}, {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}},   // 0.7 loses to 0.9
        {combineBrightest, {0.25, 0.5, 0.25}, {0.5, 0.25, 0.25}, {0.5, 0.25, 0.25}},  // tie keeps
        {combineBrightest, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        double in[3], acc[3];
        std::memcpy(in, c.incoming, sizeof in);
        std::memcpy(acc, c.accumulated, sizeof acc);
        c.func(in[0], in[1], in[2], acc[0], acc[1], acc[2]);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(acc[i], c.result[i]) << "channel " << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(in[i], c.incoming[i]) << "incoming unchanged";
    }
}

TEST_F(CombineTest, MergeAppliesThresholdsBeforeLinearising) {
    stackOptions.low_pass_threshold = 50;
    stackOptions.high_pass_threshold = 200;
    OwnedImage image, accumulator;
    makeImage32(image.image, 3, 1, 128, 128, 128);
    unsigned char* dark = pixelAt(image.image, 0, 0);
    dark[1] = 60, dark[2] = 30, dark[3] = 50;
    unsigned char* bright = pixelAt(image.image, 2, 0);
    bright[1] = 210, bright[2] = 200, bright[3] = 195;
    stack(accumulator, {&image.image}, noDarkFrame);
    EXPECT_EQ(pixelAt(accumulator.image, 0, 0)[1], 0);
    EXPECT_EQ(pixelAt(accumulator.image, 1, 0)[1], 128);
    EXPECT_EQ(pixelAt(accumulator.image, 2, 0)[3], 255);
}

TEST_F(CombineTest, MergeSubtractsTheDarkFrameOnlyWhenAskedTo) {
    struct Case {
        int useNoiseReduction;
        int darkWidth;
        int code;
    };
    // 200 (0.573785) minus 60 (0.044923) leaves 0.528862, code 192.
    const Case cases[] = {{1, 2, 192}, {0, 2, 200}, {1, 3, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.useNoiseReduction << " " << c.darkWidth);
        stackOptions.useNoiseReduction = c.useNoiseReduction;
        imagesProcessed.store(0);
        OwnedImage image, dark, accumulator;
        makeImage32(image.image, 2, 2, 200, 200, 200);
        makeImage32(dark.image, c.darkWidth, 2, 60, 60, 60);
        stack(accumulator, {&image.image}, dark.image);
        expectEveryPixel(accumulator.image, c.code, c.code, c.code);
    }
}

TEST_F(CombineTest, MergeRefusesImagesItCannotAddress) {
    OwnedImage first, accumulator;
    makeImage32(first.image, 4, 4, 10, 10, 10);
    copyImageHeader(first.image, accumulator.image);
    ASSERT_EQ(makeAccumulator(accumulator.image), 0);
    std::vector<unsigned char> before(accumulator->pixels->data,
                                      accumulator->pixels->data + accumulator->dataSize);

    OwnedImage other, wide, bare;
    makeImage32(other.image, 4, 5, 10, 10, 10);
    wide->width = 4, wide->height = 4, wide->bitsPerPixel = 64, wide->bytesPerLine = 32, wide->dataSize = 128;
    wide->pixels = allocPixels(128);
    copyImageHeader(first.image, bare.image);  // no pixels
    for (StackImage* image : {&other.image, &wide.image, &bare.image}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(mergeImage(accumulator.image, *image, noDarkFrame), -1);
        EXPECT_EQ(capturedStderr(), "Can't combine incompatible images\n");
    }
    EXPECT_EQ(std::memcmp(accumulator->pixels->data, before.data(), before.size()), 0);
}

TEST_F(CombineTest, FinaliseWithoutMergedImagesFails) {
    OwnedImage first, accumulator;
    makeImage32(first.image, 2, 2, 10, 10, 10);
    copyImageHeader(first.image, accumulator.image);
    ASSERT_EQ(makeAccumulator(accumulator.image), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(finaliseImage(accumulator.image), -1);
    EXPECT_EQ(capturedStderr(), "No valid input images\n");
    EXPECT_EQ(accumulator->bitsPerPixel, 256);
    EXPECT_EQ(accumulator->bytesPerLine, 64);
}

TEST_F(CombineTest, FinaliseUsesTheCustomInverse) {
    stackOptions.presetGammaCurve = kCurveCustom;
    testing::internal::CaptureStdout();
    buildTransferCurve(kCurveCustom, 1.0);  // linear: code = truncated 255 x value
    capturedStdout();
    OwnedImage a, b, accumulator;
    makeImage32(a.image, 1, 1, 100, 1, 0);
    makeImage32(b.image, 1, 1, 100, 2, 0);
    stack(accumulator, {&a.image, &b.image}, noDarkFrame);
    EXPECT_EQ(pixelAt(accumulator.image, 0, 0)[1], 200);
    EXPECT_EQ(pixelAt(accumulator.image, 0, 0)[2], 3);
    EXPECT_EQ(pixelAt(accumulator.image, 0, 0)[3], 0);
}

}  // namespace
