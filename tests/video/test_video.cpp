// The video writer against FFmpeg's own programs: ffprobe says what the
// file holds, ffmpeg decodes its frames back to RGB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imageiotest.h"
#include "tests/console/consoletest.h"
#include "video/videowriter.h"

namespace {

// A 32-bit frame with smooth shading, a band of strong colours (where a
// wrong colour matrix shows) and a bright square that moves with index, as
// a growing trail would.
void makeFrame(StackImage& image, int width, int height, int index) {
    // Resetting first drops whatever the image held, so a reused StackImage starts from fresh
    // geometry. An ASSERT failure here returns from makeFrame only, not from the calling test.
    image = StackImage();
    ASSERT_EQ(setImageGeometry(image, width, height, 32), 0);
    ASSERT_EQ(allocPixels(image, image.dataSize), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The offset is figured in long and takes rows as packed at width × 4 bytes. Bytes 1
            // to 3 hold red, green and blue, the order meanDifference and the band check read them
            // in.
            unsigned char* p = image.data() + 4L * (static_cast<long>(y) * width + x);
            // The 10 × 10 square covers rows 10 to 19 and starts at column 4 + 2 × index, so frame
            // 0 spans columns 4 to 13 and frame 11 spans columns 26 to 35.
            const bool square = x >= 4 + 2 * index && x < 14 + 2 * index && y >= 10 && y < 20;
            p[0] = 0;  // the fill byte is not part of the picture
            // With width 96, columns 0–23 take the first band colour, 24–47 the second, and so on.
            // The band wins where it overlaps the square, as it does in 32-row frames.
            if (y >= height - 16) {
                static const unsigned char band[4][3] = {{210, 30, 40}, {30, 200, 50}, {40, 50, 220}, {230, 200, 20}};
                const unsigned char* colour = band[4 * x / width];
                for (int c = 0; c < 3; ++c) p[1 + c] = colour[c];
                continue;
            }
            // Outside square and band, the channels are gradients that stay inside 8 bits: red
            // runs 20 to 169 across, green 30 to 149 down, and blue 90 to 129 in repeating
            // diagonals.
            p[1] = square ? 250 : static_cast<unsigned char>(20 + 150 * x / width);
            p[2] = square ? 240 : static_cast<unsigned char>(30 + 120 * y / height);
            p[3] = square ? 200 : static_cast<unsigned char>(90 + (x + y) % 40);
        }
    }
}

