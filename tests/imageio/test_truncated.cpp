// Every prefix of a good file: each reader refuses it with a message (or,
// where the cut leaves every pixel in place, reads the whole picture), and
// nothing crashes or leaks on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/bmp.h"
#include "imageio/jpeg.h"
#include "imageio/memorylimit.h"
#include "imageio/png.h"
#include "imageio/tiff.h"
#include "imageiotest.h"
#include "support/memory.h"

namespace {

struct Format {
    const char* name;
    int (*write)(StackImage&, const char*);
    int (*read)(StackImage&, const char*);
    std::size_t completeFrom;  // bytes that may be missing with the picture still whole
};

int writeBmp(StackImage& image, const char* name) { return writeBMP(image, name); }
int writeJpeg(StackImage& image, const char* name) { return writeJPEG(image, name, 90); }
int writeTiff(StackImage& image, const char* name) { return writeTIFF(image, name); }
int writePng(StackImage& image, const char* name) { return writePNG(image, name); }
int readTiff(StackImage& image, const char* name) { return readTIFF(image, name); }
int readPng(StackImage& image, const char* name) { return readPNG(image, name); }

TEST(TruncatedFiles, EveryPrefixIsRefusedWithAMessage) {
    // The JPEG may lose its two-byte end marker and still hold every row,
    // the PNG its 12-byte end chunk.
    const Format formats[] = {{"cut.bmp", writeBmp, readBMP, 0},
                              {"cut.jpg", writeJpeg, readJPEG, 2},
                              {"cut.tif", writeTiff, readTiff, 0},
                              {"cut.png", writePng, readPng, 12}};
    ScratchDir dir;
    StackImage source;
    makePatternImage(source, 21, 13, 32);
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        const std::string whole = dir.file(std::string("whole-") + format.name);
        ASSERT_EQ(format.write(source, whole.c_str()), 0);
        const std::vector<unsigned char> bytes = readBytes(whole);
        const std::string cut = dir.file(format.name);
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            writeBytes(cut, std::vector<unsigned char>(bytes.begin(), bytes.begin() + length));
            ErrorLog log;
            StackImage image;
            const int result = format.read(image, cut.c_str());
            if (length + format.completeFrom >= bytes.size() && result == 0) {
                EXPECT_EQ(image.width, 21);
                EXPECT_EQ(image.height, 13);
                // Every pixel came from the file, none from the block.
                StackImage reused;
                fillWithLeftovers(reused, image.dataSize);
                ASSERT_EQ(format.read(reused, cut.c_str()), 0);
                EXPECT_EQ(pixelBytes(reused), pixelBytes(image));
                continue;
            }
            EXPECT_EQ(result, -1) << length << " of " << bytes.size() << " bytes";
            EXPECT_FALSE(log.messages().empty()) << length;
            EXPECT_FALSE(image.pixels) << length;
        }
    }
}


// A picture above the readers' memory limit is refused before any pixel
// memory is requested.
TEST(OversizedFiles, RefusedBeforeAllocating) {
    const Format formats[] = {{"big.bmp", writeBmp, readBMP, 0},
                              {"big.jpg", writeJpeg, readJPEG, 0},
                              {"big.tif", writeTiff, readTiff, 0},
                              {"big.png", writePng, readPng, 0}};
    ScratchDir dir;
    StackImage source;
    makePatternImage(source, 64, 64, 32);  // 16 KB of pixels
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        ASSERT_EQ(format.write(source, dir.file(format.name).c_str()), 0);
        setReaderMemoryLimit(16383);
        ErrorLog log;
        StackImage image;
        const int result = format.read(image, dir.file(format.name).c_str());
        setReaderMemoryLimit(0);
        EXPECT_EQ(result, -1);
        EXPECT_FALSE(image.pixels);
        ASSERT_FALSE(log.messages().empty());
        EXPECT_EQ(log.messages().front(),
                  "Image too large: 64 x 64 pixels need 0 MB, more than half of the memory available (0 MB)");
        StackImage again;
        EXPECT_EQ(format.read(again, dir.file(format.name).c_str()), 0);
    }
}

// Without a chosen limit a reader may take half of what the process can
// still have.
TEST(OversizedFiles, DefaultLimitIsHalfTheAvailableMemory) {
    setReaderMemoryLimit(0);
    const long limit = readerMemoryLimit();
    const long available = availableMemory();
    EXPECT_GT(limit, 0);
    // The address space in use moves a little between the two calls.
    EXPECT_LE(limit, available / 2 + (64L << 20));
    EXPECT_GE(limit, available / 2 - (64L << 20));
    ErrorLog log;
    EXPECT_EQ(checkReaderMemory(limit / 2, 1, 1), 0);
    EXPECT_TRUE(log.messages().empty());
    setReaderMemoryLimit(3L << 20);
    EXPECT_EQ(checkReaderMemory(5L << 20, 2000, 700), -1);
    setReaderMemoryLimit(0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Image too large: 2000 x 700 pixels need 5 MB, more than half "
                                                       "of the memory available (6 MB)"});
}

}  // namespace
