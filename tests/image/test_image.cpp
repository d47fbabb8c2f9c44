#include <climits>
#include <cstring>

#include "engine/image.h"
#include "enginetest.h"

// Allocation-failure tests ask for more memory than exists; under
// AddressSanitizer that must come back as a null pointer, as in a normal build.
extern "C" __attribute__((used)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using ImageRecordTest = EngineTest;

TEST_F(ImageRecordTest, InitImageClearsEveryField) {
    StackImage image;
    std::memset(&image, 0x5a, sizeof image);
    initImage(image);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.bytesPerLine, 0);
    EXPECT_EQ(image.bitsPerPixel, 0);
    EXPECT_EQ(image.dataSize, 0);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.format, 0);
    EXPECT_STREQ(image.fileName, "");
}

TEST_F(ImageRecordTest, CopyImageHeaderLeavesPixelsAndNameAlone) {
    OwnedImage source, target;
    source->width = 640;
    source->height = 480;
    source->bytesPerLine = 2560;
    source->bitsPerPixel = 32;
    source->dataSize = 1228800;
    source->format = 7;
    std::strcpy(source->fileName, "/photos/source.jpg");
    target->pixels = allocPixels(16);
    PixelBuffer* kept = target->pixels;
    std::strcpy(target->fileName, "/photos/target.jpg");

    copyImageHeader(source.image, target.image);
    EXPECT_EQ(target->width, 640);
    EXPECT_EQ(target->height, 480);
    EXPECT_EQ(target->bytesPerLine, 2560);
    EXPECT_EQ(target->bitsPerPixel, 32);
    EXPECT_EQ(target->dataSize, 1228800);
    EXPECT_EQ(target->format, 7);
    EXPECT_EQ(target->pixels, kept);
    EXPECT_STREQ(target->fileName, "/photos/target.jpg");
}

