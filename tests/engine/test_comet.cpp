// Comet trails (the brightest rule whose kept pixel fades) and finished
// copies of an accumulator while a run goes on.
#include <cmath>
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

// Copies the dataSize bytes of the pixel block into a vector, so a single equality check compares
// whole images and totals must agree bit for bit rather than approximately.
Bytes bytesOf(const StackImage& image) { return Bytes(image.data(), image.data() + image.dataSize); }

// Fills channels 1 to 3 of each 4-byte pixel with random codes below top. Bytes where i % 4 == 0
// keep what makeImage32 wrote. With top = 60 every code lies in 0..59, which gives a dim frame
// suited to a dark frame.
void randomImage(StackImage& image, int width, int height, std::mt19937& random, int top = 256) {
    makeImage32(image, width, height, 0, 0, 0);
    for (long i = 0; i < image.dataSize; ++i) {
        if (i % 4 != 0) image.data()[i] = static_cast<unsigned char>(random() % top);
    }
}

// Gives target the source's geometry and its own block of ownedBytes, then copies the bytes, so
// the batch merge reads frames apart from the ones the per-frame loop reads. A failed ASSERT only
// returns from this helper.
void copyImage(const StackImage& source, StackImage& target) {
    ASSERT_EQ(setImageGeometry(target, source.width, source.height, source.bitsPerPixel), 0);
    ASSERT_EQ(allocPixels(target, source.ownedBytes()), 0);
    std::memcpy(target.data(), source.data(), static_cast<std::size_t>(source.ownedBytes()));
}

// The fast fading loop gives the totals of the per-pixel rule, frame after
// frame, bit for bit: with thresholds and a dark frame, on any number of
// threads.
TEST(FastPathTest, FadingMergeEqualsTheReference) {
    // The fades are a strong one (0.5), a ten-frame trail, and fadeOfTrail(1e9), which
    // FadeOfATrail shows to lie just below 1.
    const TransferCurve curves[] = {TransferCurve(kCurveSRGB, 2.2), TransferCurve(kCurveCustom, 1.7)};
    const double fades[] = {0.5, fadeOfTrail(10), fadeOfTrail(1e9)};
    std::mt19937 random(11);
    int checked = 0;
    // Height is size + 2, so no image is square. Size 1 gives a 1x3 image.
    for (const int size : {1, 9, 40}) {
        for (int count : {1, 2, 5}) {
            for (double fade : fades) {
                for (bool thresholds : {false, true}) {
                    for (bool dark : {false, true}) {
                        for (int threads : {1, 3}) {
                            SCOPED_TRACE(testing::Message() << size << " frames " << count << " fade " << fade
                                                            << " thresholds " << thresholds << " dark " << dark
                                                            << " threads " << threads);
                            std::vector<StackImage> frames(static_cast<std::size_t>(count));
                            for (StackImage& frame : frames) randomImage(frame, size, size + 2, random);
                            StackImage darkFrame;
                            // The dark frame's codes stay below 60, so subtracting it leaves most
                            // pixels above black.
                            randomImage(darkFrame, size, size + 2, random, 60);
                            MergeSettings settings;
                            settings.mode = CombineMode::Brighten;
                            // checked grows by one for each combination, so consecutive
                            // combinations alternate between the two curves.
                            settings.curve = &curves[checked % 2];
                            // 0/255 leaves thresholds off. 40/230 sends codes outside that range
                            // to black or white before merging.
                            settings.lowThreshold = thresholds ? 40 : 0;
                            settings.highThreshold = thresholds ? 230 : 255;
                            settings.darkFrame = dark ? &darkFrame : nullptr;
                            settings.fade = fade;

                            StackImage reference, fast;
                            ASSERT_EQ(makeAccumulator(reference, size, size + 2), 0);
                            ASSERT_EQ(makeAccumulator(fast, size, size + 2), 0);
                            // The batch gets byte copies of the frames, so each path reads inputs
                            // that the other path has not touched.
                            std::vector<StackImage> fastFrames(frames.size());
                            std::vector<StackImage*> batch;
                            for (std::size_t f = 0; f < frames.size(); ++f) {
                                copyImage(frames[f], fastFrames[f]);
                                batch.push_back(&fastFrames[f]);
                            }
                            // Twice over, so the second pass starts from totals that fade.
                            for (int pass = 0; pass < 2; ++pass) {
                                // The reference merges one frame per call. The fast path below
                                // merges the whole batch in one call on the given threads, and
                                // both accumulators must then match byte for byte.
                                for (StackImage& frame : frames) ASSERT_EQ(mergeImage(reference, frame, settings), 0);
                                ASSERT_EQ(mergeFrames(fast, batch.data(), count, settings, threads), 0);
                                ASSERT_EQ(bytesOf(fast), bytesOf(reference));
                            }
                            ++checked;
                        }
                    }
                }
            }
        }
    }
    // 3 sizes × 3 counts × 3 fades × 2 × 2 × 2 = 216. This proves that no ASSERT cut a combination
    // short.
    EXPECT_EQ(checked, 3 * 3 * 3 * 2 * 2 * 2);
}

