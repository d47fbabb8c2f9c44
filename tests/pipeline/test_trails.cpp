// Runs with comet trails and the growing stack, in process: the numbered
// frames, the video, the refusals before anything is loaded, a stop midway,
// and comet trails against the plain reference run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/resample.h"
#include "imageio/dispatch.h"
#include "pipeline/reference.h"
#include "pipeline/stackrun.h"
#include "tests/console/consoletest.h"
#include "tests/pipeline/runtest.h"

using consoletest::readBytes;
using consoletest::ScratchFolder;

namespace {

// What a run reports as problems, and the lines of its steps.
struct Problems : RunObserver {
    std::vector<std::string> texts;
    std::function<void(std::size_t)> onInput;
    void problem(const RunProblem& problem) override { texts.push_back(problem.text); }
    // The name and the third argument are ignored; only the index is passed on, and only when a
    // callback has been set.
    void inputStarted(std::size_t index, const std::string&, int) override {
        if (onInput) onInput(index);
    }
};

// Frames of a star moving two pixels a frame across a dim, noisy sky.
std::vector<std::string> writeFrames(const ScratchFolder& scratch, int count, int width = 64, int height = 40,
                                     const std::string& extension = "png") {
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) {
        // Names run in_100, in_101 and so on, so the sorted order is the frame order and every
        // input starts with "in_", which the stop test relies on when it checks what is left in
        // the scratch folder.
        const std::string name = scratch / ("in_" + std::to_string(100 + k) + "." + extension);
        // The callback gets a byte index over four-byte pixels: the first byte of each pixel is
        // always 255 and the other three carry the picture.
        writeTestImage(name, width, height, [=](long i) {
            const long pixel = i / 4;
            const int x = static_cast<int>(pixel % width), y = static_cast<int>(pixel / width);
            if (i % 4 == 0) return static_cast<unsigned char>(255);
            // Frame k puts the star on the middle row at column 2k, so it moves two pixels a
            // frame; once 2k reaches the width, e.g. k = 32 at width 64, the frame has no star.
            if (y == height / 2 && x == 2 * k) return static_cast<unsigned char>(230);
            // The sky codes run from 20 to 36 and shift with k, so no two frames carry the same
            // noise.
            return static_cast<unsigned char>(20 + (i * 7 + k * 13) % 17);
        });
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // Only file names are kept, sorted so that the comparisons with expected lists do not depend
    // on the order the directory is listed in.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> probe(const std::string& file) {
    // -count_frames makes ffprobe decode the stream, so nb_read_frames counts the frames actually
    // held, not what the header claims.
    const consoletest::RunResult run = consoletest::runProgram(
        FFPROBE_PROGRAM, {"-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_name,pix_fmt,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1",
                          file});
    // EXPECT rather than ASSERT: a failed probe is reported, and the map is still filled from
    // whatever was printed.
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        // Lines without '=' are skipped; if a key repeats, the later value wins.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

StackJob trailsJob(const ScratchFolder& scratch, const std::vector<std::string>& inputs) {
    // A Brighten run into trails.png with every other field at its default; each test adds only
    // the options it checks.
    StackJob job;
    job.mode = CombineMode::Brighten;
    job.outputFile = scratch / "trails.png";
    job.inputs = inputs;
    return job;
}

// N merged frames give N numbered files from 1 (every k-th and the last with
// a step); the last at full size in the output's format is the still.
TEST(TrailsRunTest, TheGrowingStackAsNumberedFiles) {
    ScratchFolder scratch;
    std::vector<std::string> inputs = writeFrames(scratch, 7);
    for (int step : {1, 3}) {
        SCOPED_TRACE(step);
        StackJob job = trailsJob(scratch, inputs);
        job.sequenceFolder = scratch / ("seq" + std::to_string(step));  // made by the run
        job.sequenceFormat = "png";
        job.sequenceStep = step;
        Problems observer;
        RunControl control;
        const RunResult result = runStack(job, observer, control);
        ASSERT_TRUE(result.written) << result.failure;
        EXPECT_TRUE(observer.texts.empty());
        // The count is the ceiling of 7 / step: step 1 gives 7, step 3 gives (7 + 2) / 3 = 3,
        // which are frames 3, 6 and the last one, 7.
        const int expected = (7 + step - 1) / step;
        EXPECT_EQ(result.sequenceFrames, expected);
        std::vector<std::string> names;
        // The "000" prefix gives four digits only for n below 10, which holds for at most 7
        // pictures.
        for (int n = 1; n <= expected; ++n) names.push_back("trails_000" + std::to_string(n) + ".png");
        EXPECT_EQ(entries(job.sequenceFolder), names);
        // The sequence is png like the output and has no width set, so the last picture must equal
        // the still byte for byte.
        EXPECT_EQ(readBytes(job.sequenceFolder + "/" + names.back()), readBytes(job.outputFile));
    }
}

// A frame skipped as unreadable writes no picture; a frame that is taken
// does, numbered by the merged frames.
TEST(TrailsRunTest, AnUnreadableFrameWritesNoPicture) {
    ScratchFolder scratch;
    std::vector<std::string> inputs = writeFrames(scratch, 4);
    // The missing file sits between readable frames, so the pictures must still be numbered 1 to 4
    // with no gap; no sequence format is set and the expected names are .jpg.
    inputs.insert(inputs.begin() + 2, scratch / "missing.png");
    StackJob job = trailsJob(scratch, inputs);
    job.sequenceFolder = scratch / "seq";
    Problems observer;
    RunControl control;
    const RunResult result = runStack(job, observer, control);
    ASSERT_TRUE(result.written);
    EXPECT_EQ(result.merged, 4);
    EXPECT_EQ(entries(job.sequenceFolder),
              (std::vector<std::string>{"trails_0001.jpg", "trails_0002.jpg", "trails_0003.jpg", "trails_0004.jpg"}));
}

// Comet trails, numbered files, a video, the dark frame and thresholds
// together: the files and the video hold one picture per step, and the
// video's last frame is the still scaled to its size.
TEST(TrailsRunTest, EverythingTogether) {
    ScratchFolder scratch;
    std::vector<std::string> inputs = writeFrames(scratch, 9, 90, 60);
    // Every colour byte of the dark frame is 6.
    writeTestImage(scratch / "dark.png", 90, 60, [](long i) { return static_cast<unsigned char>(i % 4 == 0 ? 255 : 6); });
    StackJob job = trailsJob(scratch, inputs);
    job.cometFrames = 4;
    job.useDarkFrame = true;
    job.darkFrameFile = scratch / "dark.png";
    job.lowThreshold = 10;
    job.highThreshold = 250;
    job.sequenceFolder = scratch / "seq";
    job.sequenceStep = 2;
    job.sequenceWidth = 45;
    job.videoFile = scratch / "trails.mp4";
    job.videoWidth = 60;
    job.videoFps = 10;
    job.videoHold = 0.5;
    Problems observer;
    RunControl control;
    const RunResult result = runStack(job, observer, control);
    ASSERT_TRUE(result.written) << result.failure;
    EXPECT_TRUE(observer.texts.empty());
    // Nine frames at step 2 give frames 2, 4, 6, 8 and the last, 9: (9 + 1) / 2 = 5.
    EXPECT_EQ(result.sequenceFrames, 5);
    EXPECT_TRUE(result.videoWritten);
    EXPECT_EQ(entries(job.sequenceFolder).size(), 5u);
    StackImage picture;
    ASSERT_EQ(loadImage(picture, (job.sequenceFolder + "/trails_0005.jpg").c_str()), 0);
    // A sequence width of 45 halves the 90 x 60 frames, and the height keeps the ratio: 30.
    EXPECT_EQ(picture.width, 45);
    EXPECT_EQ(picture.height, 30);

    auto values = probe(job.videoFile);
    EXPECT_EQ(values["codec_name"], "h264");
    EXPECT_EQ(values["pix_fmt"], "yuv420p");
    EXPECT_EQ(values["width"], "60");
    // A video width of 60 likewise gives 60 x 40.
    EXPECT_EQ(values["height"], "40");
    EXPECT_EQ(values["nb_read_frames"], "10");  // 5 pictures and half a second at 10 a second

    // The last frame decoded against the still scaled the same way.
    StackImage still, scaled;
    ASSERT_EQ(loadImage(still, job.outputFile.c_str()), 0);
    // The still is resampled to the video size with the same area resampler, so the only
    // difference left is the video encoding.
    const TransferCurve curve(kCurveSRGB, 2.2);
    ASSERT_EQ(resampleArea(still, scaled, 60, 40, curve), 0);
    const std::string raw = scratch / "last.rgb";
    const consoletest::RunResult decode = consoletest::runProgram(
        FFMPEG_PROGRAM, {"-v", "error", "-y", "-i", job.videoFile, "-vf", "select=eq(n\\,9)", "-frames:v", "1", "-f",
                         "rawvideo", "-pix_fmt", "rgb24", raw});
    ASSERT_EQ(decode.status, 0) << decode.err;
    const std::vector<unsigned char> rgb = readBytes(raw);
    ASSERT_EQ(rgb.size(), 60u * 40u * 3u);
    double difference = 0;
    for (long i = 0; i < 60 * 40; ++i) {
        // The scaled image has four bytes per pixel and its first byte is skipped, so bytes 1 to 3
        // are compared with the three rgb24 bytes.
        for (int c = 0; c < 3; ++c) difference += std::abs(scaled.data()[4 * i + 1 + c] - rgb[3 * i + c]);
    }
    // An average of up to 3 codes per channel is allowed, since h264 in yuv420p does not keep the
    // picture exactly.
    EXPECT_LE(difference / (60 * 40 * 3), 3.0);
}

// Comet trails go through the fast path as the plain per-pixel run does,
// byte for byte, with and without the dark frame; without fading the run is
// Brighten's.
TEST(TrailsRunTest, CometAgainstTheReferenceRun) {
    ScratchFolder scratch;
    std::vector<std::string> inputs = writeFrames(scratch, 6, 70, 50);
    writeTestImage(scratch / "dark.png", 70, 50, [](long i) { return static_cast<unsigned char>(i % 4 == 0 ? 255 : i % 9); });
    for (bool dark : {false, true}) {
        StackJob job = trailsJob(scratch, inputs);
        // The fractional length of 2.5 frames makes the fast path and the reference handle a fade
        // that is not a whole number of frames.
        job.cometFrames = 2.5;
        job.useDarkFrame = dark;
        job.darkFrameFile = scratch / "dark.png";
        job.outputFile = scratch / "fast.png";
        // The same observer serves all four runs, and its texts are not checked here.
        Problems observer;
        RunControl control;
        ASSERT_TRUE(runStack(job, observer, control).written);
        job.outputFile = scratch / "reference.png";
        ASSERT_TRUE(runStackReference(job, observer, control).written);
        EXPECT_EQ(readBytes(scratch / "fast.png"), readBytes(scratch / "reference.png"));
        job.outputFile = scratch / "plain.png";
        // An infinite length means no fading, so the picture must differ from the comet result and
        // match the reference Brighten run.
        job.cometFrames = std::numeric_limits<double>::infinity();
        ASSERT_TRUE(runStack(job, observer, control).written);
        EXPECT_NE(readBytes(scratch / "fast.png"), readBytes(scratch / "plain.png"));
        job.outputFile = scratch / "brighten.png";
        ASSERT_TRUE(runStackReference(job, observer, control).written);
        EXPECT_EQ(readBytes(scratch / "plain.png"), readBytes(scratch / "brighten.png"));
    }
}

// Stopped midway: the pictures written stay, the video and the still never
// appear, and nothing half-written is left.
TEST(TrailsRunTest, AStopLeavesTheWrittenPictures) {
    ScratchFolder scratch;
    std::vector<std::string> inputs = writeFrames(scratch, 8);
    StackJob job = trailsJob(scratch, inputs);
    job.sequenceFolder = scratch / "seq";
    job.videoFile = scratch / "trails.mp4";
    Problems observer;
    RunControl control;
    // The stop is asked for as input 5, the sixth frame, starts, so with the default step at most
    // five pictures can exist.
    observer.onInput = [&](std::size_t index) {
        if (index == 5) control.requestStop();
    };
    const RunResult result = runStack(job, observer, control);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.written);
    const std::vector<std::string> written = entries(job.sequenceFolder);
    // The test accepts any count from 1 to 5 rather than an exact number.
    EXPECT_GE(written.size(), 1u);
    EXPECT_LE(written.size(), 5u);
    for (std::size_t n = 0; n < written.size(); ++n) {
        EXPECT_EQ(written[n], "trails_000" + std::to_string(n + 1) + ".jpg");
        StackImage picture;
        EXPECT_EQ(loadImage(picture, (job.sequenceFolder + "/" + written[n]).c_str()), 0);
    }
    // Only the inputs and the seq folder may remain: no trails.png, no trails.mp4 and no leftover
    // temporary file.
    for (const std::string& name : entries(scratch.path())) {
        EXPECT_TRUE(name.rfind("in_", 0) == 0 || name == "seq") << name;
    }
}

// What is refused before anything is loaded: nothing is read, made or
// written, and the one problem says why.
TEST(TrailsRunTest, RefusedBeforeAnythingIsLoaded) {
    ScratchFolder scratch;
    std::vector<std::string> inputs = writeFrames(scratch, 3);
    // full/trails_0002.jpg collides with the second sequence picture, and afile.png is a file, so
    // it cannot serve as a folder.
    std::filesystem::create_directory(scratch / "full");
    writeTestImage(scratch / "full/trails_0002.jpg", 8, 8, [](long) { return 9; });
    writeTestImage(scratch / "afile.png", 8, 8, [](long) { return 9; });
    struct Case {
        std::function<void(StackJob&)> change;
        std::string problem;
    };
    const std::string folder = scratch.path().string();
    // Each case changes a valid job in one way and gives the exact message, trailing newline
    // included; mode and length are checked before the folder or the video.
    const Case cases[] = {
        {[](StackJob& job) { job.mode = CombineMode::Average, job.cometFrames = 5; },
         "Comet trails (--comet) need Brighten mode (-b), not Average mode\n"},
        {[](StackJob& job) { job.mode = CombineMode::Stack, job.cometFrames = 5; },
         "Comet trails (--comet) need Brighten mode (-b), not Stack mode\n"},
        {[](StackJob& job) { job.cometFrames = 0; }, "Comet trails (--comet) need a length above 0 frames\n"},
        {[](StackJob& job) { job.cometFrames = -3; }, "Comet trails (--comet) need a length above 0 frames\n"},
        {[&](StackJob& job) { job.sequenceFolder = folder + "/full"; },
         "Sequence frame " + folder + "/full/trails_0002.jpg already exists; --overwrite-sequence replaces the frames\n"},
        {[&](StackJob& job) { job.sequenceFolder = folder + "/seq", job.sequenceFormat = "bmp"; },
         "Sequence format bmp is not supported: use jpg, png or tif\n"},
        {[&](StackJob& job) { job.sequenceFolder = folder + "/seq", job.sequenceStep = 0; },
         "The sequence step must be 1 or more\n"},
        {[&](StackJob& job) { job.sequenceFolder = folder + "/afile.png"; },
         "Sequence folder " + folder + "/afile.png is not a folder\n"},
        {[&](StackJob& job) {
             // Overwriting is turned on so that the existing-frame check passes and the clash with
             // an input is the only reason left to refuse.
             job.sequenceFolder = folder + "/full", job.overwriteSequence = true;
             job.inputs.push_back(folder + "/full/trails_0002.jpg");
         },
         "Sequence frame " + folder + "/full/trails_0002.jpg is also an input; choose another name\n"},
        {[&](StackJob& job) { job.videoFile = folder + "/trails.avi"; }, "Video " + folder + "/trails.avi must be an .mp4 file\n"},
        {[&](StackJob& job) { job.videoFile = folder + "/no/trails.mp4"; }, "Video folder " + folder + "/no does not exist\n"},
        {[&](StackJob& job) { job.videoFile = folder + "/v.mp4", job.videoFps = 0; },
         "The video frame rate must be 1 to 240 frames per second\n"},
        {[&](StackJob& job) { job.videoFile = folder + "/v.mp4", job.videoCrf = 52; }, "The video quality (crf) must be 0 to 51\n"},
        {[&](StackJob& job) { job.videoFile = folder + "/v.mp4", job.videoHold = -1; }, "The video hold must be 0 to 3600 seconds\n"},
        {[&](StackJob& job) { job.videoFile = folder + "/v.mp4", job.videoWidth = 1; }, "The video size must be 2 x 2 to 8192 x 8192\n"},
    };
    // A snapshot of the folder: no refused run may add anything to it, such as the seq folder or
    // v.mp4.
    const std::vector<std::string> before = entries(scratch.path());
    for (const Case& c : cases) {
        StackJob job = trailsJob(scratch, inputs);
        c.change(job);
        Problems observer;
        RunControl control;
        const RunResult result = runStack(job, observer, control);
        EXPECT_FALSE(result.written);
        EXPECT_EQ(result.merged, 0);
        // ASSERT so that texts[0] is never read when nothing was reported; the streamed message
        // names the failing case.
        ASSERT_EQ(observer.texts.size(), 1u) << c.problem;
        EXPECT_EQ(observer.texts[0], c.problem);
        EXPECT_EQ(entries(scratch.path()), before);
    }
    // Overwriting is asked for: the frames are replaced.
    StackJob job = trailsJob(scratch, inputs);
    job.sequenceFolder = folder + "/full";
    job.overwriteSequence = true;
    Problems observer;
    RunControl control;
    EXPECT_TRUE(runStack(job, observer, control).written);
    // The three inputs give three pictures, the old trails_0002.jpg is replaced, and no other file
    // appears in the folder.
    EXPECT_EQ(entries(job.sequenceFolder), (std::vector<std::string>{"trails_0001.jpg", "trails_0002.jpg", "trails_0003.jpg"}));
}

}  // namespace
