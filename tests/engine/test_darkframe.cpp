/*
 * Tests two operations on a dark frame. scaleDarkFrame weakens it in place by an opacity.
 * subtractDarkFrame subtracts its pixel, in linear light, from three channel values at a given
 * position. opacityWeakens is checked against the scaling's visible effect, so the two agree:
 * opacities 0, 0.5 and 0.9999 weaken, while 1, 1.5, −0.2 and NaN leave code 128 as it was. Frames
 * without pixels, headers larger than their block, and positions outside the frame must leave
 * everything unchanged.
 */
#include <limits>

#include "engine/darkframe.h"
#include "engine/transfer.h"
#include "enginetest.h"

namespace {

TEST(DarkFrameTest, OpacityWeakensTheFrameOnlyBelowOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int preset;
        double opacity;
        bool weakens;
        int code;  // of a code-128 dark pixel afterwards
    };
    // Per the subtraction test, code 128 is 0.214496 in linear sRGB. At opacity 0 the sRGB and
    // High Contrast frames both end at code 0.
    const Case cases[] = {
        {kCurveSRGB, 0.5, true, 92},  // 0.214496 halved is 0.107248
        {kCurveSRGB, 0.0, true, 0},
        {kCurveSRGB, 0.9999, true, 127},
        {kCurveHighContrast, 0.0, true, 0},
        {kCurveCustom, 0.5, true, 93},  // 128 x 0.5^(1 / 2.2), truncated
        {kCurveSRGB, 1.0, false, 128},
        {kCurveSRGB, 1.5, false, 128},
        {kCurveSRGB, -0.2, false, 128},
        {kCurveSRGB, nan, false, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " opacity " << c.opacity);
        EXPECT_EQ(opacityWeakens(c.opacity), c.weakens);
        const TransferCurve curve(c.preset, 2.2);
        StackImage dark;
        makeImage32(dark, 3, 2, 128, 128, 128);
        // The frame is rewritten in place. Every pixel is expected to keep byte 0 at 255 and to
        // carry the same code in all three channels.
        scaleDarkFrame(dark, c.opacity, curve);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const unsigned char* p = pixelAt(dark, x, y);
                EXPECT_EQ(p[0], 255);
                EXPECT_EQ(p[1], c.code);
                EXPECT_EQ(p[2], c.code);
                EXPECT_EQ(p[3], c.code);
            }
    }
}

TEST(DarkFrameTest, ScalingAFrameWithoutItsPixelsDoesNothing) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    StackImage empty;
    scaleDarkFrame(empty, 0.5, curve);
    EXPECT_FALSE(empty.pixels);

    // A header larger than the block it owns is never walked.
    StackImage shortFrame;
    makeImage32(shortFrame, 2, 2, 128, 128, 128);
    shortFrame.height = 3;
    scaleDarkFrame(shortFrame, 0.5, curve);
    // All four owned pixels keep code 128, so a frame whose header is too large is left whole
    // rather than partly scaled.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shortFrame.data()[4 * i + 1], 128) << i;
}

TEST(DarkFrameTest, SubtractionInLinearLightClampsAtZero) {
    struct Case {
        int preset;
        double opacity;
        int darkCode;
        double input;
        double expected;
    };
    // For sRGB, code 60 subtracts 0.044923 in linear light. An input of 0.01 falls below that and
    // clamps to 0 instead of going negative.
    const Case cases[] = {
        {kCurveSRGB, 1.0, 60, 0.573785, 0.573785 - 0.044923},
        {kCurveSRGB, 1.0, 60, 0.01, 0.0},                    // darker than the frame
        {kCurveSRGB, 0.0, 60, 0.3, 0.3},                     // transparent sRGB frame is black
        {kCurveHighContrast, 0.0, 60, 0.3, 0.3 - 0.000412},  // High Contrast black is not 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " opacity " << c.opacity);
        const TransferCurve curve(c.preset, 2.2);
        StackImage dark;
        makeImage32(dark, 2, 2, static_cast<unsigned char>(c.darkCode), static_cast<unsigned char>(c.darkCode),
                    static_cast<unsigned char>(c.darkCode));
        scaleDarkFrame(dark, c.opacity, curve);
        double red = c.input, green = c.input, blue = c.input;
        // The frame is 2x2, so (1, 1) is inside it.
        subtractDarkFrame(dark, curve, 1, 1, red, green, blue);
        EXPECT_DOUBLE_EQ(red, c.expected);
        EXPECT_DOUBLE_EQ(green, c.expected);
        EXPECT_DOUBLE_EQ(blue, c.expected);
    }
}

TEST(DarkFrameTest, SubtractionReadsThePixelAtTheSamePlace) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    StackImage dark;
    makeImage32(dark, 3, 2, 0, 0, 0);
    unsigned char* p = pixelAt(dark, 2, 1);
    // The pixel at (2, 1) gets codes 255, 128 and 1. Subtracting from 1.0 gives red 0, green 1 −
    // 0.214496 and blue 1 − 0.000305, compared exactly.
    p[1] = 255, p[2] = 128, p[3] = 1;
    double red = 1.0, green = 1.0, blue = 1.0;
    subtractDarkFrame(dark, curve, 2, 1, red, green, blue);
    EXPECT_EQ(red, 0.0);
    EXPECT_EQ(green, 1.0 - 0.214496);
    EXPECT_EQ(blue, 1.0 - 0.000305);
    red = green = blue = 1.0;
    // The black pixel at (1, 1) leaves red at 1.0, which shows the subtraction reads the pixel at
    // the position given.
    subtractDarkFrame(dark, curve, 1, 1, red, green, blue);
    EXPECT_EQ(red, 1.0);
}

TEST(DarkFrameTest, SubtractionWithoutUsablePixelsChangesNothing) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    StackImage empty, dark;
    makeImage32(dark, 2, 2, 255, 255, 255);
    struct Case {
        StackImage* frame;
        int x, y;
    };
    // The cases are a frame without pixels, x or y equal to the 2-pixel width or height, and
    // negative coordinates. Each must leave 0.5 unchanged.
    const Case cases[] = {{&empty, 0, 0}, {&dark, 2, 0}, {&dark, 0, 2}, {&dark, -1, 0}, {&dark, 0, -1}};
    for (const Case& c : cases) {
        double red = 0.5, green = 0.5, blue = 0.5;
        subtractDarkFrame(*c.frame, curve, c.x, c.y, red, green, blue);
        EXPECT_EQ(red, 0.5) << c.x << "," << c.y;
        EXPECT_EQ(green, 0.5);
        EXPECT_EQ(blue, 0.5);
    }
}

}  // namespace