// A trail of length tau fades by exp(-1/tau) per frame, and the checks demand exactly that value.
// For example, tau 25 gives exp(-0.04) ≈ 0.9608. An infinite trail never fades (1.0), and tau 1e9
// still stays below 1.
TEST(CometTest, FadeOfATrail) {
    EXPECT_EQ(fadeOfTrail(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(fadeOfTrail(1.0), std::exp(-1.0));
    EXPECT_EQ(fadeOfTrail(25.0), std::exp(-1.0 / 25.0));
    EXPECT_LT(fadeOfTrail(1e9), 1.0);
}

// A point moving one pixel a frame: the trail at age a holds d^a of the
// head's light.
TEST(CometTest, TrailFadesByItsAge) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    // The strip is 30 pixels wide and one high, so frame k lights pixel k alone.
    const int frames = 30;
    for (double tau : {3.0, 12.0}) {
        MergeSettings settings;
        settings.mode = CombineMode::Brighten;
        settings.curve = &curve;
        // tau 3 gives a fade of exp(-1/3) ≈ 0.717 per frame. tau 12 gives about 0.920.
        settings.fade = fadeOfTrail(tau);
        StackImage totals;
        ASSERT_EQ(makeAccumulator(totals, frames, 1), 0);
        for (int k = 0; k < frames; ++k) {
            StackImage frame;
            makeImage32(frame, frames, 1, 0, 0, 0);
            unsigned char* head = pixelAt(frame, k, 0);
            head[1] = head[2] = head[3] = 220;
            StackImage* one = &frame;
            // Each frame is merged in its own call, so every pixel lit earlier fades once per
            // later frame.
            ASSERT_EQ(mergeFrames(totals, &one, 1, settings, 1), 0);
        }
        // The accumulator holds three doubles per pixel, which is why channel c of pixel x sits at
        // index 3x + c.
        const double* values = reinterpret_cast<const double*>(totals.data());
        const double headLight = curve.toLinear(220);
        // Pixel x was lit at frame x and then faded 29 − x times, so age a belongs to pixel 29 −
        // a. Pixel 29 holds the head's full light, and pixel 0 holds headLight × fade^29. The
        // tolerance is 1 % of the expected value.
        for (int age = 0; age < frames; ++age) {
            const double expected = headLight * std::pow(settings.fade, age);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(values[3 * (frames - 1 - age) + c], expected, expected * 0.01) << "tau " << tau << " age " << age;
            }
        }
    }
}

