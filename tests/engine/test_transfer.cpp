#include <cmath>
#include <cstring>
#include <limits>

#include "engine/transfer.h"
#include "enginetest.h"

namespace {

using TransferTest = EngineTest;

// Loads a preset without keeping its message in the test output.
void quietPreset(int preset) {
    stackOptions.presetGammaCurve = preset;
    testing::internal::CaptureStdout();
    buildTransferCurve(preset, 2.2);
    capturedStdout();
}

unsigned char codeOf(double value) {
    unsigned char code = 77;
    delinearise(value, code);
    return code;
}

TEST_F(TransferTest, PresetTablesAreRoundedSixteenBitIntensities) {
    struct Table {
        const char* name;
        const double* curve;
        double first;
    };
    for (const Table& t : {Table{"sRGB", sRGBCurve, 0.0}, Table{"High Contrast", highContrastCurve, 0.000412}}) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.curve[0], t.first);
        EXPECT_EQ(t.curve[255], 1.0);
        for (int i = 0; i < 256; ++i) {
            if (i > 0) {
                EXPECT_LT(t.curve[i - 1], t.curve[i]) << "code " << i;
            }
            // Every entry is some N / 65535 rounded to six decimals: a typo in a
            // transcribed digit would almost never land on such a value.
            const double n = std::round(t.curve[i] * 65535.0);
            EXPECT_EQ(std::round(n / 65535.0 * 1e6) / 1e6, t.curve[i]) << "code " << i;
        }
    }
}

TEST_F(TransferTest, QuotedCurveValues) {
    struct Case {
        int preset;
        int code;
        double value;
    };
    const Case cases[] = {
        {kCurveSRGB, 0, 0.0},          {kCurveSRGB, 1, 0.000305},        {kCurveSRGB, 60, 0.044923},
        {kCurveSRGB, 92, 0.106371},    {kCurveSRGB, 128, 0.214496},      {kCurveSRGB, 175, 0.425910},
        {kCurveSRGB, 176, 0.431327},   {kCurveSRGB, 200, 0.573785},      {kCurveSRGB, 255, 1.0},
        {kCurveHighContrast, 0, 0.000412}, {kCurveHighContrast, 128, 0.136004},
        {kCurveHighContrast, 255, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " code " << c.code);
        quietPreset(c.preset);
        double value = -1.0;
        linearise(static_cast<unsigned char>(c.code), value);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(TransferTest, PresetMessagesAndInvalidPreset) {
    testing::internal::CaptureStdout();
    buildTransferCurve(kCurveHighContrast, 2.2);
    EXPECT_EQ(capturedStdout(), "Using Preset Gamma Curve 1\n");
    EXPECT_EQ(std::memcmp(transferCurve, highContrastCurve, sizeof transferCurve), 0);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    buildTransferCurve(5, 2.2);
    EXPECT_EQ(capturedStderr(), "Invalid Gamma Curve requested\n\n");
    EXPECT_EQ(capturedStdout(), "Using Preset Gamma Curve 5\n");
    EXPECT_EQ(std::memcmp(transferCurve, highContrastCurve, sizeof transferCurve), 0) << "curve unchanged";
}

TEST_F(TransferTest, PresetRoundTripsEveryCode) {
    for (int preset : {kCurveSRGB, kCurveHighContrast}) {
        quietPreset(preset);
        for (int c = 0; c < 256; ++c) {
            double value;
            linearise(static_cast<unsigned char>(c), value);
            EXPECT_EQ(codeOf(value), c) << "preset " << preset;
        }
    }
}

TEST_F(TransferTest, PresetInverseQuantisesDownward) {
    for (int preset : {kCurveSRGB, kCurveHighContrast}) {
        SCOPED_TRACE(preset);
        quietPreset(preset);
        for (int c = 0; c < 255; ++c) {
            const double low = transferCurve[c];
            const double high = transferCurve[c + 1];
            EXPECT_EQ(codeOf((low + high) / 2), c);
            EXPECT_EQ(codeOf(std::nextafter(high, 0.0)), c);
        }
        // The seven-step search agrees with a plain scan everywhere.
        for (int i = 0; i <= 20000; ++i) {
            const double value = i / 19000.0 - 0.02;
            int expected = 0;
            for (int c = 0; c < 256; ++c)
                if (transferCurve[c] <= value) expected = c;
            ASSERT_EQ(codeOf(value), expected) << value;
        }
    }
}

TEST_F(TransferTest, PresetInverseOfValuesOutsideTheCurve) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int preset;
        double value;
        int code;
    };
    const Case cases[] = {
        {kCurveSRGB, 1.5, 255},         {kCurveSRGB, 1.0, 255},          {kCurveSRGB, -0.5, 0},
        {kCurveSRGB, inf, 255},         {kCurveSRGB, -inf, 0},           {kCurveSRGB, nan, 0},
        {kCurveHighContrast, 0.0, 0},   {kCurveHighContrast, 0.0004, 0}, {kCurveHighContrast, 7.0, 255},
        {kCurveHighContrast, nan, 0},   {kCurveHighContrast, -nan, 0},
    };
    for (const Case& c : cases) {
        quietPreset(c.preset);
        EXPECT_EQ(codeOf(c.value), c.code) << "preset " << c.preset << " value " << c.value;
    }
}

