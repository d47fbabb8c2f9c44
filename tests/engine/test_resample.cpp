#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/combine.h"
#include "engine/resample.h"
#include "engine/transfer.h"
#include "enginetest.h"

namespace {

const TransferCurve kSRGB(kCurveSRGB, 2.2);

// A 32-bit image whose pixel (x, y) has codes from code(x, y, channel).
template <typename Code>
void makeImage(StackImage& image, int width, int height, Code code) {
    makeImage32(image, width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) pixelAt(image, x, y)[1 + c] = static_cast<unsigned char>(code(x, y, c));
        }
    }
}

std::vector<unsigned char> bytesOf(const StackImage& image) { return {image.data(), image.data() + image.dataSize}; }

TEST(ResampleTest, FitInsideKeepsTheShapeAndNeverEnlarges) {
    struct Case {
        int width, height, boxWidth, boxHeight, fitWidth, fitHeight;
    };
    const Case cases[] = {
        {6000, 4000, 1920, 1080, 1620, 1080},  // height decides
        {6000, 4000, 1920, 0, 1920, 1280},     // width only
        {6000, 4000, 0, 1000, 1500, 1000},     // height only
        {4000, 6000, 1920, 1080, 720, 1080},   // portrait
        {640, 480, 1920, 1080, 640, 480},      // already fits: never enlarged
        {640, 480, 0, 0, 640, 480},            // no box: full size
        {1001, 667, 500, 500, 500, 333},       // rounded to the nearest pixel
        {10000, 3, 100, 100, 100, 1},          // never below one pixel
        {0, 480, 100, 100, 0, 0},              // no source
    };
    for (const Case& c : cases) {
        int w = -1, h = -1;
        fitInside(c.width, c.height, c.boxWidth, c.boxHeight, w, h);
        EXPECT_EQ(w, c.fitWidth) << c.width << "x" << c.height << " in " << c.boxWidth << "x" << c.boxHeight;
        EXPECT_EQ(h, c.fitHeight) << c.width << "x" << c.height << " in " << c.boxWidth << "x" << c.boxHeight;
    }
}

TEST(ResampleTest, SameSizeCopiesThePixels) {
    StackImage source, target;
    makeImage(source, 7, 5, [](int x, int y, int c) { return 37 * x + 11 * y + 90 * c; });
    pixelAt(source, 3, 2)[0] = 0;  // the fill byte of the copy is 255 whatever the source holds
    ASSERT_EQ(resampleArea(source, target, 7, 5, kSRGB), 0);
    pixelAt(source, 3, 2)[0] = 255;
    EXPECT_EQ(target.bitsPerPixel, 32);
    EXPECT_EQ(bytesOf(target), bytesOf(source));
}

// A flat picture stays flat at every size and on every curve, with the code
// the curve gives its value (as a finished image of that value has): the
// mean of equal values never slips to the code below.
TEST(ResampleTest, FlatAreasKeepTheirCodes) {
    const TransferCurve curves[] = {kSRGB, TransferCurve(kCurveHighContrast, 2.2), TransferCurve(kCurveCustom, 2.2),
                                    TransferCurve(kCurveCustom, 1.7)};
    const int sizes[][2] = {{3, 2}, {1, 1}, {5, 4}, {6, 3}};
    for (const TransferCurve& curve : curves) {
        for (int code = 0; code < 256; code += 3) {
            StackImage source, target;
            makeImage32(source, 7, 5, static_cast<unsigned char>(code), static_cast<unsigned char>(255 - code), 1);
            for (const auto& size : sizes) {
                ASSERT_EQ(resampleArea(source, target, size[0], size[1], curve), 0);
                for (int y = 0; y < size[1]; ++y) {
                    for (int x = 0; x < size[0]; ++x) {
                        const unsigned char* p = pixelAt(target, x, y);
                        ASSERT_EQ(p[0], 255);
                        ASSERT_EQ(p[1], curve.toCode(curve.toLinear(code))) << curve.exponent() << " " << code;
                        ASSERT_EQ(p[2], curve.toCode(curve.toLinear(255 - code))) << curve.exponent() << " " << code;
                        ASSERT_EQ(p[3], curve.toCode(curve.toLinear(1))) << curve.exponent();
                    }
                }
            }
        }
    }
}

// Light is averaged, not codes: black and white make the code of half the
// light (188 on the sRGB preset), not the mean code 127.
TEST(ResampleTest, AveragesLinearLight) {
    StackImage source, target;
    makeImage(source, 2, 1, [](int x, int, int) { return x == 0 ? 0 : 255; });
    ASSERT_EQ(resampleArea(source, target, 1, 1, kSRGB), 0);
    EXPECT_EQ(pixelAt(target, 0, 0)[1], kSRGB.toCode(0.5));
    EXPECT_EQ(pixelAt(target, 0, 0)[1], 188);
}

