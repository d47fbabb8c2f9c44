#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/options.h"
#include "imageio/dispatch.h"
#include "imageiotest.h"

namespace {

const std::string kInput = "Unsupported Input File Format: Must be JPEG, TIFF or BMP";
const std::string kOutput = "Unsupported Output File Format: Must be JPEG, TIFF or BMP";

std::string extensionMessage(const std::string& name) {
    return "File (" + name + ") must have extension JPG, PNG, TIF or BMP";
}

TEST(FormatDispatch, FormatFromName) {
    struct Case {
        const char* name;
        int format;
    };
    const Case cases[] = {
        {"photo.jpg", kFormatJPEG}, {"photo.JPG", kFormatJPEG}, {"out.TIF", kFormatTIFF},
        {"a/b.tif", kFormatTIFF},   {"photo.Bmp", kFormatBMP},  {"x.PNG", kFormatPNG},
        {"photo.tga", kFormatNone}, {"/a.b/c", kFormatNone},    {"photo.jpeg", kFormatNone},
        {"photo", kFormatNone},
    };
    ErrorLog log;
    for (const Case& c : cases) EXPECT_EQ(imageFormatFromName(c.name), c.format) << c.name;
}

// Loading and saving refused names: the messages, in order.
TEST(FormatDispatch, RefusedNames) {
    struct Case {
        const char* name;
        bool extensionMessage;
    };
    const Case cases[] = {
        {"photo.jpeg", true}, {"photo.tiff", true},      {"photo", true},  {"/shots.old/img", true},
        {"photo.png", false}, {"photo.PNG", false},      {"photo.tga", false}, {"/a.b/c", false},
    };
    StackOptions saved = stackOptions;
    setDefaultOptions(stackOptions);
    OwnedImage image;
    makePatternImage(image, 2, 2, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expectLoad, expectSave;
        if (c.extensionMessage) {
            expectLoad.push_back(extensionMessage(c.name));
            expectSave.push_back(extensionMessage(c.name));
        }
        expectLoad.push_back(kInput);
        expectSave.push_back(kOutput);
        {
            ErrorLog log;
            OwnedImage loaded;
            EXPECT_EQ(loadImage(loaded.image, c.name), -1);
            EXPECT_EQ(log.messages(), expectLoad);
        }
        {
            ErrorLog log;
            EXPECT_EQ(saveImage(image.image, c.name), -1);
            EXPECT_EQ(log.messages(), expectSave);
        }
    }
    stackOptions = saved;
}

// Each accepted extension reaches its codec in both directions; the JPEG
// writer takes the job's quality.
TEST(FormatDispatch, ChoosesTheCodecByExtension) {
    ScratchDir dir;
    StackOptions saved = stackOptions;
    setDefaultOptions(stackOptions);
    OwnedImage image;
    makePatternImage(image, 16, 16, 32);
    struct Case {
        const char* name;
        std::vector<unsigned char> magic;
    };
    const Case cases[] = {
        {"out.TIF", {'I', 'I', 42, 0}},
        {"out.Bmp", {'B', 'M'}},
        {"out.JPG", {0xFF, 0xD8, 0xFF}},
        {"out.jpg", {0xFF, 0xD8, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = dir.file(c.name);
        ASSERT_EQ(saveImage(image.image, name.c_str()), 0);
        const std::vector<unsigned char> bytes = readBytes(name);
        ASSERT_GE(bytes.size(), c.magic.size());
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin()));
        OwnedImage loaded;
        ASSERT_EQ(loadImage(loaded.image, name.c_str()), 0);
        EXPECT_EQ(loaded.image.width, 16);
        EXPECT_EQ(loaded.image.bitsPerPixel, 32);
    }
    // A lower quality gives a smaller file.
    stackOptions.jpeg_quality = 20;
    ASSERT_EQ(saveImage(image.image, dir.file("low.jpg").c_str()), 0);
    EXPECT_LT(readBytes(dir.file("low.jpg")).size(), readBytes(dir.file("out.jpg")).size());
    stackOptions = saved;

    // A codec's failure is reported by the codec alone.
    ErrorLog log;
    OwnedImage missing;
    EXPECT_EQ(loadImage(missing.image, dir.file("absent.bmp").c_str()), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"readBMP, could not open file"});
}

}  // namespace