TEST_F(TransferTest, CustomCurveUsesGammaOrFallsBackTo22) {
    struct Case {
        double gamma;
        double used;
        const char* message;
    };
    const Case cases[] = {
        {2.2, 2.2, "Creating Custom Gamma (2.200000) Curve\n"},
        {0.1, 2.2, "Creating Custom Gamma (2.200000) Curve\n"},
        {12.0, 2.2, "Creating Custom Gamma (2.200000) Curve\n"},
        {0.19999, 2.2, "Creating Custom Gamma (2.200000) Curve\n"},
        {-3.0, 2.2, "Creating Custom Gamma (2.200000) Curve\n"},
        {std::numeric_limits<double>::quiet_NaN(), 2.2, "Creating Custom Gamma (2.200000) Curve\n"},
        {0.2, 0.2, "Creating Custom Gamma (0.200000) Curve\n"},
        {10.0, 10.0, "Creating Custom Gamma (10.000000) Curve\n"},
        {1.8, 1.8, "Creating Custom Gamma (1.800000) Curve\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gamma);
        stackOptions.presetGammaCurve = kCurveCustom;
        stackOptions.gamma = c.gamma;
        testing::internal::CaptureStdout();
        buildTransferCurve(kCurveCustom, c.gamma);
        EXPECT_EQ(capturedStdout(), c.message);
        EXPECT_EQ(effectiveGamma(), c.used);
        EXPECT_EQ(transferCurve[0], 0.0);
        EXPECT_EQ(transferCurve[255], 1.0);
        EXPECT_EQ(transferCurve[100], std::pow(100 / 255.0, c.used));
        if (!std::isnan(c.gamma)) {
            EXPECT_EQ(stackOptions.gamma, c.gamma) << "never written back";
        }
        // The inverse uses the same exponent as the forward curve.
        EXPECT_EQ(codeOf(std::pow(0.5, c.used)), 127);
    }
}

TEST_F(TransferTest, CustomMessageIgnoresDecimalCommaLocale) {
    CommaLocale comma;
    if (!comma.available()) GTEST_SKIP() << "no decimal-comma locale installed";
    testing::internal::CaptureStdout();
    buildCustomCurve(1.5);
    EXPECT_EQ(capturedStdout(), "Creating Custom Gamma (1.500000) Curve\n");
}

TEST_F(TransferTest, CustomInverseTruncatesAndClamps) {
    stackOptions.presetGammaCurve = kCurveCustom;
    testing::internal::CaptureStdout();
    buildTransferCurve(kCurveCustom, 2.2);
    capturedStdout();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        int code;
    };
    const Case cases[] = {
        {1.2, 255},
        {1.0, 255},
        {0.0, 0},
        {-0.0, 0},
        {-0.3, 0},
        {1e-300, 0},
        {std::pow(100.9 / 255.0, 2.2), 100},  // truncated, not rounded
        {std::pow(100.1 / 255.0, 2.2), 100},
        {std::pow(254.99 / 255.0, 2.2), 254},
        {inf, 255},
        {-inf, 0},
        {nan, 0},
        {std::numeric_limits<double>::max(), 255},
    };
    for (const Case& c : cases) EXPECT_EQ(codeOf(c.value), c.code) << c.value;

    // Through the curve and back a code keeps its value or loses one where
    // the power function lands just below the integer, never more.
    for (int c = 0; c < 256; ++c) {
        const int back = codeOf(transferCurve[c]);
        EXPECT_TRUE(back == c || back == c - 1) << c << " -> " << back;
    }
}

