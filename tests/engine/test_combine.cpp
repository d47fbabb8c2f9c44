/*
 * Tests the engine that merges 32-bit frames into an accumulator of doubles and finalises it back
 * to 32-bit codes through a transfer curve. Each run follows one order: makeAccumulator shapes the
 * accumulator after the first frame, mergeImage or mergeFrames adds each frame, and finaliseImage
 * divides the totals by the divisor that finalDivisor picks for the mode, then maps them back to
 * codes. The mode table links each mode to its combine function, its accumulator kind, its merge
 * and finalise functions and its divisor rule. The tests check that table, the arithmetic, the
 * refusals and their messages, and that runs on separate threads give the same results.
 */
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/combine.h"
#include "engine/reference.h"
#include "engine/darkframe.h"
#include "engine/transfer.h"
#include "enginetest.h"

namespace {

// Shapes the accumulator after the first image, merges every image into it
// and finalises as a run does.
void stack(StackImage& accumulator, const std::vector<StackImage*>& images, const MergeSettings& settings,
           double divisor = 1.0) {
    // The accumulator takes its size from the first frame only, so a later frame of another size
    // must be refused by mergeImage. Each ASSERT here ends only this helper, not the calling test,
    // so a failed step leaves the test to report the results it finds later.
    const StackImage& first = *images.front();
    ASSERT_EQ(makeAccumulator(accumulator, first.width, first.height), 0);
    for (StackImage* image : images) ASSERT_EQ(mergeImage(accumulator, *image, settings), 0);
    ASSERT_EQ(finaliseImage(accumulator, divisor, *settings.curve), 0);
}

// The divisor a run finalises with for settings.mode after merging images.
void stackAsRun(StackImage& accumulator, const std::vector<StackImage*>& images, const MergeSettings& settings,
                double usersDivisor) {
    // Brighten and Stack ignore usersDivisor, and Average uses the number of frames instead, so
    // the same usersDivisor argument means different things depending on settings.mode.
    stack(accumulator, images, settings,
          finalDivisor(settings.mode, usersDivisor, static_cast<int>(images.size())));
}

// Only the curve's address is stored, so the curve must outlive the settings; kSRGB has static
// storage and the local curves outlive their runs.
MergeSettings settingsFor(CombineMode mode, const TransferCurve& curve) {
    MergeSettings settings;
    settings.mode = mode;
    settings.curve = &curve;
    return settings;
}

// Byte 0 of every finalised pixel must be 255, as makeImage32 writes it. ASSERT stops at the first
// bad pixel so a wrong image reports one failure, not one per pixel.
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

const TransferCurve kSRGB(kCurveSRGB, 2.2);

// Each mode's row: its number, switch, rule, accumulator, functions and
// divisor rule; a number, switch or mode no row has is unknown, never Mix.
TEST(CombineTest, ModeTable) {
    struct Case {
        int number;
        char consoleSwitch;
        CombineMode mode;
        CombineFunc combine;
        AccumulatorKind accumulator;
        DivisorRule divisor;
    };
    // Rows are listed in the order of their numbers, so the index of a case in this array is also
    // its expected index in mergeModes(). Stack has no switch, which is why '\0' finds nothing
    // below.
    const Case cases[] = {
        {0, '\0', CombineMode::Stack, combineAdd, AccumulatorKind::Totals, DivisorRule::None},
        {1, 'a', CombineMode::Average, combineAdd, AccumulatorKind::Totals, DivisorRule::MergedCount},
        {2, 'd', CombineMode::Mix, combineAdd, AccumulatorKind::Totals, DivisorRule::UsersDivisor},
        {3, 'b', CombineMode::Brighten, combineBrightest, AccumulatorKind::Held, DivisorRule::None},
    };
    ASSERT_EQ(mergeModes().size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const MergeModeRow* row = findMergeMode(c.number);
        ASSERT_NE(row, nullptr);
        // The pointer difference gives the position of this case in cases; the row found by number
        // must be the row at that same position.
        EXPECT_EQ(row, &mergeModes()[static_cast<std::size_t>(&c - cases)]);  // in the order of their numbers
        EXPECT_EQ(row->mode, c.mode);
        EXPECT_EQ(findMergeMode(c.mode), row);
        EXPECT_EQ(row->consoleSwitch, c.consoleSwitch);
        if (c.consoleSwitch != '\0') {
            EXPECT_EQ(findMergeModeBySwitch(c.consoleSwitch), row);
            // Switches match without regard to case, so 'A' finds the same row as 'a'.
            EXPECT_EQ(findMergeModeBySwitch(static_cast<char>(std::toupper(c.consoleSwitch))), row);
        }
        EXPECT_EQ(row->rule->combine, c.combine);
        EXPECT_EQ(row->accumulator, c.accumulator);
        // The accumulator kind decides the merge and finalise functions: Held rows use mergeHeld
        // and finaliseHeld, and Totals rows use mergeFrames and finaliseTotals.
        EXPECT_EQ(row->merge, c.accumulator == AccumulatorKind::Held ? mergeHeld : mergeFrames);
        EXPECT_EQ(row->finalise, c.accumulator == AccumulatorKind::Held ? finaliseHeld : finaliseTotals);
        EXPECT_EQ(row->divisor, c.divisor);
        EXPECT_NE(std::string(row->label).find('&'), std::string::npos);
    }
    // Lookups by number, by switch or by an out-of-range enum value return null; they never fall
    // back to a default row.
    for (int unknown : {4, -1, 99}) EXPECT_EQ(findMergeMode(unknown), nullptr) << unknown;
    for (char unknown : {'\0', 'c', 'x', 's'}) EXPECT_EQ(findMergeModeBySwitch(unknown), nullptr) << unknown;
    EXPECT_EQ(findMergeMode(static_cast<CombineMode>(7)), nullptr);
}

// The settings record's reading until the desktop program reads the table:
// a number no mode has gives Mix, as the settings file always read it.
TEST(CombineTest, SettingsNumbersKeepTheirMeaning) {
    struct Case {
        int number;
        CombineMode mode;
        CombineFunc func;
    };
    // Unlike findMergeMode, combineModeFromNumber maps 4, -1 and 99 to Mix instead of failing, so
    // settings files keep loading.
    const Case cases[] = {
        {0, CombineMode::Stack, combineAdd},      {1, CombineMode::Average, combineAdd},
        {2, CombineMode::Mix, combineAdd},        {3, CombineMode::Brighten, combineBrightest},
        {4, CombineMode::Mix, combineAdd},        {-1, CombineMode::Mix, combineAdd},
        {99, CombineMode::Mix, combineAdd},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(combineModeFromNumber(c.number), c.mode) << c.number;
        EXPECT_EQ(combineFuncFor(combineModeFromNumber(c.number)), c.func) << c.number;
    }
}

// A 3 x 2 accumulator holds three doubles per pixel: 192 bits is 24 bytes, one line is 3 x 24 = 72
// bytes, the whole image is 72 x 2 = 144 bytes, and that makes 144 / 8 = 18 doubles, all of them
// zero.
TEST(CombineTest, MakeAccumulatorShapesZeroedDoubles) {
    StackImage accumulator;
    ASSERT_EQ(makeAccumulator(accumulator, 3, 2), 0);
    EXPECT_EQ(accumulator.width, 3);
    EXPECT_EQ(accumulator.height, 2);
    EXPECT_EQ(accumulator.bitsPerPixel, 192);
    EXPECT_EQ(accumulator.bytesPerLine, 72);
    EXPECT_EQ(accumulator.dataSize, 144);
    // The buffer it owns may be larger than dataSize, so only a lower bound is checked.
    ASSERT_GE(accumulator.ownedBytes(), 144);
    const double* totals = reinterpret_cast<const double*>(accumulator.data());
    for (int i = 0; i < 18; ++i) EXPECT_EQ(totals[i], 0.0);
}

TEST(CombineTest, MakeAccumulatorRefusesSizesThatDoNotFit) {
    struct Case {
        int width, height;
    };
    // A very large width, a zero width and a negative height each fail with -1, give exactly one
    // error and leave no pixels allocated.
    for (const Case& c : {Case{89478486, 1}, Case{0, 10}, Case{10, -1}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        MessageRecorder messages;
        StackImage accumulator;
        EXPECT_EQ(makeAccumulator(accumulator, c.width, c.height), -1);
        EXPECT_EQ(messages.errors.size(), 1u);
        EXPECT_FALSE(accumulator.pixels);
    }
}

TEST(CombineTest, StackOfTwoMidGreyImages) {
    StackImage a, b, accumulator;
    makeImage32(a, 4, 3, 128, 128, 128);
    makeImage32(b, 4, 3, 128, 128, 128);
    // Each code 128 turns into a linear value, the two are added, and the sum is mapped back
    // through sRGB; because no division happens, the result is the brighter 175. Finalising also
    // turns the accumulator back into a 32-bit layout: 4 x 4 = 16 bytes a line and 48 bytes in
    // all.
    stackAsRun(accumulator, {&a, &b}, settingsFor(CombineMode::Stack, kSRGB), 1.0);
    EXPECT_EQ(accumulator.bitsPerPixel, 32);
    EXPECT_EQ(accumulator.bytesPerLine, 16);
    EXPECT_EQ(accumulator.dataSize, 48);
    expectEveryPixel(accumulator, 175, 175, 175);
}

TEST(CombineTest, StackSaturatesAt255) {
    StackImage a, b, accumulator;
    makeImage32(a, 2, 2, 255, 200, 0);
    makeImage32(b, 2, 2, 255, 200, 0);
    // Red totals of 2.0 and green totals above 1.0 both map to 255, and blue stays 0, so
    // finalising clamps at the top of the curve.
    stackAsRun(accumulator, {&a, &b}, settingsFor(CombineMode::Stack, kSRGB), 1.0);
    expectEveryPixel(accumulator, 255, 255, 0);
}

TEST(CombineTest, FinalDivisorOfEachMode) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        CombineMode mode;
        double divisor;
        int merged;
        double expected;
        bool applies;
    };
    // Stack and Brighten always give 1.0. Average gives the number merged, but 1 or 0 frames give
    // 1.0. Mix gives the user's divisor unless it is zero, negative or not finite. divisorApplies
    // is false within a small tolerance of 1.0: 1.000005 and 0.99999 fall inside it, while 1.00002
    // falls outside.
    const Case cases[] = {
        {CombineMode::Stack, 3.0, 4, 1.0, false},
        {CombineMode::Brighten, 3.0, 4, 1.0, false},
        {CombineMode::Average, 3.0, 4, 4.0, true},
        {CombineMode::Average, 3.0, 1, 1.0, false},
        {CombineMode::Average, 3.0, 0, 1.0, false},
        {CombineMode::Mix, 3.0, 4, 3.0, true},
        {CombineMode::Mix, 1.000005, 4, 1.000005, false},
        {CombineMode::Mix, 1.00002, 4, 1.00002, true},
        {CombineMode::Mix, 0.99999, 4, 0.99999, false},
        {CombineMode::Mix, 0.5, 4, 0.5, true},
        // Divisors that would make infinities or NaN count as 1.0.
        {CombineMode::Mix, 0.0, 4, 1.0, false},
        {CombineMode::Mix, -2.0, 4, 1.0, false},
        {CombineMode::Mix, nan, 4, 1.0, false},
        {CombineMode::Mix, inf, 4, 1.0, false},
        {CombineMode::Mix, -inf, 4, 1.0, false},
        {static_cast<CombineMode>(7), 3.0, 4, 1.0, false},  // no row: nothing to divide by
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " " << c.divisor << " " << c.merged);
        const double divisor = finalDivisor(c.mode, c.divisor, c.merged);
        EXPECT_EQ(divisor, c.expected);
        EXPECT_EQ(divisorApplies(divisor), c.applies);
    }
    EXPECT_FALSE(divisorApplies(nan));
}

