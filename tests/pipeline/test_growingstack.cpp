// The growing stack's writer on real files: numbered frames and a video,
// checked by reading the files back and with ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/resample.h"
#include "engine/threads.h"
#include "imageio/dispatch.h"
#include "pipeline/growingstack.h"
#include "support/diagnostics.h"
#include "tests/console/consoletest.h"

namespace {

const TransferCurve kSRGB(kCurveSRGB, 2.2);

// A finished 32-bit frame: shading plus a trail whose length grows with
// number.
void makeFinished(StackImage& image, int width, int height, int number) {
    // The block the writer gave back may be reused as it is.
    ASSERT_EQ(setImageGeometry(image, width, height, 32), 0);
    ASSERT_EQ(reservePixels(image, image.dataSize), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = image.data() + 4L * (static_cast<long>(y) * width + x);
            const bool trail = y == height / 2 && x < 10 * number;
            p[0] = 255;
            p[1] = trail ? 250 : static_cast<unsigned char>(30 + 100 * x / width);
            p[2] = trail ? 250 : static_cast<unsigned char>(40 + 90 * y / height);
            p[3] = trail ? 240 : 70;
        }
    }
}

std::vector<unsigned char> fileBytes(const std::string& path) { return consoletest::readBytes(path); }

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Collects the errors reported on the calling thread.
struct Errors : MessageSink {
    Errors() : scope(*this) {}
    void error(const std::string& text) override { texts.push_back(text); }
    void info(const std::string&) override {}
    std::vector<std::string> texts;
    MessageSinkScope scope;
};

TEST(GrowingStackTest, NumbersWithFourDigitsOrMore) {
    GrowingStackSettings settings;
    settings.folder = "out/seq";
    settings.name = "trails";
    settings.extension = "png";
    EXPECT_EQ(sequenceFileName(settings, 1, 40), "out/seq/trails_0001.png");
    EXPECT_EQ(sequenceFileName(settings, 40, 40), "out/seq/trails_0040.png");
    EXPECT_EQ(sequenceFileName(settings, 7, 12000), "out/seq/trails_00007.png");
    settings.folder = "seq/";
    EXPECT_EQ(sequenceFileName(settings, 10000, 10000), "seq/trails_10000.png");
}

// Full-size frames are what saveImage makes of the same image: the last one
// is the still, byte for byte. The video fits the box in even sizes.
TEST(GrowingStackTest, FullSizeFramesAndAVideo) {
    consoletest::ScratchFolder scratch;
    GrowingStackSettings settings;
    settings.folder = scratch / "frames";  // made by start
    settings.name = "stack";
    settings.videoFile = scratch / "stack.mp4";
    settings.video.framesPerSecond = 5;
    settings.video.holdSeconds = 1;
    settings.videoBoxWidth = 60;
    settings.videoBoxHeight = 60;
    GrowingStackWriter writer;
    ASSERT_EQ(writer.start(settings, 101, 67, kSRGB, 3), 0);
    EXPECT_EQ(writer.fileWidth(), 101);
    EXPECT_EQ(writer.videoWidth(), 60);
    EXPECT_EQ(writer.videoHeight(), 40);
    StackImage frame;
    for (int number = 1; number <= 3; ++number) {
        makeFinished(frame, 101, 67, number);
        ASSERT_EQ(writer.add(frame), 0);
    }
    ASSERT_EQ(writer.finish(), 0);
    EXPECT_EQ(entries(scratch / "frames"), (std::vector<std::string>{"stack_0001.jpg", "stack_0002.jpg", "stack_0003.jpg"}));

    StackImage still;
    makeFinished(still, 101, 67, 3);
    ASSERT_EQ(saveImage(still, (scratch / "still.jpg").c_str(), 96), 0);
    EXPECT_EQ(fileBytes(scratch / "frames/stack_0003.jpg"), fileBytes(scratch / "still.jpg"));

    const consoletest::RunResult probe = consoletest::runProgram(
        FFPROBE_PROGRAM, {"-v", "error", "-count_frames", "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                          "-of", "csv=p=0", scratch / "stack.mp4"});
    EXPECT_EQ(probe.out, "h264,60,40,8\n");
}

// Scaled frames are the area average of the finished image; a video of the
// same size takes them as they are.
TEST(GrowingStackTest, ScaledFramesInPng) {
    consoletest::ScratchFolder scratch;
    GrowingStackSettings settings;
    settings.folder = scratch.path().string();
    settings.name = "s";
    settings.extension = "png";
    settings.boxWidth = 50;
    settings.videoFile = scratch / "v.mp4";
    settings.videoBoxWidth = 50;
    settings.video.holdSeconds = 0;
    GrowingStackWriter writer;
    ASSERT_EQ(writer.start(settings, 100, 64, kSRGB, 2), 0);
    EXPECT_EQ(writer.fileWidth(), 50);
    EXPECT_EQ(writer.fileHeight(), 32);
    StackImage frame;
    for (int number = 1; number <= 2; ++number) {
        makeFinished(frame, 100, 64, number);
        ASSERT_EQ(writer.add(frame), 0);
    }
    ASSERT_EQ(writer.finish(), 0);

    StackImage finished, expected, written;
    makeFinished(finished, 100, 64, 2);
    ASSERT_EQ(resampleArea(finished, expected, 50, 32, kSRGB), 0);
    ASSERT_EQ(loadImage(written, (scratch / "s_0002.png").c_str()), 0);
    ASSERT_EQ(written.width, 50);
    ASSERT_EQ(written.height, 32);
    for (long i = 0; i < 50 * 32; ++i) {
        for (int c = 1; c < 4; ++c) ASSERT_EQ(written.data()[4 * i + c], expected.data()[4 * i + c]) << i;
    }
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"s_0001.png", "s_0002.png", "v.mp4"}));
}