TEST_F(TransferTest, InverseFollowsTheJobRecord) {
    // The forward curve is custom; a job whose record names a preset inverts by
    // searching the table instead.
    testing::internal::CaptureStdout();
    buildCustomCurve(2.2);
    capturedStdout();
    StackOptions job = stackOptions;
    job.presetGammaCurve = kCurveSRGB;
    stackOptions.presetGammaCurve = kCurveCustom;
    int customDrops = 0;
    for (int c = 0; c < 256; ++c) customDrops += codeOf(transferCurve[c]) != c;
    EXPECT_GT(customDrops, 0) << "the power inverse truncates";
    JobOptionsScope scope(job);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(codeOf(transferCurve[c]), c);
}

TEST_F(TransferTest, ThresholdsActOnTheMeanOfTheChannels) {
    struct Case {
        int low, high;
        unsigned char in[4];
        unsigned char out[4];
    };
    const Case cases[] = {
        {50, 200, {255, 60, 30, 50}, {255, 0, 0, 0}},         // 140 < 150
        {50, 200, {255, 210, 200, 195}, {255, 255, 255, 255}},  // 605 > 600
        {50, 200, {255, 200, 200, 200}, {255, 200, 200, 200}},  // mean equals high
        {50, 200, {255, 50, 50, 50}, {255, 50, 50, 50}},        // mean equals low
        {50, 200, {9, 49, 50, 50}, {9, 0, 0, 0}},               // fill byte untouched
        {0, 255, {255, 0, 0, 0}, {255, 0, 0, 0}},               // defaults change nothing
        {0, 255, {255, 255, 255, 255}, {255, 255, 255, 255}},
        {200, 100, {255, 150, 150, 150}, {255, 0, 0, 0}},       // low above high: black...
        {200, 100, {255, 250, 250, 250}, {255, 255, 255, 255}}, // ...or white
    };
    for (const Case& c : cases) {
        stackOptions.low_pass_threshold = c.low;
        stackOptions.high_pass_threshold = c.high;
        unsigned char pixel[4];
        std::memcpy(pixel, c.in, 4);
        applyThresholds(pixel);
        EXPECT_EQ(std::memcmp(pixel, c.out, 4), 0)
            << c.low << "/" << c.high << ": " << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]) << " -> "
            << int(pixel[1]) << "," << int(pixel[2]) << "," << int(pixel[3]);
    }
}

TEST_F(TransferTest, ThresholdsComeFromTheJobRecord) {
    StackOptions job = stackOptions;
    job.low_pass_threshold = 50;
    unsigned char pixel[4] = {255, 60, 30, 50};
    applyThresholds(pixel);
    EXPECT_EQ(pixel[1], 60) << "process-wide defaults";
    JobOptionsScope scope(job);
    applyThresholds(pixel);
    EXPECT_EQ(pixel[1], 0);
}

}  // namespace
