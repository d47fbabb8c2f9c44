/*
 * Tests the format dispatch layer. The extension of a name picks JPEG, TIFF, PNG or BMP, and a
 * refused name logs its messages in a fixed order. Load and save reach the right codec, which is
 * checked by the file's signature, and names of up to 511 characters work in both directions.
 * Decoders reuse a leftover pixel block that is large enough. readImageSize takes sizes from
 * headers alone and fails quietly with 0 x 0. Each test writes into its own ScratchDir and reads
 * messages back from an ErrorLog held while the calls run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/dispatch.h"
#include "imageiotest.h"

namespace {

// Generic messages logged last when loadImage or saveImage refuses a name, after any extension
// message.
const std::string kInput = "Unsupported Input File Format: Must be JPEG, TIFF, PNG or BMP";
const std::string kOutput = "Unsupported Output File Format: Must be JPEG, TIFF, PNG or BMP";

// Message for a name whose extension is not accepted; it embeds the name exactly as it was passed.
std::string extensionMessage(const std::string& name) {
    return "File (" + name + ") must have extension JPG, PNG, TIF or BMP";
}

TEST(FormatDispatch, FormatFromName) {
    struct Case {
        const char* name;
        int format;
        // Whether imageFormatFromName also logs extensionMessage. The cases fix which unrecognised
        // names stay quiet ("photo.tga", "/a.b/c") and which complain ("photo.webp", "photo",
        // "/shots.old/img").
        bool extensionMessage;
    };
    const Case cases[] = {
        {"photo.jpg", kFormatJPEG, false},  {"photo.JPG", kFormatJPEG, false}, {"photo.jpeg", kFormatJPEG, false},
        {"photo.JPEG", kFormatJPEG, false}, {"out.TIF", kFormatTIFF, false},   {"a/b.tif", kFormatTIFF, false},
        {"scan.tiff", kFormatTIFF, false},  {"scan.TiFF", kFormatTIFF, false}, {"photo.Bmp", kFormatBMP, false},
        {"x.PNG", kFormatPNG, false},       {"x.Png", kFormatPNG, false},      {"x.png", kFormatPNG, false},
        {"photo.tga", kFormatNone, false},  {"/a.b/c", kFormatNone, false},    {"photo.webp", kFormatNone, true},
        {"photo.jpeg2", kFormatNone, true}, {"photo.jp", kFormatNone, true},   {"photo.", kFormatNone, true},
        {"photo", kFormatNone, true},       {"/shots.old/img", kFormatNone, true},
    };
    // A fresh ErrorLog per case, so each case's messages are checked on their own.
    for (const Case& c : cases) {
        ErrorLog log;
        EXPECT_EQ(imageFormatFromName(c.name), c.format) << c.name;
        const std::vector<std::string> expected =
            c.extensionMessage ? std::vector<std::string>{extensionMessage(c.name)} : std::vector<std::string>{};
        // The silent question gives the same answer and adds no message.
        EXPECT_EQ(hasImageExtension(c.name), c.format != kFormatNone) << c.name;
        // Checked after both calls, so any message comes from imageFormatFromName alone and
        // hasImageExtension must add none.
        EXPECT_EQ(log.messages(), expected) << c.name;
    }
    // Every listed extension is recognised.
    for (const ImageExtension& e : kImageExtensions)
        EXPECT_EQ(imageFormatFromName((std::string("a.") + e.text).c_str()), e.format) << e.text;
}

// Loading and saving refused names: the messages, in order.
TEST(FormatDispatch, RefusedNames) {
    ScratchDir dir;
    struct Case {
        std::string name;
        bool extensionMessage;
    };
    // Names outside the scratch directory are refused before any file access, so nothing is
    // created there either.
    const Case cases[] = {
        {dir.file("photo.webp"), true}, {dir.file("photo"), true}, {"/shots.old/img", true},
        {dir.file("photo.tga"), false}, {"/a.b/c", false},
    };
    StackImage image;
    makePatternImage(image, 2, 2, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expectLoad, expectSave;
        // Order matters: the extension message comes first, then kInput or kOutput.
        if (c.extensionMessage) {
            expectLoad.push_back(extensionMessage(c.name));
            expectSave.push_back(extensionMessage(c.name));
        }
        expectLoad.push_back(kInput);
        expectSave.push_back(kOutput);
        {
            ErrorLog log;
            StackImage loaded;
            // The leftover block must be released on failure, so loaded.pixels must end up empty.
            fillWithLeftovers(loaded, 64);
            EXPECT_EQ(loadImage(loaded, c.name.c_str()), -1);
            EXPECT_EQ(log.messages(), expectLoad);
            EXPECT_FALSE(loaded.pixels);
        }
        {
            ErrorLog log;
            EXPECT_EQ(saveImage(image, c.name.c_str(), 90), -1);
            EXPECT_EQ(log.messages(), expectSave);
        }
    }
    // No refused save may leave even an empty file behind.
    EXPECT_TRUE(dir.entries().empty());
}

// Each accepted extension reaches its codec in both directions; the JPEG
// writer takes the quality it is given.
TEST(FormatDispatch, ChoosesTheCodecByExtension) {
    ScratchDir dir;
    StackImage image;
    makePatternImage(image, 16, 16, 32);
    struct Case {
        const char* name;
        std::vector<unsigned char> magic;
    };
    // Each codec is identified by its file signature: the little-endian TIFF header, "BM", the PNG
    // signature and the JPEG start-of-image marker.
    const Case cases[] = {
        {"out.TIF", {'I', 'I', 42, 0}},   {"out.tiff", {'I', 'I', 42, 0}},
        {"out.Bmp", {'B', 'M'}},          {"out.Png", {0x89, 'P', 'N', 'G'}},
        {"out.JPG", {0xFF, 0xD8, 0xFF}}, {"out.JPEG", {0xFF, 0xD8, 0xFF}},
        {"out.jpg", {0xFF, 0xD8, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = dir.file(c.name);
        ASSERT_EQ(saveImage(image, name.c_str(), 90), 0);
        const std::vector<unsigned char> bytes = readBytes(name);
        ASSERT_GE(bytes.size(), c.magic.size());
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin()));
        StackImage loaded;
        ASSERT_EQ(loadImage(loaded, name.c_str()), 0);
        EXPECT_EQ(loaded.width, 16);
        EXPECT_EQ(loaded.bitsPerPixel, 32);
    }
    // A lower quality gives a smaller file.
    ASSERT_EQ(saveImage(image, dir.file("low.jpg").c_str(), 20), 0);
    // Compared with out.jpg, the last JPEG case, written at quality 90.
    EXPECT_LT(readBytes(dir.file("low.jpg")).size(), readBytes(dir.file("out.jpg")).size());

    // A codec's failure is reported by the codec alone.
    ErrorLog log;
    StackImage missing;
    EXPECT_EQ(loadImage(missing, dir.file("absent.bmp").c_str()), -1);
    // Dispatch adds no kInput after the codec's own message.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"readBMP, could not open file"});
}

// Every codec takes names of up to 511 characters in both directions.
TEST(FormatDispatch, PathsOfUpTo511Characters) {
    ScratchDir dir;
    // Two directories of 200 characters each keep every name part below
    // the file system's limit.
    const std::string folder = dir.file(std::string(200, 'a')) + "/" + std::string(200, 'b');
    std::filesystem::create_directories(folder);
    StackImage image;
    makePatternImage(image, 16, 16, 32);
    for (const char* extension : {".jpg", ".tif", ".bmp", ".png"}) {
        SCOPED_TRACE(extension);
        // One byte for "/" and four for the extension, since every extension here has four
        // characters. So name.size() is folder.size() + 1 + stem + 4 = 511.
        const std::size_t stem = 511 - folder.size() - 1 - 4;
        const std::string name = folder + "/" + std::string(stem, 'c') + extension;
        ASSERT_EQ(name.size(), 511u);
        ErrorLog log;
        ASSERT_EQ(saveImage(image, name.c_str(), 90), 0);
        StackImage loaded;
        ASSERT_EQ(loadImage(loaded, name.c_str()), 0);
        EXPECT_EQ(loaded.width, 16);
        EXPECT_EQ(loaded.height, 16);
        // A long path must not trigger any warning, for example a truncation message.
        EXPECT_TRUE(log.messages().empty());
    }
}

// A decoder given a block left over from an earlier, larger frame keeps it
// and writes every byte of the new picture: the result equals a decode into
// fresh memory whatever the block held.
TEST(FormatDispatch, DecodesIntoALeftoverBlock) {
    ScratchDir dir;
    struct Case {
        const char* name;
        int bitsPerPixel;
    };
    // 24-bit sources give three-sample TIFFs and JPEGs, widened in place;
    // 32-bit ones four-sample TIFFs, copied row by row.
    const Case cases[] = {{"packed.jpg", 24}, {"wide.jpg", 32},   {"packed.tif", 24}, {"wide.tif", 32},
                          {"packed.bmp", 24}, {"wide.bmp", 32},   {"packed.png", 24}, {"wide.png", 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackImage source;
        makePatternImage(source, 19, 7, c.bitsPerPixel);
        const std::string name = dir.file(c.name);
        ASSERT_EQ(saveImage(source, name.c_str(), 90), 0);
        StackImage fresh;
        ASSERT_EQ(loadImage(fresh, name.c_str()), 0);

        StackImage reused;
        // Four times the needed size, so the block is large enough and must be kept.
        fillWithLeftovers(reused, 4 * fresh.dataSize);
        const unsigned char* block = reused.data();
        ASSERT_EQ(loadImage(reused, name.c_str()), 0);
        // Pointer equality proves the decoder wrote into the existing block instead of allocating
        // a new one.
        EXPECT_EQ(reused.data(), block) << "the block was not reused";
        EXPECT_EQ(reused.width, fresh.width);
        EXPECT_EQ(reused.height, fresh.height);
        EXPECT_EQ(reused.bitsPerPixel, fresh.bitsPerPixel);
        EXPECT_EQ(reused.bytesPerLine, fresh.bytesPerLine);
        EXPECT_EQ(reused.dataSize, fresh.dataSize);
        // Equal bytes despite the leftover contents show that every byte of the picture was
        // written.
        EXPECT_EQ(pixelBytes(reused), pixelBytes(fresh));

        // A block too small for the picture is replaced.
        StackImage small;
        fillWithLeftovers(small, 16);
        ASSERT_EQ(loadImage(small, name.c_str()), 0);
        // The replacement is sized exactly to the new picture.
        EXPECT_EQ(small.ownedBytes(), fresh.dataSize);
        EXPECT_EQ(pixelBytes(small), pixelBytes(fresh));

        // A failed load leaves no pixel memory, whatever the image held.
        ErrorLog log;
        StackImage failed;
        fillWithLeftovers(failed, 64);
        // The name is, for example, "absentpacked.jpg", which was never written.
        EXPECT_EQ(loadImage(failed, dir.file(std::string("absent") + c.name).c_str()), -1);
        EXPECT_FALSE(failed.pixels);
    }
}

// The size from the header alone, for every format; broken and unknown
// files give -1 and 0 x 0, quietly.
TEST(FormatDispatch, ImageSizeFromTheHeader) {
    ScratchDir dir;
    StackImage image;
    makePatternImage(image, 19, 7, 32);
    for (const char* name : {"size.jpg", "size.JPEG", "size.tif", "size.tiff", "size.bmp", "size.png"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(saveImage(image, dir.file(name).c_str(), 90), 0);
        ErrorLog log;
        // Starting at -1 shows that a failure writes 0 x 0, not that the values were left alone.
        int width = -1, height = -1;
        EXPECT_EQ(readImageSize(dir.file(name).c_str(), width, height), 0);
        EXPECT_EQ(width, 19);
        EXPECT_EQ(height, 7);
        EXPECT_TRUE(log.messages().empty());
    }

    struct Broken {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const std::vector<unsigned char> junk(64, 0x5A);
    std::vector<unsigned char> pngZeroWidth = readBytes(dir.file("size.png"));
    // Bytes 16 to 19 are the width in the PNG header chunk; zeroing them gives a zero-width image.
    std::fill(pngZeroWidth.begin() + 16, pngZeroWidth.begin() + 20, 0);
    std::vector<unsigned char> bmpWideRows = readBytes(dir.file("size.bmp"));
    // Byte 21 is the high byte of the BMP width. 0x7f there makes the width exceed two thousand
    // million pixels, and the file is cut to its 54 header bytes.
    bmpWideRows[21] = 0x7f;  // a width whose rows do not fit the record
    bmpWideRows.resize(54);
    std::vector<unsigned char> tiffNoSize = readBytes(dir.file("size.tif"));
    tiffNoSize.resize(16);
    const Broken cases[] = {
        {"empty.jpg", {}},
        {"empty.tif", {}},
        {"empty.bmp", {}},
        {"empty.png", {}},
        {"junk.jpg", junk},
        {"junk.tif", junk},
        {"junk.bmp", junk},
        {"junk.png", junk},
        {"cut.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}},
        {"cut.tif", tiffNoSize},
        {"zero.png", pngZeroWidth},
        {"wide.bmp", bmpWideRows},
        {"frame.webp", junk},
        {"frame.tga", junk},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), c.bytes);
        ErrorLog log;
        // Libraries must not print to stderr even for junk input; everything goes through the
        // message sink or nowhere.
        testing::internal::CaptureStderr();
        int width = -1, height = -1;
        EXPECT_EQ(readImageSize(dir.file(c.name).c_str(), width, height), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_TRUE(log.messages().empty());
    }
    int width = -1, height = -1;
    // A missing file also fails quietly with a zero size.
    EXPECT_EQ(readImageSize(dir.file("absent.png").c_str(), width, height), -1);
    EXPECT_EQ(width, 0);
}

}  // namespace
