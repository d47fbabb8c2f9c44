// Output files: put in place only when complete, whatever interrupts them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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

// Names that appear in folder while work runs, in order (inotify).
std::vector<std::string> namesCreatedDuring(const fs::path& folder, const std::function<void()>& work) {
    std::vector<std::string> names;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) return names;
    ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    work();
    alignas(inotify_event) char buffer[8192];
    ssize_t length = 0;
    while ((length = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0) names.emplace_back(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    return names;
}

// A new output gets its name in one step: no hidden name ever appears, so a
// kill at any moment leaves nothing behind. Replacing an output needs the
// hidden name for a moment, and a rename puts it over the old file.
TEST_F(OutputFileTest, ANewOutputIsLinkedToItsNameInOneStep) {
    const fs::path target = folder / "new.tif";
    const std::vector<std::string> fresh =
        namesCreatedDuring(folder, [&] { ASSERT_EQ(replaceFileContents(target.c_str(), "first"), 0); });
    EXPECT_EQ(fresh, std::vector<std::string>{"new.tif"});
    const std::vector<std::string> replaced =
        namesCreatedDuring(folder, [&] { ASSERT_EQ(replaceFileContents(target.c_str(), "second"), 0); });
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_TRUE(replaced[0].starts_with(".lumacomb-") && replaced[0].ends_with(".part")) << replaced[0];
    EXPECT_EQ(replaced[1], "new.tif");
    EXPECT_EQ(read(target), "second");
    EXPECT_EQ(entries(), std::set<std::string>{"new.tif"});
}

// Hidden part files of our naming that nobody holds and that were last
// written a while ago are what a killed run left: the next output made in
// the folder removes them. One another process still holds, a fresh one,
// and every other name stay.
TEST_F(OutputFileTest, StalePartsOfOurNamingGoAtTheNextOutput) {
    const std::vector<std::string> names{
        ".lumacomb-k1lled00.part",  // left by a kill: goes
        ".lumacomb-held0000.part",  // held by a run that is writing
        ".lumacomb-fresh000.part",  // written a moment ago
        ".lumacomb-short.part",     ".lumacomb-ABCDEFGH.part", "notes.part", ".lumacomb-k1lled00.part.bak",
    };
    for (const std::string& name : names) write(folder / name, "complete image");
    const auto age = [&](const std::string& name, int seconds) {
        struct timeval times[2];
        ::gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= seconds;
        times[1] = times[0];
        ASSERT_EQ(::utimes((folder / name).c_str(), times), 0);
    };
    for (const std::string& name : names)
        if (name != ".lumacomb-fresh000.part") age(name, 2 * kStalePartSeconds);
    const int held = ::open((folder / ".lumacomb-held0000.part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_EQ(replaceFileContents((folder / "out.jpg").c_str(), "new"), 0);
    std::set<std::string> expected(names.begin() + 1, names.end());
    expected.insert("out.jpg");
    EXPECT_EQ(entries(), expected);

    // Once its holder is gone and it is old enough, it goes too.
    ::close(held);
    EXPECT_EQ(removeStaleParts(folder.string(), kStalePartSeconds), 1);
    EXPECT_EQ(removeStaleParts(folder.string(), 0), 1) << "the fresh one, asked with no age";
    EXPECT_FALSE(fs::exists(folder / ".lumacomb-held0000.part"));
    EXPECT_FALSE(fs::exists(folder / ".lumacomb-fresh000.part"));
    EXPECT_TRUE(fs::exists(folder / "notes.part"));
}

// Only a regular file is ever replaced: a pipe, a folder, a device node, or
// a link to one of them, fails at once and stays as it was.
TEST_F(OutputFileTest, AnythingButARegularFileIsNotReplaced) {
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0644), 0);
    fs::create_directory(folder / "folder.jpg");
    fs::create_symlink("pipe.jpg", folder / "link.jpg");
    struct Case {
        const char* name;
        int error;
    };
    std::vector<Case> cases{{"pipe.jpg", EEXIST}, {"folder.jpg", EISDIR}, {"link.jpg", EEXIST}};
    // A device node of the test's own, where it may make one.
    const fs::path node = folder / "node.jpg";
    const bool haveNode = ::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    if (haveNode) cases.push_back({"node.jpg", EEXIST});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(replaceFileContents((folder / c.name).c_str(), "image"), -1);
        EXPECT_EQ(errno, c.error);
    }
    struct stat status {};
    ASSERT_EQ(::stat((folder / "pipe.jpg").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    if (haveNode) {
        ASSERT_EQ(::lstat(node.c_str(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
        EXPECT_EQ(status.st_rdev, ::makedev(1, 3));
    }
    EXPECT_TRUE(fs::is_symlink(folder / "link.jpg"));
    std::set<std::string> expected{"pipe.jpg", "folder.jpg", "link.jpg"};
    if (haveNode) expected.insert("node.jpg");
    EXPECT_EQ(entries(), expected);
}

}  // namespace
