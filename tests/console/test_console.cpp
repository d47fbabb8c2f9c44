// End-to-end tests of the console program: the real lumacomb binary on real
// files in a scratch folder, judged by its streams, its exit status and the
// pixels of the file it writes.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/console/consoletest.h"

using namespace consoletest;

namespace {

// Every test runs the binary named by the LUMACOMB_PROGRAM macro, so the build must define it as a
// string literal holding the program's path.
const std::string kProgram = LUMACOMB_PROGRAM;

// The help text is matched byte for byte, including the trailing space before many line ends and
// the blank lines at both ends, so any wording change in the program must be copied here exactly.
const char* const kHelpAndUsage =
    "\n\n"
    "Lumacomb combines multiple digital images into a single image.  It does this \n"
    "by combining corresponding pixels in each image together using one of these \n"
    "blending modes:\n"
    "\n"
    "1. Stack.  Adds the value of pixels together.  This is useful for \n"
    "synthesizing very long exposures, or to increase the brightness of individual \n"
    "images.\n"
    "2. Average.  Averages the value of pixels.  This is most useful for reducing \n"
    "noise in digital images, by averaging random fluctuations.\n"
    "3. Brighten.  This mode uses the value of the brightest pixel from each source \n"
    "image.  This is useful for stacking images without increasing the overall \n"
    "intensity of the image.  Veru useful for taking pictures of star trails in \n"
    "light-polluted areas.\n"
    "4. Stack/Average Mix.  A combination of stacking and blending.  Using a divisor \n"
    "of 1.0 is equivalent to the \"Stack\" Mode.  Using a divisor equal to the number \n"
    "of input images is equivalent to the \"Average\" mode.  Useful for stacking \n"
    "images and reducing noise simultaneously.\n"
    "\n"
    "Notes: All images must have exactly the same dimensions in order to be \n"
    "combined.  Lumacomb reads and writes JPEG, BMP and TIFF files.  Use a \n"
    "file extenstion of \"jpg\", \"bmp\" or \"tif\" to specify an output format.\n"
    "\n"
    "\n"
    "Usage: Lumacomb [switches] inputfiles\n"
    "\n"
    "Examples: \n"
    "\n"
    "    Lumacomb *.*\n"
    "    Lumacomb -d2 *.bmp\n"
    "    Lumacomb -oOutput.tif pict01.jpg pict02.jpg\n"
    "    Lumacomb -sDarkFrame.jpg -t50 -p1 *.jpg\n"
    "\n"
    "\n"
    "Switches/Options:\n"
    "\n"
    "-a             Average Mode. Average all images (i.e. divisor equals number \n"
    "               of input images).\n"
    "-b             Brighten Mode.  Use the single brightest pixel from all input \n"
    "               images as the value for the output image.\n"
    "-dN            Divisor.  Divide pixel intensity values after combining input \n"
    "               images together.  Default = 1.0\n"
    "-gN            Gamma.  Specify gamma curve parameter used to \"linearize\" \n"
    "               data before adding pixel values.  Values of 1.5-2.8 work best.\n"
    "               See -p switch for more information.\n"
    "-hN (0-255)    High Pass Threshold. Pixels with intensity greater than this\n"
    "               value are made pure white before combining with other images.\n"
    "-lN (0-255)    Low Pass Threshold. Pixels with intensity lower than this\n"
    "               value are made pure black before combining with other images.\n"
    "-oNAME         Output file name.  File extension (e.g. jpg, bmp, tif) \n"
    "               determines format.  Default = \"combined.jpg\".\n"
    "-pVALUE (0,1)  Use preset gamma curve: 0=sRGB (default), 1=High Contrast.\n"
    "               Note: This setting is ignored if the -g flag is specified.\n"
    "-qN (1-100)    JPEG save quality.  Default = 96.\n"
    "-sNAME         Dark Frame File.  Do dark frame subtraction for input images \n"
    "               using this file.\n"
    "-tN (1-100)    Dark Frame Opacity.  Modify opacity of dark frame before \n"
    "               doing dark frame frame subtraction (100=opaque, 0=transparent).\n"
    "               Default = opaque (100)\n"
    "-v             Show version number.\n"
    "\n"
    "\n";

// The usage output: a three-line banner whose first line is fixed, then the
// help and usage texts exactly.
void expectUsage(const RunResult& result) {
    // Usage is a successful run: status 0 and nothing on the error stream.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The first banner line is "Lumacomb" with exactly 30 spaces on each side, 67 characters with
    // its newline; it must open the output.
    const std::string title = std::string(30, ' ') + "Lumacomb" + std::string(30, ' ') + "\n";
    ASSERT_EQ(result.out.compare(0, title.size(), title), 0) << result.out;
    // find matches at the earliest place, so the newline ending the third banner line can fall
    // inside the match, since the help text starts with two newlines.
    const std::size_t help = result.out.find(kHelpAndUsage);
    ASSERT_NE(help, std::string::npos) << result.out;
    // The help text must end the output, so the program may print nothing after it.
    EXPECT_EQ(help + std::string(kHelpAndUsage).size(), result.out.size()) << "text after the usage";
    const std::string banner = result.out.substr(0, help);
    // Two newlines in what precedes the help text means three banner lines, the third ending where
    // the match begins.
    EXPECT_EQ(countOf(banner, "\n"), 2) << banner;
    // Trailing spaces are stripped before the last character is checked, so only a closing
    // parenthesis at the visible end passes.
    EXPECT_EQ(banner.substr(0, banner.find_last_not_of(' ') + 1).back(), ')')
        << "the third banner line gives an address in parentheses";
    // Usage must stop before any work starts, so the first progress message must never appear.
    EXPECT_EQ(result.out.find("Starting..."), std::string::npos);
}

// Stack, Average and Stack/Average Mix: the sum of linear values divided by
// divisor, back through the curve.
Picture expectedSum(const std::vector<Picture>& inputs, double divisor = 1.0) {
    // The output starts as a black copy of the first input's size; every input is assumed to share
    // that size.
    Picture out = uniformPicture(inputs[0].width, inputs[0].height, 0);
    for (std::size_t i = 0; i < out.rgb.size(); ++i) {
        double sum = 0;
        // Channel bytes are summed in linear light, not as codes; two codes of 128 give about
        // 0.2159 each, 0.4317 together.
        for (const Picture& input : inputs) sum += srgbLinear(input.rgb[i]);
        // srgbCode takes the largest code whose linear value does not exceed the sum, so 0.4317
        // lies between code 175 (0.4287) and 176 (0.4342) and becomes 175. A divisor of exactly
        // 1.0 leaves the sum unchanged.
        out.rgb[i] = static_cast<std::uint8_t>(srgbCode(divisor == 1.0 ? sum : sum / divisor));
    }
    return out;
}

// Brighten: per pixel, the input whose linear channels have the largest sum;
// on a tie the earlier one stays.
Picture expectedBrightest(const std::vector<Picture>& inputs) {
    // Starting from a copy of the first input keeps the picture's size and buffer, and every pixel
    // is overwritten below.
    Picture out = inputs[0];
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // -1 is below any sum of linear values, so the first input always wins its pixel
            // before later ones are compared.
            double best = -1;
            for (const Picture& input : inputs) {
                const std::uint8_t* p = input.at(x, y);
                double sum = srgbLinear(p[0]) + srgbLinear(p[1]) + srgbLinear(p[2]);
                // Strictly greater means a later input with an equal sum never replaces the
                // earlier one, which gives the tie rule.
                if (sum > best) {
                    best = sum;
                    // All three channels are copied from the winning input, so the output pixel is
                    // always one of the input pixels and never a mix.
                    std::copy(p, p + 3, out.at(x, y));
                }
            }
        }
    return out;
}