TEST(CombineTest, AverageOfOneImageGivesItBackExactly) {
    // Each test image covers every code in every channel: green is i, red is 255 - i, and blue is
    // i x 7 mod 256, which reaches all 256 codes because 7 and 256 share no factor. With one
    // frame, Average divides by 1.0 and ignores the user's 3.0, so each code must come back
    // unchanged.
    for (int preset : {kCurveSRGB, kCurveHighContrast}) {
        SCOPED_TRACE(preset);
        const TransferCurve curve(preset, 2.2);
        StackImage image, accumulator;
        makeImage32(image, 16, 16, 0, 0, 0);
        for (int i = 0; i < 256; ++i) {
            unsigned char* p = pixelAt(image, i % 16, i / 16);
            p[1] = static_cast<unsigned char>(i);
            p[2] = static_cast<unsigned char>(255 - i);
            p[3] = static_cast<unsigned char>((i * 7) % 256);
        }
        std::vector<unsigned char> original(image.data(), image.data() + image.dataSize);
        stackAsRun(accumulator, {&image}, settingsFor(CombineMode::Average, curve), 3.0);
        EXPECT_EQ(std::memcmp(accumulator.data(), original.data(), original.size()), 0);
    }
}

TEST(CombineTest, AverageDividesByTheNumberMerged) {
    StackImage images[4], accumulator;
    const unsigned char codes[4] = {255, 255, 0, 0};
    // Red comes from the codes 255, 255, 0, 0, green is always 255 and blue is always 0.
    for (int i = 0; i < 4; ++i) makeImage32(images[i], 3, 3, codes[i], 255, 0);
    stackAsRun(accumulator, {&images[0], &images[1], &images[2], &images[3]},
               settingsFor(CombineMode::Average, kSRGB), 1.0);
    // Means 0.5, 1.0 and 0.0; 0.5 lies between sRGB 188 (0.499596) and 189.
    expectEveryPixel(accumulator, 188, 255, 0);

    StackImage a, b, pair;
    makeImage32(a, 2, 1, 128, 128, 128);
    makeImage32(b, 2, 1, 128, 128, 128);
    // Two frames of 128 averaged give back the linear value of 128, which maps exactly back to
    // 128; compare the Stack case above, which gives 175.
    stackAsRun(pair, {&a, &b}, settingsFor(CombineMode::Average, kSRGB), 1.0);
    expectEveryPixel(pair, 128, 128, 128);
}

