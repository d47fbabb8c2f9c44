// The same frames as BMP, PNG, TIFF or a mix of the three (names in any
// case, long extensions included) give the same result in every mode.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/console/consoletest.h"

using namespace consoletest;

namespace {

const char* const kProgram = LUMACOMB_PROGRAM;

TEST(Formats, SameFramesInEveryFormatGiveTheSameResult) {
    ScratchFolder folder;
    RunSettings inFolder;
    inFolder.workingDirectory = folder.path();
    std::vector<std::string> bmp, png, tiff, mix;
    for (int i = 0; i < 4; ++i) {
        const std::string stem = "frame" + std::to_string(i);
        writeBmp(folder / (stem + ".bmp"), patternPicture(13, 7, i + 1));
        // One frame stacked alone comes out as it went in: a lossless copy.
        for (const char* extension : {".PNG", ".tiff"}) {
            const RunResult copy = runProgram(kProgram, {"-o" + stem + extension, stem + ".bmp"}, inFolder);
            ASSERT_EQ(copy.status, 0) << copy.err;
        }
        bmp.push_back(stem + ".bmp");
        png.push_back(stem + ".PNG");
        tiff.push_back(stem + ".tiff");
        mix.push_back(stem + (i % 3 == 0 ? ".tiff" : i % 3 == 1 ? ".PNG" : ".bmp"));
    }
    for (const char* mode : {"", "-a", "-b", "-d3"}) {
        SCOPED_TRACE(mode);
        std::vector<std::vector<std::uint8_t>> results;
        for (const auto* inputs : {&bmp, &png, &tiff, &mix}) {
            std::vector<std::string> arguments;
            if (*mode) arguments.push_back(mode);
            arguments.push_back("-oresult.bmp");
            arguments.insert(arguments.end(), inputs->begin(), inputs->end());
            const RunResult run = runProgram(kProgram, arguments, inFolder);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            results.push_back(readBytes(folder / "result.bmp"));
        }
        ASSERT_FALSE(results[0].empty());
        for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << "set " << i;
    }
}

}  // namespace
