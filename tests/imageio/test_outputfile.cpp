#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "imageio/bmp.h"
#include "imageio/jpeg.h"
#include "imageio/png.h"
#include "imageio/tiff.h"
#include "imageiotest.h"

namespace {

using Writer = int (*)(StackImage&, const char*);

int bmpWriter(StackImage& image, const char* name) { return writeBMP(image, name); }
int jpegWriter(StackImage& image, const char* name) { return writeJPEG(image, name, 96); }
int tiffWriter(StackImage& image, const char* name) { return writeTIFF(image, name); }
int pngWriter(StackImage& image, const char* name) { return writePNG(image, name); }

struct WriterCase {
    const char* name;
    Writer write;
    // The fixed line of a write whose bytes did not reach the file ("%s":
    // the name), which the system's reason follows.
    const char* cannotWrite;
};
const WriterCase kWriters[] = {{"out.bmp", bmpWriter, "writeBMP, could not write image data"},
                               {"out.jpg", jpegWriter, "can't write %s"},
                               {"out.tif", tiffWriter, "Could not write TIFF-file"},
                               {"out.png", pngWriter, "Could not write PNG file %s"}};

std::string withName(const char* text, const std::string& name) {
    std::string line = text;
    const std::size_t at = line.find("%s");
    if (at != std::string::npos) line.replace(at, 2, name);
    return line;
}

// Noise, so that neither PackBits, JPEG nor deflate can make the file small.
void makeNoise(StackImage& image, int width, int height) {
    makePatternImage(image, width, height, 32);
    unsigned state = 12345;
    for (long i = 0; i < image.dataSize; ++i) {
        state = state * 1103515245u + 12345u;
        if (i % 4) image.data()[i] = static_cast<unsigned char>(state >> 16);
    }
}

// Lowers the file-size limit of this process for its lifetime, so writes
// fail as on a full disk, even for root. Writing past the limit raises
// SIGXFSZ, which is ignored meanwhile so the write just fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// A write that runs out of space leaves the previous file exactly as it was
// and no temporary file behind; the last two lines say so and why (the
// library may have spoken before them).
TEST(OutputFiles, FailedWriteKeepsThePreviousFile) {
    for (const WriterCase& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        ScratchDir dir;
        const std::string target = dir.file(writer.name);
        StackImage small;
        makePatternImage(small, 8, 8, 32);
        ASSERT_EQ(writer.write(small, target.c_str()), 0);
        const std::vector<unsigned char> before = readBytes(target);

        StackImage large;
        makeNoise(large, 300, 200);
        ErrorLog log;
        int result = 0;
        {
            FileSizeLimit limit(20000);
            result = writer.write(large, target.c_str());
        }
        EXPECT_EQ(result, -1);
        const std::vector<std::string>& lines = log.messages();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], withName(writer.cannotWrite, target));
        EXPECT_EQ(lines.back(), "File too large");
        EXPECT_EQ(readBytes(target), before);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{writer.name});
    }
}

// A new file gets the permissions of any new file; a replaced one keeps its
// own. Either way nothing else is left in the directory.
TEST(OutputFiles, PermissionsOfNewAndReplacedFiles) {
    const mode_t savedMask = umask(022);
    for (const WriterCase& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        ScratchDir dir;
        const std::string fresh = dir.file(std::string("new-") + writer.name);
        const std::string replaced = dir.file(writer.name);
        writeBytes(replaced, {'o', 'l', 'd'});
        chmod(replaced.c_str(), 0600);
        StackImage image;
        makePatternImage(image, 8, 8, 32);
        ASSERT_EQ(writer.write(image, fresh.c_str()), 0);
        ASSERT_EQ(writer.write(image, replaced.c_str()), 0);
        struct stat status {};
        ASSERT_EQ(stat(fresh.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0644u);
        ASSERT_EQ(stat(replaced.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_GT(status.st_size, 3);
        EXPECT_EQ(readBytes(replaced), readBytes(fresh));
        EXPECT_EQ(dir.entries().size(), 2u);
    }
    umask(savedMask);
}

// A target that cannot be replaced (a directory of that name) is refused
// before anything is written, in each codec's words for a file it cannot
// create, and no temporary file is left.
TEST(OutputFiles, UnreplaceableTargetLeavesNoTemporaryFile) {
    for (const WriterCase& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        ScratchDir dir;
        const std::string target = dir.file(writer.name);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        writeBytes(target + "/keep", {'k'});
        StackImage image;
        makePatternImage(image, 8, 8, 32);
        ErrorLog log;
        EXPECT_EQ(writer.write(image, target.c_str()), -1);
        const std::map<std::string, std::vector<std::string>> expected{
            {"out.bmp", {"writeBMP, could not open file"}},
            {"out.jpg", {"can't open " + target}},
            {"out.tif", {"TIFFOpen: " + target + ": Is a directory.", "Could not create TIFF-file"}},
            {"out.png", {"Could not create PNG file " + target + ": Is a directory"}},
        };
        EXPECT_EQ(log.messages(), expected.at(writer.name));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{writer.name});
    }
}

}  // namespace
