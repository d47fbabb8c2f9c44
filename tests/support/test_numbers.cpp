/*
 * Tests the number conversions in support/numbers.h: decimal and integer parsing, double-to-int
 * truncation and saturation, fixed-point formatting, and byte sizes with units. Each test walks a
 * table of cases through one function and checks the result and any out-parameter. Out-parameters
 * start at a sentinel, so a refused case must leave them untouched. The locale test switches to a
 * decimal-comma locale, makes its calls, then restores "C" before checking anything.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support/numbers.h"

namespace {

TEST(NumbersTest, ParseDecimalTakesTheLongestNumberPrefix) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
        // Characters consumed, leading whitespace included; 0 when no number starts the text.
        std::size_t used;
    };
    // A tail that cannot continue a number ends the prefix: "0x10" yields 0.0 with one character
    // used, the leading zero, and "inf" or "nan" are not numbers at all.
    const Case cases[] = {
        {"2.2", 2.2, 3},
        {"  \t1.5", 1.5, 6},
        {"+3", 3.0, 2},
        {"-0.25", -0.25, 5},
        {".5", 0.5, 2},
        {"5.", 5.0, 2},
        {"1e3", 1000.0, 3},
        {"1E-2x", 0.01, 4},
        {"2.5e+1", 25.0, 6},
        {"1e", 1.0, 1},        // an exponent needs digits
        {"1e+", 1.0, 1},
        {"7,5", 7.0, 1},       // the comma is not a decimal point
        {"12abc", 12.0, 2},
        {"0.000412", 0.000412, 8},
        {"1e400", inf, 5},      // overflow is infinite, as strtod
        {"-1e400", -inf, 6},
        {"1e-400", 0.0, 6},     // underflow is zero
        {"1e-310", 1e-310, 6},  // a subnormal number is not zero
        {"abc", 0.0, 0},
        {"", 0.0, 0},
        {"   ", 0.0, 0},
        {"-", 0.0, 0},
        {".", 0.0, 0},
        {"+.e5", 0.0, 0},
        {"inf", 0.0, 0},
        {"nan", 0.0, 0},
        {"-infinity", 0.0, 0},
        {"0x10", 0.0, 1},
    };
    for (const Case& c : cases) {
        // Starting at 99 makes a call that forgets to set used fail, rather than match a zero by
        // chance.
        std::size_t used = 99;
        const double value = parseDecimal(c.text, &used);
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(used, c.used) << '"' << c.text << '"';
    }
    // Out of range by its digits rather than by its exponent.
    const std::string zeros(400, '0');
    // Value comes from digits and exponent together: in "0.00" + zeros + "1e400" the 1 sits 403
    // places after the point, so e400 lifts it to 1e-3; likewise 1e-401 times 1e600 is 1e199.
    const struct {
        std::string text;
        double value;
    } longCases[] = {
        {"0." + zeros + "1", 0.0},
        {"-0." + zeros + "1", -0.0},
        {"1" + zeros + "e-5", inf},
        {"1" + zeros, inf},
        {"0.00" + zeros + "1e400", 1e-3},
        {"0." + zeros + "1e+600", 1e199},
        {"0." + zeros + "1e+800", inf},
        {"1" + zeros + "e-800", 0.0},
    };
    for (const auto& c : longCases) {
        std::size_t used = 0;
        // Only the first 8 characters and the length are printed, keeping a failure message short.
        EXPECT_EQ(parseDecimal(c.text.c_str(), &used), c.value) << c.text.substr(0, 8) << "... " << c.text.size();
        EXPECT_EQ(used, c.text.size());
    }
    // A null text reads as 0, and the used argument may be left out.
    EXPECT_EQ(parseDecimal(nullptr), 0.0);
    EXPECT_EQ(parseDecimal("96"), 96.0);
}

// Digits stop at the first non-digit, so "12.9" gives 12 and "1e3" gives 1; "- 5" is 0 because the
// sign must touch its digits; anything past the int range clamps to INT_MAX or INT_MIN.
TEST(NumbersTest, ParseIntegerSaturates) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"96", 96},
        {"  -7", -7},
        {"+12", 12},
        {"12.9", 12},
        {"1e3", 1},
        {"0042", 42},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(parseInteger(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(parseInteger(nullptr), 0);
}

TEST(NumbersTest, TruncateToIntRefusesWhatDoesNotFit) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        bool ok;
        int out;
    };
    const Case cases[] = {
        {2.9, true, 2},
        {-2.9, true, -2},
        {0.0, true, 0},
        {2147483647.9, true, INT_MAX},
        {-2147483648.9, true, INT_MIN},
        {2147483648.0, false, 5},
        {-2147483649.0, false, 5},
        {inf, false, 5},
        {-inf, false, 5},
        {std::numeric_limits<double>::quiet_NaN(), false, 5},
    };
    for (const Case& c : cases) {
        // Starting at 5 shows a refused value leaves out unchanged; 2147483647.9 truncates to
        // INT_MAX and fits, 2147483648.0 does not.
        int out = 5;
        EXPECT_EQ(truncateToInt(c.value, out), c.ok) << c.value;
        EXPECT_EQ(out, c.out) << c.value;
    }
}

// Thresholds and other whole numbers typed as text: truncated toward zero,
// saturated at the int range, 0 for what is not a number.
TEST(NumbersTest, SaturatedWholeNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int out;
    } values[] = {{2.9, 2}, {-0.5, 0}, {1e12, INT_MAX}, {-1e12, INT_MIN}, {inf, INT_MAX}, {-inf, INT_MIN},
                  {std::numeric_limits<double>::quiet_NaN(), 0}};
    // Infinities clamp like finite overflows, and NaN becomes 0.
    for (const auto& c : values) EXPECT_EQ(saturateToInt(c.value), c.out) << c.value;
    const struct {
        const char* text;
        int out;
    } texts[] = {{" 42.9x", 42}, {"255.9", 255}, {"-0.5", 0}, {"1e12", INT_MAX}, {"-3e10", INT_MIN}, {"abc", 0}, {"", 0}};
    // The decimal prefix is parsed and then saturated: " 42.9x" reads as 42.9 and becomes 42,
    // "1e12" becomes INT_MAX.
    for (const auto& c : texts) EXPECT_EQ(parseSaturatedInt(c.text), c.out) << c.text;
}

TEST(NumbersTest, FormatFixedLikeTheCLocale) {
    struct Case {
        double value;
        int decimals;
        std::size_t capacity;
        const char* text;
    };
    const Case cases[] = {
        {2.2, 6, 64, "2.200000"},
        {1.0, 1, 64, "1.0"},
        {0.5, 3, 64, "0.500"},
        {-0.25, 2, 64, "-0.25"},
        {96.0, 0, 64, "96"},
        {1.000005, 6, 64, "1.000005"},
        {123.456, 2, 5, "123."},  // cut to the buffer
        {1e300, 2, 400, nullptr},  // longer than the local buffer: 301 digits
    };
    for (const Case& c : cases) {
        char buffer[400];
        // The return is the length written; capacity 5 keeps four characters plus the terminator,
        // so "123.46" is cut to "123.".
        const int length = formatFixed(c.value, c.decimals, buffer, c.capacity);
        if (c.text) {
            EXPECT_STREQ(buffer, c.text) << c.value;
        } else {
            char expected[400];
            // The 301-digit case is checked against snprintf in the C locale rather than a
            // written-out string.
            std::snprintf(expected, sizeof expected, "%.*f", c.decimals, c.value);
            EXPECT_STREQ(buffer, expected);
        }
        EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)));
    }
    char buffer[16];
    // Precision -1 gives six decimals, eight characters for 1.5.
    EXPECT_EQ(formatFixed(1.5, -1, buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "1.500000") << "a negative precision means the default";
}

TEST(NumbersTest, ConversionsIgnoreADecimalCommaLocale) {
    const char* found = nullptr;
    // setlocale returns null for a locale that is not installed, so the first one found wins.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if ((found = std::setlocale(LC_ALL, name))) break;
    // A locale that loads but still uses a point cannot test anything, so it is skipped too, after
    // restoring "C".
    if (!found || std::localeconv()->decimal_point[0] != ',') {
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no decimal-comma locale installed";
    }
    std::size_t used = 0;
    const double value = parseDecimal("2.75", &used);
    const double comma = parseDecimal("2,75");
    char text[32];
    formatFixed(0.125, 3, text, sizeof text);
    char fallback[400];
    formatFixed(1e300, 1, fallback, sizeof fallback);
    // Restored before the checks, so later tests run in the C locale whatever these report.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(value, 2.75);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(comma, 2.0);
    EXPECT_STREQ(text, "0.125");
    // Only the tail of the long result is checked: it must end in ".0", not ",0".
    EXPECT_EQ(std::string(fallback).substr(std::strlen(fallback) - 2), ".0");
}

}  // namespace

namespace {

// "1.5G" is 1.5 times 2^30, which is 3 times 2^29; zero, negatives, results under a byte, any
// space or other trailing text, and sizes too large ("9000000T", "1e400") are refused.
TEST(NumbersTest, ParseByteSizeTakesANumberAndAUnit) {
    struct Case {
        const char* text;
        bool good;
        long bytes;
    };
    const Case cases[] = {
        {"2048", true, 2048},
        {"1K", true, 1024},
        {"1k", true, 1024},
        {"512M", true, 512L << 20},
        {"512MB", true, 512L << 20},
        {"1.5G", true, 3L << 29},
        {"2g", true, 2L << 30},
        {"1T", true, 1L << 40},
        {"0.5K", true, 512},
        {"1b", true, 1},
        {"1e3", true, 1000},
        {"0", false, 0},
        {"-1G", false, 0},
        {"0.1", false, 0},   // below a byte
        {"", false, 0},
        {"G", false, 0},
        {"1X", false, 0},
        {"1 G", false, 0},
        {"1G ", false, 0},
        {"1,5G", false, 0},  // the comma is not a decimal point
        {"9000000T", false, 0},
        {"1e400", false, 0},
    };
    for (const Case& c : cases) {
        long bytes = -7;
        EXPECT_EQ(parseByteSize(c.text, bytes), c.good) << c.text;
        EXPECT_EQ(bytes, c.good ? c.bytes : -7) << c.text;
    }
}

}  // namespace
