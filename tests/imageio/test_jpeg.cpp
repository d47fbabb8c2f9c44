/*
 * Exercises the JPEG reader and writer directly. It checks round-trip accuracy at quality 96, the
 * geometry of a tiny picture, that the writer ignores fill bytes, and that greyscale and CMYK
 * files made straight with libjpeg are refused. It also checks that the same process keeps
 * decoding after damaged files, the messages for unusable names, and that 16-bit images are
 * reduced before writing. Decoded pictures come back at 32 bits per pixel, byte 0 of each pixel
 * reading 255, followed by red, green and blue.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imageio/jpeg.h"
#include "imageiotest.h"

namespace {

// A JPEG of the given colour space made directly with the library, for the
// kinds of file the writer never produces.
void writeRawJPEG(const std::string& name, int width, int height, int components, J_COLOR_SPACE space) {
    jpeg_compress_struct codec;
    jpeg_error_mgr errors;
    // This is libjpeg's default error manager, so an encoding error here ends the process rather
    // than returning.
    codec.err = jpeg_std_error(&errors);
    jpeg_create_compress(&codec);
    std::FILE* file = std::fopen(name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_stdio_dest(&codec, file);
    codec.image_width = static_cast<JDIMENSION>(width);
    codec.image_height = static_cast<JDIMENSION>(height);
    codec.input_components = components;
    // in_color_space must be set before jpeg_set_defaults, which uses it to choose the file's
    // colour space.
    codec.in_color_space = space;
    jpeg_set_defaults(&codec);
    jpeg_start_compress(&codec, TRUE);
    // Every sample is mid-grey; only the colour space matters to the tests using this file.
    std::vector<unsigned char> row(static_cast<std::size_t>(width * components), 128);
    // Writes one row per call until next_scanline reaches image_height.
    while (codec.next_scanline < codec.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&codec, &p, 1);
    }
    jpeg_finish_compress(&codec);
    jpeg_destroy_compress(&codec);
    std::fclose(file);
}

// A smooth picture, the kind a camera gives, so quality 96 keeps it close.
void makeSmoothImage(StackImage& out, int width, int height) {
    makePatternImage(out, width, height, 32);
    unsigned char* p = out.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Assumes the 32-bit layout of 4 bytes per pixel with no row padding. Byte 0 is fill;
            // bytes 1 to 3 are red, green and blue.
            unsigned char* px = p + 4 * (y * width + x);
            px[1] = static_cast<unsigned char>(20 + 4 * x);
            px[2] = static_cast<unsigned char>(40 + 5 * y);
            // For 37 x 23 the values stay in range: red reaches 20 + 4*36 = 164, green 40 + 5*22 =
            // 150, and blue falls to 200 - 72 - 44 = 84.
            px[3] = static_cast<unsigned char>(200 - 2 * x - 2 * y);
        }
}

TEST(JpegCodec, Quality96RoundTripStaysWithinCompressionError) {
    ScratchDir dir;
    StackImage source;
    makeSmoothImage(source, 37, 23);
    const std::string name = dir.file("q96.jpg");
    ASSERT_EQ(writeJPEG(source, name.c_str(), 96), 0);
    StackImage back;
    ASSERT_EQ(readJPEG(back, name.c_str()), 0);
    ASSERT_EQ(back.width, 37);
    ASSERT_EQ(back.height, 23);
    EXPECT_EQ(back.bitsPerPixel, 32);
    int worst = 0;
    double total = 0;
    for (long i = 0; i < back.dataSize; ++i) {
        if (i % 4 == 0) {
            // The fill byte is always 255 after decoding and is left out of the error totals.
            ASSERT_EQ(back.data()[i], 255);
            continue;
        }
        const int d = std::abs(back.data()[i] - source.data()[i]);
        worst = std::max(worst, d);
        total += d;
    }
    EXPECT_LE(worst, 12);
    // The mean absolute error per colour sample, over 37*23*3 samples, must stay at or below 2
    // levels.
    EXPECT_LE(total / (37 * 23 * 3), 2.0);
}

// The picture is smaller than one JPEG block. bytesPerLine is 3*4 = 12 and dataSize is 12*2 = 24.
TEST(JpegCodec, ThreeByTwoGeometry) {
    ScratchDir dir;
    StackImage source;
    makeSmoothImage(source, 3, 2);
    const std::string name = dir.file("small.jpg");
    ASSERT_EQ(writeJPEG(source, name.c_str(), 96), 0);
    StackImage back;
    ASSERT_EQ(readJPEG(back, name.c_str()), 0);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.bitsPerPixel, 32);
    EXPECT_EQ(back.bytesPerLine, 12);
    EXPECT_EQ(back.dataSize, 24);
    for (int i = 0; i < 24; i += 4) EXPECT_EQ(back.data()[i], 255);
}

TEST(JpegCodec, FillBytesNeverReachTheFile) {
    ScratchDir dir;
    StackImage wide, zeroFill, packed;
    makePatternImage(wide, 9, 5, 32);
    makePatternImage(zeroFill, 9, 5, 32);
    // Only the fill bytes differ from wide.
    for (long i = 0; i < zeroFill.dataSize; i += 4) zeroFill.data()[i] = 0;
    makePatternImage(packed, 9, 5, 24);
    ASSERT_EQ(writeJPEG(wide, dir.file("a.jpg").c_str(), 90), 0);
    ASSERT_EQ(writeJPEG(zeroFill, dir.file("b.jpg").c_str(), 90), 0);
    ASSERT_EQ(writeJPEG(packed, dir.file("c.jpg").c_str(), 90), 0);
    EXPECT_EQ(readBytes(dir.file("a.jpg")), readBytes(dir.file("b.jpg")));
    // Identical files show the writer reads only the colour samples, whether the source is 32-bit
    // with any fill or packed 24-bit.
    EXPECT_EQ(readBytes(dir.file("a.jpg")), readBytes(dir.file("c.jpg")));
}

TEST(JpegCodec, RefusesGreyscaleAndCmyk) {
    ScratchDir dir;
    writeRawJPEG(dir.file("grey.jpg"), 8, 8, 1, JCS_GRAYSCALE);
    writeRawJPEG(dir.file("cmyk.jpg"), 8, 8, 4, JCS_CMYK);
    for (const char* name : {"grey.jpg", "cmyk.jpg"}) {
        SCOPED_TRACE(name);
        ErrorLog log;
        StackImage image;
        EXPECT_EQ(readJPEG(image, dir.file(name).c_str()), -1);
        // Both colour spaces give the same single message and leave no pixels.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Image must be rgb"});
        EXPECT_FALSE(image.pixels);
    }
}

// Damaged files return -1 with the library's message, and this very process
// goes on decoding.
TEST(JpegCodec, DamagedFilesFailWithoutEndingTheProcess) {
    ScratchDir dir;
    StackImage source;
    makePatternImage(source, 64, 48, 32);
    const std::string good = dir.file("good.jpg");
    ASSERT_EQ(writeJPEG(source, good.c_str(), 96), 0);
    const std::vector<unsigned char> bytes = readBytes(good);

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* message;
    };
    const std::string text = "This is not a picture at all.\n";
    const Case cases[] = {
        {"half.jpg", std::vector<unsigned char>(bytes.begin(), bytes.begin() + bytes.size() / 2),
         "Premature end of JPEG file"},
        {"header.jpg", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 100), nullptr},
        {"text.jpg", std::vector<unsigned char>(text.begin(), text.end()), "Not a JPEG file: starts with 0x54 0x68"},
        {"empty.jpg", {}, "Empty input file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), c.bytes);
        ErrorLog log;
        StackImage image;
        EXPECT_EQ(readJPEG(image, dir.file(c.name).c_str()), -1);
        EXPECT_FALSE(image.pixels);
        ASSERT_FALSE(log.messages().empty());
        if (c.message) {
            EXPECT_EQ(log.messages().front(), c.message);
        }
    }
    // After the failures above, a good file still decodes, so errors return to the caller instead
    // of ending the process.
    StackImage again;
    EXPECT_EQ(readJPEG(again, good.c_str()), 0);

    // Without only its end marker every row is still there: the warning is
    // reported and the picture is used.
    writeBytes(dir.file("noeoi.jpg"), std::vector<unsigned char>(bytes.begin(), bytes.end() - 2));
    ErrorLog log;
    StackImage whole;
    ASSERT_EQ(readJPEG(whole, dir.file("noeoi.jpg").c_str()), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Premature end of JPEG file"});
    // The picture must match the complete file's decode byte for byte.
    EXPECT_EQ(std::vector<unsigned char>(whole.data(), whole.data() + whole.dataSize),
              std::vector<unsigned char>(again.data(), again.data() + again.dataSize));
}

TEST(JpegCodec, NamesThatCannotBeUsed) {
    ScratchDir dir;
    ErrorLog log;
    StackImage image;
    const std::string missing = dir.file("missing.jpg");
    EXPECT_EQ(readJPEG(image, missing.c_str()), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"can't open " + missing});

    log.clear();
    // The name is longer than 520 characters, so it is refused before opening with its own
    // message.
    const std::string longName = dir.path() + "/" + std::string(520, 'x') + ".jpg";
    EXPECT_EQ(readJPEG(image, longName.c_str()), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"can't get full path"});

    log.clear();
    makePatternImage(image, 2, 2, 32);
    // The directory "gone" does not exist, so the open fails.
    const std::string target = dir.file("gone/out.jpg");
    EXPECT_EQ(writeJPEG(image, target.c_str(), 96), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"can't open " + target});
    // A failed write leaves nothing in the scratch directory.
    EXPECT_TRUE(dir.entries().empty());

    log.clear();
    const std::string tooLong(600, 'y');
    EXPECT_EQ(writeJPEG(image, (tooLong + ".jpg").c_str(), 96), -1);
    // A name of 604 characters is refused with no message at all.
    EXPECT_TRUE(log.messages().empty());
}

TEST(JpegCodec, WritingASixteenBitImageReducesItFirst) {
    ScratchDir dir;
    StackImage image;
    image.width = 8;
    image.height = 8;
    image.bitsPerPixel = 64;
    // 8 pixels of 8 bytes each give 64 bytes per row, and 8 rows give 512 bytes.
    image.bytesPerLine = 64;
    image.dataSize = 512;
    ASSERT_EQ(allocPixels(image, 512), 0);
    std::uint16_t samples[256];
    // Each pixel holds fill 0xFFFF, red 0xC8AA, then green and blue 0x3C11. Keeping the high byte
    // leaves red 0xC8 and green and blue 0x3C.
    for (int i = 0; i < 256; ++i) samples[i] = i % 4 == 1 ? 0xC8AA : i % 4 == 0 ? 0xFFFF : 0x3C11;
    std::memcpy(image.data(), samples, sizeof samples);
    ASSERT_EQ(writeJPEG(image, dir.file("wide.jpg").c_str(), 96), 0);
    // The writer reduces the caller's image in place, so it is 32-bit afterwards.
    EXPECT_EQ(image.bitsPerPixel, 32);
    StackImage back;
    ASSERT_EQ(readJPEG(back, dir.file("wide.jpg").c_str()), 0);
    // The centre pixel, with a tolerance of 3 for compression error.
    const std::vector<int> rgb = rgbAt(back, 4, 4);
    EXPECT_NEAR(rgb[0], 0xC8, 3);
    EXPECT_NEAR(rgb[1], 0x3C, 3);
    EXPECT_NEAR(rgb[2], 0x3C, 3);
}

}  // namespace