// The key=value lines of ffprobe for the first video stream.
std::map<std::string, std::string> probe(const std::string& file) {
    // -count_frames makes ffprobe decode the stream so that nb_read_frames is filled, and
    // noprint_wrappers leaves bare key=value lines.
    const consoletest::RunResult run = consoletest::runProgram(
        FFPROBE_PROGRAM, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                          "stream=codec_name,pix_fmt,width,height,nb_read_frames,avg_frame_rate,color_space,profile",
                          "-show_entries", "format=format_name,duration", "-of", "default=noprint_wrappers=1", file});
    // A failed run is reported but not fatal; the map comes back empty, and later comparisons then
    // fail on empty strings.
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(run.out);
    // Lines without '=' are skipped, and a key printed twice keeps its last value.
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Every frame of the video decoded to 8-bit RGB, three bytes a pixel.
std::vector<unsigned char> decodeAll(const std::string& file, const ScratchDir& scratch) {
    // The decoded file lands in the scratch folder, so folder entries must be checked before any
    // decode.
    const std::string raw = scratch.file("decoded.rgb");
    const consoletest::RunResult run = consoletest::runProgram(
        FFMPEG_PROGRAM, {"-v", "error", "-y", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    EXPECT_EQ(run.status, 0) << run.err;
    return readBytes(raw);
}

// Mean absolute difference per sample between frame and one decoded frame.
double meanDifference(const StackImage& frame, const unsigned char* decoded) {
    double sum = 0;
    // Only bytes 1 to 3 of each source pixel are compared, skipping the fill byte; decoded must
    // hold width × height × 3 bytes.
    for (long i = 0; i < static_cast<long>(frame.width) * frame.height; ++i) {
        for (int c = 0; c < 3; ++c) sum += std::abs(frame.data()[4 * i + 1 + c] - decoded[3 * i + c]);
    }
    // Dividing by the sample count makes 3.0 mean an average error of three codes per channel.
    return sum / (3.0 * frame.width * frame.height);
}

TEST(VideoTest, WritesH264FramesThatDecodeToTheirSources) {
    ScratchDir scratch;
    const std::string file = scratch.file("trails.mp4");
    VideoSettings settings;
    settings.width = 96;
    settings.height = 64;
    settings.framesPerSecond = 10;
    // At 10 frames a second, the last frame is repeated 5 times, giving 12 + 5 = 17 frames and 1.7
    // s.
    settings.holdSeconds = 0.5;  // five more frames
    VideoWriter video;
    ASSERT_EQ(video.open(file.c_str(), settings), 0);
    std::vector<StackImage> frames(12);
    for (int i = 0; i < 12; ++i) {
        makeFrame(frames[i], 96, 64, i);
        ASSERT_EQ(video.addFrame(frames[i]), 0);
        // Nothing at the target while the video is written.
        EXPECT_FALSE(fileExists(file));
    }
    ASSERT_EQ(video.finish(), 0);
    EXPECT_EQ(video.framesWritten(), 17);
    // After finish, only the target is in the folder, so nothing else is left behind by the
    // writer.
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"trails.mp4"});

    auto values = probe(file);
    EXPECT_EQ(values["codec_name"], "h264");
    EXPECT_EQ(values["pix_fmt"], "yuv420p");
    EXPECT_EQ(values["width"], "96");
    EXPECT_EQ(values["height"], "64");
    EXPECT_EQ(values["nb_read_frames"], "17");
    EXPECT_EQ(values["avg_frame_rate"], "10/1");
    EXPECT_EQ(values["color_space"], "bt709");
    EXPECT_NE(values["format_name"].find("mp4"), std::string::npos);
    EXPECT_NEAR(std::stod(values["duration"]), 1.7, 0.01);

    // The index is at the front, so the file plays while it arrives.
    const std::vector<unsigned char> bytes = readBytes(file);
    // Box names are searched as plain text in the raw bytes; each find gives the first occurrence.
    const std::string contents(bytes.begin(), bytes.end());
    // Without this assert, a missing mdat would give npos and let the next comparison pass
    // trivially.
    ASSERT_NE(contents.find("mdat"), std::string::npos);
    EXPECT_LT(contents.find("moov"), contents.find("mdat"));

    const std::vector<unsigned char> decoded = decodeAll(file, scratch);
    const std::size_t frameBytes = 96 * 64 * 3;
    // 96 × 64 × 3 = 18432 bytes a frame, so 17 frames make 313344 bytes: the hold frames are
    // really in the stream.
    ASSERT_EQ(decoded.size(), 17 * frameBytes);
    // A mean error of at most 3 codes allows for lossy coding and 4:2:0 chroma.
    for (int i = 0; i < 12; ++i) EXPECT_LE(meanDifference(frames[i], decoded.data() + i * frameBytes), 3.0) << i;
    // The strong colours come back as they were: the file says which colour
    // matrix its samples were made with.
    for (int band = 0; band < 4; ++band) {
        // Columns 12, 36, 60 and 84 are the middles of the four 24-column bands, and row 56 lies
        // in band rows 48 to 63, away from the band edges.
        const int x = 12 + 24 * band, y = 56;
        const unsigned char* source = frames[11].data() + 4 * (y * 96 + x);
        const unsigned char* back = decoded.data() + 11 * frameBytes + 3 * (y * 96 + x);
        // Each channel must come back within 4 codes of the source byte 1 + c of frame 11.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], source[1 + c], 4) << "band " << band << " channel " << c;
    }
    // The hold repeats the last frame.
    for (int i = 12; i < 17; ++i) EXPECT_LE(meanDifference(frames[11], decoded.data() + i * frameBytes), 3.0) << i;
}

TEST(VideoTest, NoHoldAndOneFrame) {
    ScratchDir scratch;
    const std::string file = scratch.file("one.mp4");
    VideoSettings settings;
    settings.width = 32;
    settings.height = 32;
    // No hold adds no repeats, so the single added frame gives a one-frame file; the frame rate
    // keeps its default.
    settings.holdSeconds = 0;
    VideoWriter video;
    ASSERT_EQ(video.open(file.c_str(), settings), 0);
    StackImage frame;
    makeFrame(frame, 32, 32, 0);
    ASSERT_EQ(video.addFrame(frame), 0);
    ASSERT_EQ(video.finish(), 0);
    EXPECT_EQ(probe(file)["nb_read_frames"], "1");
}

