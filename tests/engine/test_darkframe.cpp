#include <cstring>
#include <limits>
#include <vector>

#include "engine/darkframe.h"
#include "engine/transfer.h"
#include "enginetest.h"

namespace {

class DarkFrameTest : public EngineTest {
protected:
    void useCurve(int preset) {
        stackOptions.presetGammaCurve = preset;
        testing::internal::CaptureStdout();
        buildTransferCurve(preset, 2.2);
        capturedStdout();
    }
};

TEST_F(DarkFrameTest, OpacityWeakensTheFrameOnlyBelowOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int preset;
        double opacity;
        int code;  // of a code-128 dark pixel afterwards
        const char* message;
    };
    const Case cases[] = {
        {kCurveSRGB, 0.5, 92, "Modifying opacity by 0.500\n"},  // 0.214496 halved is 0.107248
        {kCurveSRGB, 0.0, 0, "Modifying opacity by 0.000\n"},
        {kCurveSRGB, 0.9999, 127, "Modifying opacity by 1.000\n"},
        {kCurveHighContrast, 0.0, 0, "Modifying opacity by 0.000\n"},
        {kCurveSRGB, 1.0, 128, ""},
        {kCurveSRGB, 1.5, 128, ""},
        {kCurveSRGB, -0.2, 128, ""},
        {kCurveSRGB, nan, 128, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " opacity " << c.opacity);
        useCurve(c.preset);
        stackOptions.darkFrameOpacity = c.opacity;
        storeStatusMessage("before");
        OwnedImage dark;
        makeImage32(dark.image, 3, 2, 128, 128, 128);
        testing::internal::CaptureStdout();
        scaleDarkFrame(dark.image);
        EXPECT_EQ(capturedStdout(), c.message);
        char status[kStatusSize];
        readStatusMessage(status, sizeof status);
        EXPECT_STREQ(status, c.message[0] ? c.message : "before");
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const unsigned char* p = pixelAt(dark.image, x, y);
                EXPECT_EQ(p[0], 255);
                EXPECT_EQ(p[1], c.code);
                EXPECT_EQ(p[2], c.code);
                EXPECT_EQ(p[3], c.code);
            }
    }
}

TEST_F(DarkFrameTest, OpacityMessageIgnoresDecimalCommaLocale) {
    CommaLocale comma;
    if (!comma.available()) GTEST_SKIP() << "no decimal-comma locale installed";
    useCurve(kCurveSRGB);
    stackOptions.darkFrameOpacity = 0.25;
    OwnedImage dark;
    makeImage32(dark.image, 1, 1, 10, 10, 10);
    testing::internal::CaptureStdout();
    scaleDarkFrame(dark.image);
    EXPECT_EQ(capturedStdout(), "Modifying opacity by 0.250\n");
}

TEST_F(DarkFrameTest, ScalingAFrameWithoutPixelsDoesNothing) {
    stackOptions.darkFrameOpacity = 0.5;
    OwnedImage dark;
    testing::internal::CaptureStdout();
    scaleDarkFrame(dark.image);
    EXPECT_EQ(capturedStdout(), "");
}

TEST_F(DarkFrameTest, SubtractionInLinearLightClampsAtZero) {
    struct Case {
        int preset;
        double opacity;
        int darkCode;
        double input;
        double expected;
    };
    const Case cases[] = {
        {kCurveSRGB, 1.0, 60, 0.573785, 0.573785 - 0.044923},
        {kCurveSRGB, 1.0, 60, 0.01, 0.0},              // darker than the frame
        {kCurveSRGB, 0.0, 60, 0.3, 0.3},               // transparent sRGB frame is black
        {kCurveHighContrast, 0.0, 60, 0.3, 0.3 - 0.000412},  // High Contrast black is not 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " opacity " << c.opacity);
        useCurve(c.preset);
        stackOptions.darkFrameOpacity = c.opacity;
        OwnedImage dark;
        makeImage32(dark.image, 2, 2, static_cast<unsigned char>(c.darkCode), static_cast<unsigned char>(c.darkCode),
                    static_cast<unsigned char>(c.darkCode));
        testing::internal::CaptureStdout();
        scaleDarkFrame(dark.image);
        capturedStdout();
        double red = c.input, green = c.input, blue = c.input;
        subtractDarkFrame(dark.image, 1, 1, red, green, blue);
        EXPECT_DOUBLE_EQ(red, c.expected);
        EXPECT_DOUBLE_EQ(green, c.expected);
        EXPECT_DOUBLE_EQ(blue, c.expected);
    }
}

TEST_F(DarkFrameTest, SubtractionReadsThePixelAtTheSamePlace) {
    useCurve(kCurveSRGB);
    OwnedImage dark;
    makeImage32(dark.image, 3, 2, 0, 0, 0);
    unsigned char* p = pixelAt(dark.image, 2, 1);
    p[1] = 255, p[2] = 128, p[3] = 1;
    double red = 1.0, green = 1.0, blue = 1.0;
    subtractDarkFrame(dark.image, 2, 1, red, green, blue);
    EXPECT_EQ(red, 0.0);
    EXPECT_EQ(green, 1.0 - 0.214496);
    EXPECT_EQ(blue, 1.0 - 0.000305);
    red = green = blue = 1.0;
    subtractDarkFrame(dark.image, 1, 1, red, green, blue);
    EXPECT_EQ(red, 1.0);
}

TEST_F(DarkFrameTest, SubtractionWithoutUsablePixelsChangesNothing) {
    useCurve(kCurveSRGB);
    OwnedImage empty, dark;
    makeImage32(dark.image, 2, 2, 255, 255, 255);
    struct Case {
        StackImage* frame;
        int x, y;
    };
    const Case cases[] = {{&empty.image, 0, 0}, {&dark.image, 2, 0}, {&dark.image, 0, 2}, {&dark.image, -1, 0}};
    for (const Case& c : cases) {
        double red = 0.5, green = 0.5, blue = 0.5;
        subtractDarkFrame(*c.frame, c.x, c.y, red, green, blue);
        EXPECT_EQ(red, 0.5) << c.x << "," << c.y;
        EXPECT_EQ(green, 0.5);
        EXPECT_EQ(blue, 0.5);
    }
}

}  // namespace