TEST(CombineTest, MixDividesByTheUsersDivisor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double divisor;
        int code;  // of two code-128 images
    };
    // A divisor of 2.0 brings the sum of two 128s back to 128. Divisors inside the tolerance are
    // skipped, and zero, negative or non-finite divisors count as 1.0; all of these leave the
    // undivided 175. 1.00002 does divide, but only slightly, so the result still lands on 175. 0.5
    // doubles the sum and gives 239.
    const Case cases[] = {
        {"two", 2.0, 128},
        {"near one", 1.000005, 175},
        {"just beyond the tolerance", 1.00002, 175},
        {"below one", 0.5, 239},
        {"zero", 0.0, 175},
        {"negative", -2.0, 175},
        {"NaN", nan, 175},
        {"infinite", inf, 175},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StackImage a, b, accumulator;
        makeImage32(a, 2, 2, 128, 128, 128);
        makeImage32(b, 2, 2, 128, 128, 128);
        stackAsRun(accumulator, {&a, &b}, settingsFor(CombineMode::Mix, kSRGB), c.divisor);
        expectEveryPixel(accumulator, c.code, c.code, c.code);
    }
}

TEST(CombineTest, FinaliseDividesNothingWithinTheTolerance) {
    // Totals exactly at entry 128 fall below it when divided by anything
    // above 1.0, so the code shows whether a division took place.
    struct Case {
        double divisor;
        int code;
    };
    // Totals placed exactly on the linear value of 128 give 128 when no division happens. Dividing
    // by 1.00002 moves them just below that value, and the lookup then returns 127, the code
    // below, so finalising truncates instead of rounding to the nearest code.
    for (const Case& c : {Case{1.0, 128}, Case{1.000005, 128}, Case{0.999995, 128}, Case{1.00002, 127}}) {
        StackImage accumulator;
        ASSERT_EQ(makeAccumulator(accumulator, 1, 1), 0);
        double* totals = reinterpret_cast<double*>(accumulator.data());
        totals[0] = totals[1] = totals[2] = kSRGB.toLinear(128);
        ASSERT_EQ(finaliseImage(accumulator, c.divisor, kSRGB), 0);
        expectEveryPixel(accumulator, c.code, c.code, c.code);
    }
}

