// The fast merge, finalisation and inverse curve against the plain loops:
// every total, byte and code must be identical.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/combine.h"
#include "engine/reference.h"
#include "engine/transfer.h"
#include "enginetest.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A byte copy of the pixel block, so comparisons demand bit-identical totals and codes.
Bytes bytesOf(const StackImage& image) { return Bytes(image.data(), image.data() + image.dataSize); }

// Random frames in which a pixel often repeats the one of the frame before,
// as it is or with its channels swapped (same codes, possibly another sum),
// so that ties and near-ties of the brightest rule come up.
void makeRandomFrames(std::vector<StackImage>& frames, int width, int height, std::mt19937& random) {
    // Frame 0 is all fresh random codes. In later frames each pixel draws kind = random() % 4.
    // Kind 0 copies the previous frame's 4 bytes, kind 1 rotates its channels (new R = old B, G =
    // old R, B = old G), and kinds 2 and 3 draw new codes. So about half the pixels of later
    // frames repeat or permute the earlier pixel.
    for (std::size_t f = 0; f < frames.size(); ++f) {
        makeImage32(frames[f], width, height, 0, 0, 0);
        for (long i = 0; i < static_cast<long>(width) * height; ++i) {
            unsigned char* p = frames[f].data() + 4 * i;
            const unsigned kind = random() % 4;
            if (f > 0 && kind == 0) {
                std::memcpy(p, frames[f - 1].data() + 4 * i, 4);
            } else if (f > 0 && kind == 1) {
                const unsigned char* q = frames[f - 1].data() + 4 * i;
                p[1] = q[3], p[2] = q[1], p[3] = q[2];
            } else {
                for (int c = 1; c <= 3; ++c) p[c] = static_cast<unsigned char>(random());
            }
        }
    }
}

void copyImage(const StackImage& source, StackImage& target) {
    // copyImageHeader copies the header; the target then gets its own block of the source's
    // ownedBytes.
    copyImageHeader(source, target);
    ASSERT_EQ(allocPixels(target, source.ownedBytes()), 0);
    std::memcpy(target.data(), source.data(), static_cast<std::size_t>(source.ownedBytes()));
}

TEST(FastPathTest, MergeFramesEqualsMergeImageFrameByFrame) {
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {7, 3}, {33, 17}, {61, 45}};
    // Every mode of the table, on totals.
    std::vector<CombineMode> modes;
    // Modes come from the mode table, so each row is tested.
    for (const MergeModeRow& row : mergeModes()) modes.push_back(row.mode);
    struct Thresholds {
        int low, high;
    };
    // Off; within the range; past both ends (every pixel black or white).
    const Thresholds thresholdSets[] = {{0, 255}, {60, 170}, {-5, 300}, {300, -5}};
    // kDarkOfAnotherSize is one pixel wider than the frames. The batch path must then do exactly
    // what mergeImage does with such a frame.
    enum Dark { kNoDark, kDark, kDarkOfAnotherSize };
    const TransferCurve curves[] = {TransferCurve(kCurveSRGB, 2.2), TransferCurve(kCurveCustom, 1.7)};
    std::mt19937 random(7);
    int checked = 0;
    for (const Size& size : sizes) {
        for (int count : {1, 2, 3, 5}) {
            for (CombineMode mode : modes) {
                for (const Thresholds& thresholds : thresholdSets) {
                    for (Dark dark : {kNoDark, kDark, kDarkOfAnotherSize}) {
                        for (int threads : {1, 2, 3}) {
                            SCOPED_TRACE(testing::Message()
                                         << size.width << "x" << size.height << " frames " << count << " mode "
                                         << static_cast<int>(mode) << " thresholds " << thresholds.low << "/"
                                         << thresholds.high << " dark " << dark << " threads " << threads);
                            const TransferCurve& curve = curves[checked % 2];
                            // The run uses count + 1 frames. frames[count] seeds both
                            // accumulators, so the batch starts from nonzero totals and not from
                            // an empty accumulator.
                            std::vector<StackImage> frames(static_cast<std::size_t>(count) + 1);
                            makeRandomFrames(frames, size.width, size.height, random);
                            StackImage darkFrame;
                            makeImage32(darkFrame, size.width + (dark == kDarkOfAnotherSize ? 1 : 0), size.height,
                                        0, 0, 0);
                            for (long i = 0; i < darkFrame.dataSize; ++i) {
                                if (i % 4 != 0) darkFrame.data()[i] = static_cast<unsigned char>(random() % 90);
                            }
                            MergeSettings settings;
                            settings.mode = mode;
                            settings.curve = &curve;
                            settings.lowThreshold = thresholds.low;
                            settings.highThreshold = thresholds.high;
                            settings.darkFrame = dark == kNoDark ? nullptr : &darkFrame;

                            // Both start from the same totals: the last frame
                            // merged alone.
                            StackImage reference, fast;
                            ASSERT_EQ(makeAccumulator(reference, size.width, size.height), 0);
                            ASSERT_EQ(mergeImage(reference, frames[count], settings), 0);
                            // fast is copied from reference only after seeding, so both start from
                            // identical bytes.
                            copyImage(reference, fast);
                            std::vector<StackImage> fastFrames(static_cast<std::size_t>(count));
                            std::vector<StackImage*> batch;
                            for (int f = 0; f < count; ++f) {
                                copyImage(frames[f], fastFrames[f]);
                                batch.push_back(&fastFrames[f]);
                            }

                            for (int f = 0; f < count; ++f) ASSERT_EQ(mergeImage(reference, frames[f], settings), 0);
                            ASSERT_EQ(mergeFrames(fast, batch.data(), count, settings, threads), 0);
                            ASSERT_EQ(bytesOf(fast), bytesOf(reference));
                            // Each batch copy must end byte-equal to the frame mergeImage was
                            // given, so both paths leave their input frames in the same state.
                            for (int f = 0; f < count; ++f) ASSERT_EQ(bytesOf(fastFrames[f]), bytesOf(frames[f]));
                            ++checked;
                        }
                    }
                }
            }
        }
    }
    // 4 sizes × 4 counts × modes × 4 threshold sets × 3 dark cases × 3 thread counts. The expected
    // 2304 holds only with four rows in the mode table.
    EXPECT_EQ(checked, 4 * 4 * 4 * 4 * 3 * 3);
}