TEST_F(ImageRecordTest, CompareImagesAnswersAndExplainsInVerboseMode) {
    struct Case {
        const char* what;
        int widthA, heightA, bitsA, formatA;
        int widthB, heightB, bitsB, formatB;
        bool nullB;
        bool expected;
        const char* verboseText;
    };
    const Case cases[] = {
        {"equal 32-bit", 640, 480, 32, 0, 640, 480, 32, 0, false, true, ""},
        {"32-bit against 64-bit", 640, 480, 32, 0, 640, 480, 64, 0, false, true, ""},
        {"turned round", 640, 480, 32, 0, 480, 640, 32, 0, false, false,
         "Mismatched dimensions [640 x 480] vs [480 x 640]\n"},
        {"other width", 641, 480, 32, 0, 640, 480, 32, 0, false, false,
         "Mismatched dimensions [641 x 480] vs [640 x 480]\n"},
        {"other format", 640, 480, 32, 0, 640, 480, 32, 1, false, false, "Incompatible data format\n"},
        {"size before format", 640, 480, 32, 0, 10, 10, 32, 1, false, false,
         "Mismatched dimensions [640 x 480] vs [10 x 10]\n"},
        {"missing record", 640, 480, 32, 0, 0, 0, 0, 0, true, false, "Null Image\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StackImage a, b;
        initImage(a);
        initImage(b);
        a.width = c.widthA, a.height = c.heightA, a.bitsPerPixel = c.bitsA, a.format = c.formatA;
        b.width = c.widthB, b.height = c.heightB, b.bitsPerPixel = c.bitsB, b.format = c.formatB;
        const StackImage* second = c.nullB ? nullptr : &b;

        stackOptions.verbose = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(compareImages(&a, second), c.expected);
        EXPECT_EQ(capturedStdout(), "");

        stackOptions.verbose = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(compareImages(&a, second), c.expected);
        EXPECT_EQ(capturedStdout(), c.verboseText);
    }
    stackOptions.verbose = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(compareImages(nullptr, nullptr));
    EXPECT_EQ(capturedStdout(), "Null Image\n");
}

TEST_F(ImageRecordTest, AllocPixelsGivesOneZeroFilledBlock) {
    PixelBuffer* buffer = allocPixels(100000);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(buffer->data, nullptr);
    EXPECT_EQ(buffer->size, 100000);
    long nonZero = 0;
    for (long i = 0; i < buffer->size; ++i) nonZero += buffer->data[i] != 0;
    EXPECT_EQ(nonZero, 0);
    freePixels(buffer);
    freePixels(nullptr);  // nothing to release
}

TEST_F(ImageRecordTest, AllocPixelsReportsSizesItCannotProvide) {
    struct Case {
        long size;
        const char* message;
    };
    const Case cases[] = {
        {1L << 62, "Error allocating 4503599627370496 KB of memory\n"},
        {LONG_MAX, "Error allocating 9007199254740991 KB of memory\n"},
        {0, "Error allocating 0 KB of memory\n"},
        {-4096, "Error allocating -4 KB of memory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        testing::internal::CaptureStderr();
        EXPECT_EQ(allocPixels(c.size), nullptr);
        // The sanitizer build may put a warning of its own in front.
        const std::string errors = capturedStderr();
        const std::string expected = c.message;
        ASSERT_GE(errors.size(), expected.size()) << errors;
        EXPECT_EQ(errors.substr(errors.size() - expected.size()), expected);
    }
}

TEST_F(ImageRecordTest, ReleasePixelsClearsThePointer) {
    OwnedImage image;
    image->pixels = allocPixels(64);
    releasePixels(image.image);
    EXPECT_EQ(image->pixels, nullptr);
    releasePixels(image.image);
}

TEST_F(ImageRecordTest, PadToFourChannelsWidens24BitInPlace) {
    // Rows of 6 bytes (packed) and of 8 bytes (padded to four bytes).
    for (int bytesPerLine : {6, 8}) {
        SCOPED_TRACE(bytesPerLine);
        OwnedImage image;
        image->width = 2;
        image->height = 2;
        image->bitsPerPixel = 24;
        image->bytesPerLine = bytesPerLine;
        image->dataSize = 2L * bytesPerLine;
        image->pixels = allocPixels(16);
        unsigned char* data = image->pixels->data;
        unsigned char code = 10;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                for (int c = 0; c < 3; ++c) data[y * bytesPerLine + 3 * x + c] = code++;

        padToFourChannels(image.image);
        EXPECT_EQ(image->bitsPerPixel, 32);
        EXPECT_EQ(image->bytesPerLine, 8);
        EXPECT_EQ(image->dataSize, 16);
        const unsigned char expected[16] = {255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255, 19, 20, 21};
        EXPECT_EQ(std::memcmp(data, expected, sizeof expected), 0);
    }
}

TEST_F(ImageRecordTest, PadToFourChannelsWidens48BitInPlace) {
    OwnedImage image;
    image->width = 3;
    image->height = 2;
    image->bitsPerPixel = 48;
    image->bytesPerLine = 18;
    image->dataSize = 36;
    image->pixels = allocPixels(48);
    std::uint16_t samples[18];
    for (int i = 0; i < 18; ++i) samples[i] = static_cast<std::uint16_t>(1000 * (i + 1) + i);
    std::memcpy(image->pixels->data, samples, sizeof samples);

    padToFourChannels(image.image);
    EXPECT_EQ(image->bitsPerPixel, 64);
    EXPECT_EQ(image->bytesPerLine, 24);
    EXPECT_EQ(image->dataSize, 48);
    std::uint16_t wide[24];
    std::memcpy(wide, image->pixels->data, sizeof wide);
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(wide[4 * p], 65535);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(wide[4 * p + 1 + c], samples[3 * p + c]) << p << "," << c;
    }
}

TEST_F(ImageRecordTest, PadToFourChannelsLeavesFourChannelImagesAlone) {
    OwnedImage image;
    makeImage32(image.image, 2, 2, 1, 2, 3);
    image->dataSize = 99;  // not recomputed for 32 and 64 bits
    padToFourChannels(image.image);
    EXPECT_EQ(image->bitsPerPixel, 32);
    EXPECT_EQ(image->bytesPerLine, 8);
    EXPECT_EQ(image->dataSize, 99);
    EXPECT_EQ(pixelAt(image.image, 1, 1)[3], 3);
}

TEST_F(ImageRecordTest, PadToFourChannelsRefusesAShortBlock) {
    OwnedImage image;
    image->width = 2;
    image->height = 2;
    image->bitsPerPixel = 24;
    image->bytesPerLine = 6;
    image->dataSize = 12;
    image->pixels = allocPixels(12);  // room for 24 bits only
    testing::internal::CaptureStderr();
    padToFourChannels(image.image);
    EXPECT_NE(capturedStderr(), "");
    EXPECT_EQ(image->bitsPerPixel, 24);
    EXPECT_EQ(image->bytesPerLine, 6);
}

TEST_F(ImageRecordTest, DumpImagePrintsHeaderAndFirstPixels) {
    OwnedImage image;
    makeImage32(image.image, 5, 2, 10, 20, 30);
    pixelAt(image.image, 3, 1)[0] = 7;
    testing::internal::CaptureStdout();
    dumpImage(image.image);
    EXPECT_EQ(capturedStdout(),
              "Size: 5x2\n"
              "Bits per Pixel: 32\n"
              "Bytes per line: 20\n"
              "Data Size: 40\n"
              "[0,0] 255 : 10 : 20 : 30\n"
              "[1,0] 255 : 10 : 20 : 30\n"
              "[2,0] 255 : 10 : 20 : 30\n"
              "[3,0] 255 : 10 : 20 : 30\n"
              "[0,1] 255 : 10 : 20 : 30\n"
              "[1,1] 255 : 10 : 20 : 30\n"
              "[2,1] 255 : 10 : 20 : 30\n"
              "[3,1] 7 : 10 : 20 : 30\n");
}

TEST_F(ImageRecordTest, CheckImageGeometryComputesOrRefusesSizes) {
    struct Case {
        int width, height, bits;
        int result;
        int bytesPerLine;
        long dataSize;
    };
    const Case cases[] = {
        {640, 480, 32, 0, 2560, 1228800L},
        {3, 2, 24, 0, 9, 18L},
        {1, 1, 256, 0, 32, 32L},
        // 100 megapixels: the accumulator passes 2 GiB and still fits.
        {12000, 8400, 256, 0, 384000, 3225600000L},
        {67108863, 1, 256, 0, 2147483616, 2147483616L},
        {67108864, 1, 256, -1, 0, 0},
        {INT_MAX, INT_MAX, 32, -1, 0, 0},
        {65536, 65536, 32, 0, 262144, 17179869184L},
        {0, 480, 32, -1, 0, 0},
        {640, 0, 32, -1, 0, 0},
        {-640, 480, 32, -1, 0, 0},
        {640, INT_MIN, 32, -1, 0, 0},
        {640, 480, 0, -1, 0, 0},
        {640, 480, 12, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bits);
        int bytesPerLine = 0;
        long dataSize = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(checkImageGeometry(c.width, c.height, c.bits, bytesPerLine, dataSize), c.result);
        const std::string errors = capturedStderr();
        EXPECT_EQ(bytesPerLine, c.bytesPerLine);
        EXPECT_EQ(dataSize, c.dataSize);
        if (c.result == 0) {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_NE(errors.find("x"), std::string::npos) << errors;
            EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
        }
    }
}

}  // namespace
