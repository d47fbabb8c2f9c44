/*
 * Checks the TIFF adaptor's readTIFF and writeTIFF against files built directly with libtiff,
 * including kinds the writer does not produce: 16-bit, alpha, planar, palette, grey and 4-bit
 * samples. Every read yields 32 or 64 bits per pixel with a full-value fill channel first and the
 * colours after it. Other tests check the tags the writer sets, round trips, the two
 * row-conversion helpers, and refusals. Messages are compared through ErrorLog and against what
 * printedByTheLibrary captures from libtiff's default handlers on stderr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "imageio/tiff.h"
#include "imageiotest.h"

namespace {

// Describes one uncompressed image for writeRawTiff, always stored as a single strip; the defaults
// give 8-bit contiguous RGB.
struct RawTiff {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bitsPerSample = 8, samplesPerPixel = 3;
    std::uint16_t photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG;
    std::uint16_t extraSample = EXTRASAMPLE_UNASSALPHA;  // the kind of a fourth sample
    // Laid out as the whole red block, then green, then blue; writeRawTiff takes a third of the
    // size as the entry count of each block.
    std::vector<std::uint16_t> palette;  // 3 * 2^bits entries for PHOTOMETRIC_PALETTE
    // Contiguous: one row after another; planar: one whole plane after another.
    std::vector<unsigned char> data;
};

// A TIFF made directly with the library, for the kinds the writer never makes.
void writeRawTiff(const std::string& name, const RawTiff& raw) {
    // ASSERT_NE in a void helper only returns from the helper, so the calling test carries on
    // after a failed open.
    TIFF* tiff = TIFFOpen(name.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, raw.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, raw.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, raw.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, raw.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, raw.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, raw.planar);
    // Rows per strip equal to the height makes the whole image one strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, raw.height);
    // ExtraSamples is declared only for four-sample images, naming the single extra sample's kind.
    if (raw.samplesPerPixel == 4) {
        const std::uint16_t extra[1] = {raw.extraSample};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!raw.palette.empty()) {
        const std::size_t n = raw.palette.size() / 3;
        // The three colour planes are passed as pointers into the one vector; 768 entries give n =
        // 256, with green starting at 256 and blue at 512.
        TIFFSetField(tiff, TIFFTAG_COLORMAP, raw.palette.data(), raw.palette.data() + n, raw.palette.data() + 2 * n);
    }
    // Read after all tags are set, since the size depends on them: 5 pixels of 8-bit RGB give 15
    // bytes, while a separate-plane row holds one sample per pixel.
    const std::size_t rowBytes = static_cast<std::size_t>(TIFFScanlineSize(tiff));
    if (raw.planar == PLANARCONFIG_CONTIG) {
        // Row r starts at r * rowBytes; TIFFWriteScanline returns 1 on success.
        for (std::uint32_t r = 0; r < raw.height; ++r)
            ASSERT_EQ(TIFFWriteScanline(tiff, const_cast<unsigned char*>(&raw.data[r * rowBytes]), r, 0), 1);
    } else {
        // Plane s starts s * height rows into the data, so row r of plane s sits at (s * height +
        // r) * rowBytes; the last argument names the plane.
        for (std::uint16_t s = 0; s < raw.samplesPerPixel; ++s)
            for (std::uint32_t r = 0; r < raw.height; ++r)
                ASSERT_EQ(TIFFWriteScanline(tiff, const_cast<unsigned char*>(&raw.data[(s * raw.height + r) * rowBytes]),
                                            r, s),
                          1);
    }
    // Closing writes the directory; the file is not readable before this.
    TIFFClose(tiff);
}

// 5 x 3 RGB needs 45 bytes; i * 13 + 2 wraps modulo 256 once i passes 19.
TEST(TiffCodec, EightBitRgbRoundTripIsLossless) {
    ScratchDir dir;
    RawTiff raw;
    raw.width = 5;
    raw.height = 3;
    for (int i = 0; i < 45; ++i) raw.data.push_back(static_cast<unsigned char>(i * 13 + 2));
    writeRawTiff(dir.file("in.tif"), raw);

    StackImage image;
    ASSERT_EQ(readTIFF(image, dir.file("in.tif").c_str()), 0);
    // Each RGB pixel comes back as four bytes: 5 * 4 = 20 bytes per line and 20 * 3 = 60 in all.
    EXPECT_EQ(image.bitsPerPixel, 32);
    EXPECT_EQ(image.bytesPerLine, 20);
    EXPECT_EQ(image.dataSize, 60);
    for (int p = 0; p < 15; ++p) {
        // Byte 0 of each pixel is the fill at 255, and bytes 1 to 3 are the stored red, green and
        // blue.
        EXPECT_EQ(image.data()[4 * p], 255);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(image.data()[4 * p + 1 + c], raw.data[3 * p + c]);
    }
    // Writing and reading again must reproduce the first reading byte for byte.
    ASSERT_EQ(writeTIFF(image, dir.file("out.tif").c_str()), 0);
    StackImage back;
    ASSERT_EQ(readTIFF(back, dir.file("out.tif").c_str()), 0);
    EXPECT_EQ(std::vector<unsigned char>(back.data(), back.data() + back.dataSize),
              std::vector<unsigned char>(image.data(), image.data() + image.dataSize));
}

// 4 x 3 pixels of three 16-bit samples: 36 samples, 72 bytes; i * 1811 + 7 wraps in the uint16_t
// cast.
TEST(TiffCodec, SixteenBitRgbKeepsItsSamples) {
    ScratchDir dir;
    RawTiff raw;
    raw.width = 4;
    raw.height = 3;
    raw.bitsPerSample = 16;
    std::vector<std::uint16_t> samples;
    for (int i = 0; i < 36; ++i) samples.push_back(static_cast<std::uint16_t>(i * 1811 + 7));
    raw.data.resize(72);
    // Copied in host byte order; libtiff records that order in the header, so reading returns the
    // same values.
    std::memcpy(raw.data.data(), samples.data(), 72);
    writeRawTiff(dir.file("in16.tif"), raw);

    StackImage image;
    ASSERT_EQ(readTIFF(image, dir.file("in16.tif").c_str()), 0);
    // Four 16-bit channels make 64 bits per pixel, 4 * 8 = 32 bytes per line.
    EXPECT_EQ(image.bitsPerPixel, 64);
    EXPECT_EQ(image.bytesPerLine, 32);
    const auto* read = reinterpret_cast<const std::uint16_t*>(image.data());
    for (int p = 0; p < 12; ++p) {
        // The 16-bit fill is the full value 65535.
        EXPECT_EQ(read[4 * p], 65535);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(read[4 * p + 1 + c], samples[3 * p + c]);
    }
    ASSERT_EQ(writeTIFF(image, dir.file("out16.tif").c_str()), 0);
    // Opened with libtiff directly to confirm the writer kept 16 bits and four samples rather than
    // narrowing them.
    TIFF* tiff = TIFFOpen(dir.file("out16.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::uint16_t bits = 0, spp = 0;
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFClose(tiff);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(spp, 4);
    StackImage back;
    ASSERT_EQ(readTIFF(back, dir.file("out16.tif").c_str()), 0);
    EXPECT_EQ(back.bitsPerPixel, 64);
    EXPECT_EQ(std::vector<unsigned char>(back.data(), back.data() + back.dataSize),
              std::vector<unsigned char>(image.data(), image.data() + image.dataSize));
}

// Alpha is dropped the same way on both paths: the colours come as stored,
// never multiplied by the alpha sample, and the first channel is the fill.
TEST(TiffCodec, AlphaIsDroppedAndColoursKeptAsStored) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::uint16_t bits;
        std::uint16_t planar;
        std::uint16_t extraSample;
    };
    const Case cases[] = {
        {"contiguous.tif", 8, PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA},
        {"associated.tif", 8, PLANARCONFIG_CONTIG, EXTRASAMPLE_ASSOCALPHA},
        {"wide.tif", 16, PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA},
        // Planar files go through the library's RGBA reader.
        {"planar.tif", 8, PLANARCONFIG_SEPARATE, EXTRASAMPLE_UNASSALPHA},
        {"planar-associated.tif", 8, PLANARCONFIG_SEPARATE, EXTRASAMPLE_ASSOCALPHA},
        {"planar-unspecified.tif", 8, PLANARCONFIG_SEPARATE, EXTRASAMPLE_UNSPECIFIED},
    };
    // Red, green, blue and alpha of three pixels; alpha 0 and 40 would
    // change every colour if it were applied.
    const std::uint16_t rgba[3][4] = {{10, 20, 30, 40}, {200, 150, 100, 0}, {250, 5, 128, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawTiff raw;
        raw.width = 3;
        raw.height = 1;
        raw.samplesPerPixel = 4;
        raw.bitsPerSample = c.bits;
        raw.planar = c.planar;
        raw.extraSample = c.extraSample;
        // 257 maps 8-bit values onto the 16-bit range, e.g. 255 to 65535 and 40 to 10280.
        const int scale = c.bits == 16 ? 257 : 1;
        std::vector<std::uint16_t> samples;
        for (int s = 0; s < 4; ++s)
            for (int p = 0; p < 3; ++p) {
                // Contiguous data interleaves the four samples of each pixel, while planar data
                // holds three values per plane; alpha of pixel 1 lands at 7 or at 10.
                const std::size_t at = c.planar == PLANARCONFIG_CONTIG ? 4 * p + s : 3 * s + p;
                // In the contiguous case the index does not rise monotonically across the loops,
                // so the vector grows on demand.
                if (samples.size() <= at) samples.resize(at + 1);
                samples[at] = static_cast<std::uint16_t>(rgba[p][s] * scale);
            }
        // Twelve samples make 12 bytes at 8 bits or 24 bytes at 16 bits.
        raw.data.resize(samples.size() * c.bits / 8);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // 16-bit samples are copied in host order, matching what libtiff records.
            if (c.bits == 16) std::memcpy(&raw.data[2 * i], &samples[i], 2);
            else raw.data[i] = static_cast<unsigned char>(samples[i]);
        }
        writeRawTiff(dir.file(c.name), raw);
        // Collects the messages reported while reading; none are expected for any of these files.
        ErrorLog log;
        StackImage image;
        ASSERT_EQ(readTIFF(image, dir.file(c.name).c_str()), 0);
        EXPECT_TRUE(log.messages().empty());
        ASSERT_EQ(image.bitsPerPixel, c.bits == 16 ? 64 : 32);
        for (int p = 0; p < 3; ++p) {
            std::uint16_t pixel[4];
            if (c.bits == 16) {
                // A 16-bit pixel is 8 bytes, so pixel p starts at byte 8 * p.
                std::memcpy(pixel, image.data() + 8 * p, sizeof pixel);
            } else {
                for (int i = 0; i < 4; ++i) pixel[i] = image.data()[4 * p + i];
            }
            // Fill first, then the stored colours unscaled, even for the pixel whose alpha is 0.
            const std::uint16_t expected[4] = {static_cast<std::uint16_t>(255 * scale),
                                               static_cast<std::uint16_t>(rgba[p][0] * scale),
                                               static_cast<std::uint16_t>(rgba[p][1] * scale),
                                               static_cast<std::uint16_t>(rgba[p][2] * scale)};
            EXPECT_EQ(std::vector<std::uint16_t>(pixel, pixel + 4), std::vector<std::uint16_t>(expected, expected + 4))
                << "pixel " << p;
        }
    }
}

TEST(TiffCodec, WrittenTags) {
    ScratchDir dir;
    StackImage image;
    // A 7 x 5 32-bit pattern, written in the writer's default layout.
    makePatternImage(image, 7, 5, 32);
    ASSERT_EQ(writeTIFF(image, dir.file("tags.tif").c_str()), 0);
    TIFF* tiff = TIFFOpen(dir.file("tags.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    std::uint16_t bits = 0, spp = 0, photometric = 0, planar = 0, compression = 0, orientation = 0;
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The fill channel is declared as a sample of no stated meaning.
    ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra), 1);
    EXPECT_EQ(extraCount, 1);
    EXPECT_EQ(extra[0], EXTRASAMPLE_UNSPECIFIED);
    // 0 means the writer stores no X resolution tag.
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &width), 0);
    // One strip, matching the five rows per strip, and a single image directory in the file.
    EXPECT_EQ(TIFFNumberOfStrips(tiff), 1u);
    EXPECT_EQ(TIFFNumberOfDirectories(tiff), 1);
    TIFFClose(tiff);
    EXPECT_EQ(width, 7u);
    EXPECT_EQ(height, 5u);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(spp, 4);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(compression, COMPRESSION_PACKBITS);
    EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
    EXPECT_EQ(rowsPerStrip, 5u);

    // A 24-bit image gives three samples and the same pixels.
    StackImage packed;
    makePatternImage(packed, 7, 5, 24);
    ASSERT_EQ(writeTIFF(packed, dir.file("packed.tif").c_str()), 0);
    tiff = TIFFOpen(dir.file("packed.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    // A 24-bit image is written with three samples and no ExtraSamples tag.
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra), 0);
    TIFFClose(tiff);
    StackImage a, b;
    ASSERT_EQ(readTIFF(a, dir.file("tags.tif").c_str()), 0);
    ASSERT_EQ(readTIFF(b, dir.file("packed.tif").c_str()), 0);
    // Identical readings show that the four-sample file's extra sample leaves no trace in what the
    // reader returns.
    EXPECT_EQ(std::vector<unsigned char>(a.data(), a.data() + a.dataSize),
              std::vector<unsigned char>(b.data(), b.data() + b.dataSize));
}

// Palette, grey and planar files go through the RGBA reader; three rows so
// that the middle row of the upside-down turn is converted exactly once.
TEST(TiffCodec, GeneralPathReadsTopRowFirst) {
    ScratchDir dir;
    const int width = 2, height = 3;
    // Expected red, green, blue of every pixel, top row first.
    std::vector<std::vector<int>> expected;
    // Colours rise by 30 per pixel: pixel 5, the bottom right, expects 155, 160, 165.
    for (int p = 0; p < width * height; ++p) expected.push_back({30 * p + 5, 30 * p + 10, 30 * p + 15});

    RawTiff grey;
    grey.width = width;
    grey.height = height;
    grey.samplesPerPixel = 1;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    // Copies the grey image's geometry, one 8-bit sample per pixel, before switching it to
    // palette.
    RawTiff palette = grey;
    palette.photometric = PHOTOMETRIC_PALETTE;
    // A full 256-entry map for each colour, zero except the six entries in use.
    palette.palette.assign(3 * 256, 0);
    RawTiff planar;
    planar.width = width;
    planar.height = height;
    planar.planar = PLANARCONFIG_SEPARATE;
    // Three planes of width * height bytes each, red first.
    planar.data.resize(3 * width * height);
    std::vector<std::vector<int>> greyExpected;
    for (int p = 0; p < width * height; ++p) {
        // Grey values rise by 40: pixel 5 is 203, reported as 203 in all three colours.
        grey.data.push_back(static_cast<unsigned char>(40 * p + 3));
        greyExpected.push_back({40 * p + 3, 40 * p + 3, 40 * p + 3});
        // Pixel p uses palette index p.
        palette.data.push_back(static_cast<unsigned char>(p));
        for (int c = 0; c < 3; ++c) {
            // Map entries are 16-bit; scaling by 257 repeats the 8-bit value in both bytes, e.g. 5
            // becomes 1285.
            palette.palette[c * 256 + p] = static_cast<std::uint16_t>(expected[p][c] * 257);
            // Plane c of the planar file starts at c * width * height.
            planar.data[c * width * height + p] = static_cast<unsigned char>(expected[p][c]);
        }
    }
    struct Case {
        const char* name;
        const RawTiff* raw;
        const std::vector<std::vector<int>>* pixels;
    };
    // The cases point at the local images above, which outlive the loop.
    const Case cases[] = {{"grey.tif", &grey, &greyExpected},
                          {"palette.tif", &palette, &expected},
                          {"planar.tif", &planar, &expected}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRawTiff(dir.file(c.name), *c.raw);
        StackImage image;
        ASSERT_EQ(readTIFF(image, dir.file(c.name).c_str()), 0);
        EXPECT_EQ(image.bitsPerPixel, 32);
        EXPECT_EQ(image.bytesPerLine, 4 * width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The fill byte leads every pixel on this path too.
                EXPECT_EQ(image.data()[image.bytesPerLine * y + 4 * x], 255);
                // Row-major comparison with y = 0 first checks the reader's flip of the bottom-up
                // RGBA raster; three rows leave a middle row that must not be swapped twice.
                EXPECT_EQ(rgbAt(image, x, y), (*c.pixels)[y * width + x]) << x << "," << y;
            }
    }
}

// Contiguous RGB with 4-bit samples cannot take the direct path; the RGBA
// reader either converts it correctly or refuses it with a message.
TEST(TiffCodec, OddSampleSizesTakeTheGeneralPath) {
    ScratchDir dir;
    RawTiff raw;
    raw.width = 2;
    raw.height = 1;
    raw.bitsPerSample = 4;
    raw.data = {0x1F, 0x80, 0x0F, 0x00};  // pixels (1, 15, 8) and (0, 0, 15), 4 bits each
    writeRawTiff(dir.file("four.tif"), raw);
    ErrorLog log;
    StackImage image;
    const int result = readTIFF(image, dir.file("four.tif").c_str());
    // Either outcome is accepted, but each must be consistent.
    if (result == 0) {
        EXPECT_EQ(image.bitsPerPixel, 32);
        // 4-bit values scale to 8 bits by 17: 1 gives 17, 15 gives 255, 8 gives 136.
        EXPECT_EQ(rgbAt(image, 0, 0), (std::vector<int>{17, 255, 136}));
        EXPECT_EQ(rgbAt(image, 1, 0), (std::vector<int>{0, 0, 255}));
    } else {
        // A refusal must log the adaptor's line last and leave no pixel memory behind.
        ASSERT_FALSE(log.messages().empty());
        EXPECT_EQ(log.messages().back(), "Could not read tiff-data");
        EXPECT_FALSE(image.pixels);
    }
}

TEST(TiffCodec, RowConversions) {
    unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Moves the last channel of each 32-bit pixel to the front: {1, 2, 3, 4} becomes {4, 1, 2, 3}.
    rgbaRowToArgb(eight, 2, 32);
    EXPECT_EQ(std::vector<unsigned char>(eight, eight + 8), (std::vector<unsigned char>{4, 1, 2, 3, 8, 5, 6, 7}));
    // The reverse rotation restores the original order.
    argbRowToRgba(eight, 2, 32);
    EXPECT_EQ(std::vector<unsigned char>(eight, eight + 8), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
    std::uint16_t wide[4] = {100, 200, 300, 400};
    // At 64 bits the same rotation works on 16-bit channels.
    rgbaRowToArgb(reinterpret_cast<unsigned char*>(wide), 1, 64);
    EXPECT_EQ(std::vector<std::uint16_t>(wide, wide + 4), (std::vector<std::uint16_t>{400, 100, 200, 300}));
    argbRowToRgba(reinterpret_cast<unsigned char*>(wide), 1, 64);
    EXPECT_EQ(std::vector<std::uint16_t>(wide, wide + 4), (std::vector<std::uint16_t>{100, 200, 300, 400}));
    unsigned char three[3] = {1, 2, 3};
    // At 24 bits there is no fourth channel, so the row is left as it is.
    rgbaRowToArgb(three, 1, 24);
    EXPECT_EQ(std::vector<unsigned char>(three, three + 3), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(TiffCodec, FilesThatCannotBeUsed) {
    ScratchDir dir;
    writeBytes(dir.file("text.tif"), {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    ErrorLog log;
    StackImage image;
    // The library's complaint is logged first, then the adaptor's own line.
    EXPECT_EQ(readTIFF(image, dir.file("text.tif").c_str()), -1);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{dir.file("text.tif") + ": Not a TIFF or MDI file, bad magic number 28526 (0x6f6e).",
                                        "Could not open tiff-file"}));

    log.clear();
    EXPECT_EQ(readTIFF(image, dir.file("absent.tif").c_str()), -1);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"TIFFOpen: " + dir.file("absent.tif") + ": No such file or directory.",
                                        "Could not open tiff-file"}));

    log.clear();
    // A 600-character name is refused by the adaptor before any open, so only its own line is
    // logged.
    const std::string tooLong = dir.path() + "/" + std::string(600, 'z') + ".tif";
    EXPECT_EQ(readTIFF(image, tooLong.c_str()), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Could not get filename"});

    log.clear();
    // Refills the image so the writer has pixels to write to the overlong name.
    makePatternImage(image, 3, 3, 32);
    EXPECT_EQ(writeTIFF(image, tooLong.c_str()), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Could not get filename"});

    // The report names the target in the library's words, as when it fails
    // to create a file itself; the adaptor's line follows it.
    log.clear();
    // The directory "none" does not exist, so the library cannot create the file.
    const std::string nowhere = dir.file("none/out.tif");
    // stderr is captured to show that the failure prints nothing there.
    testing::internal::CaptureStderr();
    EXPECT_EQ(writeTIFF(image, nowhere.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"TIFFOpen: " + nowhere + ": No such file or directory.",
                                                        "Could not create TIFF-file"}));
    // No failed read or write has left a file behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"text.tif"});

    // Null arguments are refused with -1.
    EXPECT_EQ(readTIFFData(nullptr, nullptr), -1);
}

// What the library would print itself, through its default handlers, when
// the same file is opened (and, for kinds the adaptor hands to the RGBA
// reader, read) without the adaptor.
std::string printedByTheLibrary(const std::string& name, bool readRaster) {
    // Captures stderr so the text of the default handlers comes back as a string.
    testing::internal::CaptureStderr();
    if (TIFF* tiff = TIFFOpen(name.c_str(), "r")) {
        if (readRaster) {
            std::uint32_t width = 0, height = 0;
            TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
            // Widened before multiplying so width * height is computed in size_t.
            std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
            // The final 1 asks the RGBA reader to stop at the first error.
            TIFFReadRGBAImage(tiff, width, height, raster.data(), 1);
        }
        TIFFClose(tiff);
    }
    return testing::internal::GetCapturedStderr();
}

// The library's errors and warnings reach the message sink, in order before
// the adaptor's own line, with exactly the text its default handlers print
// (less the line end); nothing reaches the error stream.
TEST(TiffCodec, LibraryMessagesInTheLibrarysWords) {
    ScratchDir dir;
    writeBytes(dir.file("text.tif"), {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    // A tag the library does not know: the last directory entry (the
    // ExtraSamples tag, the highest number written) renamed to 65000.
    StackImage image;
    makePatternImage(image, 4, 3, 32);
    // Written by the adaptor, then patched below so that it carries a tag the library does not
    // know.
    ASSERT_EQ(writeTIFF(image, dir.file("unknown-tag.tif").c_str()), 0);
    std::vector<unsigned char> bytes = readBytes(dir.file("unknown-tag.tif"));
    // Bytes 4 to 7 of the header hold the first directory's offset, assembled here as
    // little-endian.
    const std::uint32_t directory = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<std::uint32_t>(bytes[7]) << 24;
    // The directory starts with a two-byte entry count.
    const unsigned entries = bytes[directory] | bytes[directory + 1] << 8;
    // Entries are 12 bytes each after the count; with 10 entries the last starts at directory +
    // 110.
    const std::size_t last = directory + 2 + 12 * (entries - 1);
    // Guards the patch: the entry renamed must be ExtraSamples.
    ASSERT_EQ(bytes[last] | bytes[last + 1] << 8, TIFFTAG_EXTRASAMPLES);
    // The new tag number 65000 is stored low byte first.
    bytes[last] = 65000 & 0xff;
    bytes[last + 1] = 65000 >> 8;
    writeBytes(dir.file("unknown-tag.tif"), bytes);
    // Four-bit RGB, which the RGBA reader refuses.
    RawTiff four;
    four.width = 2;
    four.height = 1;
    four.bitsPerSample = 4;
    four.data = {0x1F, 0x80, 0x0F, 0x00};
    writeRawTiff(dir.file("four.tif"), four);

    struct Case {
        const char* name;
        bool readRaster;
        int result;
        std::vector<std::string> adaptorLines;
    };
    // An unknown tag only draws a warning and still reads; four.tif needs readRaster because its
    // message comes from the RGBA read.
    const Case cases[] = {
        {"text.tif", false, -1, {"Could not open tiff-file"}},
        {"absent.tif", false, -1, {"Could not open tiff-file"}},
        {"unknown-tag.tif", false, 0, {}},
        {"four.tif", true, -1, {"Could not read tiff-data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = dir.file(c.name);
        const std::string printed = printedByTheLibrary(name, c.readRaster);
        // Each case must make the library print something, or the comparison below would prove
        // nothing.
        ASSERT_FALSE(printed.empty());
        ErrorLog log;
        StackImage read;
        testing::internal::CaptureStderr();
        EXPECT_EQ(readTIFF(read, name.c_str()), c.result);
        // The adaptor sends everything to the log, nothing to stderr.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        std::string library;
        std::vector<std::string> rest;
        // Messages join the library text, each with a newline restored, until it reaches the
        // length of the printed text; after that, and once rest has any entry, every message
        // counts as the adaptor's.
        for (const std::string& m : log.messages()) {
            if (rest.empty() && library.size() < printed.size()) library += m + "\n";
            else rest.push_back(m);
        }
        EXPECT_EQ(library, printed);
        EXPECT_EQ(rest, c.adaptorLines);
    }
}

// Every kind of file the writer makes opens and reads without a word from
// the library, through the adaptor and through the library alone.
TEST(TiffCodec, WrittenFilesReadWithoutWarnings) {
    // Covers each depth the writer takes: 24 and 32 bits at 8 bits per channel, 48 and 64 at 16.
    ScratchDir dir;
    for (int bits : {24, 32, 48, 64}) {
        SCOPED_TRACE(bits);
        StackImage image;
        image.width = 6;
        image.height = 4;
        image.bitsPerPixel = bits;
        // Fills in bytesPerLine and dataSize for the chosen depth before the pixels are allocated.
        ASSERT_EQ(checkImageGeometry(6, 4, bits, image.bytesPerLine, image.dataSize), 0);
        ASSERT_EQ(allocPixels(image, image.dataSize), 0);
        // i * 7 wraps modulo 256, so every byte value appears, fill bytes included.
        for (long i = 0; i < image.dataSize; ++i) image.data()[i] = static_cast<unsigned char>(i * 7);
        const std::string name = dir.file("written" + std::to_string(bits) + ".tif");
        ErrorLog log;
        // The capture spans both the write and the read.
        testing::internal::CaptureStderr();
        ASSERT_EQ(writeTIFF(image, name.c_str()), 0);
        StackImage back;
        ASSERT_EQ(readTIFF(back, name.c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The streamed front() is evaluated only when the check fails, so an empty log is never
        // indexed.
        EXPECT_TRUE(log.messages().empty()) << log.messages().front();
        // Opening and RGBA-reading the file with libtiff alone must print nothing either.
        EXPECT_EQ(printedByTheLibrary(name, true), "");
    }
}

}  // namespace