// Three pixels into two: the middle one is cut in half and counts half in
// each, so each target pixel is (whole + half) / 1.5 of its sources' light.
TEST(ResampleTest, PixelsCutByAnEdgeCountByTheirShare) {
    const int codes[3] = {40, 255, 120};
    StackImage source, target;
    makeImage(source, 3, 1, [&](int x, int, int) { return codes[x]; });
    ASSERT_EQ(resampleArea(source, target, 2, 1, kSRGB), 0);
    const double* t = kSRGB.table();
    EXPECT_EQ(pixelAt(target, 0, 0)[1], kSRGB.toCode(t[40] + (t[255] - t[40]) / 3));
    EXPECT_EQ(pixelAt(target, 1, 0)[1], kSRGB.toCode(t[255] + (t[120] - t[255]) * 2 / 3));

    // The same across rows.
    makeImage(source, 1, 3, [&](int, int y, int) { return codes[y]; });
    ASSERT_EQ(resampleArea(source, target, 1, 2, kSRGB), 0);
    EXPECT_EQ(pixelAt(target, 0, 0)[2], kSRGB.toCode(t[40] + (t[255] - t[40]) / 3));
    EXPECT_EQ(pixelAt(target, 0, 1)[2], kSRGB.toCode(t[255] + (t[120] - t[255]) * 2 / 3));
}

// A star one pixel wide keeps its light when the picture shrinks: a quarter
// of each side spreads it over one pixel of sixteen.
TEST(ResampleTest, AStarKeepsItsLight) {
    StackImage source, target;
    makeImage(source, 8, 8, [](int x, int y, int) { return x == 5 && y == 2 ? 250 : 0; });
    ASSERT_EQ(resampleArea(source, target, 2, 2, kSRGB), 0);
    EXPECT_EQ(pixelAt(target, 1, 0)[1], kSRGB.toCode(kSRGB.toLinear(250) / 16));
    EXPECT_EQ(pixelAt(target, 0, 0)[1], 0);
    EXPECT_EQ(pixelAt(target, 0, 1)[1], 0);
    EXPECT_EQ(pixelAt(target, 1, 1)[1], 0);
}

TEST(ResampleTest, ThreadsGiveTheSameBytes) {
    StackImage source, one, many;
    makeImage(source, 301, 203, [](int x, int y, int c) { return (x * 7 + y * 13 + c * 50 + x * y) % 256; });
    ASSERT_EQ(resampleArea(source, one, 97, 65, kSRGB, 1), 0);
    ASSERT_EQ(resampleArea(source, many, 97, 65, kSRGB, 5), 0);
    EXPECT_EQ(bytesOf(one), bytesOf(many));
    // More threads than rows.
    ASSERT_EQ(resampleArea(source, many, 97, 2, kSRGB, 8), 0);
    ASSERT_EQ(resampleArea(source, one, 97, 2, kSRGB, 1), 0);
    EXPECT_EQ(bytesOf(one), bytesOf(many));
}

TEST(ResampleTest, RefusesWhatItCannotScale) {
    MessageRecorder messages;
    StackImage empty, target;
    EXPECT_EQ(resampleArea(empty, target, 2, 2, kSRGB), -1);
    StackImage source;
    makeImage32(source, 4, 4, 1, 2, 3);
    EXPECT_EQ(resampleArea(source, target, 0, 2, kSRGB), -1);
    EXPECT_FALSE(target.data());
    ASSERT_EQ(messages.errors.size(), 2u);
    EXPECT_EQ(messages.errors[0], "Cannot scale the image: not an 8-bit RGB image with pixels");
}

