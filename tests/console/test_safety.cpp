// What the console program does so that nothing a photographer owns is lost:
// the output is checked before anything is loaded, switches end at "--",
// and the exit status says whether a file was written.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/console/consoletest.h"

using namespace consoletest;
namespace fs = std::filesystem;

namespace {

const char* const kProgram = LUMACOMB_PROGRAM;

class Safety : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"frame_001.bmp", "frame_002.bmp", "frame_003.bmp"})
            writeBmp(folder / name, patternPicture(5, 4, name[8]));
        writeBmp(folder / "dark.bmp", uniformPicture(5, 4, 10));
        inFolder.workingDirectory = folder.path();
    }
    RunResult run(const std::vector<std::string>& arguments) { return runProgram(kProgram, arguments, inFolder); }
    std::vector<std::uint8_t> bytes(const std::string& name) { return readBytes(folder / name); }

    ScratchFolder folder;
    RunSettings inFolder;
};

// A failed check names the output and the reason in one line, loads nothing
// and changes nothing on disk.
TEST_F(Safety, OutputIsCheckedBeforeAnythingIsLoaded) {
    fs::create_symlink("frame_002.bmp", folder / "link.bmp");
    // An earlier result its owner write-protected.
    writeBmp(folder / "kept.bmp", uniformPicture(5, 4, 99));
    ASSERT_EQ(::chmod((folder / "kept.bmp").c_str(), 0444), 0);
    const auto kept = bytes("kept.bmp");
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::vector<Case> cases{
        {{"-oframe_001.bmp", "frame_001.bmp", "frame_002.bmp"},
         "Output file frame_001.bmp is also input 1; choose another name\n"},
        {{"-o./frame_003.bmp", "frame_001.bmp", "frame_002.bmp", "frame_003.bmp"},
         "Output file ./frame_003.bmp is also input 3; choose another name\n"},
        {{"-o" + folder / "frame_002.bmp", "frame_001.bmp", "frame_002.bmp"},
         "Output file " + folder / "frame_002.bmp" + " is also input 2; choose another name\n"},
        {{"-olink.bmp", "frame_001.bmp", "frame_002.bmp"}, "Output file link.bmp is also input 2; choose another name\n"},
        {{"-odark.bmp", "-sdark.bmp", "frame_001.bmp"}, "Output file dark.bmp is also the dark frame; choose another name\n"},
        {{"-onew.bmp", "frame_001.bmp", "new.bmp"}, "Output file new.bmp is also input 2; choose another name\n"},
        {{"-onowhere/out.bmp", "frame_001.bmp"}, "Output folder nowhere does not exist\n"},
        {{"-ostar.webp", "frame_001.bmp"}, "Output format of star.webp is not supported: use .jpg, .tif, .png or .bmp\n"},
        {{"-ostar", "frame_001.bmp"}, "Output format of star is not supported: use .jpg, .tif, .png or .bmp\n"},
        {{"-oframe_001.bmp/x.bmp", "frame_001.bmp"}, "Output folder frame_001.bmp is not a folder\n"},
        {{"-okept.bmp", "frame_001.bmp"}, "Output file kept.bmp is write-protected; choose another name\n"},
    };
    const auto before = bytes("frame_001.bmp");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[0]);
        const RunResult result = run(test.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, test.error);
        EXPECT_EQ(result.out, "Starting...\n");
        EXPECT_FALSE(fs::exists(folder / "new.bmp"));
    }
    EXPECT_EQ(bytes("frame_001.bmp"), before);
    EXPECT_EQ(bytes("kept.bmp"), kept);
    EXPECT_TRUE(fs::is_symlink(folder / "link.bmp"));
}

// Running the same average twice does not take the first result in as an
// input the second time: it is refused, the first result stays.
TEST_F(Safety, SecondRunOverTheSameFolderLeavesTheFirstResult) {
    const std::vector<std::string> arguments{"-a", "-ocombined.bmp", "combined.bmp", "frame_001.bmp",
                                             "frame_002.bmp"};
    ASSERT_EQ(run({"-a", "-ocombined.bmp", "frame_001.bmp", "frame_002.bmp"}).status, 0);
    const auto first = bytes("combined.bmp");
    const RunResult again = run(arguments);
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.err, "Output file combined.bmp is also input 1; choose another name\n");
    EXPECT_EQ(bytes("combined.bmp"), first);
}