// One input with the dark frame (weakened by opacity) subtracted, as a
// single-image Stack writes it.
Picture expectedDarkSubtracted(const Picture& input, const Picture& dark, double opacity) {
    // A copy of the input gives the output its size; each byte is replaced below.
    Picture out = input;
    for (std::size_t i = 0; i < out.rgb.size(); ++i) {
        int darkCode = dark.rgb[i];
        // Only an opacity from 0 up to but not including 1 changes the dark frame: the dark code
        // goes to linear, is scaled, and comes back as a code before the subtraction. At 0.5 a
        // dark code of 60 (about 0.0452) becomes the code whose value is at most 0.0226.
        if (opacity >= 0.0 && opacity < 1.0) darkCode = srgbCode(srgbLinear(darkCode) * opacity);
        // The subtraction is done in linear light and clamped at zero, so a dark pixel brighter
        // than the input gives black. With 200 and 60: 0.5776 minus 0.0452 is 0.5324, code 192.
        out.rgb[i] = static_cast<std::uint8_t>(srgbCode(std::max(0.0, srgbLinear(input.rgb[i]) - srgbLinear(darkCode))));
    }
    return out;
}

void expectPicture(const Picture& actual, const Picture& expected, const std::string& what) {
    // Sizes are asserted so the byte loop never reads past the shorter buffer; a size mismatch
    // ends the check at once.
    ASSERT_EQ(actual.width, expected.width) << what;
    ASSERT_EQ(actual.height, expected.height) << what;
    int wrong = 0;
    // Reporting stops after five differing bytes so that a wholly wrong picture does not flood the
    // log.
    for (std::size_t i = 0; i < actual.rgb.size() && wrong < 5; ++i) {
        if (actual.rgb[i] != expected.rgb[i]) {
            ++wrong;
            // The byte index is split into pixel and channel because the pictures are packed as
            // three bytes per pixel.
            ADD_FAILURE() << what << ": byte " << i << " (pixel " << i / 3 << ", channel " << i % 3 << ") is "
                          << int(actual.rgb[i]) << ", expected " << int(expected.rgb[i]);
        }
    }
}

// Replaces {key} by the value of key in every text.
std::string fill(std::string text, const std::map<std::string, std::string>& names) {
    // Keys are replaced in the map's sorted order, and a value that itself contains another key's
    // token would be expanded by a later key.
    for (const auto& [key, value] : names) {
        const std::string token = "{" + key + "}";
        // The next search resumes after the inserted value, so a value containing its own token,
        // such as {a} mapped to "x{a}", is not expanded again forever.
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, token.size(), value);
    }
    return text;
}

class Console : public testing::Test {
protected:
    // Three different 7 x 5 patterns serve as inputs; small is one column narrower to trigger the
    // size check, and dark3 is a 3 x 3 dark frame that matches no input.
    void SetUp() override {
        a = patternPicture(7, 5, 1);
        b = patternPicture(7, 5, 2);
        c = patternPicture(7, 5, 3);
        writeBmp(folder / "a.bmp", a);
        writeBmp(folder / "b.bmp", b);
        writeBmp(folder / "c.bmp", c);
        writeBmp(folder / "small.bmp", patternPicture(6, 5, 4));
        writeBmp(folder / "dark3.bmp", uniformPicture(3, 3, 60));
        // corrupt.bmp starts with the two BMP signature letters but holds no valid header, so it
        // must be rejected past the first check; missing.bmp is only named and never written.
        std::ofstream(folder / "corrupt.bmp") << "BM this is not a picture";
        // Each key becomes a {key} token that fill turns into an absolute path in the scratch
        // folder; {out} is where most runs write.
        names = {{"a", folder / "a.bmp"},         {"b", folder / "b.bmp"},
                 {"c", folder / "c.bmp"},         {"small", folder / "small.bmp"},
                 {"dark3", folder / "dark3.bmp"}, {"corrupt", folder / "corrupt.bmp"},
                 {"missing", folder / "missing.bmp"}, {"out", folder / "out.bmp"},
                 {"folder", folder.path().string()}};
    }

