// The stacking run in process: the stop request and the noise-reduction
// switch that a run writes back into the options records.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image.h"
#include "engine/options.h"
#include "engine/run.h"
#include "imageio/dispatch.h"
#include "tests/console/consoletest.h"

using namespace consoletest;

namespace {

// Writes a 32-bit image of width x height through the program's own writers.
void writeImage(const std::string& name, int width, int height, int seed) {
    StackImage image;
    initImage(image);
    image.width = width;
    image.height = height;
    image.bitsPerPixel = 32;
    ASSERT_EQ(checkImageGeometry(width, height, 32, image.bytesPerLine, image.dataSize), 0);
    image.pixels = allocPixels(image.dataSize);
    ASSERT_NE(image.pixels, nullptr);
    unsigned char* p = pixelData(image);
    for (long i = 0; i < image.dataSize; ++i) p[i] = static_cast<unsigned char>((i * 7 + seed * 31) % 256);
    EXPECT_EQ(saveImage(image, name.c_str()), 0) << name;
    releasePixels(image);
}

class Run : public testing::Test {
protected:
    void SetUp() override {
        setDefaultOptions(stackOptions);
        stopRequested = 0;
        output = folder / "out.bmp";
        std::snprintf(stackOptions.outputName, sizeof stackOptions.outputName, "%s", output.c_str());
    }

    void TearDown() override {
        setDefaultOptions(stackOptions);
        stopRequested = 0;
    }

    // Runs a job over the names (argument 0 is not an input) and collects
    // what it printed.
    int runJob(const std::vector<std::string>& inputs, std::string& printed) {
        std::vector<std::string> words{"lumacomb"};
        words.insert(words.end(), inputs.begin(), inputs.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        testing::internal::CaptureStdout();
        const int result = runSelectedMode(static_cast<int>(argv.size()), argv.data());
        printed = testing::internal::GetCapturedStdout();
        return result;
    }

    ScratchFolder folder;
    std::string output;
};

// A stop request set before the run is honoured at the first image that
// loads: nothing merged, nothing written, both flags clear again, and the
// next run goes through.
TEST_F(Run, StopRequestedBeforeTheRunStopsAtTheFirstImage) {
    const std::vector<std::string> inputs{folder / "one.bmp", folder / "two.bmp"};
    for (std::size_t i = 0; i < inputs.size(); ++i) writeImage(inputs[i], 8, 6, static_cast<int>(i));
    stopRequested = 1;
    std::string printed;
    EXPECT_EQ(runJob(inputs, printed), -1);
    EXPECT_EQ(stopRequested, 0);
    EXPECT_EQ(processingActive, 0);
    EXPECT_EQ(imagesProcessed, 0);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(countOf(printed, "Loading image"), 1) << printed;
    EXPECT_EQ(printed.find("Combining data"), std::string::npos);
    EXPECT_EQ(printed.find("Finished."), std::string::npos);

    EXPECT_EQ(runJob(inputs, printed), 0);
    EXPECT_EQ(imagesProcessed, 2);
    EXPECT_TRUE(printed.ends_with("Finished.\n")) << printed;
    EXPECT_TRUE(std::filesystem::exists(output));
}

// The third of five inputs is a pipe, so the test knows the moment the run
// starts loading it: the request made then is seen before that image is
// merged, whatever the timing.
TEST_F(Run, StopRequestedWhileTheThirdOfFiveImagesLoads) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> inputs;
    for (int i = 1; i <= 5; ++i) inputs.push_back(folder / ("frame" + std::to_string(i) + ".jpg"));
    for (int i : {0, 1, 3, 4}) writeImage(inputs[static_cast<std::size_t>(i)], 16, 12, i);
    const std::string source = folder / "third.jpg";
    writeImage(source, 16, 12, 2);
    const std::vector<std::uint8_t> bytes = readBytes(source);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(::mkfifo(inputs[2].c_str(), 0600), 0);