TEST(CombineTest, BrightenKeepsTheBrighterPixelBySum) {
    // Red-heavy (200, 50, 50) sums to 0.637 against grey 150 at 0.909.
    for (bool greyFirst : {false, true}) {
        SCOPED_TRACE(greyFirst);
        StackImage red, grey, accumulator;
        makeImage32(red, 2, 2, 200, 50, 50);
        makeImage32(grey, 2, 2, 150, 150, 150);
        std::vector<StackImage*> order = {&red, &grey};
        if (greyFirst) std::swap(order[0], order[1]);
        // Brighten ignores the divisor of 5.0. Grey wins whichever frame is merged first, so the
        // comparison uses sums of linear channels and not the order of the frames.
        stackAsRun(accumulator, order, settingsFor(CombineMode::Brighten, kSRGB), 5.0);
        expectEveryPixel(accumulator, 150, 150, 150);
    }
}

TEST(CombineTest, BrightenKeepsTheFirstOfEqualSums) {
    for (bool redFirst : {true, false}) {
        SCOPED_TRACE(redFirst);
        StackImage red, green, accumulator;
        // Both frames sum to 1.0. The first frame beats the zeroed accumulator, and the second,
        // being only equal, does not replace it.
        makeImage32(red, 2, 2, 255, 0, 0);    // sum 1.0
        makeImage32(green, 2, 2, 0, 255, 0);  // sum 1.0
        std::vector<StackImage*> order = {&red, &green};
        if (!redFirst) std::swap(order[0], order[1]);
        stackAsRun(accumulator, order, settingsFor(CombineMode::Brighten, kSRGB), 1.0);
        if (redFirst) {
            expectEveryPixel(accumulator, 255, 0, 0);
        } else {
            expectEveryPixel(accumulator, 0, 255, 0);
        }
    }
}