// Copies made from the accumulator before finalisation: flat areas give the
// finished image's code exactly, other pixels differ from a copy of the
// finished image by at most the rounding of its codes.
TEST(ResampleTest, FromTheAccumulatorAsFromTheFinishedImage) {
    StackImage dark;
    makeImage(dark, 60, 40, [](int x, int y, int) { return x < 30 ? 3 : (x * y) % 9; });
    for (CombineMode mode : {CombineMode::Stack, CombineMode::Average, CombineMode::Brighten}) {
        for (const StackImage* darkFrame : {static_cast<const StackImage*>(nullptr), static_cast<const StackImage*>(&dark)}) {
            MergeSettings settings;
            settings.mode = mode;
            settings.curve = &kSRGB;
            settings.darkFrame = darkFrame;
            std::vector<StackImage> frames(3);
            std::vector<StackImage*> pointers;
            for (int f = 0; f < 3; ++f) {
                // The left half flat, the right half a pattern that changes from frame to frame.
                makeImage(frames[f], 60, 40, [f](int x, int y, int c) { return x < 30 ? 90 + 10 * c : (x * 13 + y * 7 + f * 50 + c * 30) % 256; });
                pointers.push_back(&frames[f]);
            }
            const bool held = mode == CombineMode::Brighten;
            StackImage accumulator, copy;
            ASSERT_EQ(held ? makeHeldAccumulator(accumulator, 60, 40) : makeAccumulator(accumulator, 60, 40), 0);
            ASSERT_EQ(held ? mergeHeld(accumulator, pointers.data(), 3, settings) : mergeFrames(accumulator, pointers.data(), 3, settings), 0);
            const double divisor = finalDivisor(mode, 1.0, 3);
            StackImage scaled;
            ASSERT_EQ(held ? resampleHeld(accumulator, darkFrame, scaled, 20, 10, kSRGB, 2)
                           : resampleTotals(accumulator, divisor, scaled, 20, 10, kSRGB, 2), 0);
            ASSERT_EQ(held ? finaliseHeld(accumulator, divisor, settings) : finaliseImageFast(accumulator, divisor, kSRGB), 0);
            StackImage expected;
            ASSERT_EQ(resampleArea(accumulator, expected, 20, 10, kSRGB), 0);
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 20; ++x) {
                    for (int c = 1; c < 4; ++c) {
                        const int got = pixelAt(scaled, x, y)[c], want = pixelAt(expected, x, y)[c];
                        if (x < 10) {
                            ASSERT_EQ(got, want) << static_cast<int>(mode) << " " << x << "," << y;
                            ASSERT_EQ(got, pixelAt(accumulator, 0, 0)[c]);
                        } else {
                            ASSERT_NEAR(got, want, 1) << static_cast<int>(mode) << " " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

// A held accumulator is scaled without a dark frame by a quicker way than
// with one; the copies are the same byte for byte (a dark frame of zeros
// takes nothing away on the curves whose code 0 is no light): noise, flat
// patches of every code, saturated stars, pixels not yet taken (whose codes
// count for nothing), at sizes that cut pixels unevenly, on any number of
// threads.
TEST(ResampleTest, HeldWithoutADarkFrameAsWithADarkFrameOfZeros) {
    const TransferCurve curves[] = {kSRGB, TransferCurve(kCurveCustom, 2.2), TransferCurve(kCurveCustom, 1.7),
                                    TransferCurve(kCurveCustom, 0.45)};
    const int width = 251, height = 167;
    StackImage held, zeros;
    ASSERT_EQ(makeHeldAccumulator(held, width, height), 0);
    makeImage32(zeros, width, height, 0, 0, 0);
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = pixelAt(held, x, y);
            p[0] = 255;
            if (x < 60) {
                // Patches of 12 x 12 pixels, each of one code.
                p[1] = p[2] = p[3] = static_cast<unsigned char>((x / 12 + 5 * (y / 12)) * 7 % 256);
            } else if (x < 120) {
                for (int c = 1; c < 4; ++c) p[c] = static_cast<unsigned char>(20 + next() % 32);
                if (next() % 50 == 0) p[1] = p[2] = p[3] = 255;
            } else if (x < 140) {
                p[0] = 0;  // not taken: nothing, whatever the codes
                for (int c = 1; c < 4; ++c) p[c] = static_cast<unsigned char>(next());
            } else {
                for (int c = 1; c < 4; ++c) p[c] = static_cast<unsigned char>(next());
            }
        }
    }
    const int sizes[][2] = {{120, 80}, {97, 65}, {250, 166}, {1, 1}, {31, 167}, {251, 3}};
    int checked = 0;
    for (const TransferCurve& curve : curves) {
        for (const auto& size : sizes) {
            for (int threads : {1, 3}) {
                StackImage quick, plain;
                ASSERT_EQ(resampleHeld(held, nullptr, quick, size[0], size[1], curve, threads), 0);
                ASSERT_EQ(resampleHeld(held, &zeros, plain, size[0], size[1], curve, threads), 0);
                EXPECT_EQ(bytesOf(quick), bytesOf(plain))
                    << curve.preset() << " " << curve.exponent() << " " << size[0] << "x" << size[1] << " threads " << threads;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 4 * 6 * 2);
}

}  // namespace