TEST(FastPathTest, MergeFramesOfOneImageSeveralTimesAndOfNone) {
    // The same frame twice is thresholded twice, as two calls would do.
    const TransferCurve curve(kCurveSRGB, 2.2);
    MergeSettings settings;
    settings.curve = &curve;
    settings.lowThreshold = 300;  // black, then white: low wins, then 0 < 900
    settings.highThreshold = -5;
    StackImage frame, copy, reference, fast;
    makeImage32(frame, 5, 2, 10, 200, 30);
    copyImage(frame, copy);
    ASSERT_EQ(makeAccumulator(reference, 5, 2), 0);
    ASSERT_EQ(makeAccumulator(fast, 5, 2), 0);
    ASSERT_EQ(mergeImage(reference, frame, settings), 0);
    ASSERT_EQ(mergeImage(reference, frame, settings), 0);
    StackImage* twice[2] = {&copy, &copy};
    ASSERT_EQ(mergeFrames(fast, twice, 2, settings, 2), 0);
    EXPECT_EQ(bytesOf(fast), bytesOf(reference));
    EXPECT_EQ(bytesOf(copy), bytesOf(frame));

    MessageRecorder messages;
    const Bytes before = bytesOf(fast);
    // A count of 0, or a null batch with −1, returns 0, changes no byte and reports no error.
    EXPECT_EQ(mergeFrames(fast, twice, 0, settings), 0);
    EXPECT_EQ(mergeFrames(fast, nullptr, -1, settings), 0);
    EXPECT_EQ(bytesOf(fast), before);
    EXPECT_TRUE(messages.errors.empty());
}