// "--" ends the switches: files whose names look like switches are inputs
// after it and never obeyed; before it they stay switches.
TEST_F(Safety, DoubleDashEndsTheSwitches) {
    writeBmp(folder / "-oframe_002.bmp", patternPicture(5, 4, 7));
    writeBmp(folder / "-b.bmp", patternPicture(5, 4, 8));
    const auto frame2 = bytes("frame_002.bmp");
    RunResult result = run({"-oout.bmp", "--", "-oframe_002.bmp", "-b.bmp", "frame_001.bmp"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(appearInOrder(result.out, {"Loading image 1: -oframe_002.bmp\n", "Loading image 2: -b.bmp\n",
                                           "Loading image 3: frame_001.bmp\n", "Writing output image: out.bmp\n"}))
        << result.out;
    EXPECT_EQ(bytes("frame_002.bmp"), frame2);

    // The sum of the three, not the brightest: -b.bmp was an input, not a switch.
    const Picture sum = readBmp(folder / "out.bmp");
    ASSERT_EQ(run({"-ostack.bmp", "--", "-oframe_002.bmp", "-b.bmp", "frame_001.bmp"}).status, 0);
    EXPECT_EQ(readBmp(folder / "stack.bmp").rgb, sum.rgb);
    ASSERT_EQ(run({"-b", "-obright.bmp", "--", "-oframe_002.bmp", "-b.bmp", "frame_001.bmp"}).status, 0);
    EXPECT_NE(readBmp(folder / "bright.bmp").rgb, sum.rgb);

    // A second "--" is an input name like any other.
    result = run({"-oout.bmp", "--", "--", "frame_001.bmp"});
    EXPECT_NE(result.out.find("Loading image 1: --\n"), std::string::npos) << result.out;
}

TEST_F(Safety, ExitStatusSaysWhetherTheOutputWasWritten) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        const char* lastError;  // "" when the error stream stays empty
    };
    const std::vector<Case> cases{
        {"written", {"-oout.bmp", "frame_001.bmp", "frame_002.bmp"}, 0, ""},
        {"written, one input skipped", {"-oout.bmp", "frame_001.bmp", "missing.bmp"}, 0,
         "Skipped 1 of 2 inputs: missing.bmp\n"},
        {"usage error", {"-k", "frame_001.bmp"}, 1, "unknown option (-k).  Type -? for help.\n"},
        {"no valid input", {"-oout.bmp", "missing.bmp"}, 2, "Skipped 1 of 1 inputs: missing.bmp\n"},
        {"no input at all", {"-oout.bmp"}, 2, "Could not create final image.\nno input files\n"},
        {"output check", {"-oout.xyz", "frame_001.bmp"}, 2, "is not supported: use .jpg, .tif, .png or .bmp\n"},
        {"version", {"-v"}, 0, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove(folder / "out.bmp");
        const RunResult result = run(test.arguments);
        EXPECT_EQ(result.status, test.status);
        EXPECT_TRUE(result.err.ends_with(test.lastError)) << result.err;
        if (std::string(test.lastError).empty()) {
            EXPECT_EQ(result.err, "");
        }
        EXPECT_EQ(fs::exists(folder / "out.bmp"), test.status == 0 && test.arguments[0] != "-v");
    }

    // More than ten skipped inputs: the first ten by name, then how many more.
    std::vector<std::string> many{"-oout.bmp", "frame_001.bmp"};
    for (int i = 1; i <= 12; ++i) many.push_back("gone" + std::to_string(i) + ".bmp");
    const RunResult result = run(many);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.err.ends_with("Skipped 12 of 13 inputs: gone1.bmp, gone2.bmp, gone3.bmp, gone4.bmp, "
                                     "gone5.bmp, gone6.bmp, gone7.bmp, gone8.bmp, gone9.bmp, gone10.bmp and 2 more\n"))
        << result.err;
}

// A damaged first input whose header claims a size no reader would take
// is skipped like any unreadable input; it does not turn the job away, and
// the frames after it are merged as if it were not there.
TEST_F(Safety, FirstInputClaimingAHugeSizeIsSkipped) {
    ASSERT_EQ(run({"-oplain.bmp", "frame_001.bmp", "frame_002.bmp"}).status, 0);
    std::vector<std::uint8_t> forged = bytes("frame_003.bmp");
    const std::uint32_t side = 200000;  // 200000 x 200000 pixels: 160 GB as 32-bit frame
    for (const std::size_t at : {std::size_t{18}, std::size_t{22}})
        for (int i = 0; i < 4; ++i) forged[at + i] = static_cast<std::uint8_t>(side >> (8 * i));
    std::ofstream(folder / "forged.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(forged.data()), static_cast<std::streamsize>(forged.size()));

    const RunResult result = run({"-oout.bmp", "forged.bmp", "frame_001.bmp", "frame_002.bmp"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("pixels needs"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("Problem loading forged.bmp...ignoring\n"), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with("Skipped 1 of 3 inputs: forged.bmp\n")) << result.err;
    EXPECT_EQ(bytes("out.bmp"), bytes("plain.bmp"));
}

}  // namespace
