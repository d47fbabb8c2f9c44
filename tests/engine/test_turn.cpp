// Frames turned about a point (engine/turn.h): where the light goes, and
// how many steps a turn takes.

#include <cmath>
#include <cstring>

#include "engine/turn.h"
#include "enginetest.h"

namespace {

// A whole quarter turn takes whole pixels to whole pixels: each lands
// exactly, clockwise as seen (from +x towards +y), whatever the threads;
// light from outside the frame is black.
TEST(Turn, QuarterTurnsMoveWholePixels) {
    const struct {
        double degrees;
        int toX, toY;  // where the pixel 10 to the right of the pole lands
    } cases[] = {{90.0, 40, 40}, {-90.0, 40, 20}, {180.0, 30, 30}};
    for (const auto& c : cases) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(c.degrees);
            StackImage frame, turned;
            makeImage32(frame, 64, 48, 0, 0, 0);
            unsigned char* lit = pixelAt(frame, 50, 30);
            lit[1] = 200;
            lit[2] = 100;
            lit[3] = 50;
            ASSERT_EQ(turnFrame(frame, turned, 40.0, 30.0, c.degrees, threads), 0);
            ASSERT_TRUE(compareImages(&frame, &turned));
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 64; ++x) {
                    const unsigned char* p = pixelAt(turned, x, y);
                    const bool there = x == c.toX && y == c.toY;
                    EXPECT_EQ(p[0], 255);
                    EXPECT_EQ(p[1], there ? 200 : 0) << x << ", " << y;
                    EXPECT_EQ(p[2], there ? 100 : 0);
                    EXPECT_EQ(p[3], there ? 50 : 0);
                }
            }
        }
    }
}

// A small turn of an even frame keeps it, but for the band the corners
// bring in from outside.
TEST(Turn, SmallTurnsKeepAnEvenFrame) {
    StackImage frame, turned;
    makeImage32(frame, 80, 60, 90, 90, 90);
    ASSERT_EQ(turnFrame(frame, turned, 40.0, 30.0, 0.5, 2), 0);
    EXPECT_EQ(pixelAt(turned, 40, 30)[1], 90);
    EXPECT_EQ(pixelAt(turned, 10, 50)[2], 90);
    EXPECT_LT(pixelAt(turned, 79, 0)[3], 90);
}

TEST(Turn, StepsMoveNoCornerMoreThanHalfAPixel) {
    const struct {
        int width, height;
        double poleX, poleY, degrees;
        int steps;
    } cases[] = {
        {100, 100, 0.0, 0.0, 0.0, 0},
        // The far corner 99 * sqrt(2) = 140 pixels away: 1 degree is 2.44 pixels.
        {100, 100, 0.0, 0.0, 1.0, 5},
        {100, 100, 0.0, 0.0, -1.0, 5},
        {100, 100, 50.0, 50.0, 0.01, 1},
        // A pole far away: the copies stop at the most a turn may take.
        {100, 100, 1e7, 1e7, 45.0, kMostTurnSteps},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(turnSteps(c.width, c.height, c.poleX, c.poleY, c.degrees), c.steps) << c.degrees;
    }
}

TEST(Turn, RefusesWhatIsNotAnEightBitFrame) {
    MessageRecorder messages;
    StackImage empty, turned;
    EXPECT_EQ(turnFrame(empty, turned, 0.0, 0.0, 1.0), -1);
    ASSERT_EQ(messages.errors.size(), 1u);
    EXPECT_EQ(messages.errors[0], "Cannot turn the image: not an 8-bit RGB image with pixels");
}

}  // namespace