// Abandoned: the frames written stay, the video never appears, and no part
// file is left.
TEST(GrowingStackTest, AbandonKeepsTheFramesAndDropsTheVideo) {
    consoletest::ScratchFolder scratch;
    GrowingStackSettings settings;
    settings.folder = scratch.path().string();
    settings.name = "a";
    settings.extension = "tif";
    settings.videoFile = scratch / "a.mp4";
    {
        GrowingStackWriter writer;
        ASSERT_EQ(writer.start(settings, 40, 30, kSRGB, 5), 0);
        StackImage frame;
        for (int number = 1; number <= 2; ++number) {
            makeFinished(frame, 40, 30, number);
            ASSERT_EQ(writer.add(frame), 0);
        }
        writer.abandon();
    }
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"a_0001.tif", "a_0002.tif"}));
}

// A frame that cannot be written ends the writing: the error comes on the
// caller's thread, later frames are refused, the video is dropped.
TEST(GrowingStackTest, AFailedFrameEndsTheWriting) {
    consoletest::ScratchFolder scratch;
    std::filesystem::create_directory(scratch / "f_0002.bmp");  // a folder where frame 2 goes
    GrowingStackSettings settings;
    settings.folder = scratch.path().string();
    settings.name = "f";
    settings.extension = "bmp";
    settings.videoFile = scratch / "f.mp4";
    Errors errors;
    GrowingStackWriter writer;
    ASSERT_EQ(writer.start(settings, 40, 30, kSRGB, 4), 0);
    StackImage frame;
    int refused = 0;
    for (int number = 1; number <= 4; ++number) {
        makeFinished(frame, 40, 30, number);
        if (writer.add(frame) != 0) ++refused;
    }
    EXPECT_EQ(writer.finish(), -1);
    EXPECT_GE(refused, 1);
    ASSERT_FALSE(errors.texts.empty());
    EXPECT_EQ(errors.texts[0], "writeBMP, could not open file");
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"f_0001.bmp", "f_0002.bmp"}));
}

// Without threads to be had, the frames and the video are written all the
// same, on the caller's thread.
TEST(GrowingStackTest, WithoutThreadsTheCallerWrites) {
    consoletest::ScratchFolder scratch;
    GrowingStackSettings settings;
    settings.folder = scratch.path().string();
    settings.name = "t";
    settings.boxWidth = 20;
    settings.videoFile = scratch / "t.mp4";
    settings.video.holdSeconds = 0;
    refuseThreadStarts(true);
    GrowingStackWriter writer;
    int status = writer.start(settings, 40, 30, kSRGB, 3);
    StackImage frame;
    for (int number = 1; number <= 3 && status == 0; ++number) {
        makeFinished(frame, 40, 30, number);
        status = writer.add(frame);
    }
    if (status == 0) status = writer.finish();
    refuseThreadStarts(false);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(writer.written(), 3);
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"t.mp4", "t_0001.jpg", "t_0002.jpg", "t_0003.jpg"}));
}

}  // namespace