    bool fed = false;
    std::thread feeder([&] {
        // Opening the write end succeeds only once the run holds the read end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int fd = -1;
        while ((fd = ::open(inputs[2].c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd < 0) return;
        stopRequested = 1;
        ::fcntl(fd, F_SETFL, 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        fed = done == bytes.size();
    });
    std::string printed;
    const int result = runJob(inputs, printed);
    feeder.join();
    ASSERT_TRUE(fed) << "the run never read the third image\n" << printed;

    EXPECT_EQ(result, -1);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(stopRequested, 0);
    EXPECT_EQ(processingActive, 0);
    EXPECT_EQ(imagesProcessed, 2);
    EXPECT_TRUE(appearInOrder(printed, {"Loading image 1", "Combining data", "Loading image 2", "Combining data",
                                        "Loading image 3: " + inputs[2]}))
        << printed;
    EXPECT_EQ(countOf(printed, "Combining data"), 2) << printed;
    EXPECT_EQ(printed.find("Loading image 4"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Finished."), std::string::npos) << printed;
}

// An unusable dark frame turns noise reduction off in the job's own record
// and in the process-wide one, where it stays off after the run; a usable one
// leaves both on.
TEST_F(Run, UnusableDarkFrameTurnsNoiseReductionOffInBothRecords) {
    const std::string input = folder / "input.bmp";
    writeImage(input, 8, 6, 1);
    writeImage(folder / "dark.bmp", 8, 6, 2);
    writeImage(folder / "small.bmp", 4, 6, 3);
    struct Case {
        const char* darkFrame;
        bool privateRecord;
        int afterwards;
    };
    const std::vector<Case> cases{
        {"missing.bmp", true, 0},  {"small.bmp", true, 0},  {"dark.bmp", true, 1},
        {"missing.bmp", false, 0}, {"small.bmp", false, 0}, {"dark.bmp", false, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.darkFrame) + (test.privateRecord ? " in a private record" : " in stackOptions"));
        setSharedUseNoiseReduction(1);
        std::snprintf(stackOptions.darkFrameFile, sizeof stackOptions.darkFrameFile, "%s",
                      (folder / test.darkFrame).c_str());
        StackOptions job = stackOptions;
        std::string printed;
        testing::internal::CaptureStderr();
        if (test.privateRecord) {
            JobOptionsScope scope(job);
            EXPECT_EQ(runJob({input}, printed), 0);
        } else {
            EXPECT_EQ(runJob({input}, printed), 0);
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sharedUseNoiseReduction(), test.afterwards) << errors;
        if (test.privateRecord) {
            EXPECT_EQ(job.useNoiseReduction, test.afterwards);
        }
        EXPECT_EQ(errors.empty(), test.afterwards == 1) << errors;
        EXPECT_EQ(imagesProcessed, 1);
    }
}

// Names in the options records may be longer than the 511 characters the
// run can pass on (the desktop program stores whatever it is given). Such a
// name is refused whole: where its first 511 characters name a real file, that
// file is neither read nor written.
TEST_F(Run, OverLongNamesAreRefusedNotCut) {
    const std::string input = folder / "input.bmp";
    writeImage(input, 8, 6, 1);
    const std::string darkPrefix = nameOfLength(folder.path(), 511, "dark.bmp");
    writeImage(darkPrefix, 8, 6, 2);
    const std::string outputPrefix = nameOfLength(folder.path(), 511, "out.bmp");

    std::snprintf(stackOptions.darkFrameFile, sizeof stackOptions.darkFrameFile, "%sx.bmp", darkPrefix.c_str());
    setSharedUseNoiseReduction(1);
    std::snprintf(stackOptions.outputName, sizeof stackOptions.outputName, "%sx.bmp", outputPrefix.c_str());
    std::string printed;
    testing::internal::CaptureStderr();
    EXPECT_EQ(runJob({input}, printed), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sharedUseNoiseReduction(), 0);
    EXPECT_FALSE(std::filesystem::exists(outputPrefix));
    EXPECT_FALSE(std::filesystem::exists(std::string(stackOptions.outputName)));
    EXPECT_TRUE(appearInOrder(errors, {"longer than 511 characters", "Problem loading dark-frame: " + darkPrefix,
                                       "longer than 511 characters"}))
        << errors;
    EXPECT_EQ(imagesProcessed, 1);
    EXPECT_TRUE(printed.ends_with("Finished.\n")) << printed;
}

// Names beginning with '-' are switches to the run as well; names beginning
// with '/' are inputs.
TEST_F(Run, DashNamesAreSkippedAndAbsoluteNamesLoaded) {
    const std::string input = folder / "input.bmp";
    writeImage(input, 8, 6, 1);
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    writeImage("-input.bmp", 8, 6, 2);
    std::string printed;
    EXPECT_EQ(runJob({"-input.bmp", "-", input, "-a"}, printed), 0);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(countOf(printed, "Loading image"), 1) << printed;
    EXPECT_NE(printed.find("Loading image 1: " + input + "\n"), std::string::npos) << printed;
    EXPECT_EQ(imagesProcessed, 1);
}

}  // namespace