    // Tokens are replaced in every argument before the run, so cases can be written with {a},
    // {out} and the like.
    RunResult run(const std::vector<std::string>& arguments, const RunSettings& settings = {}) {
        std::vector<std::string> filled;
        for (const std::string& argument : arguments) filled.push_back(fill(argument, names));
        return runProgram(kProgram, filled, settings);
    }

    // Tests that remove out.bmp before a run use this to show that a failing run wrote nothing.
    bool outputExists() const { return std::filesystem::exists(folder / "out.bmp"); }
    // readBmp fails the current test itself when the file is missing or not a 24-bit BMP.
    Picture output() const { return readBmp(folder / "out.bmp"); }

    // Each test gets a fresh folder, made and removed by ScratchFolder, so files from one test
    // never leak into another.
    ScratchFolder folder;
    Picture a, b, c;
    std::map<std::string, std::string> names;
};

TEST_F(Console, TwoMidGreyFramesStackTo175WithMessagesInOrder) {
    // Both frames are the same mid grey, so the stacked result is one code everywhere: 175, worked
    // out in expectedSum.
    writeBmp(folder / "grey1.bmp", uniformPicture(4, 3, 128));
    writeBmp(folder / "grey2.bmp", uniformPicture(4, 3, 128));
    const RunResult result = run({"-o{out}", "{folder}/grey1.bmp", "{folder}/grey2.bmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The full standard output is compared, which fixes the order: dimensions are set after the
    // first load, each input gets its own Combining line, and the output is written after
    // Finalizing.
    EXPECT_EQ(result.out, fill("Starting...\n"
                               "Using Preset Gamma Curve 0\n"
                               "Loading image 1: {folder}/grey1.bmp\n"
                               "Setting output image dimensions: 4 x 3\n"
                               "Combining data...\n"
                               "Loading image 2: {folder}/grey2.bmp\n"
                               "Combining data...\n"
                               "Finalizing...\n"
                               "Writing output image: {out}\n"
                               "Finished.\n",
                               names));
    expectPicture(output(), uniformPicture(4, 3, 175), "stack of two code-128 frames");
}

TEST_F(Console, EveryModeGivesTheCurveValues) {
    // Each case gives switches, input tokens, the picture the run must write, and the Averaging
    // line expected after Finalizing.
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::vector<std::string> inputs;
        std::function<Picture(const std::vector<Picture>&)> expected;
        const char* averaging;  // the Averaging line, or nullptr when there is none
    };
    // Maps input tokens to the fixture pictures so each case's expected picture is built from the
    // same data the program reads.
    const std::map<std::string, Picture*> pictures{{"{a}", &a}, {"{b}", &b}, {"{c}", &c}};
    // Switch letters are also taken in upper case (-B). A later -a replaces an earlier -d3 with
    // the input count, -b after -a selects Brighten, and a divisor of zero, a negative one or one
    // that is not a number divides by nothing and prints no Averaging line. Averaging a single
    // input prints nothing either and leaves the picture unchanged.
    const std::vector<Case> cases{
        {"stack", {}, {"{a}", "{b}"}, [](auto& in) { return expectedSum(in); }, nullptr},
        {"average of three", {"-a"}, {"{a}", "{b}", "{c}"}, [](auto& in) { return expectedSum(in, 3.0); },
         "Averaging 3 images (Dividing values by 3.000000)\n"},
        {"average of one reproduces it", {"-a"}, {"{c}"}, [](auto& in) { return in[0]; }, nullptr},
        {"mix with -d2", {"-d2"}, {"{a}", "{b}", "{c}"}, [](auto& in) { return expectedSum(in, 2.0); },
         "Averaging 3 images (Dividing values by 2.000000)\n"},
        {"mix with -d2.5", {"-d2.5"}, {"{a}", "{b}"}, [](auto& in) { return expectedSum(in, 2.5); },
         "Averaging 2 images (Dividing values by 2.500000)\n"},
        {"brighten", {"-b"}, {"{a}", "{b}", "{c}"}, [](auto& in) { return expectedBrightest(in); }, nullptr},
        {"-a then -b is brighten", {"-a", "-B"}, {"{a}", "{b}"}, [](auto& in) { return expectedBrightest(in); },
         nullptr},
        {"-d3 then -a averages by the count", {"-d3", "-a"}, {"{a}", "{b}"},
         [](auto& in) { return expectedSum(in, 2.0); }, "Averaging 2 images (Dividing values by 2.000000)\n"},
        {"-d0 divides by nothing", {"-d0"}, {"{a}", "{b}"}, [](auto& in) { return expectedSum(in); }, nullptr},
        {"-d-2 divides by nothing", {"-d-2"}, {"{a}", "{b}"}, [](auto& in) { return expectedSum(in); }, nullptr},
        {"-dx divides by nothing", {"-dx"}, {"{a}", "{b}"}, [](auto& in) { return expectedSum(in); }, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Removing the previous case's output stops a stale file from passing when a run writes
        // nothing.
        std::filesystem::remove(folder / "out.bmp");
        std::vector<std::string> arguments = test.switches;
        arguments.push_back("-o{out}");
        std::vector<Picture> inputs;
        for (const std::string& input : test.inputs) {
            arguments.push_back(input);
            inputs.push_back(*pictures.at(input));
        }
        const RunResult result = run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // Each loaded input must be combined exactly once, so the Combining line count equals the
        // input count.
        EXPECT_EQ(countOf(result.out, "Combining data...\n"), static_cast<int>(inputs.size()));
        if (test.averaging) {
            // The Averaging line must come after Finalizing and before the write; with six
            // decimals, as in "3.000000".
            EXPECT_TRUE(appearInOrder(result.out, {"Finalizing...\n", test.averaging, "Writing output image"}))
                << result.out;
        } else {
            EXPECT_EQ(result.out.find("Averaging"), std::string::npos) << result.out;
        }
        expectPicture(output(), test.expected(inputs), test.name);
    }
}

// Each row of the run's failure table, with the messages of both streams in
// the order they were written.
TEST_F(Console, FailuresAreReportedInOrderAndTheRunGoesOn) {
    // Each case lists messages that must appear in order in the merged streams, messages that must
    // not appear, the inputs that end up in the output, the exit status and the text the run must
    // end with.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> inOrder;
        std::vector<std::string> absent;
        std::vector<Picture*> merged;  // empty: no output file
        int status;                    // 0: written, 2: no output
        const char* last;              // the last line of the merged streams
    };
    // A dark frame that cannot be loaded or does not fit is dropped while the inputs are still
    // stacked. Unloadable or mis-sized inputs are skipped and counted in a closing Skipped line. A
    // run with no usable input, or with an output folder or format that is refused, exits with 2.
    // The last two stop before any loading, so they print no Finished line.
    const std::vector<Case> cases{
        {"dark frame cannot be loaded",
         {"-s{missing}", "-o{out}", "{a}", "{b}"},
         {"Reading dark-frame: {missing}\n", "Problem loading dark-frame: {missing}\n\n", "Loading image 1: {a}\n",
          "Combining data...\n", "Loading image 2: {b}\n", "Finished.\n"},
         {"Turning off noise reduction", "Skipped"},
         {&a, &b},
         0,
         "Finished.\nDark frame {missing} not used: readBMP, could not open file\n"},
        {"dark frame of another size",
         {"-s{dark3}", "-o{out}", "{a}", "{b}"},
         {"Reading dark-frame: {dark3}\n", "Loading image 1: {a}\n", "Setting output image dimensions: 7 x 5\n",
          "Dark frame image can not be combined with input images -- Turning off noise reduction\n\n",
          "Combining data...\n", "Loading image 2: {b}\n", "Finished.\n"},
         {"Problem loading", "Skipped"},
         {&a, &b},
         0,
         "Finished.\nDark frame {dark3} not used: it is 3 x 3, the inputs 7 x 5\n"},
        {"inputs that cannot be loaded",
         {"-o{out}", "{a}", "{missing}", "{corrupt}", "{b}"},
         {"Loading image 1: {a}\n", "Loading image 2: {missing}\n", "Problem loading {missing}...ignoring\n\n",
          "Loading image 2: {corrupt}\n", "Problem loading {corrupt}...ignoring\n\n", "Loading image 2: {b}\n",
          "Finished.\n"},
         {},
         {&a, &b},
         0,
         "Finished.\nSkipped 2 of 4 inputs: {missing}, {corrupt}\n"},
        {"input of another size",
         {"-o{out}", "{a}", "{small}", "{b}"},
         {"Loading image 2: {small}\n",
          "Cannot combine {small}...\nNote: all input images must have the same dimensions.\n",
          "Loading image 2: {b}\n", "Combining data...\n", "Finished.\n"},
         {},
         {&a, &b},
         0,
         "Finished.\nSkipped 1 of 3 inputs: {small}\n"},
        {"no usable input",
         {"-o{out}", "{missing}"},
         {"Loading image 1: {missing}\n", "Problem loading {missing}...ignoring\n\n", "Finalizing...\n",
          "No valid input images\n", "Could not create final image.\n", "Finished.\n"},
         {"Writing output image"},
         {},
         2,
         "Finished.\nSkipped 1 of 1 inputs: {missing}\n"},
        {"no input names at all",
         {"-x", "-o{out}"},
         {"Starting...\n",
          "Finalizing...\nNo valid input images\nCould not create final image.\nno input files\nFinished.\n"},
         {"Loading image"},
         {},
         2,
         "Finished.\n"},
        // The output is checked before anything is loaded.
        {"output into a folder that does not exist",
         {"-o{folder}/nowhere/out.bmp", "{a}"},
         {"Starting...\nOutput folder {folder}/nowhere does not exist\n"},
         {"Loading image", "Finished."},
         {},
         2,
         "Output folder {folder}/nowhere does not exist\n"},
        {"output format that cannot be written",
         {"-o{folder}/out.webp", "{a}"},
         {"Starting...\nOutput format of {folder}/out.webp is not supported: use .jpg, .tif, .png or .bmp\n"},
         {"Loading image", "Finished."},
         {},
         2,
         "is not supported: use .jpg, .tif, .png or .bmp\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove(folder / "out.bmp");
        // Both streams go to one capture so messages from stdout and stderr can be checked in the
        // order they were written.
        RunSettings merged;
        merged.mergeStreams = true;
        const RunResult result = run(test.arguments, merged);
        EXPECT_EQ(result.status, test.status);
        std::vector<std::string> inOrder;
        for (const std::string& item : test.inOrder) inOrder.push_back(fill(item, names));
        EXPECT_TRUE(appearInOrder(result.out, inOrder)) << result.out;
        for (const std::string& item : test.absent) EXPECT_EQ(result.out.find(item), std::string::npos) << result.out;
        // The closing summary goes after Finished, so it must be the very end of the merged text.
        EXPECT_TRUE(result.out.ends_with(fill(test.last, names))) << result.out;
        // No run may create the missing output folder, even the one that names it.
        EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
        if (test.merged.empty()) {
            EXPECT_FALSE(outputExists());
        } else {
            std::vector<Picture> inputs;
            for (Picture* picture : test.merged) inputs.push_back(*picture);
            // Runs that write an output must have stacked exactly the inputs listed, as a plain
            // Stack with no divisor.
            expectPicture(output(), expectedSum(inputs), test.name);
        }
    }
}

// "Loading image %d" carries the number of the next image to be merged: it
// does not advance past names that fail or do not match.
TEST_F(Console, LoadingNumbersCountOnlyMergedImages) {
    struct Case {
        std::vector<std::string> inputs;
        std::vector<std::string> expected;
        const char* dimensions;
    };
    // In the first case a stays image 1 and the next to be merged is always numbered 2, so the
    // Averaging line divides by 2 and not by 4. In the second the 6 x 5 input loads first as image
    // 1, sets the dimensions, and the 7 x 5 one is then refused.
    const std::vector<Case> cases{
        {{"{a}", "{missing}", "{small}", "{b}"},
         {"Loading image 1: {a}\n", "Loading image 2: {missing}\n", "Loading image 2: {small}\n",
          "Loading image 2: {b}\n", "Averaging 2 images (Dividing values by 2.000000)\n"},
         "7 x 5"},
        {{"{missing}", "{small}", "{a}"},
         {"Loading image 1: {missing}\n", "Loading image 1: {small}\n", "Setting output image dimensions: 6 x 5\n",
          "Loading image 2: {a}\n", "Cannot combine {a}..."},
         "6 x 5"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments{"-a", "-o{out}"};
        arguments.insert(arguments.end(), test.inputs.begin(), test.inputs.end());
        RunSettings merged;
        merged.mergeStreams = true;
        const RunResult result = run(arguments, merged);
        std::vector<std::string> expected;
        for (const std::string& item : test.expected) expected.push_back(fill(item, names));
        EXPECT_TRUE(appearInOrder(result.out, expected)) << result.out;
        // Every name gets a Loading line, including those that fail, so the line count equals the
        // input count.
        EXPECT_EQ(countOf(result.out, "Loading image"), static_cast<int>(test.inputs.size()));
        EXPECT_NE(result.out.find(std::string("Setting output image dimensions: ") + test.dimensions),
                  std::string::npos);
    }
}

// A name that begins with '-' is a switch, even when a file of that name
// exists; a name that begins with '/' is an input.
TEST_F(Console, NamesBeginningWithDashAreNeverLoaded) {
    // Files whose names look like switches exist in the folder, so a run that loaded them would
    // find real pictures and the test would see them.
    writeBmp(folder / "-ain.bmp", b);
    writeBmp(folder / "-x.bmp", b);
    RunSettings settings;
    // Running inside the scratch folder lets relative names such as a.bmp and -oout.bmp resolve
    // there.
    settings.workingDirectory = folder.path().string();
    // -x.bmp gives no error and no load, and the last input is the absolute path of a, so a
    // appears twice among the inputs.
    const RunResult result = runProgram(kProgram, {"-ain.bmp", "-x.bmp", "-oout.bmp", "a.bmp", names["a"]}, settings);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Only a.bmp and the absolute name of a are loaded; neither dash name is.
    EXPECT_EQ(countOf(result.out, "Loading image"), 2) << result.out;
    EXPECT_TRUE(appearInOrder(result.out, {"Loading image 1: a.bmp\n", fill("Loading image 2: {a}\n", names)}));
    // -ain.bmp selected Average, so the two copies of a average back to a.
    EXPECT_NE(result.out.find("Averaging 2 images"), std::string::npos);
    // -oout.bmp is relative, so it lands on folder/out.bmp, which output() reads.
    expectPicture(output(), a, "average of a with itself");
}

TEST_F(Console, UsageVersionAndUnknownSwitches) {
    // No arguments and -? both print usage, and -? stops argument reading so switches after it are
    // never checked.
    expectUsage(run({}));
    expectUsage(run({"-?"}));
    expectUsage(run({"{a}", "-a", "-?", "-k"}));  // later arguments are not looked at

    struct Refused {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Arguments are read left to right, so an unknown switch before -? is reported and -? is never
    // reached. A double-dash switch gets its own hint about --help.
    const std::vector<Refused> refused{
        {{"-k", "-?"}, "unknown option (-k).  Type -? for help.\n"},
        {{"-"}, "unknown option (-).  Type -? for help.\n"},
        {{"-a", "{a}", "-zap"}, "unknown option (-zap).  Type -? for help.\n"},
        {{"-a", "--hlep"}, "unknown option (--hlep).  Type --help for the options.\n"},
    };
    for (const Refused& test : refused) {
        const RunResult result = run(test.arguments);
        // Unknown switches end the run with status 1, their message on stderr only and nothing on
        // stdout.
        EXPECT_EQ(result.status, 1) << test.message;
        EXPECT_EQ(result.err, test.message);
        EXPECT_EQ(result.out, "");
    }

    // Both -v and -V print only the version line and stop, even with an input name after them.
    for (const char* version : {"-v", "-V"}) {
        const RunResult result = run({version, "{a}"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "\nVersion: 1.03\n");
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(Console, CurveSwitches) {
    struct Case {
        std::vector<std::string> switches;
        const char* printed;
    };
    // Any preset other than 1, or a missing number, falls back to 0. The Custom gamma line is
    // printed while switches are read, before Starting; the Ignoring line appears only when -p
    // comes after -g. A gamma of 12 is reported as given but a curve of 2.2 is built.
    const std::vector<Case> cases{
        {{}, "Starting...\nUsing Preset Gamma Curve 0\n"},
        {{"-p1"}, "Starting...\nUsing Preset Gamma Curve 1\n"},
        {{"-P1"}, "Starting...\nUsing Preset Gamma Curve 1\n"},
        {{"-p2"}, "Starting...\nUsing Preset Gamma Curve 0\n"},
        {{"-p-1"}, "Starting...\nUsing Preset Gamma Curve 0\n"},
        {{"-p"}, "Starting...\nUsing Preset Gamma Curve 0\n"},
        {{"-p1", "-g1.8"}, "Custom gamma = 1.800000\nStarting...\nCreating Custom Gamma (1.800000) Curve\n"},
        {{"-g2.4", "-p1"},
         "Custom gamma = 2.400000\nIgnoring preset gamma curve, because custom gamma is specified.\n"
         "Starting...\nCreating Custom Gamma (2.400000) Curve\n"},
        {{"-g12"}, "Custom gamma = 12.000000\nStarting...\nCreating Custom Gamma (2.200000) Curve\n"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments = test.switches;
        // -x with no inputs gives a quick run that stops with status 2 after printing its curve
        // choice.
        arguments.push_back("-x");
        const RunResult result = run(arguments);
        EXPECT_EQ(result.status, 2) << "no input, no output";
        EXPECT_TRUE(result.out.starts_with(test.printed)) << result.out;
    }

    // With -g2.4 the custom power curve converts both ways; the preset that
    // followed it is ignored. A Stack of a ramp with itself shows the curve.
    Picture ramp = uniformPicture(256, 1, 0);
    // A grey ramp of every code 0 to 255 tests each code on the curve.
    for (int x = 0; x < 256; ++x) ramp.at(x, 0)[0] = ramp.at(x, 0)[1] = ramp.at(x, 0)[2] = static_cast<std::uint8_t>(x);
    writeBmp(folder / "ramp.bmp", ramp);
    const RunResult result = run({"-g2.4", "-p1", "-o{out}", "{folder}/ramp.bmp", "{folder}/ramp.bmp"});
    EXPECT_EQ(result.status, 0);
    Picture expected = ramp;
    // Expected values follow a plain power curve and truncate toward zero: the result is x times 2
    // to the power 1/2.4, about 1.3348 x, so x = 128 gives 170 where sRGB gives 175, and x from
    // 192 up reaches the 255 cap.
    for (int x = 0; x < 256; ++x) {
        const double linear = 2.0 * std::pow(x / 255.0, 2.4);
        const int code = std::min(255, static_cast<int>(std::pow(linear, 1.0 / 2.4) * 255.0));
        expected.at(x, 0)[0] = expected.at(x, 0)[1] = expected.at(x, 0)[2] = static_cast<std::uint8_t>(code);
    }
    // If the sRGB stack gave the same bytes, the test could not tell which curve the program used,
    // so this check guards the check below it.
    EXPECT_NE(expected.rgb, expectedSum({ramp, ramp}).rgb) << "the ramp does not tell the curves apart";
    expectPicture(output(), expected, "stack with custom gamma 2.4");
}

TEST_F(Console, ThresholdSwitches) {
    Picture steps = uniformPicture(4, 1, 0);
    // Pixels sit on both sides of each threshold: means 200 and 201 around the high one, means 30
    // and 29.67 around the low one.
    const std::uint8_t codes[4][3] = {{200, 200, 200}, {201, 201, 201}, {30, 30, 30}, {29, 30, 30}};
    for (int x = 0; x < 4; ++x) std::copy(codes[x], codes[x] + 3, steps.at(x, 0));
    writeBmp(folder / "steps.bmp", steps);
    struct Case {
        std::vector<std::string> switches;
        std::uint8_t expected[4][3];
    };
    // Thresholds compare a pixel's channel mean with the whole-number value, and upper-case -H and
    // -L are also taken; 30.7 reads as 30, so the mean of exactly 30 is kept.
    const std::vector<Case> cases{
        // 200.9 reads as 200: a mean of 200 stays, 201 turns white.
        {{"-h200.9"}, {{200, 200, 200}, {255, 255, 255}, {30, 30, 30}, {29, 30, 30}}},
        // 30: a mean of exactly 30 stays, a sum of 89 turns black.
        {{"-l30"}, {{200, 200, 200}, {201, 201, 201}, {30, 30, 30}, {0, 0, 0}}},
        {{"-H200", "-L30.7"}, {{200, 200, 200}, {255, 255, 255}, {30, 30, 30}, {0, 0, 0}}},
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments = test.switches;
        arguments.insert(arguments.end(), {"-o{out}", "{folder}/steps.bmp"});
        const RunResult result = run(arguments);
        EXPECT_EQ(result.status, 0);
        Picture expected = steps;
        for (int x = 0; x < 4; ++x) std::copy(test.expected[x], test.expected[x] + 3, expected.at(x, 0));
        // The first switch labels any failure so the case can be found.
        expectPicture(output(), expected, test.switches[0]);
    }
}

// Out-of-range qualities fall back to 96: the files come out identical to
// those written at 96, and 100 differs.
TEST_F(Console, QualitySwitch) {
    const std::string source = folder / "source.bmp";
    writeBmp(source, patternPicture(32, 24, 5));
    int written = 0;
    // Each call writes a new numbered file, q1.jpg, q2.jpg and so on, so no run reads another
    // run's file.
    auto jpegWith = [&](const std::string& quality) {
        std::string leaf = "q";
        leaf += std::to_string(++written);
        leaf += ".jpg";
        const std::string name = folder / leaf;
        std::vector<std::string> arguments;
        // An empty quality means no -q switch at all, which must give the default.
        if (!quality.empty()) arguments.push_back(quality);
        arguments.insert(arguments.end(), {"-o" + name, source});
        const RunResult result = run(arguments);
        EXPECT_EQ(result.status, 0) << quality;
        EXPECT_EQ(result.err, "") << quality;
        return readBytes(name);
    };
    // Quality 96 is the reference that all fallbacks must match byte for byte.
    const std::vector<std::uint8_t> at96 = jpegWith("-q96");
    ASSERT_GT(at96.size(), 2u);
    // A JPEG file begins with the bytes FF D8, the start-of-image marker, so this checks the
    // output really is a JPEG.
    EXPECT_EQ(at96[0], 0xFF);
    EXPECT_EQ(at96[1], 0xD8);
    // No switch, 0, 101, a missing number, a negative one and upper-case -Q0 must all behave as
    // 96.
    for (const char* fallback : {"", "-q0", "-q101", "-q", "-q-5", "-Q0"})
        EXPECT_EQ(jpegWith(fallback), at96) << fallback;
    // Files at 100 and 50 must differ from 96, or the equality checks above would prove nothing.
    EXPECT_NE(jpegWith("-q100"), at96);
    EXPECT_NE(jpegWith("-q50"), at96);
}

TEST_F(Console, DarkFrameAndOpacity) {
    const Picture input = patternPicture(7, 5, 6);
    const Picture dark = patternPicture(7, 5, 7);
    writeBmp(folder / "input.bmp", input);
    writeBmp(folder / "dark.bmp", dark);
    // Uniform 200 less uniform 60 gives the worked case 192 from expectedDarkSubtracted.
    writeBmp(folder / "in200.bmp", uniformPicture(2, 2, 200));
    writeBmp(folder / "dark60.bmp", uniformPicture(2, 2, 60));
    struct Case {
        std::vector<std::string> arguments;
        const char* opacityLine;  // nullptr: none printed
        std::function<Picture()> expected;
    };
    // -t may come before or after -s. An opacity of 100 prints no line and leaves the dark frame
    // whole, 0 prints a line and leaves the input unchanged, and 50 prints 0.500 and scales the
    // dark frame.
    const std::vector<Case> cases{
        {{"-s{folder}/dark60.bmp", "{folder}/in200.bmp"}, nullptr, [] { return uniformPicture(2, 2, 192); }},
        {{"-s{folder}/dark.bmp", "{folder}/input.bmp"}, nullptr,
         [&] { return expectedDarkSubtracted(input, dark, 1.0); }},
        {{"-s{folder}/dark.bmp", "-t100", "{folder}/input.bmp"}, nullptr,
         [&] { return expectedDarkSubtracted(input, dark, 1.0); }},
        {{"-t50", "-s{folder}/dark.bmp", "{folder}/input.bmp"}, "Modifying opacity by 0.500\n",
         [&] { return expectedDarkSubtracted(input, dark, 0.5); }},
        {{"-s{folder}/dark.bmp", "-t0", "{folder}/input.bmp"}, "Modifying opacity by 0.000\n",
         [&] { return input; }},
        // Opacity alone does not switch noise reduction on.
        {{"-t50", "{folder}/input.bmp"}, nullptr, [&] { return input; }},
    };
    for (const Case& test : cases) {
        // Labels each case by its first two arguments, with tokens filled in.
        SCOPED_TRACE(fill(test.arguments[0] + " " + test.arguments[1], names));
        std::vector<std::string> arguments = test.arguments;
        arguments.push_back("-o{out}");
        const RunResult result = run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        if (test.opacityLine) {
            // The opacity line must come after the dark frame is read and before the first input
            // is loaded.
            EXPECT_TRUE(appearInOrder(result.out, {"Reading dark-frame", test.opacityLine, "Loading image 1"}))
                << result.out;
        } else {
            EXPECT_EQ(result.out.find("Modifying opacity"), std::string::npos) << result.out;
        }
        expectPicture(output(), test.expected(), "dark frame");
    }
}

// A 16-bit TIFF (64 bits per pixel in memory) is merged by the high byte of
// each sample, next to an 8-bit image of the same size.
TEST_F(Console, SixteenBitTiffIsMergedByItsHighByte) {
    const int width = 3, height = 2;
    std::vector<std::uint8_t> tiff;
    // Values are stored low byte first, matching the II (little-endian) byte order set in the
    // header.
    auto put16 = [&](unsigned v) { tiff.push_back(v & 0xFF), tiff.push_back(v >> 8); };
    auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    tiff = {'I', 'I', 42, 0};
    put32(8);
    // The directory starts at offset 8: a 2-byte entry count, ten 12-byte entries and a 4-byte
    // next-directory offset end at 134, where the three 16-bit bit depths go; the pixels start 6
    // bytes later, at 140.
    const std::uint32_t bitsAt = 8 + 2 + 10 * 12 + 4, pixelsAt = bitsAt + 6;
    // 3 x 2 pixels, three samples each, two bytes a sample: 36 bytes.
    const std::uint32_t pixelBytes = width * height * 3 * 2;
    put16(10);
    // In a TIFF directory entry a single type 3 (16-bit) value sits in the first half of the
    // 4-byte value field, padded with zero; otherwise the field holds a 32-bit value or an offset.
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        put16(tag), put16(type), put32(count);
        if (type == 3 && count == 1) put16(value), put16(0);
        else put32(value);
    };
    // Standard TIFF tags: width, height, bits per sample (three values, so an offset),
    // compression, photometric interpretation, strip offset, samples per pixel, rows per strip,
    // strip byte count and planar configuration; one strip holds the whole picture.
    entry(256, 3, 1, width);
    entry(257, 3, 1, height);
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 1);     // no compression
    entry(262, 3, 1, 2);     // RGB
    entry(273, 4, 1, pixelsAt);
    entry(277, 3, 1, 3);
    entry(278, 3, 1, height);
    entry(279, 4, 1, pixelBytes);
    entry(284, 3, 1, 1);     // interleaved samples
    // A next-directory offset of zero marks this as the only directory.
    put32(0);
    put16(16), put16(16), put16(16);
    // 128 * 257: the high byte is 128 and so is the sample scaled to 8 bits.
    for (int i = 0; i < width * height * 3; ++i) put16(128 * 257);
    std::ofstream(folder / "deep.tif", std::ios::binary).write(reinterpret_cast<const char*>(tiff.data()),
                                                                static_cast<std::streamsize>(tiff.size()));
    writeBmp(folder / "grey.bmp", uniformPicture(width, height, 128));

    const RunResult result = run({"-o{out}", "{folder}/deep.tif", "{folder}/grey.bmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(countOf(result.out, "Combining data...\n"), 2) << result.out;
    // If the TIFF is read as 128 per sample, it stacks with the grey 128 to 175, the same as two
    // 8-bit frames.
    expectPicture(output(), uniformPicture(width, height, 175), "16-bit TIFF plus 8-bit BMP");

    // As a dark frame it is reduced the same way: 128 minus 128 leaves black.
    const RunResult dark = run({"-s{folder}/deep.tif", "-o{out}", "{folder}/grey.bmp"});
    EXPECT_EQ(dark.status, 0);
    EXPECT_EQ(dark.err, "");
    // The run writes out.bmp again, replacing the stack from the first run.
    expectPicture(output(), uniformPicture(width, height, 0), "8-bit BMP less a 16-bit TIFF dark frame");
}

// Names travel in 512-byte buffers: 511 characters work, longer ones are
// refused with a message and never cut into another name.
TEST_F(Console, OverLongNames) {
    // Wraps the helper so each name is built inside this test's scratch folder.
    auto nameOfLength = [&](std::size_t length, const std::string& leaf) {
        return consoletest::nameOfLength(folder.path(), length, leaf);
    };

    // The helper makes the intermediate folders, so a 511-character output path can be written.
    const std::string output511 = nameOfLength(511, "out.bmp");
    RunResult result = run({"-o" + output511, "{a}"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    expectPicture(readBmp(output511), a, "output name of 511 characters");

    const std::string input511 = nameOfLength(511, "input.bmp");
    writeBmp(input511, b);
    const std::string input512 = nameOfLength(512, "inpt.bmp");
    writeBmp(input512, c);
    RunSettings merged;
    merged.mergeStreams = true;
    // The 512-character input comes first, so a refusal must leave the numbering at 1 for the
    // 511-character one that follows.
    result = run({"-o{out}", input512, input511}, merged);
    EXPECT_EQ(result.status, 0);
    // A refused input is reported and skipped, the run still succeeds, and only the 511-character
    // input ends up in the output.
    EXPECT_TRUE(appearInOrder(result.out, {"Loading image 1: " + input512 + "\n", "longer than 511 characters",
                                           "Problem loading " + input512 + "...ignoring\n",
                                           "Loading image 1: " + input511 + "\n", "Finished.\n"}))
        << result.out;
    expectPicture(output(), b, "the 511-character input alone");

    for (const char* letter : {"-o", "-s"}) {
        const std::string longName = nameOfLength(512, "long.bmp");
        // For the output and dark-frame switches an over-long name ends the run during argument
        // reading, with status 1 and no progress output.
        result = run({"-a", letter + longName, "{a}"});
        EXPECT_EQ(result.status, 1) << letter;
        EXPECT_EQ(result.out, "") << letter;
        EXPECT_NE(result.err.find("too long"), std::string::npos) << result.err;
        // Nothing is written under the over-long name, either whole or cut short to fit the
        // buffer.
        EXPECT_FALSE(std::filesystem::exists(longName));
    }
}

#ifndef LUMACOMB_SANITIZED
// The totals (24 bytes per pixel) and the frames in flight cannot be had under
// a limit on the address space: the run says so with both figures, from the
// first input's header, before loading anything, and writes nothing.
// Not under the sanitizers, which reserve more address space than any limit.
TEST_F(Console, ImageTooLargeForTheMemoryIsRefusedBeforeLoading) {
    // Each input is 2000 x 2000, four million pixels, so the totals at 24 bytes per pixel need
    // 96,000,000 bytes (93,750 KB).
    writeBmp(folder / "large1.bmp", uniformPicture(2000, 2000, 90));
    writeBmp(folder / "large2.bmp", uniformPicture(2000, 2000, 90));
    RunSettings limited;
    limited.mergeStreams = true;
    // 120 x 1024 is 122,880 KB; the totals plus two 15,625 KB frames come to 125,000 KB, which
    // exceeds it.
    limited.addressSpaceKB = 120 * 1024;  // the totals alone need 93 750 KB, the frames 15 625 KB each
    const RunResult result = run({"-o{out}", "{folder}/large1.bmp", "{folder}/large2.bmp"}, limited);
    // The refusal is reported with exit status 2, the same status as a run that writes no output.
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_TRUE(appearInOrder(result.out, {"Starting...\nUsing Preset Gamma Curve 0\n",
                                           "Combining 2000 x 2000 pixels needs ", " MB available\n"}))
        << result.out;
    // The refusal comes from the header alone, before any input is loaded and before any
    // allocation fails.
    EXPECT_EQ(result.out.find("Loading image"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Error allocating"), std::string::npos) << result.out;
    EXPECT_FALSE(outputExists());
}
#endif

}  // namespace
