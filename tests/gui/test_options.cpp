// The desktop program's settings record: defaults, the options dump, and the
// job Start builds from it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/combine.h"
#include "gui/stackoptions.h"

namespace {

// Switches the whole process to a locale whose decimal separator is a comma
// for the test's lifetime; available() is false when none is installed.
class CommaLocale {
public:
    // Tries each name in turn and keeps the first one setlocale accepts; ok_ records only that
    // acceptance, not which decimal separator the locale uses.
    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (std::setlocale(LC_ALL, name)) {
                ok_ = true;
                break;
            }
        }
    }
    // Restores the "C" locale even when no name was accepted, so tests that run later in the
    // process format numbers with a dot again.
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    // Needs both an accepted name and a comma from localeconv, so an installed locale whose
    // separator is still a dot counts as unavailable.
    bool available() const { return ok_ && std::localeconv()->decimal_point[0] == ','; }

private:
    bool ok_ = false;
};

// stackOptions is one record shared by the whole process, and these tests write into it, so it is
// reset before and after every test to keep one test's values out of the next.
class OptionsTest : public testing::Test {
protected:
    void SetUp() override { setDefaultOptions(stackOptions); }
    void TearDown() override { setDefaultOptions(stackOptions); }
};

// Flushes first so printf output still sitting in the stdout buffer is part of the captured text.
std::string capturedStdout() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The pointer line is formatted with %p here rather than written out, because the address text
// differs by build and platform; mode 0 pairs with combineAdd.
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

// Each field starts at 7 or "xxxxx", values no default has, so any field that setDefaultOptions
// leaves alone fails its check below.
TEST_F(OptionsTest, DefaultsFillEveryField) {
    StackOptions options;
    options.outputName = std::string(5, 'x');
    options.divisor = options.gamma = options.darkFrameOpacity = 7.0;
    options.presetGammaCurve = options.jpeg_quality = options.low_pass_threshold = options.high_pass_threshold = 7;
    options.launch_after_processing = options.autosuggest_output_name = options.useNoiseReduction = 7;
    options.combine_mode = 7;
    options.darkFrameFile = std::string(5, 'x');
    setDefaultOptions(options);
    EXPECT_EQ(options.outputName, "combined.jpg");
    EXPECT_EQ(options.divisor, 1.0);
    EXPECT_EQ(options.presetGammaCurve, 0);
    EXPECT_EQ(options.gamma, 2.2);
    EXPECT_EQ(options.jpeg_quality, 96);
    EXPECT_EQ(options.combine_mode, 0);
    EXPECT_EQ(options.low_pass_threshold, 0);
    EXPECT_EQ(options.high_pass_threshold, 255);
    EXPECT_EQ(options.launch_after_processing, 1);
    EXPECT_EQ(options.autosuggest_output_name, 1);
    EXPECT_EQ(options.darkFrameFile, "");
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
    // Checks that the locale really changes printf (2.5 prints as "2,5") before asserting that the
    // dump still shows "1.000000" with a dot.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5") << "the locale is in force";
    testing::internal::CaptureStdout();
    printOptions(stackOptions);
    EXPECT_EQ(capturedStdout(), expectedDefaultDump());
}

// The merge function shown is the one the record's mode combines with.
TEST_F(OptionsTest, PrintOptionsShowsTheModesMergeFunction) {
    // Modes 0, 1, 2 and the out-of-range 7 all expect combineAdd; only 3 expects combineBrightest.
    struct Case {
        int mode;
        CombineFunc expected;
    } cases[] = {{0, combineAdd}, {1, combineAdd}, {2, combineAdd}, {3, combineBrightest}, {7, combineAdd}};
    for (const Case& c : cases) {
        stackOptions.combine_mode = c.mode;
        char pointerLine[64];
        std::snprintf(pointerLine, sizeof pointerLine, "Combine Func Ptr: %p\n", reinterpret_cast<void*>(c.expected));
        testing::internal::CaptureStdout();
        printOptions(stackOptions);
        // Searches for the pointer line instead of comparing the whole dump, because only that
        // line depends on the mode.
        EXPECT_NE(capturedStdout().find(pointerLine), std::string::npos) << "mode " << c.mode;
    }
}

TEST_F(OptionsTest, JobCarriesEverySettingAndTheInputs) {
    stackOptions.outputName = "/out/trails.tif";
    stackOptions.divisor = 3.5;
    stackOptions.presetGammaCurve = 99;
    stackOptions.gamma = 1.8;
    stackOptions.jpeg_quality = 42;
    stackOptions.low_pass_threshold = 12;
    stackOptions.high_pass_threshold = 240;
    stackOptions.darkFrameFile = "/dark/d.jpg";
    stackOptions.darkFrameOpacity = 0.4;
    stackOptions.useNoiseReduction = 1;
    // The empty path in the middle must reach job.inputs unchanged and in order; the job does not
    // filter out empty inputs.
    const StackJob job = makeStackJob(stackOptions, {"/in/a.jpg", "", "/in/b.jpg"});
    EXPECT_EQ(job.divisor, 3.5);
    EXPECT_EQ(job.presetGammaCurve, 99);
    EXPECT_EQ(job.gamma, 1.8);
    EXPECT_EQ(job.jpegQuality, 42);
    EXPECT_EQ(job.lowThreshold, 12);
    EXPECT_EQ(job.highThreshold, 240);
    EXPECT_TRUE(job.useDarkFrame);
    EXPECT_EQ(job.darkFrameFile, "/dark/d.jpg");
    EXPECT_EQ(job.darkFrameOpacity, 0.4);
    EXPECT_EQ(job.outputFile, "/out/trails.tif");
    EXPECT_EQ(job.inputs, (std::vector<std::string>{"/in/a.jpg", "", "/in/b.jpg"}));
}

// Modes 0 to 3 map to Stack, Average, Mix and Brighten; both 7 and -1 fall back to Mix, while the
// print test expects combineAdd for 7.
TEST_F(OptionsTest, JobModeAndDarkFrameSwitch) {
    struct Case {
        int mode;
        CombineMode expected;
    } modes[] = {{0, CombineMode::Stack},    {1, CombineMode::Average}, {2, CombineMode::Mix},
                 {3, CombineMode::Brighten}, {7, CombineMode::Mix},     {-1, CombineMode::Mix}};
    for (const Case& c : modes) {
        stackOptions.combine_mode = c.mode;
        EXPECT_EQ(makeStackJob(stackOptions, {}).mode, c.expected) << "mode " << c.mode;
    }

    // Any non-zero switch asks for the dark frame, named or not: the run
    // itself reports a missing one.
    struct Switch {
        int use;
        const char* name;
        bool expected;
    } switches[] = {{0, "/dark/d.jpg", false}, {1, "/dark/d.jpg", true}, {2, "/dark/d.jpg", true},
                    {1, "", true},             {0, "", false}};
    // useDarkFrame depends only on useNoiseReduction being non-zero: 2 counts as on, and an empty
    // file name still gives true.
    for (const Switch& s : switches) {
        stackOptions.useNoiseReduction = s.use;
        stackOptions.darkFrameFile = s.name;
        EXPECT_EQ(makeStackJob(stackOptions, {}).useDarkFrame, s.expected) << s.use << " '" << s.name << "'";
    }
}

}  // namespace
