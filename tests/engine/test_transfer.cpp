/*
 * Tests the conversion between 8-bit codes and linear light. A preset loads one of two fixed
 * 256-entry tables and inverts it with a search that rounds down. The custom curve uses a power
 * law in both directions, with the exponent kept only within range. Any other preset number gives
 * a table of zeros. The last test runs the same curve inside mergeImage, where a pixel is first
 * pushed to black or white by the mean of its three colour bytes and then added to the accumulator
 * in linear form.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/combine.h"
#include "engine/reference.h"
#include "engine/transfer.h"
#include "enginetest.h"

namespace {

TEST(TransferTest, PresetTablesAreRoundedSixteenBitIntensities) {
    struct Table {
        const char* name;
        const double* curve;
        double first;
    };
    // The High Contrast table starts above zero, so its first entry is checked on its own rather
    // than assumed to be 0.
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
            // For example, sRGB code 1 holds 0.000305: times 65535 is 19.99, which rounds to 20,
            // and 20 / 65535 = 0.00030518 rounds back to 0.000305.
            EXPECT_EQ(std::round(n / 65535.0 * 1e6) / 1e6, t.curve[i]) << "code " << i;
        }
    }
}

TEST(TransferTest, QuotedCurveValues) {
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
        // The gamma argument is passed for presets too but plays no part in their values.
        const TransferCurve curve(c.preset, 2.2);
        EXPECT_EQ(curve.toLinear(static_cast<unsigned char>(c.code)), c.value);
        // toLinear and the exposed table must agree entry for entry.
        EXPECT_EQ(curve.table()[c.code], c.value);
    }
}

TEST(TransferTest, PresetsLoadTheirTablesAndOtherNumbersAreUnknown) {
    struct Case {
        int preset;
        bool known;
        bool custom;
        // The custom curve also has nullptr here, but it is known, so the zero checks below skip
        // it.
        const double* table;  // nullptr: all zeros
    };
    const Case cases[] = {
        {kCurveSRGB, true, false, sRGBCurve},
        {kCurveHighContrast, true, false, highContrastCurve},
        {kCurveCustom, true, true, nullptr},
        {5, false, false, nullptr},
        {-1, false, false, nullptr},
        {2, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        const TransferCurve curve(c.preset, 2.2);
        EXPECT_EQ(curve.preset(), c.preset);
        EXPECT_EQ(curve.known(), c.known);
        EXPECT_EQ(curve.custom(), c.custom);
        if (c.table) {
            // memcmp compares bit patterns, so every entry must match exactly, not just within a
            // tolerance.
            EXPECT_EQ(std::memcmp(curve.table(), c.table, 256 * sizeof(double)), 0);
        } else if (!c.known) {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(curve.toLinear(static_cast<unsigned char>(i)), 0.0) << i;
            // The search through a table of zeros climbs to the top code for
            // every value from 0 up and stays at the bottom below it.
            EXPECT_EQ(curve.toCode(0.0), 255);
            EXPECT_EQ(curve.toCode(0.5), 255);
            EXPECT_EQ(curve.toCode(-0.5), 0);
        }
    }
}

TEST(TransferTest, PresetRoundTripsEveryCode) {
    for (int preset : {kCurveSRGB, kCurveHighContrast}) {
        const TransferCurve curve(preset, 2.2);
        for (int c = 0; c < 256; ++c) {
            // A preset gives back the exact code for each of its own table values.
            EXPECT_EQ(curve.toCode(curve.toLinear(static_cast<unsigned char>(c))), c) << "preset " << preset;
        }
    }
}

TEST(TransferTest, PresetInverseQuantisesDownward) {
    for (int preset : {kCurveSRGB, kCurveHighContrast}) {
        SCOPED_TRACE(preset);
        const TransferCurve curve(preset, 2.2);
        const double* table = curve.table();
        for (int c = 0; c < 255; ++c) {
            const double low = table[c];
            const double high = table[c + 1];
            // The midpoint and the value just below the next entry both fall to the lower code, so
            // the inverse rounds down instead of to the nearest code.
            EXPECT_EQ(curve.toCode((low + high) / 2), c);
            EXPECT_EQ(curve.toCode(std::nextafter(high, 0.0)), c);
        }
        // The seven-step search agrees with a plain scan everywhere.
        for (int i = 0; i <= 20000; ++i) {
            // The values run from -0.02 to about 1.033, so they include points below the first
            // entry and above the last.
            const double value = i / 19000.0 - 0.02;
            int expected = 0;
            for (int c = 0; c < 256; ++c)
                if (table[c] <= value) expected = c;
            ASSERT_EQ(curve.toCode(value), expected) << value;
        }
    }
}

TEST(TransferTest, PresetInverseOfValuesOutsideTheCurve) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int preset;
        double value;
        int code;
    };
    // NaN in either sign and anything below the first entry give code 0. For example, 0.0004 is
    // under High Contrast's 0.000412. Anything above 1.0, infinity included, gives 255.
    const Case cases[] = {
        {kCurveSRGB, 1.5, 255},         {kCurveSRGB, 1.0, 255},          {kCurveSRGB, -0.5, 0},
        {kCurveSRGB, inf, 255},         {kCurveSRGB, -inf, 0},           {kCurveSRGB, nan, 0},
        {kCurveHighContrast, 0.0, 0},   {kCurveHighContrast, 0.0004, 0}, {kCurveHighContrast, 7.0, 255},
        {kCurveHighContrast, nan, 0},   {kCurveHighContrast, -nan, 0},
    };
    for (const Case& c : cases) {
        const TransferCurve curve(c.preset, 2.2);
        EXPECT_EQ(curve.toCode(c.value), c.code) << "preset " << c.preset << " value " << c.value;
    }
}

TEST(TransferTest, CustomCurveUsesGammaOrFallsBackTo22) {
    struct Case {
        double gamma;
        double used;
    };
    // The exponent is kept only from 0.2 to 10 inclusive: 0.19999 and 12 fall back to 2.2, as do
    // negative, NaN and infinite values.
    const Case cases[] = {
        {2.2, 2.2},  {0.1, 2.2},  {12.0, 2.2},  {0.19999, 2.2},
        {-3.0, 2.2}, {std::numeric_limits<double>::quiet_NaN(), 2.2},
        {std::numeric_limits<double>::infinity(), 2.2},
        {0.2, 0.2},  {10.0, 10.0}, {1.8, 1.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gamma);
        const TransferCurve curve(kCurveCustom, c.gamma);
        EXPECT_TRUE(curve.known());
        EXPECT_EQ(curve.exponent(), c.used);
        EXPECT_EQ(curve.toLinear(0), 0.0);
        EXPECT_EQ(curve.toLinear(255), 1.0);
        for (int i = 0; i < 256; ++i) {
            // Exact equality holds only if the curve computes the very same pow(i / 255.0,
            // exponent).
            ASSERT_EQ(curve.toLinear(static_cast<unsigned char>(i)), std::pow(i / 255.0, c.used)) << i;
        }
        // The inverse uses the same exponent as the forward curve.
        EXPECT_EQ(curve.toCode(std::pow(0.5, c.used)), 127);
    }
}

TEST(TransferTest, CustomInverseTruncatesAndClamps) {
    const TransferCurve curve(kCurveCustom, 2.2);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        int code;
    };
    // The custom inverse truncates toward zero and clamps to 0..255. NaN gives 0 and the largest
    // double gives 255.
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
    for (const Case& c : cases) EXPECT_EQ(curve.toCode(c.value), c.code) << c.value;

    // Through the curve and back a code keeps its value or loses one where
    // the power function lands just below the integer, never more. The loss
    // shows that the custom curve inverts by its power, not by the search a
    // preset uses (which gives every code back).
    int drops = 0;
    for (int c = 0; c < 256; ++c) {
        const int back = curve.toCode(curve.toLinear(static_cast<unsigned char>(c)));
        EXPECT_TRUE(back == c || back == c - 1) << c << " -> " << back;
        drops += back != c;
    }
    // At least one code must drop, which shows that the power inverse is in use.
    EXPECT_GT(drops, 0);
}

// A pixel whose mean colour is below the low threshold becomes black, and one whose mean is above
// the high threshold becomes white. Byte 0 is left alone. When low is above high and both tests
// hold, as with a mean of 150 against 200/100, black wins.
TEST(TransferTest, ThresholdsActOnTheMeanOfTheChannels) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    struct Case {
        int low, high;
        unsigned char in[4];
        unsigned char out[4];
    };
    const Case cases[] = {
        {50, 200, {255, 60, 30, 50}, {255, 0, 0, 0}},           // 140 < 150
        {50, 200, {255, 210, 200, 195}, {255, 255, 255, 255}},  // 605 > 600
        {50, 200, {255, 200, 200, 200}, {255, 200, 200, 200}},  // mean equals high
        {50, 200, {255, 50, 50, 50}, {255, 50, 50, 50}},        // mean equals low
        {50, 200, {9, 49, 50, 50}, {9, 0, 0, 0}},               // fill byte untouched
        {0, 255, {255, 0, 0, 0}, {255, 0, 0, 0}},               // defaults change nothing
        {0, 255, {255, 255, 255, 255}, {255, 255, 255, 255}},
        {200, 100, {255, 150, 150, 150}, {255, 0, 0, 0}},        // low above high: black...
        {200, 100, {255, 250, 250, 250}, {255, 255, 255, 255}},  // ...or white
        {-2000000000, 2000000000, {255, 1, 2, 3}, {255, 1, 2, 3}},  // far outside: nothing
        {2000000000, 2000000000, {255, 255, 255, 255}, {255, 0, 0, 0}},
        {-2000000000, -2000000000, {255, 0, 0, 0}, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        MergeSettings settings;
        settings.lowThreshold = c.low;
        settings.highThreshold = c.high;
        settings.curve = &curve;
        StackImage image, accumulator;
        // The frame is filled with zeros first, and then all four bytes are overwritten with the
        // case's input.
        makeImage32(image, 1, 1, 0, 0, 0);
        std::memcpy(image.data(), c.in, 4);
        ASSERT_EQ(makeAccumulator(accumulator, 1, 1), 0);
        // mergeImage changes the frame in place, so the checks below read the thresholded bytes
        // from image.
        ASSERT_EQ(mergeImage(accumulator, image, settings), 0);
        const unsigned char* pixel = image.data();
        EXPECT_EQ(std::memcmp(pixel, c.out, 4), 0)
            << c.low << "/" << c.high << ": " << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]) << " -> "
            << int(pixel[1]) << "," << int(pixel[2]) << "," << int(pixel[3]);
        // The accumulator received the filtered pixel.
        const double* totals = reinterpret_cast<const double*>(accumulator.data());
        // A fresh accumulator after one merge must hold exactly the linear values of the three
        // colour bytes. totals[i] matches byte i + 1, because byte 0 is not accumulated.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(totals[i], curve.toLinear(c.out[i + 1])) << "channel " << i;
    }
}

}  // namespace
