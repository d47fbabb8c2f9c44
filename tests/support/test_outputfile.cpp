// Output files: put in place only when complete, whatever interrupts them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/outputfile.h"

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumacomb-outputfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    }

    fs::path folder;
};

TEST_F(OutputFileTest, CommitPutsTheFileInPlaceAndLeavesNothingElse) {
    const fs::path target = folder / "out.jpg";
    write(target, "old");
    EXPECT_EQ(replaceFileContents(target.c_str(), "new contents"), 0);
    EXPECT_EQ(read(target), "new contents");
    EXPECT_EQ(entries(), std::set<std::string>{"out.jpg"});

    // Dropped without commit: the old file stays, nothing is added.
    {
        PendingOutput output;
        std::FILE* file = output.createStream(target.c_str());
        ASSERT_NE(file, nullptr);
        std::fputs("half", file);
        std::fclose(file);
    }
    EXPECT_EQ(read(target), "new contents");
    EXPECT_EQ(entries(), std::set<std::string>{"out.jpg"});
}

TEST_F(OutputFileTest, ReplacingKeepsPermissionBitsAndFollowsSymbolicLinks) {
    const fs::path secret = folder / "secret.tif";
    write(secret, "old");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(replaceFileContents(secret.c_str(), "new"), 0);
    struct stat status;
    ASSERT_EQ(::stat(secret.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // A link at the target stays a link; the file it names is replaced.
    fs::create_directory(folder / "real");
    const fs::path real = folder / "real" / "result.jpg";
    write(real, "old");
    fs::create_symlink("real/result.jpg", folder / "link.jpg");
    ASSERT_EQ(replaceFileContents((folder / "link.jpg").c_str(), "through the link"), 0);
    EXPECT_TRUE(fs::is_symlink(folder / "link.jpg"));
    EXPECT_EQ(read(real), "through the link");
    EXPECT_EQ(fs::directory_iterator(folder / "real")->path().filename(), "result.jpg");

    // A new file gets the ordinary bits of a new file.
    const mode_t mask = ::umask(022);
    ASSERT_EQ(replaceFileContents((folder / "fresh.bmp").c_str(), "x"), 0);
    ::umask(mask);
    ASSERT_EQ(::stat((folder / "fresh.bmp").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// A file nobody may write (root included) or this process may not write is
// never replaced, though the folder would allow the rename.
TEST_F(OutputFileTest, WriteProtectedFileIsNotReplaced) {
    const fs::path kept = folder / "kept.jpg";
    write(kept, "an earlier result");
    ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
    EXPECT_TRUE(isWriteProtected(kept.c_str()));
    errno = 0;
    EXPECT_EQ(replaceFileContents(kept.c_str(), "new"), -1);
    EXPECT_EQ(errno, EACCES);
    PendingOutput output;
    EXPECT_EQ(output.createStream(kept.c_str()), nullptr);
    EXPECT_EQ(read(kept), "an earlier result");
    EXPECT_EQ(entries(), std::set<std::string>{"kept.jpg"});

    // Any write bit lets the file be replaced as before; a missing file is
    // not protected.
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    EXPECT_FALSE(isWriteProtected(kept.c_str()));
    EXPECT_EQ(replaceFileContents(kept.c_str(), "new"), 0);
    EXPECT_EQ(read(kept), "new");
    EXPECT_FALSE(isWriteProtected((folder / "missing.jpg").c_str()));
}

// A process killed in the middle of a write leaves the old output intact
// and no other file in the folder.
TEST_F(OutputFileTest, KillInTheMiddleOfAWriteLeavesNothingBehind) {
    const fs::path target = folder / "combined.jpg";
    write(target, "the previous result");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PendingOutput output;
        std::FILE* file = output.createStream(target.c_str());
        if (!file) ::_exit(3);
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 4; ++i) std::fwrite(chunk.data(), 1, chunk.size(), file);
        std::fflush(file);
        if (::write(ready[1], "r", 1) != 1) ::_exit(4);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read(target), "the previous result");
    EXPECT_EQ(entries(), std::set<std::string>{"combined.jpg"});
}

// A file-size limit fails the write instead of ending the process.
TEST_F(OutputFileTest, FileSizeLimitBecomesAFailedWrite) {
    const fs::path target = folder / "big.tif";
    write(target, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int result = replaceFileContents(target.c_str(), std::string(100000, 'x'));
        ::_exit(result == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"big.tif"});
}

TEST_F(OutputFileTest, MissingFolderFailsWithoutTouchingAnything) {
    EXPECT_EQ(replaceFileContents((folder / "none" / "out.jpg").c_str(), "x"), -1);
    EXPECT_TRUE(entries().empty());
}

}  // namespace
