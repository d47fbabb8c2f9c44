// The console program when the machine is short of something: memory under
// an address-space limit, threads that cannot be started, a damaged first
// frame. Either the run does the whole job or it says clearly why not; no
// valid frame is ever skipped for want of memory.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
const char* const kMakeFrames = MAKEFRAMES_PROGRAM;

// Limits a child starts under (0: as the test has them).
struct Limits {
    long addressSpaceKB = 0;
    long stackKB = 0;  // also the stack every thread it starts asks for
};

std::string readWhole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the console program in folder under limits, set with setrlimit in the
// child before it starts the program.
RunResult runLimited(const std::vector<std::string>& arguments, const fs::path& folder, Limits limits) {
    const std::string outName = (folder / "stdout.txt").string();
    const std::string errName = (folder / "stderr.txt").string();
    std::vector<std::string> words{kProgram};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto limit = [](int resource, long kilobytes) {
            if (kilobytes <= 0) return true;
            rlimit value{static_cast<rlim_t>(kilobytes) * 1024, static_cast<rlim_t>(kilobytes) * 1024};
            return ::setrlimit(resource, &value) == 0;
        };
        const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0 ||
            !limit(RLIMIT_STACK, limits.stackKB) || !limit(RLIMIT_AS, limits.addressSpaceKB)) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    RunResult result;
    if (child < 0) {
        ADD_FAILURE() << "cannot start " << kProgram;
        return result;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readWhole(outName);
    result.err = readWhole(errName);
    return result;
}

class Pressure : public testing::Test {
protected:
    // Nine night-sky frames of 1000 x 750 pixels and a dark frame, as JPEG.
    void SetUp() override {
        const RunResult made = runProgram(kMakeFrames, {"--count", "9", "--width", "1000", "--height", "750",
                                                        "--output", (folder.path() / "sky").string(), "--seed", "5"});
        ASSERT_EQ(made.status, 0) << made.err;
        for (int i = 1; i <= 9; ++i) frames.push_back("sky/frame_00" + std::to_string(i) + ".jpg");
    }
    // The switches followed by the frames.
    std::vector<std::string> job(std::vector<std::string> switches, const std::vector<std::string>& inputs) {
        switches.insert(switches.end(), inputs.begin(), inputs.end());
        return switches;
    }
    std::string bytes(const std::string& name) { return readWhole(folder / name); }

    ScratchFolder folder;
    std::vector<std::string> frames;
};

#ifndef LUMACOMB_SANITIZED
// Under every address-space limit from too little for anything to plenty,
// a run either merges all nine frames into the same image as without a
// limit, or writes nothing and exits 2 saying that memory ran short (before
// loading, from the headers, or when not even one frame could be held).
// Never is a frame skipped for memory and the run called a success. The
// smallest limit gives the second answer, the largest the first.
// Not under the sanitizers, which reserve more address space than any limit.
TEST_F(Pressure, AddressSpaceSweepMergesEveryFrameOrSaysMemoryRanOut) {
    for (const char* mode : {"-a", "-b"}) {
        SCOPED_TRACE(mode);
        const std::vector<std::string> arguments = job({mode, "-ssky/dark.jpg", "-ofree.tif"}, frames);
        const RunResult free = runLimited(arguments, folder.path(), {});
        ASSERT_EQ(free.status, 0) << free.err;
        ASSERT_EQ(countOf(free.out, "Combining data...\n"), 9) << free.out;
        const std::string expected = bytes("free.tif");
        int merged = 0, refused = 0;
        for (long limitMB = 24; limitMB <= 88; limitMB += 8) {
            SCOPED_TRACE(testing::Message() << "ulimit -v " << limitMB * 1024);
            fs::remove(folder / "limited.tif");
            std::vector<std::string> limited = arguments;
            limited[2] = "-olimited.tif";
            const RunResult result = runLimited(limited, folder.path(), {limitMB * 1024, 0});
            if (result.status == 0) {
                ++merged;
                EXPECT_EQ(countOf(result.out, "Combining data...\n"), 9) << result.out;
                EXPECT_EQ(result.err, "");
                EXPECT_TRUE(bytes("limited.tif") == expected);
            } else {
                ++refused;
                EXPECT_EQ(result.status, 2) << result.out << result.err;
                const bool said = result.err.find("Memory ran out before ") != std::string::npos ||
                                  result.err.find(" pixels needs ") != std::string::npos;
                EXPECT_TRUE(said) << result.err;
                EXPECT_EQ(result.out.find("Finished."), std::string::npos) << result.out;
                EXPECT_EQ(countOf(result.out, "Combining data...\n"), 0) << result.out;
                EXPECT_FALSE(fs::exists(folder / "limited.tif"));
            }
        }
        EXPECT_GT(merged, 0);
        EXPECT_GT(refused, 0);
    }
}
#endif

