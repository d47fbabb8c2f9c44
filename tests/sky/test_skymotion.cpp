// The estimator of the sky's turn on synthetic star fields of known pole and
// angle: the pole inside and outside the frame, either way of turning,
// frames reduced by 1, 2 and 3; given values; frames missing, of another
// size, or showing no turn.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sky/skymotion.h"
#include "tests/sky/skyframes.h"

namespace {

SkyMotion estimate(const SkyScene& scene, const SkyMotionSettings& settings = {}) {
    SkyMotionEstimator estimator(settings);
    for (int i = 0; i < scene.frames; ++i) estimator.addFrame(toStackImage(renderSky(scene, i)));
    return estimator.result();
}

TEST(SkyMotion, FindsTheTurnAndThePole) {
    struct Case {
        const char* name;
        SkyScene scene;
        int reduction;
    };
    const Case cases[] = {
        {"pole inside", {1600, 1000, 900.0, 380.0, 0.25, 10, 120, 1}, 2},
        {"pole outside", {1600, 1000, 2310.0, -840.0, 0.25, 10, 120, 2}, 2},
        {"turning back, pole near a corner", {1600, 1000, 120.0, 80.0, -0.4, 10, 150, 3}, 2},
        {"small frame, pole outside to the left", {1000, 700, -300.0, 200.0, 0.2, 10, 80, 4}, 1},
        {"large frame, pole far above", {3000, 2000, 1700.0, -2500.0, 0.15, 8, 200, 5}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SkyMotion motion = estimate(c.scene);
        ASSERT_TRUE(motion.found) << motion.failure;
        EXPECT_EQ(motion.reduction, c.reduction);
        EXPECT_EQ(motion.pairs, c.scene.frames - 1);
        EXPECT_EQ(motion.matchedPairs, motion.pairs);
        const double angleError = std::fabs(motion.degreesPerFrame / c.scene.degreesPerFrame - 1.0);
        const double poleError = std::hypot(motion.pole.x - c.scene.poleX, motion.pole.y - c.scene.poleY);
        EXPECT_LE(angleError, 0.005) << motion.degreesPerFrame;
        EXPECT_LE(poleError, 5.0) << motion.pole.x << ", " << motion.pole.y;
        std::printf("  %-40s angle %.5f (error %.3f %%), pole (%.2f, %.2f) (error %.2f px, uncertainty %.2f)\n",
                    c.name, motion.degreesPerFrame, 100 * angleError, motion.pole.x, motion.pole.y, poleError,
                    motion.poleUncertainty);
    }
}

}  // namespace

namespace {

// A value given is kept as it is, and the other is fitted alone.
TEST(SkyMotion, KeepsWhatIsGiven) {
    const SkyScene scene{1600, 1000, 2310.0, -840.0, 0.25, 6, 120, 6};
    SkyMotionSettings pole;
    pole.poleGiven = true;
    pole.pole = {2310.0, -840.0};
    const SkyMotion turn = estimate(scene, pole);
    ASSERT_TRUE(turn.found);
    EXPECT_EQ(turn.pole.x, 2310.0);
    EXPECT_EQ(turn.pole.y, -840.0);
    EXPECT_NEAR(turn.degreesPerFrame, 0.25, 0.25 * 0.005);

    SkyMotionSettings given;
    given.turnGiven = true;
    given.degreesPerFrame = 0.25;
    const SkyMotion found = estimate(scene, given);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.degreesPerFrame, 0.25);
    EXPECT_LE(std::hypot(found.pole.x - 2310.0, found.pole.y + 840.0), 5.0);
}

// Frames of 16-bit samples (48 and 64 bits a pixel) say what their 8-bit
// codes say.
TEST(SkyMotion, TakesFramesOfSixteenBitSamples) {
    const SkyScene scene{1000, 700, 1400.0, -200.0, 0.3, 5, 80, 8};
    for (const int bits : {48, 64}) {
        SCOPED_TRACE(bits);
        SkyMotionEstimator estimator;
        for (int i = 0; i < scene.frames; ++i) {
            const consoletest::Picture picture = renderSky(scene, i);
            StackImage frame;
            ASSERT_EQ(setImageGeometry(frame, picture.width, picture.height, bits), 0);
            ASSERT_EQ(allocPixels(frame, frame.dataSize), 0);
            const int samples = bits / 16;
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    std::uint16_t pixel[4] = {65535, 0, 0, 0};
                    for (int c = 0; c < 3; ++c) pixel[samples - 3 + c] = static_cast<std::uint16_t>(picture.at(x, y)[c] * 257);
                    std::memcpy(frame.data() + static_cast<long>(y) * frame.bytesPerLine + 2L * samples * x, pixel,
                                2 * static_cast<std::size_t>(samples));
                }
            estimator.addFrame(frame);
        }
        const SkyMotion motion = estimator.result();
        ASSERT_TRUE(motion.found) << motion.failure;
        EXPECT_EQ(motion.matchedPairs, scene.frames - 1);
        EXPECT_NEAR(motion.degreesPerFrame, 0.3, 0.3 * 0.005);
        EXPECT_LE(std::hypot(motion.pole.x - 1400.0, motion.pole.y + 200.0), 5.0);
    }
}

// Pairs with a missing frame, a frame of another size or no turn at all are
// unmatched; the share counts every pair of successive frames.
TEST(SkyMotion, CountsThePairsMatched) {
    const SkyScene scene{800, 600, 300.0, 200.0, 0.3, 6, 60, 7};
    SkyMotionEstimator estimator;
    EXPECT_FALSE(estimator.addFrame(toStackImage(renderSky(scene, 0))));
    EXPECT_TRUE(estimator.addFrame(toStackImage(renderSky(scene, 1))));
    estimator.missingFrame();
    EXPECT_FALSE(estimator.addFrame(toStackImage(renderSky(scene, 3))));
    EXPECT_TRUE(estimator.addFrame(toStackImage(renderSky(scene, 4))));
    SkyScene other = scene;
    other.width = 640;
    EXPECT_FALSE(estimator.addFrame(toStackImage(renderSky(other, 5))));
    EXPECT_FALSE(estimator.addFrame(toStackImage(renderSky(scene, 5))));
    const SkyMotion motion = estimator.result();
    EXPECT_EQ(motion.frames, 7);
    EXPECT_EQ(motion.pairs, 6);
    EXPECT_EQ(motion.matchedPairs, 2);
    EXPECT_NEAR(motion.matchedPercent(), 100.0 * 2 / 6, 1e-9);
    ASSERT_TRUE(motion.found);
    EXPECT_NEAR(motion.degreesPerFrame, 0.3, 0.3 * 0.005);

    // The same sky in every frame: nothing turns, nothing is found.
    SkyScene still = scene;
    still.degreesPerFrame = 0.0;
    const SkyMotion none = estimate(still);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.matchedPairs, 0);
    EXPECT_EQ(none.pairs, 5);
    EXPECT_EQ(none.failure, "");

    // Blank frames and a frame without pixels say nothing either.
    SkyMotionEstimator blank;
    consoletest::Picture grey = consoletest::uniformPicture(400, 300, 20);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(blank.addFrame(toStackImage(grey)));
    EXPECT_FALSE(blank.addFrame(StackImage()));
    EXPECT_FALSE(blank.result().found);
    EXPECT_EQ(blank.result().pairs, 3);
}

}  // namespace