TEST(CombineTest, CombineFunctionsOnLinearValues) {
    struct Case {
        CombineFunc func;
        double incoming[3];
        double accumulated[3];
        double result[3];
    };
    // The combine functions act in place on the accumulated triple and leave the incoming one
    // unchanged. combineAdd adds channel by channel; combineBrightest copies the incoming triple
    // only when its sum is strictly greater, so a tie keeps the accumulated values.
    const Case cases[] = {
        {combineAdd, {0.25, 0.5, 0.125}, {1.0, 0.0, 2.0}, {1.25, 0.5, 2.125}},
        {combineBrightest, {0.3, 0.3, 0.3}, {0.5, 0.1, 0.1}, {0.3, 0.3, 0.3}},        // 0.9 beats 0.7
        {combineBrightest, {0.5, 0.1, 0.1}, {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}},        // 0.7 loses to 0.9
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

TEST(CombineTest, StackAddsInTheOrderOfTheFrames) {
    // Floating-point addition is not associative: the totals must be exactly
    // the sums formed frame after frame.
    const TransferCurve curve(kCurveCustom, 1.7);
    const unsigned char codes[5] = {3, 251, 17, 90, 200};
    StackImage images[5], accumulator;
    std::vector<StackImage*> order;
    for (int i = 0; i < 5; ++i) {
        // The channels take the codes in different orders (forward, backward and in steps of two),
        // so each channel's total is formed from a different sequence.
        makeImage32(images[i], 1, 1, codes[i], codes[4 - i], codes[(i * 2) % 5]);
        order.push_back(&images[i]);
    }
    ASSERT_EQ(makeAccumulator(accumulator, 1, 1), 0);
    double expected[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(mergeImage(accumulator, images[i], settingsFor(CombineMode::Stack, curve)), 0);
        expected[0] += curve.toLinear(codes[i]);
        expected[1] += curve.toLinear(codes[4 - i]);
        expected[2] += curve.toLinear(codes[(i * 2) % 5]);
    }
    const double* totals = reinterpret_cast<const double*>(accumulator.data());
    // The check uses exact equality, so the engine must add the frames one after another in frame
    // order; any other grouping could change the last bits.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(totals[i], expected[i]) << "channel " << i;
}

TEST(CombineTest, MergeAppliesThresholdsBeforeLinearising) {
    MergeSettings settings = settingsFor(CombineMode::Stack, kSRGB);
    settings.lowThreshold = 50;
    settings.highThreshold = 200;
    StackImage image, accumulator;
    makeImage32(image, 3, 1, 128, 128, 128);
    unsigned char* dark = pixelAt(image, 0, 0);
    // Red 60 lies above the low threshold of 50, yet the pixel comes out black, so the thresholds
    // decide for the pixel as a whole and not for each channel. In the same way the bright pixel's
    // blue of 195 comes out 255. The middle pixel lies between the thresholds and passes through
    // unchanged.
    dark[1] = 60, dark[2] = 30, dark[3] = 50;
    unsigned char* bright = pixelAt(image, 2, 0);
    bright[1] = 210, bright[2] = 200, bright[3] = 195;
    stack(accumulator, {&image}, settings);
    EXPECT_EQ(pixelAt(accumulator, 0, 0)[1], 0);
    EXPECT_EQ(pixelAt(accumulator, 1, 0)[1], 128);
    EXPECT_EQ(pixelAt(accumulator, 2, 0)[3], 255);
}

TEST(CombineTest, MergeSubtractsADarkFrameOfTheSameSize) {
    struct Case {
        bool given;
        int darkWidth;
        int code;
    };
    // 200 (0.573785) minus 60 (0.044923) leaves 0.528862, code 192.
    const Case cases[] = {{true, 2, 192}, {false, 2, 200}, {true, 3, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.given << " " << c.darkWidth);
        StackImage image, dark, accumulator;
        makeImage32(image, 2, 2, 200, 200, 200);
        makeImage32(dark, c.darkWidth, 2, 60, 60, 60);
        MergeSettings settings = settingsFor(CombineMode::Stack, kSRGB);
        if (c.given) settings.darkFrame = &dark;
        stack(accumulator, {&image}, settings);
        expectEveryPixel(accumulator, c.code, c.code, c.code);
    }
}

TEST(CombineTest, MergeRefusesImagesItCannotAddress) {
    StackImage first, accumulator;
    makeImage32(first, 4, 4, 10, 10, 10);
    ASSERT_EQ(makeAccumulator(accumulator, 4, 4), 0);
    std::vector<unsigned char> before(accumulator.data(), accumulator.data() + accumulator.dataSize);

    StackImage other, wide, bare;
    makeImage32(other, 4, 5, 10, 10, 10);
    // A header that claims 64 bits per pixel, with pixels allocated to match, so only the bit
    // depth makes it unfit.
    wide.width = 4, wide.height = 4, wide.bitsPerPixel = 64, wide.bytesPerLine = 32, wide.dataSize = 128;
    ASSERT_EQ(allocPixels(wide, 128), 0);
    copyImageHeader(first, bare);  // no pixels
    struct Case {
        StackImage* image;
        const TransferCurve* curve;
    };
    // The frames refused are: one of a different height, a 64-bit frame, a header with no pixels,
    // and a valid frame paired with a null curve.
    const Case cases[] = {{&other, &kSRGB}, {&wide, &kSRGB}, {&bare, &kSRGB}, {&first, nullptr}};
    for (const Case& c : cases) {
        MergeSettings settings = settingsFor(CombineMode::Stack, kSRGB);
        settings.curve = c.curve;
        // The frame first has code 10, under this threshold. If a refused batch ran the threshold
        // over first in place, the later check on first would find black instead of 10.
        settings.lowThreshold = 50;  // would blacken first
        MessageRecorder alone;
        // mergeFits only tests the frame and reports nothing; mergeImage refuses the same frame
        // with -1 and exactly one error.
        EXPECT_FALSE(mergeFits(accumulator, *c.image, settings));
        EXPECT_TRUE(alone.infos.empty());
        EXPECT_EQ(mergeImage(accumulator, *c.image, settings), -1);
        ASSERT_EQ(alone.errors.size(), 1u);
        EXPECT_EQ(alone.errors[0], "Can't combine incompatible images");
        // In a batch the refused frame is found before anything is merged
        // and is reported as mergeImage reports it.
        MessageRecorder inBatch;
        StackImage* batch[3] = {&first, c.image, &first};
        // The unfit frame sits between two good ones, yet the call fails with the same messages as
        // the single merge and leaves the accumulator unchanged, as the memcmp after the loop
        // shows.
        EXPECT_EQ(mergeFrames(accumulator, batch, 3, settings, 2), -1);
        EXPECT_EQ(inBatch.errors, alone.errors);
        EXPECT_EQ(inBatch.infos, alone.infos);
        expectEveryPixel(first, 10, 10, 10);
    }
    EXPECT_EQ(std::memcmp(accumulator.data(), before.data(), before.size()), 0);
    EXPECT_TRUE(mergeFits(accumulator, first, settingsFor(CombineMode::Stack, kSRGB)));

    // The accumulator itself must be one: a finalised image takes no frames.
    ASSERT_EQ(finaliseImage(accumulator, 1.0, kSRGB), 0);
    MessageRecorder messages;
    // After finalising, the image has a 32-bit layout and no longer counts as an accumulator, so
    // even the frame that fitted before is refused.
    EXPECT_FALSE(mergeFits(accumulator, first, settingsFor(CombineMode::Stack, kSRGB)));
    EXPECT_EQ(mergeImage(accumulator, first, settingsFor(CombineMode::Stack, kSRGB)), -1);
    EXPECT_EQ(messages.errors, std::vector<std::string>{"Can't combine incompatible images"});
}

TEST(CombineTest, FinaliseRefusesWhatIsNoAccumulator) {
    StackImage never, image, finalised;
    makeImage32(image, 2, 2, 10, 10, 10);
    ASSERT_EQ(makeAccumulator(finalised, 2, 2), 0);
    ASSERT_EQ(finaliseImage(finalised, 1.0, kSRGB), 0);
    // An image never shaped, a plain 32-bit image and an accumulator already finalised are each
    // refused by both finaliseImage and finaliseImageFast. Each gives one error and keeps its bit
    // depth and line length.
    for (StackImage* candidate : {&never, &image, &finalised}) {
        const int bits = candidate->bitsPerPixel;
        const int line = candidate->bytesPerLine;
        for (bool fast : {false, true}) {
            MessageRecorder messages;
            EXPECT_EQ(fast ? finaliseImageFast(*candidate, 1.0, kSRGB, 2) : finaliseImage(*candidate, 1.0, kSRGB), -1);
            EXPECT_EQ(messages.errors, std::vector<std::string>{"No accumulated image to finalise"});
            EXPECT_EQ(candidate->bitsPerPixel, bits);
            EXPECT_EQ(candidate->bytesPerLine, line);
        }
    }
    expectEveryPixel(image, 10, 10, 10);
}

TEST(CombineTest, FinaliseOfAnEmptyAccumulatorGivesBlack) {
    // High Contrast black lies above 0.0: totals of 0.0 are below entry 0.
    for (int preset : {kCurveSRGB, kCurveHighContrast, kCurveCustom}) {
        SCOPED_TRACE(preset);
        const TransferCurve curve(preset, 2.2);
        StackImage accumulator;
        ASSERT_EQ(makeAccumulator(accumulator, 3, 1), 0);
        ASSERT_EQ(finaliseImage(accumulator, 1.0, curve), 0);
        // Every preset must give code 0 for totals of 0.0. For High Contrast those totals lie
        // below entry 0, so the lookup clamps them to 0.
        expectEveryPixel(accumulator, 0, 0, 0);
    }
}

TEST(CombineTest, FinaliseUsesTheCustomInverse) {
    const TransferCurve curve(kCurveCustom, 1.0);  // linear: code = truncated 255 x value
    StackImage a, b, accumulator;
    makeImage32(a, 1, 1, 100, 1, 0);
    makeImage32(b, 1, 1, 100, 2, 0);
    stack(accumulator, {&a, &b}, settingsFor(CombineMode::Stack, curve));
    // With the curve at 1.0 the codes add as plain numbers: red 100 + 100 gives 200 and green 1 +
    // 2 gives 3.
    EXPECT_EQ(pixelAt(accumulator, 0, 0)[1], 200);
    EXPECT_EQ(pixelAt(accumulator, 0, 0)[2], 3);
    EXPECT_EQ(pixelAt(accumulator, 0, 0)[3], 0);
}

TEST(CombineTest, TheEngineSaysNothing) {
    // A whole run's arithmetic: curves, opacity, dark frame, merge, division.
    MessageRecorder messages;
    // Capture starts before any work and is read back through the header's helpers, which flush
    // first, so output left buffered still counts.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Preset 5 has no named constant. It runs with the known presets and a low gamma of 0.1, and
    // must still produce no output and no messages.
    for (int preset : {int{kCurveSRGB}, int{kCurveHighContrast}, int{kCurveCustom}, 5}) {
        const TransferCurve curve(preset, 0.1);
        StackImage dark, a, b, accumulator;
        makeImage32(dark, 2, 2, 30, 30, 30);
        // The dark frame is scaled by 0.5 through the same curve before it is subtracted during
        // the merge.
        scaleDarkFrame(dark, 0.5, curve);
        makeImage32(a, 2, 2, 100, 150, 200);
        makeImage32(b, 2, 2, 100, 150, 200);
        MergeSettings settings = settingsFor(CombineMode::Average, curve);
        settings.darkFrame = &dark;
        stackAsRun(accumulator, {&a, &b}, settings, 1.0);
    }
    EXPECT_EQ(capturedStderr(), "");
    EXPECT_EQ(capturedStdout(), "");
    EXPECT_TRUE(messages.errors.empty());
    EXPECT_TRUE(messages.infos.empty());
}

TEST(CombineTest, RunsOnSeveralThreadsKeepTheirOwnCurves) {
    // Each thread stacks with its own curve and settings while the others
    // run; every result equals the one made alone.
    const int presets[4] = {kCurveSRGB, kCurveHighContrast, kCurveCustom, kCurveSRGB};
    const CombineMode modes[4] = {CombineMode::Stack, CombineMode::Average, CombineMode::Mix, CombineMode::Brighten};
    // Each index has its own preset, gamma, mode, low threshold and frames, all built inside the
    // lambda, so the runs share no data except the presets and modes they read.
    auto run = [&](int i, std::vector<unsigned char>& out) {
        const TransferCurve curve(presets[i], 1.0 + i * 0.5);
        MergeSettings settings = settingsFor(modes[i], curve);
        settings.lowThreshold = 10 * i;
        std::vector<StackImage> frames(6);
        std::vector<StackImage*> order;
        for (int f = 0; f < 6; ++f) {
            makeImage32(frames[f], 64, 48, static_cast<unsigned char>(40 * f), static_cast<unsigned char>(90 + i),
                        static_cast<unsigned char>(250 - 30 * f));
            order.push_back(&frames[f]);
        }
        StackImage accumulator;
        stackAsRun(accumulator, order, settings, 2.5);
        out.assign(accumulator.data(), accumulator.data() + accumulator.dataSize);
    };
    std::vector<unsigned char> alone[4], together[4];
    // Results made one at a time are the reference; the four threads then repeat the same runs at
    // the same time.
    for (int i = 0; i < 4; ++i) run(i, alone[i]);
    std::vector<std::thread> threads;
    // std::ref lets each thread write into its own element of together instead of a copy; the
    // joins come before the results are compared.
    for (int i = 0; i < 4; ++i) threads.emplace_back(run, i, std::ref(together[i]));
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(alone[i].empty());
        EXPECT_EQ(alone[i], together[i]) << "thread " << i;
    }
}

}  // namespace
