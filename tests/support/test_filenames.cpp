/*
 * Tests the file-name helpers against the running test binary. moduleDirectory and programFilePath
 * are checked against the directory read from /proc/self/exe, and programFileExists against the
 * binary's own name and a directory beside it. stripDirectory, splitExtension, sortStringArray,
 * compareNames and getFullPath are tested on fixed strings. programFilePath and programFileExists
 * both leave their path in the shared programFileBuffer, which each check reads straight after the
 * call. The sort helpers print trace lines to stdout, which the tests capture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/filenames.h"

namespace {

std::string capturedStdout() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string executableDirectory() {
    char path[4096];
    // readlink does not terminate its text, so one byte is kept free and the terminator is written
    // by hand.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) return "";
    path[n] = '\0';
    std::string text(path);
    // Keeps everything up to and including the last slash: /build/tests/run gives /build/tests/.
    return text.substr(0, text.rfind('/') + 1);
}

TEST(FileNamesTest, ModuleDirectoryKeepsTheTrailingSlash) {
    char buffer[kPathSize];
    ASSERT_TRUE(moduleDirectory(buffer));
    EXPECT_EQ(buffer, executableDirectory());
    EXPECT_EQ(buffer[std::strlen(buffer) - 1], '/');
}

TEST(FileNamesTest, ProgramFilePathPutsTheNameBesideTheProgram) {
    char* path = programFilePath("lumacomb.ini");
    // The returned pointer is programFileBuffer itself, so the next call overwrites this result.
    EXPECT_EQ(path, programFileBuffer);
    EXPECT_EQ(std::string(path), executableDirectory() + "lumacomb.ini");
    EXPECT_EQ(std::string(programFilePath("help/lumacomb_help.htm")),
              executableDirectory() + "help/lumacomb_help.htm");
}

TEST(FileNamesTest, ProgramFileExistsForFilesAndDirectories) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const char* ownName = std::strrchr(self, '/') + 1;

    EXPECT_EQ(programFileExists(ownName), 1);
    EXPECT_EQ(std::string(programFileBuffer), executableDirectory() + ownName);
    // Relies on a CMakeFiles directory lying beside the test binary.
    EXPECT_EQ(programFileExists("CMakeFiles"), 1) << "a directory counts";
    EXPECT_EQ(programFileExists("no-such-file.ini"), 0);
    // The buffer holds the built path even when the file does not exist.
    EXPECT_EQ(std::string(programFileBuffer), executableDirectory() + "no-such-file.ini");
}

TEST(FileNamesTest, StripDirectoryKeepsTheBaseName) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/Tools/a/b.jpg", "b.jpg"},
        {"b.jpg", "b.jpg"},
        {"/b.jpg", "b.jpg"},
        {"/photos/", ""},
        {"C:\\a\\b.jpg", "C:\\a\\b.jpg"},  // a backslash is an ordinary character
        {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[kPathSize];
        std::strcpy(buffer, c.in);
        stripDirectory(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

TEST(FileNamesTest, SplitExtensionCutsAtTheLastDotOfTheWholeName) {
    struct Case {
        const char* in;
        const char* path;
        const char* extension;
    };
    const Case cases[] = {
        {"/a/b.c.jpg", "/a/b.c", "jpg"},
        {"/a/b", "/a/b", "(unchanged)"},
        {"/photos.old/img", "/photos", "old/img"},  // the cut may fall in a directory
        {"name.", "name", ""},
        {".hidden", "", "hidden"},
        {"combined.JPG", "combined", "JPG"},
    };
    for (const Case& c : cases) {
        char path[kPathSize];
        char extension[kPathSize];
        std::strcpy(path, c.in);
        std::strcpy(extension, "(unchanged)");
        splitExtension(path, extension);
        EXPECT_STREQ(path, c.path) << c.in;
        EXPECT_STREQ(extension, c.extension) << c.in;
    }
}

TEST(FileNamesTest, SortStringArrayOrdersByBytesAndTraces) {
    char b[] = "b.jpg", B[] = "B.jpg", a[] = "a.jpg";
    char* names[] = {b, B, a};
    testing::internal::CaptureStdout();
    sortStringArray(names, 3);
    const std::string out = capturedStdout();
    // Byte order puts uppercase before lowercase, so B.jpg comes before a.jpg.
    EXPECT_STREQ(names[0], "B.jpg");
    EXPECT_STREQ(names[1], "a.jpg");
    EXPECT_STREQ(names[2], "b.jpg");
    // The trace opens with the header line and also holds the "Comparing: " lines that
    // compareNames prints.
    EXPECT_EQ(out.rfind("In sortStringArray\n", 0), 0u) << out;
    EXPECT_NE(out.find("Comparing: "), std::string::npos) << out;

    char d1[] = "/z/a.jpg", d2[] = "/a/z.jpg", d3[] = "/a/img10.jpg", d4[] = "/a/img9.jpg";
    char* paths[] = {d1, d2, d3, d4};
    testing::internal::CaptureStdout();
    sortStringArray(paths, 4);
    capturedStdout();
    EXPECT_STREQ(paths[0], "/a/img10.jpg");  // no natural ordering of digits
    EXPECT_STREQ(paths[1], "/a/img9.jpg");
    EXPECT_STREQ(paths[2], "/a/z.jpg");
    EXPECT_STREQ(paths[3], "/z/a.jpg");

    testing::internal::CaptureStdout();
    sortStringArray(paths, 0);
    // An empty array prints only the header, so no comparison runs.
    EXPECT_EQ(capturedStdout(), "In sortStringArray\n");
}

TEST(FileNamesTest, CompareNamesTracesBothNamesInOrder) {
    const char* first = "x.jpg";
    const char* second = "y.jpg";
    testing::internal::CaptureStdout();
    // Takes the address of each char pointer, the form of a comparator over an array of char*.
    EXPECT_LT(compareNames(&first, &second), 0);
    EXPECT_GT(compareNames(&second, &first), 0);
    EXPECT_EQ(compareNames(&first, &first), 0);
    EXPECT_EQ(capturedStdout(),
              "Comparing: x.jpg | y.jpg\nComparing: y.jpg | x.jpg\nComparing: x.jpg | x.jpg\n");
}

TEST(FileNamesTest, GetFullPathCopiesWhatFits) {
    struct Case {
        std::size_t length;
        std::size_t capacity;
        bool fits;
    };
    const Case cases[] = {
        {300, 256, false}, {300, 512, true}, {255, 256, true}, {256, 256, false}, {0, 1, true}, {0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " in " << c.capacity);
        const std::string name(c.length, 'n');
        char path[600];
        std::strcpy(path, "old");
        const int result = getFullPath(name.c_str(), path, c.capacity);
        if (c.fits) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::string(path), name);
        } else {
            EXPECT_NE(result, 0);
            // On failure the buffer keeps its old content.
            EXPECT_STREQ(path, "old");
        }
    }
    char path[kPathSize];
    ASSERT_EQ(getFullPath("relative/x.tif", path, sizeof path), 0);
    EXPECT_STREQ(path, "relative/x.tif") << "not resolved against the current directory";
}

}  // namespace