// With a very slow fade the finished image is within one code of
// Brighten's.
TEST(CometTest, ALongTrailIsBrighten) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    std::mt19937 random(5);
    std::vector<StackImage> frames(20);
    std::vector<StackImage*> batch;
    for (StackImage& frame : frames) {
        randomImage(frame, 50, 30, random);
        batch.push_back(&frame);
    }
    MergeSettings settings;
    settings.mode = CombineMode::Brighten;
    settings.curve = &curve;
    StackImage held, totals;
    // The held Brighten run merges and finalises before fade is set. The totals run below repeats
    // the same 20 frames with a fade just under 1.
    ASSERT_EQ(makeHeldAccumulator(held, 50, 30), 0);
    ASSERT_EQ(mergeHeld(held, batch.data(), 20, settings, 2), 0);
    ASSERT_EQ(finaliseHeld(held, 1.0, settings, 2), 0);
    settings.fade = fadeOfTrail(1e9);
    ASSERT_EQ(makeAccumulator(totals, 50, 30), 0);
    ASSERT_EQ(mergeFrames(totals, batch.data(), 20, settings, 2), 0);
    ASSERT_EQ(finaliseTotals(totals, 1.0, settings, 2), 0);
    // A kept value a hair below its code's entry goes to the code below.
    for (long i = 0; i < held.dataSize; ++i) ASSERT_NEAR(held.data()[i], totals.data()[i], 1) << i;
}

// A finished copy is what finalisation in place makes of the same
// accumulator, and leaves the accumulator as it was.
TEST(CometTest, FinishedCopyEqualsFinalisationInPlace) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    std::mt19937 random(3);
    StackImage darkFrame;
    // Dark codes stay below 40.
    randomImage(darkFrame, 37, 21, random, 40);
    for (CombineMode mode : {CombineMode::Stack, CombineMode::Average, CombineMode::Brighten}) {
        for (bool dark : {false, true}) {
            for (int threads : {1, 4}) {
                // The mode's row supplies its accumulator kind and its merge and finalise
                // functions, so Stack, Average and Brighten are tested through one loop.
                const MergeModeRow& row = *findMergeMode(mode);
                MergeSettings settings;
                settings.mode = mode;
                settings.curve = &curve;
                settings.darkFrame = dark ? &darkFrame : nullptr;
                std::vector<StackImage> frames(3);
                std::vector<StackImage*> batch;
                for (StackImage& frame : frames) {
                    randomImage(frame, 37, 21, random);
                    batch.push_back(&frame);
                }
                StackImage accumulator;
                ASSERT_EQ(makeAccumulatorOf(row.accumulator, accumulator, 37, 21), 0);
                ASSERT_EQ(row.merge(accumulator, batch.data(), 3, settings, threads), 0);
                // The snapshot taken before finaliseCopy checks that making the copy leaves the
                // accumulator's bytes untouched.
                const Bytes before = bytesOf(accumulator);
                // The divisor comes from the mode with three frames merged.
                const double divisor = finalDivisor(mode, 1.0, 3);
                StackImage copy;
                ASSERT_EQ(finaliseCopy(accumulator, row.accumulator, divisor, settings, copy, threads), 0);
                EXPECT_EQ(bytesOf(accumulator), before);
                // The accumulator is finalised in place only after the copy is made, so the copy
                // must equal what in-place finalisation then produces.
                ASSERT_EQ(row.finalise(accumulator, divisor, settings, threads), 0);
                EXPECT_EQ(copy.bitsPerPixel, 32);
                EXPECT_EQ(copy.width, 37);
                EXPECT_EQ(copy.height, 21);
                EXPECT_EQ(bytesOf(copy), bytesOf(accumulator)) << row.name << " dark " << dark;
            }
        }
    }
    // With no accumulated pixels, finaliseCopy returns -1 and reports exactly one error, with the
    // words shown.
    MessageRecorder messages;
    StackImage empty, copy;
    MergeSettings settings;
    settings.curve = &curve;
    EXPECT_EQ(finaliseCopy(empty, AccumulatorKind::Totals, 1.0, settings, copy), -1);
    EXPECT_EQ(messages.errors, std::vector<std::string>{"No accumulated image to finalise"});
}

}  // namespace