// A failed or dropped video leaves an earlier file at the target as it was
// and nothing else in the folder.
TEST(VideoTest, FailuresLeaveTheTargetAsItWas) {
    ScratchDir scratch;
    const std::string file = scratch.file("keep.mp4");
    // Three bytes stand for an earlier file; every failing writer below must leave them untouched.
    writeBytes(file, {1, 2, 3});
    VideoSettings settings;
    settings.width = 32;
    settings.height = 32;
    StackImage frame, wrongSize;
    makeFrame(frame, 32, 32, 0);
    makeFrame(wrongSize, 34, 32, 0);
    ErrorLog errors;

    {  // dropped before finishing
        // This writer is destroyed without finish; the message count below shows it logs nothing.
        VideoWriter video;
        ASSERT_EQ(video.open(file.c_str(), settings), 0);
        ASSERT_EQ(video.addFrame(frame), 0);
    }
    {  // a frame of another size
        VideoWriter video;
        ASSERT_EQ(video.open(file.c_str(), settings), 0);
        ASSERT_EQ(video.addFrame(frame), 0);
        // The 34 × 32 frame is refused and the writer closes, so the following finish fails with
        // the not-open message.
        EXPECT_EQ(video.addFrame(wrongSize), -1);
        EXPECT_FALSE(video.isOpen());
        EXPECT_EQ(video.finish(), -1);
    }
    {  // no frames
        VideoWriter video;
        ASSERT_EQ(video.open(file.c_str(), settings), 0);
        EXPECT_EQ(video.finish(), -1);
    }
    EXPECT_EQ(readBytes(file), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"keep.mp4"});
    // The size failure and its finish log one message each, the empty writer logs one, and the
    // dropped writer logs none.
    ASSERT_EQ(errors.messages().size(), 3u);
    EXPECT_EQ(errors.messages()[0], "Cannot write the video " + file + ": a frame of 34 x 32 does not fit a video of 32 x 32");
    EXPECT_EQ(errors.messages()[1], "Cannot write the video: it is not open");
    EXPECT_EQ(errors.messages()[2], "Cannot write the video " + file + ": no frames");

    // A folder that does not exist.
    VideoWriter video;
    // The missing folder is caught already at open, with the system's error text as the reason.
    EXPECT_EQ(video.open(scratch.file("missing/v.mp4").c_str(), settings), -1);
    ASSERT_EQ(errors.messages().size(), 4u);
    EXPECT_EQ(errors.messages()[3], "Cannot write the video " + scratch.file("missing/v.mp4") + ": No such file or directory");
}

TEST(VideoTest, RefusesSettingsItCannotEncode) {
    struct Case {
        int width, height, fps, crf;
        double hold;
        const char* problem;
    };
    // Every case breaks exactly one setting, so the message names that setting alone; NaN must
    // fail the hold check even though it compares false with every bound.
    const Case cases[] = {
        {31, 32, 25, 18, 2, "the video size must be even, from 2 x 2 to 8192 x 8192"},
        {32, 0, 25, 18, 2, "the video size must be even, from 2 x 2 to 8192 x 8192"},
        {8194, 32, 25, 18, 2, "the video size must be even, from 2 x 2 to 8192 x 8192"},
        {32, 32, 0, 18, 2, "the video frame rate must be 1 to 240 frames per second"},
        {32, 32, 241, 18, 2, "the video frame rate must be 1 to 240 frames per second"},
        {32, 32, 25, 52, 2, "the video quality (crf) must be 0 to 51"},
        {32, 32, 25, -1, 2, "the video quality (crf) must be 0 to 51"},
        {32, 32, 25, 18, -1, "the video hold must be 0 to 3600 seconds"},
        {32, 32, 25, 18, NAN, "the video hold must be 0 to 3600 seconds"},
    };
    ScratchDir scratch;
    for (const Case& c : cases) {
        ErrorLog errors;
        // The aggregate order is width, height, frame rate, crf, hold.
        VideoSettings settings{c.width, c.height, c.fps, c.crf, c.hold};
        VideoWriter video;
        // A fresh ErrorLog per case means exactly one message is expected from each refused open.
        EXPECT_EQ(video.open(scratch.file("x.mp4").c_str(), settings), -1);
        ASSERT_EQ(errors.messages().size(), 1u);
        EXPECT_EQ(errors.messages()[0], "Cannot write the video (" + std::to_string(c.width) + " x " +
                                            std::to_string(c.height) + "): " + c.problem);
    }
    // No refused open leaves a file in the folder.
    EXPECT_TRUE(scratch.entries().empty());
}

TEST(VideoTest, FitsEvenSizesIntoTheBox) {
    struct Case {
        int width, height, boxWidth, boxHeight, fitWidth, fitHeight;
    };
    // Each case keeps the aspect ratio, scales to the limiting side and rounds down to even. For
    // example, 6000 × 4000 times 1080/4000 is 1620 × 1080, and 5000 × 3333 gives 1620.2, then
    // 1620. 641 × 481 already fits and becomes 640 × 480. A 0 × 0 box leaves 3 × 3 unscaled,
    // giving 2 × 2, and a side that rounds to 0 gives 0 × 0.
    const Case cases[] = {
        {6000, 4000, 1920, 1080, 1620, 1080}, {4000, 6000, 1920, 1080, 720, 1080}, {641, 481, 1920, 1080, 640, 480},
        {1920, 1080, 1920, 1080, 1920, 1080}, {5000, 3333, 1920, 1080, 1620, 1080}, {3, 3, 0, 0, 2, 2},
        {1, 100, 1920, 1080, 0, 0},           {0, 0, 1920, 1080, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows whether the call wrote both outputs.
        int w = -1, h = -1;
        fitVideoSize(c.width, c.height, c.boxWidth, c.boxHeight, w, h);
        EXPECT_EQ(w, c.fitWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.fitHeight) << c.width << "x" << c.height;
    }
}

}  // namespace
