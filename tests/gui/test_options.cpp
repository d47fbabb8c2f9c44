#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/options.h"
#include "enginetest.h"

namespace {

using OptionsTest = EngineTest;

std::string expectedDefaultDump() {
    char pointerLine[64];
    std::snprintf(pointerLine, sizeof pointerLine, "Combine Func Ptr: %p\n", reinterpret_cast<void*>(combineAdd));
    return std::string("Program Options: \n\n") +
           "Output name: combined.jpg\n"
           "Divisor: 1.000000\n"
           "Gamma: 2.200000\n"
           "Preset Gamma Curve: 0\n"
           "JPEG Quality: 96\n"
           "Combine Mode: 0\n" +
           pointerLine +
           "Low pass threshold: 0\n"
           "High pass threshold: 255\n"
           "Dark Frame File: \n"
           "Dark Frame Opacity: 1.000000\n"
           "Use Noise Reduction: 0\n";
}

TEST_F(OptionsTest, DefaultsLeaveTheInputListAlone) {
    StackOptions options;
    std::memset(&options, 0x7f, sizeof options);
    char* names[1] = {nullptr};
    options.inputNames = names;
    options.inputCount = 42;
    setDefaultOptions(options);
    EXPECT_EQ(options.inputNames, names);
    EXPECT_EQ(options.inputCount, 42);
    EXPECT_STREQ(options.outputName, "combined.jpg");
    EXPECT_EQ(options.divisor, 1.0);
    EXPECT_EQ(options.presetGammaCurve, 0);
    EXPECT_EQ(options.gamma, 2.2);
    EXPECT_EQ(options.jpeg_quality, 96);
    EXPECT_EQ(options.combine_mode, 0);
    EXPECT_EQ(options.low_pass_threshold, 0);
    EXPECT_EQ(options.high_pass_threshold, 255);
    EXPECT_EQ(options.launch_after_processing, 1);
    EXPECT_EQ(options.combineFunc, &combineAdd);
    EXPECT_EQ(options.autosuggest_output_name, 1);
    EXPECT_EQ(options.verbose, 0);
    EXPECT_EQ(options.errorsToMessageBox, 0);
    EXPECT_STREQ(options.darkFrameFile, "");
    EXPECT_EQ(options.darkFrameOpacity, 1.0);
    EXPECT_EQ(options.useNoiseReduction, 0);
}

TEST_F(OptionsTest, PrintOptionsAfterDefaults) {
    testing::internal::CaptureStdout();
    printOptions(stackOptions);
    EXPECT_EQ(capturedStdout(), expectedDefaultDump());
}

TEST_F(OptionsTest, PrintOptionsIgnoresDecimalCommaLocale) {
    CommaLocale comma;
    if (!comma.available()) GTEST_SKIP() << "no decimal-comma locale installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5") << "the locale is in force";
    testing::internal::CaptureStdout();
    printOptions(stackOptions);
    EXPECT_EQ(capturedStdout(), expectedDefaultDump());
}

TEST_F(OptionsTest, ReleaseInputNamesFreesTheOwnedNames) {
    StackOptions options = stackOptions;
    options.inputNames = nullptr;
    options.inputCount = 0;
    releaseInputNames(options);  // empty list: nothing to do
    EXPECT_EQ(options.inputNames, nullptr);

    // Entry 0 holds no name; the leak checker of the sanitizer build proves
    // the rest are freed.
    options.inputCount = 3;
    options.inputNames = static_cast<char**>(std::calloc(3, sizeof(char*)));
    options.inputNames[0] = const_cast<char*>("");
    options.inputNames[1] = strdup("/photos/a.jpg");
    options.inputNames[2] = strdup("/photos/b.jpg");
    releaseInputNames(options);
    EXPECT_EQ(options.inputNames, nullptr);
    EXPECT_EQ(options.inputCount, 0);

    options.inputCount = 2;
    options.inputNames = static_cast<char**>(std::calloc(2, sizeof(char*)));
    options.inputNames[1] = strdup("/photos/c.jpg");
    releaseInputNames(options);
    EXPECT_EQ(options.inputNames, nullptr);
}

TEST_F(OptionsTest, FreeStringsLeavesTheArray) {
    char* strings[3] = {strdup("a"), strdup("b"), strdup("kept")};
    freeStrings(strings, 2);
    EXPECT_EQ(strings[0], nullptr);
    EXPECT_EQ(strings[1], nullptr);
    EXPECT_STREQ(strings[2], "kept");
    std::free(strings[2]);
    freeStrings(nullptr, 5);
}

TEST_F(OptionsTest, JobOptionsFollowTheInstalledRecordOfThisThread) {
    EXPECT_EQ(&jobOptions(), &stackOptions);
    StackOptions outer = stackOptions, inner = stackOptions;
    {
        JobOptionsScope first(outer);
        EXPECT_EQ(&jobOptions(), &outer);
        {
            JobOptionsScope second(inner);
            EXPECT_EQ(&jobOptions(), &inner);
        }
        EXPECT_EQ(&jobOptions(), &outer);
        const StackOptions* seenElsewhere = nullptr;
        std::thread other([&] { seenElsewhere = &jobOptions(); });
        other.join();
        EXPECT_EQ(seenElsewhere, &stackOptions);
    }
    EXPECT_EQ(&jobOptions(), &stackOptions);
}

TEST_F(OptionsTest, SharedNoiseReductionFlag) {
    setSharedUseNoiseReduction(1);
    EXPECT_EQ(sharedUseNoiseReduction(), 1);
    EXPECT_EQ(stackOptions.useNoiseReduction, 1);
    setSharedUseNoiseReduction(0);
    EXPECT_EQ(sharedUseNoiseReduction(), 0);
}

TEST_F(OptionsTest, StatusMessageIsPrintedAndKeptWhole) {
    CommaLocale comma;
    testing::internal::CaptureStdout();
    setStatusMessage("Loading image %d: %s (%.2f)\n", 3, "/photos/c.jpg", 0.5);
    EXPECT_EQ(capturedStdout(), "Loading image 3: /photos/c.jpg (0.50)\n");
    char status[kStatusSize];
    readStatusMessage(status, sizeof status);
    EXPECT_STREQ(status, "Loading image 3: /photos/c.jpg (0.50)\n");

    char small[8];
    readStatusMessage(small, sizeof small);
    EXPECT_STREQ(small, "Loading");

    const std::string longName(3000, 'x');
    testing::internal::CaptureStdout();
    setStatusMessage("%s", longName.c_str());
    EXPECT_EQ(capturedStdout(), longName.substr(0, kStatusSize - 1));
    readStatusMessage(status, sizeof status);
    EXPECT_EQ(std::strlen(status), kStatusSize - 1);

    storeStatusMessage(" ");
    testing::internal::CaptureStdout();
    readStatusMessage(status, sizeof status);
    EXPECT_EQ(capturedStdout(), "") << "storing does not print";
    EXPECT_STREQ(status, " ");
}

}  // namespace
