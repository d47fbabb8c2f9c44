// The console program with files that are not what their names say, and
// with a machine short of something: only regular files are read (a pipe
// named like an image never holds the run up), only a regular file is
// replaced, an output that cannot be made is refused before anything is
// loaded, a write that fails says why, and a control group's memory limit
// is seen before the kernel would end the run.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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
// A run that waits for a pipe would never end: every run here is ended
// after this long, and its exit status then says so (124).
const char* const kTimeLimit = "60";

class SpecialFiles : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"frame_001.bmp", "frame_002.bmp"})
            writeBmp(folder / name, patternPicture(5, 4, name[8]));
        writeBmp(folder / "dark.bmp", uniformPicture(5, 4, 10));
        inFolder.workingDirectory = folder.path();
    }
    // The program, ended by timeout(1) if it has not finished in time.
    RunResult run(const std::vector<std::string>& arguments) {
        std::vector<std::string> words{kTimeLimit, kProgram};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return runProgram("/usr/bin/timeout", words, inFolder);
    }

    ScratchFolder folder;
    RunSettings inFolder;
};

// A pipe, a folder, or a link to a pipe, named like an image, as an input or
// as the dark frame: skipped at once as "not a regular file", whether it
// comes first (where the run's memory check reads its header) or later;
// the run goes on with the good frames.
TEST_F(SpecialFiles, InputsThatAreNotRegularFilesAreSkippedAtOnce) {
    ASSERT_EQ(::mkfifo((folder / "pipe.bmp").c_str(), 0644), 0);
    fs::create_directory(folder / "folder.bmp");
    fs::create_symlink("pipe.bmp", folder / "link.bmp");
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> errors;  // in this order on the error stream
        std::string skipped;              // the last line
    };
    const std::vector<Case> cases{
        {{"-oout.bmp", "pipe.bmp", "frame_001.bmp", "frame_002.bmp"},
         {"pipe.bmp is not a regular file\n", "Problem loading pipe.bmp...ignoring\n"},
         "Skipped 1 of 3 inputs: pipe.bmp\n"},
        {{"-oout.bmp", "frame_001.bmp", "pipe.bmp", "folder.bmp", "link.bmp", "frame_002.bmp"},
         {"pipe.bmp is not a regular file\n", "folder.bmp is not a regular file\n",
          "link.bmp is not a regular file\n"},
         "Skipped 3 of 5 inputs: pipe.bmp, folder.bmp, link.bmp\n"},
        {{"-oout.bmp", "-spipe.bmp", "frame_001.bmp", "frame_002.bmp"},
         {"pipe.bmp is not a regular file\n", "Problem loading dark-frame: pipe.bmp\n"},
         "Dark frame pipe.bmp not used: pipe.bmp is not a regular file\n"},
        {{"-oout.bmp", "-sfolder.bmp", "folder.bmp", "frame_001.bmp", "frame_002.bmp"},
         {"folder.bmp is not a regular file\n", "Problem loading dark-frame: folder.bmp\n",
          "folder.bmp is not a regular file\n"},
         "Skipped 1 of 3 inputs: folder.bmp\nDark frame folder.bmp not used: folder.bmp is not a regular file\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[1]);
        fs::remove(folder / "out.bmp");
        const auto start = std::chrono::steady_clock::now();
        const RunResult result = run(test.arguments);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(appearInOrder(result.err, test.errors)) << result.err;
        EXPECT_TRUE(result.err.ends_with(test.skipped)) << result.err;
        EXPECT_TRUE(result.out.ends_with("Finished.\n")) << result.out;
        EXPECT_EQ(readBmp(folder / "out.bmp").width, 5);
    }
    struct stat status {};
    ASSERT_EQ(::stat((folder / "pipe.bmp").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// Outputs that cannot be written are refused before anything is loaded, in
// one line naming the output and the reason, and nothing changes on disk: a
// link to a device node (a node of the test's own where it may make one,
// else /dev/null, whose state is only read), a pipe, a last name part
// longer than the file system takes, a link into a missing folder or into
// one that cannot be written.
TEST_F(SpecialFiles, OutputsThatCannotBeMadeAreRefusedBeforeLoading) {
    fs::create_directory(folder / "nodes");
    const fs::path ownNode = folder.path() / "nodes" / "null";
    const bool haveNode = ::mknod(ownNode.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    const fs::path node = haveNode ? ownNode : fs::path("/dev/null");
    struct stat nodeBefore {};
    ASSERT_EQ(::stat(node.c_str(), &nodeBefore), 0);
    fs::create_symlink(node, folder / "device.bmp");
    ASSERT_EQ(::mkfifo((folder / "pipe.bmp").c_str(), 0644), 0);
    fs::create_symlink(folder.path() / "missing" / "out.bmp", folder / "nowhere.bmp");

    // A folder that cannot be written: by permission bits, or for root,
    // whom they do not stop, as a read-only mount where one can be made.
    const fs::path locked = folder / "locked";
    fs::create_directory(locked);
    bool lockedFolder = false;
    bool mounted = false;
    if (::geteuid() != 0) {
        lockedFolder = ::chmod(locked.c_str(), 0555) == 0;
    } else {
        mounted = ::mount("tmpfs", locked.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
        lockedFolder = mounted;
    }
    fs::create_symlink(locked / "out.bmp", folder / "locked.bmp");

    const std::string longName = std::string(300, 'n') + ".bmp";
    struct Case {
        std::string output;
        std::string error;
    };
    std::vector<Case> cases{
        {"device.bmp", "Output file device.bmp is not a regular file; choose another name\n"},
        {"pipe.bmp", "Output file pipe.bmp is not a regular file; choose another name\n"},
        {longName, "Output file " + longName + " has a name longer than 255 characters; choose another name\n"},
        {"nowhere.bmp", "Output folder " + (folder.path() / "missing").string() + " does not exist\n"},
    };
    if (lockedFolder) cases.push_back({"locked.bmp", "Output folder " + locked.string() + " is not writable\n"});
    for (const Case& test : cases) {
        SCOPED_TRACE(test.output.substr(0, 40));
        const RunResult result = run({"-o" + test.output, "frame_001.bmp", "frame_002.bmp"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, test.error);
        EXPECT_EQ(result.out, "Starting...\n") << "nothing is loaded";
    }
    if (mounted) ::umount(locked.c_str());
    ::chmod(locked.c_str(), 0755);
    EXPECT_TRUE(fs::is_empty(locked));
    struct stat nodeAfter {};
    ASSERT_EQ(::stat(node.c_str(), &nodeAfter), 0);
    EXPECT_TRUE(S_ISCHR(nodeAfter.st_mode));
    EXPECT_EQ(nodeAfter.st_rdev, nodeBefore.st_rdev);
    EXPECT_EQ(nodeAfter.st_ino, nodeBefore.st_ino) << "the node itself, not a new file";
    EXPECT_TRUE(fs::is_symlink(folder / "device.bmp"));
    EXPECT_TRUE(fs::is_fifo(folder / "pipe.bmp"));
    EXPECT_FALSE(fs::exists(folder.path() / "missing"));
    EXPECT_NE(::access((folder / longName).c_str(), F_OK), 0);
    if (!lockedFolder) GTEST_SKIP() << "no folder here can be made unwritable for this user; that case was not run";
}

// A full disk: the format's fixed line, then the system's reason on a line
// of its own; no file and no hidden part file is left. Needs a small tmpfs,
// which only a user who may mount can make.
TEST_F(SpecialFiles, AFullDiskSaysWhy) {
    const fs::path disk = folder / "disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); the full-disk case was not run";
    // Noise, so that no format can pack it into 64 KB.
    Picture noise = patternPicture(320, 240, 7);
    unsigned state = 99;
    for (std::uint8_t& byte : noise.rgb) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    writeBmp(folder / "noise.bmp", noise);
    struct Case {
        const char* output;
        std::string line;  // the fixed line before the reason
    };
    const Case cases[] = {
        {"disk/out.jpg", "can't write disk/out.jpg"},
        {"disk/out.tif", "Could not write TIFF-file"},
        {"disk/out.png", "Could not write PNG file disk/out.png"},
        {"disk/out.bmp", "writeBMP, could not write image data"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.output);
        const RunResult result = run({std::string("-o") + test.output, "-q100", "noise.bmp"});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(test.line + "\nNo space left on device\n"), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_empty(disk));
        for (const auto& entry : fs::directory_iterator(disk)) fs::remove(entry.path());
    }
    ::umount(disk.c_str());
}

// A memory limit on a control group the run is put in (as systemd-run -p
// MemoryMax= or a container would) is seen from the first header: the run
// says what it needs and stops with status 2, instead of being ended by the
// kernel. Needs a memory controller this user may make a group in.
TEST_F(SpecialFiles, TheControlGroupsMemoryLimitIsSeenBeforeLoading) {
    // The process's own group in the memory controller's hierarchy (v1), or
    // the unified one (v2).
    std::ifstream self("/proc/self/cgroup");
    std::string line, parent;
    bool unified = false;
    while (std::getline(self, line)) {
        const std::size_t second = line.find(':', line.find(':') + 1);
        const std::string controllers = line.substr(line.find(':') + 1, second - line.find(':') - 1);
        if (controllers.find("memory") != std::string::npos) {
            parent = "/sys/fs/cgroup/memory" + line.substr(second + 1);
            unified = false;
            break;
        }
        if (line.starts_with("0::")) {
            parent = "/sys/fs/cgroup" + line.substr(3);
            unified = true;
        }
    }
    const fs::path group = fs::path(parent) / ("lumacomb-test-" + std::to_string(::getpid()));
    std::error_code error;
    if (parent.empty() || !fs::create_directory(group, error))
        GTEST_SKIP() << "no control group can be made here; the memory-limit case was not run";
    const std::string limitFile = (group / (unified ? "memory.max" : "memory.limit_in_bytes")).string();
    const bool limited = static_cast<bool>(std::ofstream(limitFile) << (64L << 20));
    if (!limited || !fs::exists(limitFile)) {
        fs::remove(group, error);
        GTEST_SKIP() << "the control group takes no memory limit here; the memory-limit case was not run";
    }
    // Two 2000 x 1500 frames: the run needs about 100 MB of totals alone.
    writeBmp(folder / "big_1.bmp", uniformPicture(2000, 1500, 40));
    writeBmp(folder / "big_2.bmp", uniformPicture(2000, 1500, 50));
    const RunResult result =
        runProgram("/bin/sh",
                   {"-c", "echo $$ > " + (group / "cgroup.procs").string() + " && exec \"$0\" \"$@\"", kProgram,
                    "-oout.bmp", "big_1.bmp", "big_2.bmp"},
                   inFolder);
    fs::remove(group, error);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_TRUE(result.err.starts_with("Combining 2000 x 1500 pixels needs ")) << result.err;
    EXPECT_FALSE(fs::exists(folder / "out.bmp"));
}

}  // namespace