TEST(FastPathTest, HeldAccumulatorStandsForTheTotals) {
    // Each mode that holds codes (the brightest rule) against its rule on
    // totals: after every batch each held pixel stands for exactly the totals
    // mergeImage holds, and both finalise to the same bytes. High Contrast starts above 0.0,
    // so its held zeros differ from code 0.
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {7, 3}, {33, 17}};
    struct Thresholds {
        int low, high;
    };
    const Thresholds thresholdSets[] = {{0, 255}, {60, 170}, {300, -5}};
    enum Dark { kNoDark, kDark, kDarkOfAnotherSize };
    const TransferCurve curves[] = {TransferCurve(kCurveSRGB, 2.2), TransferCurve(kCurveHighContrast, 2.2),
                                    TransferCurve(kCurveCustom, 1.7)};
    std::mt19937 random(11);
    int checked = 0;
    int heldModes = 0;
    for (const MergeModeRow& row : mergeModes()) {
        // Only rows whose accumulator holds codes are tested. Rows on totals are covered by the
        // test above.
        if (row.accumulator != AccumulatorKind::Held) continue;
        ++heldModes;
        for (const Size& size : sizes) {
            for (const TransferCurve& curve : curves) {
                for (const Thresholds& thresholds : thresholdSets) {
                    for (Dark dark : {kNoDark, kDark, kDarkOfAnotherSize}) {
                        SCOPED_TRACE(testing::Message()
                                     << row.name << " " << size.width << "x" << size.height << " curve "
                                     << curve.preset() << " thresholds " << thresholds.low << "/" << thresholds.high
                                     << " dark " << dark);
                        std::vector<StackImage> frames(6);
                        makeRandomFrames(frames, size.width, size.height, random);
                        StackImage darkFrame;
                        makeImage32(darkFrame, size.width + (dark == kDarkOfAnotherSize ? 1 : 0), size.height, 0, 0, 0);
                        for (long i = 0; i < darkFrame.dataSize; ++i) {
                            if (i % 4 != 0) darkFrame.data()[i] = static_cast<unsigned char>(random() % 90);
                        }
                        MergeSettings settings;
                        settings.mode = row.mode;
                        settings.curve = &curve;
                        settings.lowThreshold = thresholds.low;
                        settings.highThreshold = thresholds.high;
                        settings.darkFrame = dark == kNoDark ? nullptr : &darkFrame;
                        // The test expects a dark frame of another size to have no effect, so
                        // heldValues gets a dark pixel only when the sizes match.
                        const bool darkApplies = dark == kDark;

                        StackImage totals, held;
                        ASSERT_EQ(makeAccumulator(totals, size.width, size.height), 0);
                        ASSERT_EQ(makeAccumulatorOf(row.accumulator, held, size.width, size.height), 0);
                        std::vector<StackImage> heldFrames(frames.size());
                        for (std::size_t f = 0; f < frames.size(); ++f) copyImage(frames[f], heldFrames[f]);
                        // Batches of 1, 2 and 3 frames, on 1, 2 and 3 threads.
                        std::size_t next = 0;
                        // Batches of 1, 2 and 3 frames use frames 0, 1–2 and 3–5, which is all
                        // six. Each batch runs on as many threads as it has frames.
                        for (int batch = 1; batch <= 3; ++batch) {
                            std::vector<StackImage*> pointers;
                            for (int b = 0; b < batch; ++b, ++next) {
                                ASSERT_EQ(mergeImage(totals, frames[next], settings), 0);
                                pointers.push_back(&heldFrames[next]);
                            }
                            ASSERT_EQ(row.merge(held, pointers.data(), batch, settings, batch), 0);
                            const double* sums = reinterpret_cast<const double*>(totals.data());
                            for (long i = 0; i < static_cast<long>(size.width) * size.height; ++i) {
                                double values[3];
                                // heldValues turns one held pixel, with its dark pixel or none,
                                // into three linear values. memcmp then requires them to be
                                // bit-identical to the totals, so even the sign of a zero must
                                // match.
                                heldValues(held.data() + 4 * i, darkApplies ? darkFrame.data() + 4 * i : nullptr, curve,
                                           values);
                                ASSERT_EQ(std::memcmp(values, sums + 3 * i, sizeof values), 0) << "pixel " << i;
                            }
                        }
                        for (std::size_t f = 0; f < frames.size(); ++f) {
                            ASSERT_EQ(bytesOf(heldFrames[f]), bytesOf(frames[f]));
                        }
                        // Each divisor finalises fresh copies, so neither accumulator is changed
                        // between divisors. 2.5 makes the division inexact.
                        for (double divisor : {1.0, 2.5}) {
                            StackImage finalTotals, finalHeld;
                            copyImage(totals, finalTotals);
                            copyImage(held, finalHeld);
                            ASSERT_EQ(finaliseImage(finalTotals, divisor, curve), 0);
                            ASSERT_EQ(row.finalise(finalHeld, divisor, settings, 2), 0);
                            const Bytes expected = bytesOf(finalTotals);
                            const Bytes actual = bytesOf(finalHeld);
                            // Only the first expected.size() bytes of the held result are compared
                            // with the totals result.
                            ASSERT_EQ(Bytes(actual.begin(), actual.begin() + static_cast<long>(expected.size())),
                                      expected);
                        }
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(heldModes, 0);
    // Per held mode: 3 sizes × 3 curves × 3 threshold sets × 3 dark cases.
    EXPECT_EQ(checked, heldModes * 3 * 3 * 3 * 3);
}

TEST(FastPathTest, HeldMergeRefusesWhatMergeImageRefuses) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    MergeSettings settings;
    settings.mode = CombineMode::Brighten;
    settings.curve = &curve;
    StackImage held, fits, other;
    ASSERT_EQ(makeHeldAccumulator(held, 4, 3), 0);
    makeImage32(fits, 4, 3, 200, 10, 10);
    // The frame is 4x4 against a 4x3 accumulator, so it does not fit.
    makeImage32(other, 4, 4, 200, 10, 10);
    EXPECT_TRUE(heldFits(held, fits, settings));
    EXPECT_FALSE(heldFits(held, other, settings));
    MessageRecorder messages;
    StackImage* both[2] = {&fits, &other};
    const Bytes before = bytesOf(held);
    // The batch holds one fitting frame and one that does not fit. A result of −1 with the held
    // bytes unchanged shows that no frame of a refused batch is merged, not even the fitting one
    // before the misfit.
    EXPECT_EQ(mergeHeld(held, both, 2, settings), -1);
    EXPECT_EQ(bytesOf(held), before) << "nothing merged";
    ASSERT_FALSE(messages.errors.empty());
    EXPECT_EQ(messages.errors.back(), "Can't combine incompatible images");
}

// Values an inverse curve must answer like the reference: every entry, its
// neighbours and midpoints, the edges of the custom curve's margins, the
// bucket edges, special values and random values.
std::vector<double> probeValues(const TransferCurve& curve, int randomCount) {
    const double inf = std::numeric_limits<double>::infinity();
    // There are 20 fixed values: both zeros, the neighbours of 1, infinities, NaNs of both signs,
    // denormals, the neighbours of the smallest normal, the largest double, the powers of two near
    // the lowest bucket edge, a tiny negative value and 255.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  std::nextafter(1.0, 0.0),
                                  std::nextafter(1.0, 2.0),
                                  inf,
                                  -inf,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(),
                                  std::nextafter(std::numeric_limits<double>::min(), 0.0),
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::denorm_min(),
                                  1e-300,
                                  std::ldexp(1.0, -96),
                                  std::nextafter(std::ldexp(1.0, -96), 0.0),
                                  std::ldexp(1.0, -97),
                                  -1e-9,
                                  255.0};
    const double* table = curve.table();
    // Each entry adds 17 values, and entry 255 adds 16 since it has no midpoint: 4351 in all.
    // These are the entry, its two neighbours and its negative, the midpoint to the next entry,
    // and entry × (1 ± 1e-9) and (1 ± 1e-12), each with its neighbours.
    for (int c = 0; c < 256; ++c) {
        const double entry = table[c];
        for (double v : {entry, std::nextafter(entry, -inf), std::nextafter(entry, inf), -entry}) values.push_back(v);
        if (c < 255) values.push_back((entry + table[c + 1]) / 2);
        for (double factor : {1.0 - 1e-9, 1.0 + 1e-9, 1.0 - 1e-12, 1.0 + 1e-12}) {
            const double near = entry * factor;
            for (double v : {near, std::nextafter(near, -inf), std::nextafter(near, inf)}) values.push_back(v);
        }
    }
    // Every bucket edge of the starting-code table: 128 per binade from
    // 2^-96 up.
    for (int binade = -96; binade < 0; ++binade) {
        for (int step = 0; step < 128; ++step) {
            // A bucket edge is (1 + step/128) × 2^binade. For example, binade −1 with step 64
            // gives 0.75. The value just below each edge is added too, giving 96 × 128 × 2 =
            // 24,576 values.
            const double edge = std::ldexp(1.0 + step / 128.0, binade);
            values.push_back(edge);
            values.push_back(std::nextafter(edge, 0.0));
        }
    }
    std::mt19937_64 random(11);
    // The range reaches below 0 and above 1, so clamping on both sides is probed.
    std::uniform_real_distribution<double> around(-0.1, 1.2);
    for (int i = 0; i < randomCount; ++i) values.push_back(around(random));
    // Any bit pattern: NaNs with payloads, denormals, huge values.
    for (int i = 0; i < randomCount / 10; ++i) values.push_back(std::bit_cast<double>(random()));
    // Values spread over many orders of magnitude below 1.
    for (int i = 0; i < randomCount / 10; ++i) values.push_back(std::exp2(-100.0 * around(random)));
    return values;
}

std::vector<TransferCurve> everyKindOfCurve() {
    std::vector<TransferCurve> curves;
    curves.emplace_back(kCurveSRGB, 2.2);
    curves.emplace_back(kCurveHighContrast, 2.2);
    // This yields ten curves: sRGB, High Contrast, the unknown preset 5, and custom curves with
    // seven exponents, including 1.0 and exponents far below and above it.
    curves.emplace_back(5, 2.2);  // unknown: a table of zeros
    for (double gamma : {2.2, 1.0, 0.2, 0.45, 1.8, 3.3, 10.0}) curves.emplace_back(kCurveCustom, gamma);
    return curves;
}

TEST(FastPathTest, ToCodeEqualsTheReferenceForEveryKindOfValue) {
    for (const TransferCurve& curve : everyKindOfCurve()) {
        SCOPED_TRACE(testing::Message() << "preset " << curve.preset() << " exponent " << curve.exponent());
        // Every probe with a million random values, about 1.2 million per curve, must give
        // toCode's code equal to toCodeReference's.
        for (double value : probeValues(curve, 1000000)) {
            ASSERT_EQ(curve.toCode(value), curve.toCodeReference(value)) << std::hexfloat << value;
        }
        if (curve.custom()) continue;
        // For a table the reference is the largest code whose entry does not
        // exceed the value (0 below entry 0).
        const double* table = curve.table();
        for (double value : probeValues(curve, 1000)) {
            // The scan keeps the last code whose entry is ≤ value. NaN never compares true, so it
            // gives 0. With the table of zeros, −0.0 passes every comparison and gives 255, while
            // −1e-9 gives 0.
            int expected = 0;
            for (int c = 0; c < 256; ++c) {
                if (table[c] <= value) expected = c;
            }
            ASSERT_EQ(curve.toCode(value), expected) << std::hexfloat << value;
        }
    }
}

TEST(FastPathTest, FinaliseFastEqualsFinaliseByteForByte) {
    for (const TransferCurve& curve : everyKindOfCurve()) {
        // Totals as a run leaves them, and probe values scaled by the
        // divisor so that they are probed after the division.
        for (double divisor : {1.0, 1.000001, 3.0, 7.5}) {
            std::vector<double> values = probeValues(curve, 20000);
            // Probe values are multiplied by the divisor, so after finalisation divides they land
            // near the probes. 1.000001 makes that division inexact.
            for (double& v : values) v *= divisor;
            const int width = 61;
            // With 20,000 random values there are 52,947 values in all. That gives 17,649 pixels,
            // so the height is (17,649 + 60) / 61 = 290 rows.
            const int height = static_cast<int>((values.size() / 3 + width - 1) / width);
            for (int threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << "preset " << curve.preset() << " exponent " << curve.exponent()
                                                << " divisor " << divisor << " threads " << threads);
                StackImage reference, fast;
                ASSERT_EQ(makeAccumulator(reference, width, height), 0);
                double* totals = reinterpret_cast<double*>(reference.data());
                for (std::size_t i = 0; i < values.size(); ++i) totals[i] = values[i];
                copyImage(reference, fast);
                ASSERT_EQ(finaliseImage(reference, divisor, curve), 0);
                // The fast path must match the plain loop in depth, line length, size and every
                // byte.
                ASSERT_EQ(finaliseImageFast(fast, divisor, curve, threads), 0);
                EXPECT_EQ(fast.bitsPerPixel, 32);
                EXPECT_EQ(fast.bytesPerLine, reference.bytesPerLine);
                EXPECT_EQ(fast.dataSize, reference.dataSize);
                ASSERT_EQ(bytesOf(fast), bytesOf(reference));
            }
        }
    }
}

TEST(FastPathTest, FinaliseFastOfSmallImagesOnManyThreads) {
    // Fewer pixels than threads, and sizes that do not split evenly.
    const TransferCurve curve(kCurveSRGB, 2.2);
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> around(-0.1, 3.0);
    // Sizes such as 1x1 on 16 threads leave threads with no pixel. 17 rows split unevenly over 2
    // or 4 threads.
    for (int width : {1, 2, 15, 16, 17, 33}) {
        for (int height : {1, 3, 17}) {
            for (int threads : {2, 4, 16}) {
                SCOPED_TRACE(testing::Message() << width << "x" << height << " threads " << threads);
                StackImage reference, fast;
                ASSERT_EQ(makeAccumulator(reference, width, height), 0);
                double* totals = reinterpret_cast<double*>(reference.data());
                // Totals range over −0.1 to 3.0. After halving they run from just below 0 to 1.5,
                // so clamping at both ends is reached.
                for (long i = 0; i < 3L * width * height; ++i) totals[i] = around(random);
                copyImage(reference, fast);
                ASSERT_EQ(finaliseImage(reference, 2.0, curve), 0);
                ASSERT_EQ(finaliseImageFast(fast, 2.0, curve, threads), 0);
                ASSERT_EQ(bytesOf(fast), bytesOf(reference));
            }
        }
    }
}

}  // namespace
