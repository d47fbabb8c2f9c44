#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "imageio/png.h"
#include "imageiotest.h"

namespace {

// A PNG made directly with the library, for the kinds the writer never makes.
struct RawPng {
    int width = 0, height = 0;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;  // a tRNS chunk for palette files
    bool greyTransparency = false;       // a tRNS chunk naming grey level 0
    // Samples of each pixel in file order, row after row; palette indexes for
    // palette files. 16-bit samples hold the whole value.
    std::vector<std::uint16_t> samples;
};

int channelsOf(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// Packs samples of bitDepth bits, most significant first, big-endian for 16.
std::vector<png_byte> packRow(const std::uint16_t* samples, int count, int bitDepth) {
    std::vector<png_byte> row((static_cast<std::size_t>(count) * bitDepth + 7) / 8, 0);
    for (int i = 0; i < count; ++i) {
        if (bitDepth == 16) {
            row[2 * i] = static_cast<png_byte>(samples[i] >> 8);
            row[2 * i + 1] = static_cast<png_byte>(samples[i]);
        } else if (bitDepth == 8) {
            row[i] = static_cast<png_byte>(samples[i]);
        } else {
            const int bit = i * bitDepth;
            row[bit / 8] |= static_cast<png_byte>(samples[i] << (8 - bitDepth - bit % 8));
        }
    }
    return row;
}

void writeRawPng(const std::string& name, const RawPng& raw) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, raw.width, raw.height, raw.bitDepth, raw.colourType,
                 raw.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!raw.palette.empty()) png_set_PLTE(png, info, raw.palette.data(), static_cast<int>(raw.palette.size()));
    if (!raw.paletteAlpha.empty())
        png_set_tRNS(png, info, raw.paletteAlpha.data(), static_cast<int>(raw.paletteAlpha.size()), nullptr);
    if (raw.greyTransparency) {
        png_color_16 black{};
        png_set_tRNS(png, info, nullptr, 0, &black);
    }
    // A colour-space chunk and a text chunk a reader must skip.
    png_set_gAMA(png, info, 0.2);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("made by the test");
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    const int channels = channelsOf(raw.colourType);
    std::vector<std::vector<png_byte>> rows;
    std::vector<png_bytep> pointers;
    for (int y = 0; y < raw.height; ++y)
        rows.push_back(packRow(&raw.samples[static_cast<std::size_t>(y) * raw.width * channels], raw.width * channels,
                               raw.bitDepth));
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Red, green and blue of pixel (x, y), 8 or 16 bits each, with the fill.
struct Pixel {
    unsigned fill, red, green, blue;
    bool operator==(const Pixel&) const = default;
};

void PrintTo(const Pixel& p, std::ostream* out) {
    *out << "(" << p.fill << "; " << p.red << ", " << p.green << ", " << p.blue << ")";
}

Pixel pixelAt(const StackImage& image, int x, int y) {
    const unsigned char* row = image.data() + static_cast<long>(y) * image.bytesPerLine;
    if (image.bitsPerPixel == 64) {
        std::uint16_t s[4];
        std::memcpy(s, row + 8 * x, sizeof s);
        return {s[0], s[1], s[2], s[3]};
    }
    return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
}

// A sample of the given depth that differs from pixel to pixel and channel
// to channel and reaches both ends of the range.
std::uint16_t sampleFor(int pixel, int channel, int bitDepth) {
    const unsigned top = (1u << bitDepth) - 1;
    const unsigned value = static_cast<unsigned>(pixel * 7919 + channel * 104729 + pixel * pixel * 31);
    if (pixel == 0) return static_cast<std::uint16_t>(channel % 2 ? top : 0);
    return static_cast<std::uint16_t>(value % (top + 1));
}

// Every colour type at the depths it allows, interlaced and not: the pixels
// read are the ones put in, grey spread over red, green and blue, a palette
// looked up, alpha and transparency dropped without touching the colours.
TEST(PngCodec, ReadsEveryColourTypeAndDepth) {
    struct Case {
        const char* name;
        int colourType;
        int bitDepth;
        bool interlaced;
    };
    const Case cases[] = {
        {"grey1", PNG_COLOR_TYPE_GRAY, 1, false},
        {"grey2-interlaced", PNG_COLOR_TYPE_GRAY, 2, true},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4, false},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, false},
        {"grey16-interlaced", PNG_COLOR_TYPE_GRAY, 16, true},
        {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
        {"grey-alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
        {"rgb8-interlaced", PNG_COLOR_TYPE_RGB, 8, true},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
        {"rgba16-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false},
        {"palette4-interlaced", PNG_COLOR_TYPE_PALETTE, 4, true},
        {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
    };
    ScratchDir dir;
    // Odd sizes so that interlacing leaves some passes short.
    const int width = 13, height = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPng raw;
        raw.width = width;
        raw.height = height;
        raw.bitDepth = c.bitDepth;
        raw.colourType = c.colourType;
        raw.interlaced = c.interlaced;
        const int channels = channelsOf(c.colourType);
        const bool palette = c.colourType == PNG_COLOR_TYPE_PALETTE;
        if (palette) {
            const int entries = 1 << c.bitDepth;
            for (int i = 0; i < entries; ++i) {
                raw.palette.push_back({static_cast<png_byte>(37 * i + 5), static_cast<png_byte>(255 - 11 * i),
                                       static_cast<png_byte>(91 * i)});
                raw.paletteAlpha.push_back(static_cast<png_byte>(16 * i));  // index 0 fully transparent
            }
        }
        raw.greyTransparency = c.colourType == PNG_COLOR_TYPE_GRAY && c.bitDepth == 8;
        std::vector<Pixel> expected;
        const bool wide = c.bitDepth == 16;
        const unsigned fill = wide ? 65535 : 255;
        for (int p = 0; p < width * height; ++p) {
            for (int ch = 0; ch < channels; ++ch) raw.samples.push_back(sampleFor(p, ch, c.bitDepth));
            const std::uint16_t* s = &raw.samples[static_cast<std::size_t>(p) * channels];
            if (palette) {
                const png_color& e = raw.palette[s[0]];
                expected.push_back({fill, e.red, e.green, e.blue});
            } else if (channels <= 2) {
                // Grey below 8 bits is scaled up by repeating its bits.
                unsigned grey = s[0];
                if (c.bitDepth < 8) grey = grey * 255 / ((1u << c.bitDepth) - 1);
                expected.push_back({fill, grey, grey, grey});
            } else {
                expected.push_back({fill, s[0], s[1], s[2]});
            }
        }
        const std::string name = dir.file(std::string(c.name) + ".png");
        writeRawPng(name, raw);

        ErrorLog log;
        StackImage image;
        ASSERT_EQ(readPNG(image, name.c_str()), 0);
        EXPECT_TRUE(log.messages().empty()) << log.messages().front();
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(image.bitsPerPixel, wide ? 64 : 32);
        EXPECT_EQ(image.bytesPerLine, width * (wide ? 8 : 4));
        EXPECT_EQ(image.dataSize, static_cast<long>(image.bytesPerLine) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(pixelAt(image, x, y), expected[static_cast<std::size_t>(y) * width + x]) << x << "," << y;

        // Read for the stacking run's layout (into a block left over from a
        // larger frame), every file gives the bytes of reducing the full read.
        StackImage eightBit;
        fillWithLeftovers(eightBit, image.dataSize + 4096);
        ASSERT_EQ(readPNG(eightBit, name.c_str(), SampleDepth::EightBit), 0);
        // A 16-bit file comes to 8 bits as a 16-bit TIFF does: the high byte.
        if (wide) {
            reduceToEightBit(image);
            const Pixel e = expected[5];
            const unsigned char* p = image.data() + 4 * 5;
            EXPECT_EQ(p[1], e.red >> 8);
            EXPECT_EQ(p[2], e.green >> 8);
            EXPECT_EQ(p[3], e.blue >> 8);
        }
        EXPECT_EQ(eightBit.bitsPerPixel, 32);
        EXPECT_EQ(eightBit.bytesPerLine, width * 4);
        EXPECT_TRUE(pixelBytes(eightBit) == pixelBytes(image));
    }
}

// What the writer makes reads back exactly: 8-bit RGB from 32 and 24 bits,
// 16-bit RGB from 64 bits; the fill channel never reaches the file.
TEST(PngCodec, WrittenFilesReadBackExactly) {
    ScratchDir dir;
    StackImage source;
    makePatternImage(source, 37, 23, 32);
    ASSERT_EQ(writePNG(source, dir.file("out.png").c_str()), 0);
    const std::vector<unsigned char> bytes = readBytes(dir.file("out.png"));
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(png_sig_cmp(bytes.data(), 0, 8), 0);
    EXPECT_EQ(bytes[24], 8);                 // bit depth
    EXPECT_EQ(bytes[25], PNG_COLOR_TYPE_RGB);  // colour type
    EXPECT_EQ(bytes[28], PNG_INTERLACE_NONE);
    StackImage back;
    ASSERT_EQ(readPNG(back, dir.file("out.png").c_str()), 0);
    EXPECT_EQ(back.bitsPerPixel, 32);
    EXPECT_EQ(pixelBytes(back), pixelBytes(source));

    // The fill bytes of the source do not matter.
    source.data()[0] = 7;
    StackImage packed;
    makePatternImage(packed, 37, 23, 24);
    ASSERT_EQ(writePNG(source, dir.file("again.png").c_str()), 0);
    ASSERT_EQ(writePNG(packed, dir.file("packed.png").c_str()), 0);
    EXPECT_EQ(readBytes(dir.file("again.png")), bytes);
    EXPECT_EQ(readBytes(dir.file("packed.png")), bytes);

    StackImage wide;
    wide.width = 5;
    wide.height = 3;
    wide.bitsPerPixel = 64;
    ASSERT_EQ(checkImageGeometry(5, 3, 64, wide.bytesPerLine, wide.dataSize), 0);
    ASSERT_EQ(allocPixels(wide, wide.dataSize), 0);
    auto* samples = reinterpret_cast<std::uint16_t*>(wide.data());
    for (int i = 0; i < 60; ++i) samples[i] = static_cast<std::uint16_t>(i % 4 == 0 ? 65535 : i * 1093 + 11);
    ASSERT_EQ(writePNG(wide, dir.file("wide.png").c_str()), 0);
    EXPECT_EQ(readBytes(dir.file("wide.png"))[24], 16);
    ASSERT_EQ(readPNG(back, dir.file("wide.png").c_str()), 0);
    EXPECT_EQ(back.bitsPerPixel, 64);
    EXPECT_EQ(pixelBytes(back), pixelBytes(wide));
}

// Damaged files are refused with the library's message and leave no pixel
// memory; damage after the last row costs no pixels and is only reported.
// Nothing reaches the error stream directly.
TEST(PngCodec, DamagedFiles) {
    ScratchDir dir;
    StackImage source;
    makePatternImage(source, 16, 9, 32);
    ASSERT_EQ(writePNG(source, dir.file("good.png").c_str()), 0);
    const std::vector<unsigned char> good = readBytes(dir.file("good.png"));
    // The first IDAT chunk: its length sits 4 bytes before its type.
    std::size_t idat = 8;
    while (std::memcmp(&good[idat + 4], "IDAT", 4) != 0) idat += 12 + png_get_uint_32(&good[idat]);
    const std::size_t idatLength = png_get_uint_32(&good[idat]);

    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        int result;
        std::vector<std::string> messages;
    };
    std::vector<unsigned char> crc = good;
    crc[idat + 8 + idatLength] ^= 0x55;  // the chunk's checksum
    std::vector<unsigned char> data = good;
    data[idat + 8 + 2] ^= 0x55;  // inside the compressed stream
    std::vector<unsigned char> text(good.begin(), good.begin() + 40);
    text[1] = 'Q';
    std::vector<unsigned char> noEnd(good.begin(), good.end() - 12);  // IEND cut off
    const Case cases[] = {
        {"empty", {}, -1, {"Premature end of PNG file"}},
        {"not a PNG", text, -1, {"Not a PNG file"}},
        {"damaged checksum", crc, -1, {"IDAT: CRC error"}},
        // The decompressor's complaint depends on what the damage hit.
        {"damaged image data", data, -1, {"IDAT: "}},
        {"cut inside the image data", std::vector<unsigned char>(good.begin(), good.begin() + idat + 20), -1,
         {"Premature end of PNG file"}},
        {"no end chunk", noEnd, 0, {"Premature end of PNG file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = dir.file("broken.png");
        writeBytes(name, c.bytes);
        ErrorLog log;
        StackImage image;
        fillWithLeftovers(image, 64);
        testing::internal::CaptureStderr();
        EXPECT_EQ(readPNG(image, name.c_str()), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (c.messages == std::vector<std::string>{"IDAT: "}) {
            ASSERT_EQ(log.messages().size(), 1u);
            EXPECT_EQ(log.messages()[0].rfind("IDAT: ", 0), 0u) << log.messages()[0];
        } else {
            EXPECT_EQ(log.messages(), c.messages);
        }
        if (c.result == 0) {
            EXPECT_EQ(pixelBytes(image), pixelBytes(source));
        } else {
            EXPECT_FALSE(image.pixels);
        }
    }
}

TEST(PngCodec, NamesThatCannotBeUsed) {
    ScratchDir dir;
    ErrorLog log;
    StackImage image;
    const std::string absent = dir.file("absent.png");
    EXPECT_EQ(readPNG(image, absent.c_str()), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Could not open PNG file " + absent});

    log.clear();
    const std::string tooLong = dir.path() + "/" + std::string(600, 'z') + ".png";
    EXPECT_EQ(readPNG(image, tooLong.c_str()), -1);
    makePatternImage(image, 3, 3, 32);
    EXPECT_EQ(writePNG(image, tooLong.c_str()), -1);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Could not get filename", "Could not get filename"}));

    log.clear();
    const std::string nowhere = dir.file("none/out.png");
    EXPECT_EQ(writePNG(image, nowhere.c_str()), -1);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Could not create PNG file " + nowhere + ": No such file or directory"});

    log.clear();
    StackImage empty;
    EXPECT_EQ(writePNG(empty, dir.file("empty.png").c_str()), -1);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Could not create PNG file: unsupported image layout (0 bits per pixel)"});
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