// Runs under hard conditions give the bytes of a plain run: the output file,
// standard output and the error stream (with the output's name replaced).
struct Case {
    const char* name;
    std::vector<std::string> switches;
    Limits limits;
};

#ifndef LUMACOMB_SANITIZED
// With a stack limit larger than the address space every thread the program
// would start is refused (each asks for that stack): the run decodes and
// merges on its main thread alone, to the same bytes.
TEST_F(Pressure, NoThreadToBeHadGivesTheSameRun) {
    const Limits noThreads{1536 * 1024, 2048 * 1024};
    const Case cases[] = {
        {"stack", {}, noThreads},
        {"average with a dark frame", {"-a", "-ssky/dark.jpg"}, noThreads},
        {"brighten with thresholds", {"-b", "-l20", "-h230"}, noThreads},
        {"mix, high contrast", {"-d3", "-p1"}, noThreads},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> plain = test.switches;
        plain.push_back("-oplain.png");
        const RunResult expected = runLimited(job(plain, frames), folder.path(), {});
        ASSERT_EQ(expected.status, 0) << expected.err;
        std::vector<std::string> hard = test.switches;
        hard.push_back("-ohard.png");
        const RunResult result = runLimited(job(hard, frames), folder.path(), test.limits);
        EXPECT_EQ(result.status, 0) << result.err;
        std::string out = result.out;
        const std::size_t at = out.find("hard.png");
        if (at != std::string::npos) out.replace(at, 8, "plain.png");
        EXPECT_EQ(out, expected.out);
        EXPECT_EQ(result.err, expected.err);
        EXPECT_TRUE(bytes("hard.png") == bytes("plain.png"));
    }
}
#endif

// A damaged first frame (its header claims 30000 x 30000 pixels, more than
// the memory; or a valid frame first whose result cannot be held beside the
// job's memory) is skipped with its name like any unreadable input: the
// frames that agree are merged as if it were not there.
TEST_F(Pressure, OddFirstFrameIsSkippedAndTheOthersMerged) {
    std::string forged = bytes(frames[0]);
    const std::size_t sof = forged.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (std::size_t at : {sof + 5, sof + 7}) {
        forged[at] = static_cast<char>(30000 >> 8);
        forged[at + 1] = static_cast<char>(30000 & 0xFF);
    }
    std::ofstream(folder / "forged.jpg", std::ios::binary) << forged;
    // 3000 x 3000 pixels: its totals alone need 206 MB.
    const RunResult made = runProgram(kMakeFrames, {"--count", "1", "--width", "3000", "--height", "3000", "--output",
                                                    (folder.path() / "large").string(), "--no-dark"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> others(frames.begin() + 1, frames.begin() + 4);
    struct Odd {
        const char* name;
        std::string file;
        std::vector<std::string> switches;
        Limits limits;
        const char* said;  // the line that tells why, before the skip
    };
    const Odd cases[] = {
        {"forged header", "forged.jpg", {}, {}, ""},
        {"forged header, brighten", "forged.jpg", {"-b"}, {}, ""},
#ifndef LUMACOMB_SANITIZED
        {"large first frame", "large/frame_001.jpg", {}, {150 * 1024, 0}, "Combining 3000 x 3000 pixels needs "},
#endif
    };
    for (const Odd& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> plain = test.switches;
        plain.push_back("-oplain.bmp");
        const RunResult expected = runLimited(job(plain, others), folder.path(), {});
        ASSERT_EQ(expected.status, 0) << expected.err;
        std::vector<std::string> inputs{test.file};
        inputs.insert(inputs.end(), others.begin(), others.end());
        std::vector<std::string> odd = test.switches;
        odd.push_back("-oodd.bmp");
        const RunResult result = runLimited(job(odd, inputs), folder.path(), test.limits);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(appearInOrder(result.err, {test.said, "Problem loading " + test.file + "...ignoring\n",
                                               "Skipped 1 of 4 inputs: " + test.file + "\n"}))
            << result.err;
        EXPECT_TRUE(result.err.ends_with("Skipped 1 of 4 inputs: " + test.file + "\n")) << result.err;
        EXPECT_EQ(countOf(result.out, "Combining data...\n"), 3) << result.out;
        EXPECT_TRUE(bytes("odd.bmp") == bytes("plain.bmp"));
    }
}

}  // namespace
