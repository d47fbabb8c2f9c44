/*
 * Tests the bitmap codec through the dispatch front door. Writing must give byte-exact files.
 * Reading must accept any pixel offset, later information headers and top-down rows. Every damaged
 * header must be refused with an exact sequence of reported errors. Most tests build the expected
 * file independently with expectedBMP from a makePatternImage source, write files into a
 * ScratchDir, and compare bytes, decoded pixels or the messages an ErrorLog captured.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/bmp.h"
#include "imageiotest.h"

namespace {

void put32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
    // Little-endian, as every header field here is; for example, 58 becomes 3A 00 00 00.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void put16(std::vector<unsigned char>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<unsigned char>(value);
    bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

// The file a correct writer produces for a 32-bit image, built field by field.
std::vector<unsigned char> expectedBMP(const StackImage& image) {
    // Each stored row holds three bytes per pixel rounded up to a multiple of four, so widths 1 to
    // 5 give rows of 4, 8, 12, 12 and 16 bytes.
    const std::size_t rowSize = (3 * image.width + 3) / 4 * 4;
    std::vector<unsigned char> bytes(54 + rowSize * image.height, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    // Offsets 2 and 10 hold the file size and the pixel offset in the 14-byte file header. From 14
    // on comes the 40-byte information header: width, height, one plane, 24 bits and, at 34, the
    // size of the padded rows. The compression field at 30 stays zero.
    put32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    put32(bytes, 10, 54);
    put32(bytes, 14, 40);
    put32(bytes, 18, static_cast<std::uint32_t>(image.width));
    put32(bytes, 22, static_cast<std::uint32_t>(image.height));
    put16(bytes, 26, 1);
    put16(bytes, 28, 24);
    put32(bytes, 34, static_cast<std::uint32_t>(rowSize * image.height));
    put32(bytes, 38, 7085);
    put32(bytes, 42, 7085);
    // Bottom row first, blue-green-red, padding left at zero.
    for (int fileRow = 0; fileRow < image.height; ++fileRow) {
        const int y = image.height - 1 - fileRow;
        for (int x = 0; x < image.width; ++x) {
            const std::vector<int> rgb = rgbAt(image, x, y);
            unsigned char* out = &bytes[54 + fileRow * rowSize + 3 * x];
            out[0] = static_cast<unsigned char>(rgb[2]);
            out[1] = static_cast<unsigned char>(rgb[1]);
            out[2] = static_cast<unsigned char>(rgb[0]);
        }
    }
    return bytes;
}

TEST(BmpCodec, RoundTripsEveryRowPadding) {
    ScratchDir dir;
    // Widths 1 to 5 leave 1, 2, 3, 0 and 1 padding bytes per row, so every padding length is both
    // written and read.
    for (int width = 1; width <= 5; ++width) {
        SCOPED_TRACE(width);
        StackImage source;
        makePatternImage(source, width, 3, 32);
        const std::string name = dir.file(std::to_string(width) + "w.bmp");
        ASSERT_EQ(writeBMP(source, name.c_str()), 0);
        EXPECT_EQ(readBytes(name), expectedBMP(source));

        StackImage back;
        ASSERT_EQ(readBMP(back, name.c_str()), 0);
        EXPECT_EQ(back.width, width);
        EXPECT_EQ(back.height, 3);
        // The reader returns 32 bits per pixel here, so dataSize is 3 rows of 4 * width bytes.
        EXPECT_EQ(back.bitsPerPixel, 32);
        EXPECT_EQ(back.bytesPerLine, 4 * width);
        EXPECT_EQ(back.dataSize, 12L * width);
        ASSERT_EQ(back.dataSize, source.dataSize);
        // The whole buffer is compared, fill bytes included, so the reader must store 255 in byte
        // 0 of each pixel just as makePatternImage does.
        EXPECT_EQ(std::vector<unsigned char>(back.data(), back.data() + back.dataSize),
                  std::vector<unsigned char>(source.data(), source.data() + source.dataSize));

        // A 24-bit image with the same colours gives the same file.
        StackImage packed;
        makePatternImage(packed, width, 3, 24);
        const std::string packedName = dir.file(std::to_string(width) + "p.bmp");
        ASSERT_EQ(writeBMP(packed, packedName.c_str()), 0);
        EXPECT_EQ(readBytes(packedName), readBytes(name));
    }
}

TEST(BmpCodec, OnePixelFileIs58Bytes) {
    ScratchDir dir;
    StackImage pixel;
    makePatternImage(pixel, 1, 1, 32);
    unsigned char* p = pixel.data();
    p[1] = 0x10;  // red
    p[2] = 0x20;  // green
    p[3] = 0x30;  // blue
    const std::string name = dir.file("one.bmp");
    ASSERT_EQ(writeBMP(pixel, name.c_str()), 0);
    const std::vector<unsigned char> bytes = readBytes(name);
    // 54 header bytes plus one row of three colour bytes padded to four.
    ASSERT_EQ(bytes.size(), 58u);
    EXPECT_EQ(bytes[2], 58);   // file size
    EXPECT_EQ(bytes[34], 4);   // image data size
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 54, bytes.end()),
              (std::vector<unsigned char>{0x30, 0x20, 0x10, 0}));
}

TEST(BmpCodec, TopRowIsStoredLast) {
    ScratchDir dir;
    StackImage source;
    makePatternImage(source, 2, 2, 32);
    unsigned char* p = source.data();
    // Each array is fill, red, green, blue. The top row (y 0) is red and the bottom row is blue.
    const unsigned char red[4] = {255, 255, 0, 0}, blue[4] = {255, 0, 0, 255};
    for (int i = 0; i < 2; ++i) {
        std::copy(red, red + 4, p + 4 * i);
        std::copy(blue, blue + 4, p + 8 + 4 * i);
    }
    const std::string name = dir.file("rb.bmp");
    ASSERT_EQ(writeBMP(source, name.c_str()), 0);
    // Rows are 8 bytes long (6 rounded up), so the second stored row starts at 62.
    const std::vector<unsigned char> bytes = readBytes(name);
    EXPECT_EQ(bytes[54], 255);  // blue of the first (bottom) stored row
    EXPECT_EQ(bytes[56], 0);
    EXPECT_EQ(bytes[62], 0);    // blue of the last (top) stored row
    EXPECT_EQ(bytes[64], 255);
}

TEST(BmpCodec, ReadsFromThePixelOffsetAndIgnoresTrailingBytes) {
    ScratchDir dir;
    StackImage source;
    makePatternImage(source, 3, 2, 32);
    std::vector<unsigned char> bytes = expectedBMP(source);
    // Twenty bytes of junk between the headers and the rows, ten after them.
    bytes.insert(bytes.begin() + 54, 20, 0xAB);
    bytes.insert(bytes.end(), 10, 0xCD);
    // The pixel offset moves from 54 to 74 to cover the inserted bytes, so the reader must seek
    // there rather than assume the rows follow the headers.
    put32(bytes, 10, 74);
    const std::string name = dir.file("offset.bmp");
    writeBytes(name, bytes);
    StackImage back;
    ASSERT_EQ(readBMP(back, name.c_str()), 0);
    EXPECT_EQ(std::vector<unsigned char>(back.data(), back.data() + back.dataSize),
              std::vector<unsigned char>(source.data(), source.data() + source.dataSize));
}

// Each damaged header, with the messages in the order they must appear.
TEST(BmpCodec, RefusesBrokenFilesWithTheirMessages) {
    ScratchDir dir;
    StackImage source;
    makePatternImage(source, 4, 3, 32);
    const std::vector<unsigned char> good = expectedBMP(source);
    // A failure while parsing headers adds this line after the codec's own message; a failure
    // while reading rows does not.
    const std::string headerLine = "readBMP, error reading bitmap file header";
    const std::string anyLine;  // text chosen by the geometry check

    struct Case {
        const char* what;
        void (*damage)(std::vector<unsigned char>&);
        std::vector<std::string> messages;
    };
    // good is the 90-byte file of a 4 by 3 image: 54 header bytes and three 12-byte rows. The
    // geometry message for the most negative height names 32 bits per pixel, the depth of the
    // image the reader would build, not the file's 24.
    const Case cases[] = {
        {"empty file", [](std::vector<unsigned char>& b) { b.clear(); },
         {"Error reading first BMP header segment", headerLine}},
        {"13 bytes", [](std::vector<unsigned char>& b) { b.resize(13); },
         {"Error reading first BMP header segment", headerLine}},
        {"bad magic", [](std::vector<unsigned char>& b) { b[0] = 'P'; },
         {"readBMPFileHeader, BMP bad magic No", headerLine}},
        {"short information header", [](std::vector<unsigned char>& b) { b.resize(53); },
         {"Error reading second BMP header segment", headerLine}},
        {"12-byte header", [](std::vector<unsigned char>& b) { put32(b, 14, 12); },
         {"readBMPFileHeader, secondary header length wrong -- Not MS version 3 compatible", headerLine}},
        {"64-byte header", [](std::vector<unsigned char>& b) { put32(b, 14, 64); },
         {"readBMPFileHeader, secondary header length wrong -- Not MS version 3 compatible", headerLine}},
        {"124-byte header cut short", [](std::vector<unsigned char>& b) {
             put32(b, 14, 124);
             // A 124-byte header is accepted on its own, as the later-header test shows, so only
             // the cut to 114 bytes causes the refusal.
             b.resize(14 + 100);
         },
         {"Error reading second BMP header segment", headerLine}},
        {"two planes", [](std::vector<unsigned char>& b) { put16(b, 26, 2); },
         {"readBMPFileHeader, should be 1 image plane", headerLine}},
        {"8-bit", [](std::vector<unsigned char>& b) { put16(b, 28, 8); },
         {"readBMPFileHeader, only 24 bit color supported", headerLine}},
        {"32-bit", [](std::vector<unsigned char>& b) { put16(b, 28, 32); },
         {"readBMPFileHeader, only 24 bit color supported", headerLine}},
        {"RLE", [](std::vector<unsigned char>& b) { put32(b, 30, 1); },
         {"readBMPFileHeader, only uncompressed BMP supported", headerLine}},
        {"most negative height", [](std::vector<unsigned char>& b) { put32(b, 22, 0x80000000u); },
         {"Invalid image geometry: 4 x -2147483648 pixels at 32 bits per pixel", headerLine}},
        {"zero width", [](std::vector<unsigned char>& b) { put32(b, 18, 0); }, {anyLine, headerLine}},
        {"negative width", [](std::vector<unsigned char>& b) { put32(b, 18, static_cast<std::uint32_t>(-4)); },
         {anyLine, headerLine}},
        {"zero height", [](std::vector<unsigned char>& b) { put32(b, 22, 0); }, {anyLine, headerLine}},
        {"row too wide for the record", [](std::vector<unsigned char>& b) { put32(b, 18, 0x7fffffff); },
         {anyLine, headerLine}},
        {"one byte short", [](std::vector<unsigned char>& b) { b.pop_back(); }, {"Error reading image data"}},
        {"pixel offset past the end", [](std::vector<unsigned char>& b) { put32(b, 10, 100000); },
         {"Error reading image data"}},
        // 2 GB of pixels promised by a 90-byte file: refused before allocating.
        {"forged size", [](std::vector<unsigned char>& b) {
             // 30000 by 20000 pixels at three bytes each make rows of 90000 bytes, 1.8 GB in all,
             // while the file still holds only 36.
             put32(b, 18, 30000);
             put32(b, 22, 20000);
         },
         {"Error reading image data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an untouched copy of the good file and reuses one name; writeBytes
        // removes the previous file first.
        std::vector<unsigned char> bytes = good;
        c.damage(bytes);
        const std::string name = dir.file("broken.bmp");
        writeBytes(name, bytes);
        // A fresh log for each case, so only this read's messages are counted.
        ErrorLog log;
        StackImage image;
        EXPECT_EQ(readBMP(image, name.c_str()), -1);
        // A refused file must leave the image without a pixel block.
        EXPECT_FALSE(image.pixels);
        ASSERT_EQ(log.messages().size(), c.messages.size());
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            // An empty expected text marks a message whose wording the geometry check chooses. Its
            // position and the total count are still checked.
            if (!c.messages[i].empty()) {
                EXPECT_EQ(log.messages()[i], c.messages[i]);
            }
        }
    }
}

// The same picture with a later information header (its extra fields
// zero), rows stored top-down, or both, reads as its 40-byte bottom-up twin.
TEST(BmpCodec, LaterHeadersAndTopDownRows) {
    ScratchDir dir;
    StackImage source;
    makePatternImage(source, 5, 4, 32);
    const std::vector<unsigned char> twin = expectedBMP(source);
    // Each row has five 3-byte pixels, 15 bytes padded to 16, as expectedBMP lays them out.
    const std::size_t rowSize = 16;
    struct Case {
        std::uint32_t headerSize;
        bool topDown;
    };
    const Case cases[] = {{40, true}, {52, false}, {56, false}, {108, false}, {108, true}, {124, false}, {124, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.headerSize) + (c.topDown ? " top-down" : ""));
        // Keeps the file header and the 40-byte information header of the twin, then appends zeros
        // for the fields a later header adds.
        std::vector<unsigned char> bytes(twin.begin(), twin.begin() + 54);
        bytes.insert(bytes.end(), c.headerSize - 40, 0);
        put32(bytes, 14, c.headerSize);
        // The rows start right after the longer header: at 66, 70, 122 or 138 for headers of 52,
        // 56, 108 or 124 bytes.
        put32(bytes, 10, static_cast<std::uint32_t>(14 + c.headerSize));
        for (int row = 0; row < source.height; ++row) {
            // For top-down files the twin's rows are copied in reverse, so the picture's top row
            // comes first.
            const int stored = c.topDown ? source.height - 1 - row : row;
            const auto from = twin.begin() + 54 + static_cast<long>(stored * rowSize);
            bytes.insert(bytes.end(), from, from + static_cast<long>(rowSize));
        }
        // A negative height, here -4, marks the top-down order.
        if (c.topDown) put32(bytes, 22, static_cast<std::uint32_t>(-source.height));
        put32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
        const std::string name = dir.file("later.bmp");
        writeBytes(name, bytes);
        StackImage back;
        // The image starts with a 4096-byte block of 0xA5, so the comparison shows that the reader
        // writes every pixel byte rather than relying on fresh memory.
        fillWithLeftovers(back, 4096);
        ErrorLog log;
        ASSERT_EQ(readBMP(back, name.c_str()), 0);
        EXPECT_TRUE(log.messages().empty());
        EXPECT_EQ(back.width, 5);
        EXPECT_EQ(back.height, 4);
        EXPECT_EQ(pixelBytes(back), pixelBytes(source));
        // readBMPSize must report the height as 4 even when the file stores -4.
        int width = 0, height = 0;
        EXPECT_EQ(readBMPSize(name.c_str(), width, height), 0);
        EXPECT_EQ(height, 4);

        // Compressed and palette files stay refused whatever the header.
        put32(bytes, 30, 3);
        writeBytes(name, bytes);
        EXPECT_EQ(readBMP(back, name.c_str()), -1);
        put32(bytes, 30, 0);
        put16(bytes, 28, 8);
        writeBytes(name, bytes);
        EXPECT_EQ(readBMP(back, name.c_str()), -1);
        // The successful read above logged nothing, so the log holds exactly these four lines, two
        // for each refused file.
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"readBMPFileHeader, only uncompressed BMP supported",
                                                            "readBMP, error reading bitmap file header",
                                                            "readBMPFileHeader, only 24 bit color supported",
                                                            "readBMP, error reading bitmap file header"}));
    }
}

TEST(BmpCodec, MissingFilesAndDirectories) {
    ScratchDir dir;
    ErrorLog log;
    StackImage image;
    EXPECT_EQ(readBMP(image, dir.file("absent.bmp").c_str()), -1);
    // A file that cannot be opened gives a single message, without the header line that parsing
    // failures add.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"readBMP, could not open file"});

    log.clear();
    makePatternImage(image, 2, 2, 32);
    const std::string target = dir.file("no/such/dir/out.bmp");
    EXPECT_EQ(writeBMP(image, target.c_str()), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"writeBMP, could not open file"});
    // The failed write leaves the scratch directory empty: neither the missing subdirectories nor
    // the file are created.
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
