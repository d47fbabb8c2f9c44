/*
 * Exercises the image record and its pixel memory under GoogleTest: clearing and copying the
 * header, comparing records, checking geometry, allocating, reserving and populating blocks, and
 * reducing 16-bit samples to 8 bits. Messages installs itself as the message sink of the calling
 * thread, so error and information lines can be checked as strings. Verbose lines to standard
 * output are checked through GoogleTest's stdout capture instead. ImageRecordTest turns verbose
 * mode off before and after each test, so the switch never leaks from one test into another.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "support/diagnostics.h"

// Allocation-failure tests ask for more memory than exists; under
// AddressSanitizer that must come back as a null pointer, as in a normal build.
extern "C" __attribute__((used)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Collects the messages of the calling thread while it lives.
class Messages : public MessageSink {
public:
    // scope_ is declared last, so it is built after the two vectors and torn down before them;
    // messages are never routed to a vector that does not yet exist or no longer exists.
    Messages() : scope_(*this) {}
    void error(const std::string& text) override { errors.push_back(text); }
    void info(const std::string& text) override { infos.push_back(text); }
    std::vector<std::string> errors;
    std::vector<std::string> infos;

private:
    MessageSinkScope scope_;
};

// Shapes a 32-bit image of width x height whose every pixel is
// (255, red, green, blue).
void makeImage32(StackImage& image, int width, int height, unsigned char red, unsigned char green,
                 unsigned char blue) {
    // The record is reset first, so no earlier geometry or block survives; each 4-byte pixel is
    // then filled as 255 followed by red, green and blue, and a 3 x 2 image takes 24 bytes.
    image = StackImage();
    ASSERT_EQ(setImageGeometry(image, width, height, 32), 0);
    ASSERT_EQ(allocPixels(image, image.dataSize), 0);
    for (long i = 0; i < image.dataSize; i += 4) {
        unsigned char* p = image.data() + i;
        p[0] = 255;
        p[1] = red;
        p[2] = green;
        p[3] = blue;
    }
}

std::string capturedStdout() {
    // stdout is flushed first, so text still held in the buffer is included in what the capture
    // returns.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Information lines reach standard output only in verbose mode; every test
// leaves it off as it found it.
class ImageRecordTest : public testing::Test {
protected:
    void SetUp() override { setVerboseMessages(false); }
    void TearDown() override { setVerboseMessages(false); }
};

// A default record has zero sizes and no block; data() then answers nullptr and ownedBytes()
// answers 0.
TEST_F(ImageRecordTest, ANewRecordIsEmpty) {
    const StackImage image;
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.bytesPerLine, 0);
    EXPECT_EQ(image.bitsPerPixel, 0);
    EXPECT_EQ(image.dataSize, 0);
    EXPECT_FALSE(image.pixels);
    EXPECT_EQ(image.data(), nullptr);
    EXPECT_EQ(image.ownedBytes(), 0);
}

TEST_F(ImageRecordTest, ClearImageHeaderKeepsOnlyThePixels) {
    StackImage image;
    makeImage32(image, 3, 2, 1, 2, 3);
    const unsigned char* block = image.data();
    // The 3 x 2 x 32 block of 24 bytes survives with its contents; byte 23 is the blue of the last
    // pixel, 3.
    clearImageHeader(image);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.bytesPerLine, 0);
    EXPECT_EQ(image.bitsPerPixel, 0);
    EXPECT_EQ(image.dataSize, 0);
    EXPECT_EQ(image.data(), block);
    EXPECT_EQ(image.ownedBytes(), 24);
    EXPECT_EQ(block[23], 3);
}

TEST_F(ImageRecordTest, CopyImageHeaderLeavesPixelsAlone) {
    StackImage source, target;
    source.width = 640;
    source.height = 480;
    source.bytesPerLine = 2560;
    source.bitsPerPixel = 32;
    source.dataSize = 1228800;
    ASSERT_EQ(allocPixels(target, 16), 0);
    const unsigned char* kept = target.data();

    // After the copy, the header says 1228800 bytes while the block still holds 16, so a header
    // and its block can disagree.
    copyImageHeader(source, target);
    EXPECT_EQ(target.width, 640);
    EXPECT_EQ(target.height, 480);
    EXPECT_EQ(target.bytesPerLine, 2560);
    EXPECT_EQ(target.bitsPerPixel, 32);
    EXPECT_EQ(target.dataSize, 1228800);
    EXPECT_EQ(target.data(), kept);
    EXPECT_EQ(target.ownedBytes(), 16);
}

TEST_F(ImageRecordTest, CompareImagesAnswersAndExplainsInVerboseMode) {
    struct Case {
        const char* what;
        int widthA, heightA, bitsA;
        int widthB, heightB, bitsB;
        bool nullB;
        bool expected;
        const char* verboseText;
    };
    // Only width and height decide: 32 against 64 bits still compares equal, and a swapped 640 x
    // 480 does not; each case runs silent and then verbose, and only the verbose run prints the
    // reason with a newline.
    const Case cases[] = {
        {"equal 32-bit", 640, 480, 32, 640, 480, 32, false, true, ""},
        {"32-bit against 64-bit", 640, 480, 32, 640, 480, 64, false, true, ""},
        {"turned round", 640, 480, 32, 480, 640, 32, false, false,
         "Mismatched dimensions [640 x 480] vs [480 x 640]\n"},
        {"other width", 641, 480, 32, 640, 480, 32, false, false,
         "Mismatched dimensions [641 x 480] vs [640 x 480]\n"},
        {"other height", 640, 480, 32, 10, 10, 32, false, false,
         "Mismatched dimensions [640 x 480] vs [10 x 10]\n"},
        {"missing record", 640, 480, 32, 0, 0, 0, true, false, "Null Image\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StackImage a, b;
        a.width = c.widthA, a.height = c.heightA, a.bitsPerPixel = c.bitsA;
        b.width = c.widthB, b.height = c.heightB, b.bitsPerPixel = c.bitsB;
        const StackImage* second = c.nullB ? nullptr : &b;

        setVerboseMessages(false);
        testing::internal::CaptureStdout();
        EXPECT_EQ(compareImages(&a, second), c.expected);
        EXPECT_EQ(capturedStdout(), "");

        setVerboseMessages(true);
        testing::internal::CaptureStdout();
        EXPECT_EQ(compareImages(&a, second), c.expected);
        EXPECT_EQ(capturedStdout(), c.verboseText);
    }
    setVerboseMessages(true);
    testing::internal::CaptureStdout();
    // Two null records compare unequal and print the same reason as a single null one.
    EXPECT_FALSE(compareImages(nullptr, nullptr));
    EXPECT_EQ(capturedStdout(), "Null Image\n");

    // An installed sink hears the reason whatever the verbose switch says.
    setVerboseMessages(false);
    // With verbose off, the sink still receives the reason, without the trailing newline that the
    // stdout version has.
    Messages messages;
    StackImage a, b;
    a.width = 2;
    EXPECT_FALSE(compareImages(&a, &b));
    EXPECT_EQ(messages.infos, std::vector<std::string>{"Mismatched dimensions [2 x 0] vs [0 x 0]"});
}

TEST_F(ImageRecordTest, AllocPixelsGivesOneZeroFilledBlock) {
    StackImage image;
    ASSERT_EQ(allocPixels(image, 1000), 0);
    std::memset(image.data(), 0x77, 1000);
    // A second call replaces the block with a fresh zero-filled one.
    ASSERT_EQ(allocPixels(image, 100000), 0);
    ASSERT_NE(image.data(), nullptr);
    EXPECT_EQ(image.ownedBytes(), 100000);
    long nonZero = 0;
    for (long i = 0; i < image.ownedBytes(); ++i) nonZero += image.data()[i] != 0;
    EXPECT_EQ(nonZero, 0);

    const PixelMemory memory = PixelMemory::allocate(64);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory.size(), 64);
    EXPECT_EQ(memory.data()[63], 0);

    // Large blocks are mapped on a huge-page boundary; still zero-filled and
    // writable to the last byte.
    const long large = (20L << 20) + 12345;
    // large is 20 MiB + 12345 bytes; the check asks for the address to be a multiple of 2 MiB, 2L
    // << 20.
    PixelMemory block = PixelMemory::allocate(large);
    ASSERT_TRUE(block);
    EXPECT_EQ(block.size(), large);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % (2L << 20), 0u);
    long set = 0;
    // Sampling every 4093rd byte plus the last one keeps the zero check cheap on a block of more
    // than 20 MiB.
    for (long i = 0; i < large; i += 4093) set += block.data()[i];
    EXPECT_EQ(set + block.data()[large - 1], 0);
    block.data()[large - 1] = 7;
    block.reset();
    EXPECT_FALSE(block);
}

TEST_F(ImageRecordTest, PopulatingABlockLeavesWhatAnotherThreadWritesInPlace) {
    StackImage image;
    // The size is 24 MiB plus three 4096-byte pages and 100 bytes, so the block does not end on a
    // page boundary.
    const long size = (24L << 20) + 4096 * 3 + 100;
    ASSERT_EQ(allocPixels(image, size), 0);
    unsigned char* data = image.data();
    if (!canPopulatePixels(data, size)) GTEST_SKIP() << "the kernel cannot populate pages for writing";
    // One thread writes a pattern from the front while the block is backed
    // from the end; afterwards every byte holds what was written, or zero.
    std::thread writer([data, size] {
        // The writer stores 1 + i % 251, a value between 1 and 251 and never zero, at every 511th
        // byte, so any byte that is zeroed after the writer stored it shows up as wrong.
        for (long i = 0; i < size; i += 511) data[i] = static_cast<unsigned char>(1 + i % 251);
    });
    populatePixels(data, size);
    writer.join();
    long wrong = 0;
    for (long i = 0; i < size; ++i) {
        const unsigned char expected = i % 511 == 0 ? static_cast<unsigned char>(1 + i % 251) : 0;
        wrong += data[i] != expected;
    }
    EXPECT_EQ(wrong, 0);
    // A stop asked for at once leaves the block as it was.
    data[size - 1] = 9;
    // The stop callback answers true at once, so populatePixels returns without touching the byte
    // set to 9.
    populatePixels(data, size, [] { return true; });
    EXPECT_EQ(data[size - 1], 9);
}

TEST_F(ImageRecordTest, AllocPixelsReportsSizesItCannotProvide) {
    struct Case {
        long size;
        const char* message;
    };
    // The message gives the size divided by 1024, truncated: 2^62 gives 2^52 = 4503599627370496,
    // LONG_MAX gives 2^53 - 1, and -4096 gives -4.
    const Case cases[] = {
        {1L << 62, "Error allocating 4503599627370496 KB of memory"},
        {LONG_MAX, "Error allocating 9007199254740991 KB of memory"},
        {0, "Error allocating 0 KB of memory"},
        {-4096, "Error allocating -4 KB of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Messages messages;
        StackImage image;
        ASSERT_EQ(allocPixels(image, 32), 0);
        // A refused request still releases the 32-byte block the record held before, leaving it
        // with no block at all.
        EXPECT_EQ(allocPixels(image, c.size), -1);
        EXPECT_FALSE(image.pixels);
        EXPECT_EQ(image.ownedBytes(), 0);
        EXPECT_EQ(messages.errors, std::vector<std::string>{c.message});

        // PixelMemory::allocate refuses the same sizes by returning an empty block of size 0.
        const PixelMemory memory = PixelMemory::allocate(c.size);
        EXPECT_FALSE(memory);
        EXPECT_EQ(memory.size(), 0);
    }
}

// A block that is large enough is kept as it is, contents and all; a smaller
// one is replaced by a fresh zero-filled block of exactly the size asked for.
TEST_F(ImageRecordTest, ReservePixelsKeepsABlockThatIsLargeEnough) {
    struct Case {
        const char* what;
        long owned;  // 0: no block yet
        long size;
        int result;
        bool kept;
        long ownedAfter;
    };
    const Case cases[] = {
        {"no block", 0, 48, 0, false, 48},
        {"same size", 48, 48, 0, true, 48},
        {"larger block", 100, 48, 0, true, 100},
        {"smaller block", 47, 48, 0, false, 48},
        {"zero size", 100, 0, -1, false, 0},
        {"negative size", 100, -8, -1, false, 0},
    };
    // The larger case keeps its 100 bytes for a 48-byte request; the 47-byte case is replaced by
    // exactly 48. A zero or negative size fails with one error and releases the block.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages messages;
        StackImage image;
        if (c.owned > 0) {
            ASSERT_EQ(allocPixels(image, c.owned), 0);
            std::memset(image.data(), 0x5a, static_cast<std::size_t>(c.owned));
        }
        const unsigned char* before = image.data();
        EXPECT_EQ(reservePixels(image, c.size), c.result);
        EXPECT_EQ(image.ownedBytes(), c.ownedAfter);
        EXPECT_EQ(messages.errors.size(), c.result == 0 ? 0u : 1u);
        if (c.kept) {
            EXPECT_EQ(image.data(), before);
            // For a kept block, byte size - 1 still holds 0x5a, which shows that the contents were
            // not cleared.
            EXPECT_EQ(image.data()[c.size - 1], 0x5a);
        } else if (c.result == 0) {
            EXPECT_EQ(image.data()[c.size - 1], 0);
        } else {
            EXPECT_FALSE(image.pixels);
        }
    }
}

TEST_F(ImageRecordTest, HoldsPixelsComparesTheBlockWithTheGeometry) {
    struct Case {
        const char* what;
        int width, height;
        long owned;
        long bytesPerPixel;
        bool expected;
    };
    // The block must hold at least width x height x bytesPerPixel bytes: 3 x 2 x 4 = 24, so 23
    // fails and 8 bytes a pixel, needing 48, fails; a zero width or negative height fails whatever
    // the block.
    const Case cases[] = {
        {"exact", 3, 2, 24, 4, true},
        {"larger block", 3, 2, 100, 4, true},
        {"one byte short", 3, 2, 23, 4, false},
        {"wider pixels", 3, 2, 24, 8, false},
        {"no block", 3, 2, 0, 4, false},
        {"zero width", 0, 2, 24, 4, false},
        {"negative height", 3, -2, 24, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StackImage image;
        image.width = c.width;
        image.height = c.height;
        if (c.owned > 0) {
            ASSERT_EQ(allocPixels(image, c.owned), 0);
        }
        EXPECT_EQ(holdsPixels(image, c.bytesPerPixel), c.expected);
    }
}

TEST_F(ImageRecordTest, ReleasePixelsLeavesNoBlock) {
    StackImage image;
    ASSERT_EQ(allocPixels(image, 64), 0);
    image.releasePixels();
    EXPECT_FALSE(image.pixels);
    EXPECT_EQ(image.data(), nullptr);
    EXPECT_EQ(image.ownedBytes(), 0);
    // Releasing a record that has no block is allowed and leaves it empty.
    image.releasePixels();
    EXPECT_FALSE(image.pixels);
}

TEST_F(ImageRecordTest, ReduceToEightBitKeepsHighBytes) {
    StackImage image;
    image.width = 3;
    image.height = 2;
    image.bitsPerPixel = 64;
    image.bytesPerLine = 24;
    image.dataSize = 48;
    ASSERT_EQ(allocPixels(image, 48), 0);
    std::uint16_t samples[24];
    // Each 16-bit sample has i x 10 + 5 in its high byte and i x 37 & 0xff in its low byte, so
    // only a high-byte result matches; the samples are stored in host byte order through memcpy.
    for (int i = 0; i < 24; ++i) samples[i] = static_cast<std::uint16_t>((i * 10 + 5) << 8 | (i * 37 & 0xff));
    samples[1] = 0x12ff;  // red of the first pixel
    std::memcpy(image.data(), samples, sizeof samples);
    // Twenty-four samples in 48 bytes become 24 bytes: bitsPerPixel drops to 32 and bytesPerLine
    // to 12, and 0x12ff becomes 0x12, so a full low byte does not round up.
    reduceToEightBit(image);
    EXPECT_EQ(image.bitsPerPixel, 32);
    EXPECT_EQ(image.bytesPerLine, 12);
    EXPECT_EQ(image.dataSize, 24);
    EXPECT_EQ(image.data()[1], 0x12);
    for (int i = 2; i < 24; ++i) EXPECT_EQ(image.data()[i], i * 10 + 5) << i;

    // 48 bits become 24; 32 bits stay as they are.
    StackImage rgb;
    rgb.width = 1;
    rgb.height = 1;
    rgb.bitsPerPixel = 48;
    rgb.bytesPerLine = 6;
    rgb.dataSize = 6;
    ASSERT_EQ(allocPixels(rgb, 6), 0);
    const std::uint16_t rgbSamples[3] = {0xa001, 0xb002, 0xc003};
    std::memcpy(rgb.data(), rgbSamples, 6);
    // 0xa001, 0xb002 and 0xc003 keep their high bytes 0xa0, 0xb0 and 0xc0.
    reduceToEightBit(rgb);
    EXPECT_EQ(rgb.bitsPerPixel, 24);
    EXPECT_EQ(rgb.bytesPerLine, 3);
    EXPECT_EQ(std::vector<unsigned char>(rgb.data(), rgb.data() + 3),
              (std::vector<unsigned char>{0xa0, 0xb0, 0xc0}));
    reduceToEightBit(image);
    EXPECT_EQ(image.bitsPerPixel, 32);
}

// setImageGeometry answers and reports as checkImageGeometry does, and sets
// every size of the record together, or none.
TEST_F(ImageRecordTest, CheckImageGeometryComputesOrRefusesSizes) {
    struct Case {
        int width, height, bits;
        int result;
        int bytesPerLine;
        long dataSize;
    };
    // bytesPerLine is width x bits / 8 and dataSize is that times height: 640 x 32 / 8 = 2560, and
    // x 480 = 1228800. A width of 67108863 at 256 bits gives 2147483616 bytes a line, while
    // 67108864 would reach 2^31 and is refused. 12 bits is refused while 24, 32 and 256 pass.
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
        Messages messages;
        EXPECT_EQ(checkImageGeometry(c.width, c.height, c.bits, bytesPerLine, dataSize), c.result);
        EXPECT_EQ(bytesPerLine, c.bytesPerLine);
        EXPECT_EQ(dataSize, c.dataSize);
        if (c.result == 0) {
            EXPECT_TRUE(messages.errors.empty());
        } else {
            // A refusal gives exactly one error, on one line, that contains " x ".
            ASSERT_EQ(messages.errors.size(), 1u);
            const std::string& error = messages.errors.front();
            EXPECT_NE(error.find(" x "), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
        }

        StackImage image;
        // The record starts as 9 x 8 x 24 with a 16-byte block, so a refusal must leave those five
        // values exactly as they were.
        image.width = 9, image.height = 8, image.bitsPerPixel = 24, image.bytesPerLine = 27, image.dataSize = 216;
        ASSERT_EQ(allocPixels(image, 16), 0);
        const unsigned char* block = image.data();
        Messages again;
        EXPECT_EQ(setImageGeometry(image, c.width, c.height, c.bits), c.result);
        EXPECT_EQ(again.errors, messages.errors);
        const bool set = c.result == 0;
        EXPECT_EQ(image.width, set ? c.width : 9);
        EXPECT_EQ(image.height, set ? c.height : 8);
        EXPECT_EQ(image.bitsPerPixel, set ? c.bits : 24);
        EXPECT_EQ(image.bytesPerLine, set ? c.bytesPerLine : 27);
        EXPECT_EQ(image.dataSize, set ? c.dataSize : 216);
        // Neither a success nor a refusal touches the block; only the header fields change.
        EXPECT_EQ(image.data(), block) << "the pixels stay as they are";
    }
}

}  // namespace
