/*
 * Helpers for the console program's tests: they build small RGB pictures, write and read them as
 * 24-bit uncompressed BMP files, and convert between 8-bit sRGB codes and linear values through
 * one shared table. runProgram, startProgram and runOnTerminal start the program with posix_spawn
 * and this process's environment. Two of them wait for it and read its output back from files in a
 * ScratchFolder, which is removed when the call returns. Failures are recorded through gtest's
 * ADD_FAILURE and ASSERT macros, so a helper returns an empty result instead of throwing.
 */
#include "tests/console/consoletest.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

// posix_spawn takes the environment explicitly; passing environ lets every child inherit this
// process's variables.
extern char** environ;

namespace consoletest {

namespace {

// The sRGB curve as 16-bit numerators over 65535.
constexpr std::array<int, 256> kSrgbNumerators{
    0,     20,    40,    59,    79,    99,    119,   139,   159,   178,   198,   219,   240,   263,   287,   312,
    338,   366,   395,   425,   457,   489,   524,   559,   596,   634,   674,   715,   757,   801,   847,   894,
    942,   992,   1043,  1096,  1150,  1206,  1264,  1323,  1383,  1446,  1509,  1575,  1642,  1711,  1781,  1853,
    1926,  2002,  2079,  2158,  2238,  2320,  2404,  2490,  2577,  2666,  2757,  2850,  2944,  3041,  3139,  3239,
    3341,  3444,  3550,  3657,  3766,  3877,  3990,  4105,  4222,  4341,  4461,  4584,  4708,  4835,  4963,  5093,
    5226,  5360,  5496,  5635,  5775,  5917,  6062,  6208,  6357,  6507,  6660,  6814,  6971,  7130,  7291,  7454,
    7619,  7786,  7955,  8127,  8300,  8476,  8654,  8834,  9016,  9200,  9387,  9576,  9767,  9960,  10155, 10353,
    10552, 10754, 10959, 11165, 11374, 11585, 11798, 12014, 12231, 12452, 12674, 12899, 13126, 13355, 13587, 13821,
    14057, 14295, 14536, 14780, 15026, 15274, 15524, 15777, 16032, 16290, 16550, 16812, 17077, 17344, 17614, 17886,
    18160, 18437, 18717, 18999, 19283, 19570, 19859, 20151, 20445, 20742, 21041, 21343, 21647, 21954, 22263, 22575,
    22889, 23206, 23525, 23847, 24172, 24499, 24828, 25161, 25495, 25833, 26173, 26515, 26860, 27208, 27559, 27912,
    28267, 28625, 28986, 29350, 29716, 30085, 30456, 30830, 31207, 31587, 31969, 32354, 32741, 33131, 33524, 33920,
    34318, 34719, 35123, 35530, 35939, 36351, 36766, 37183, 37603, 38026, 38452, 38880, 39312, 39746, 40183, 40622,
    41065, 41510, 41958, 42409, 42862, 43319, 43778, 44240, 44705, 45173, 45643, 46117, 46593, 47072, 47554, 48039,
    48527, 49018, 49511, 50008, 50507, 51009, 51514, 52022, 52533, 53047, 53564, 54084, 54606, 55132, 55660, 56192,
    56726, 57263, 57804, 58347, 58893, 59442, 59995, 60550, 61108, 61669, 62233, 62800, 63370, 63943, 64519, 65535};

const std::array<double, 256>& srgbTable() {
    // A function-local static is built once, on the first call, with thread-safe initialisation.
    // Index 0 gives 0.0 and index 255 gives 65535 / 65535 = 1.0, so every value lies in [0, 1].
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (int i = 0; i < 256; ++i) {
            // Six decimal places, as the curve is published.
            values[i] = std::round(kSrgbNumerators[i] / 65535.0 * 1e6) / 1e6;
        }
        return values;
    }();
    return table;
}

// Stores the value little-endian, low byte first, so 24 becomes the bytes 0x18 0x00. at and at + 1
// must lie inside out.
void putU16(std::vector<std::uint8_t>& out, std::size_t at, unsigned value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Stores four bytes little-endian, so 54 becomes 0x36 0x00 0x00 0x00.
void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Inverse of putU32: reads four little-endian bytes starting at at, which must be inside in.
std::uint32_t getU32(const std::vector<std::uint8_t>& in, std::size_t at) {
    return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8 |
           static_cast<std::uint32_t>(in[at + 2]) << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}

// A file that cannot be opened reads as an empty string.
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Picture uniformPicture(int width, int height, std::uint8_t code) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    // The product is taken in size_t, so a large width times height does not overflow int. There
    // are three bytes per pixel, all set to code.
    picture.rgb.assign(3 * static_cast<std::size_t>(width) * height, code);
    return picture;
}

// Each channel is (x*37 + y*71 + c*89 + seed*53) mod 256, so neighbouring pixels and channels
// differ. For x = 1, y = 0, c = 0 and seed 0 the value is 37.
Picture patternPicture(int width, int height, int seed) {
    Picture picture = uniformPicture(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                picture.at(x, y)[c] = static_cast<std::uint8_t>((x * 37 + y * 71 + c * 89 + seed * 53) % 256);
    return picture;
}

void writeBmp(const std::filesystem::path& path, const Picture& picture) {
    // Each BMP row is padded to a multiple of four bytes. A width of 5 needs 15 bytes, and (15 +
    // 3) & ~3 gives 16.
    const std::size_t rowSize = (3 * static_cast<std::size_t>(picture.width) + 3) & ~static_cast<std::size_t>(3);
    const std::size_t imageBytes = rowSize * picture.height;
    // Fields the code does not set stay zero, among them the compression at offset 30, which marks
    // the data as uncompressed.
    std::vector<std::uint8_t> header(54, 0);
    header[0] = 'B';
    header[1] = 'M';
    putU32(header, 2, static_cast<std::uint32_t>(54 + imageBytes));
    putU32(header, 10, 54);
    putU32(header, 14, 40);
    putU32(header, 18, static_cast<std::uint32_t>(picture.width));
    // A positive height means the rows are stored bottom-up, which the loop below follows.
    putU32(header, 22, static_cast<std::uint32_t>(picture.height));
    putU16(header, 26, 1);
    putU16(header, 28, 24);
    putU32(header, 34, static_cast<std::uint32_t>(imageBytes));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // ASSERT returns from this void function at once, and the test is marked failed.
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(header.data(), 1, header.size(), file);
    // The row buffer is reused for every row, and only its first 3 * width bytes are overwritten,
    // so the padding bytes stay zero.
    std::vector<std::uint8_t> row(rowSize, 0);
    for (int y = picture.height - 1; y >= 0; --y) {  // bottom row first
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.at(x, y);
            // BMP stores each pixel as blue, green, red, the reverse of the picture's channel
            // order.
            row[3 * x] = p[2];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[0];
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    // Checking fclose also catches a buffered write that failed when it was flushed.
    ASSERT_EQ(std::fclose(file), 0);
}

// A file that cannot be opened reads as an empty vector.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Picture readBmp(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = readBytes(path);
    // Only files with the "BM" signature, 24 bits per pixel at offset 28 and zero compression at
    // offset 30 are accepted. A rejected file gives an empty Picture and records a failure.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || bytes[28] != 24 || getU32(bytes, 30) != 0) {
        ADD_FAILURE() << path << " is not a 24-bit uncompressed BMP";
        return {};
    }
    const std::uint32_t offset = getU32(bytes, 10);
    const int width = static_cast<int>(getU32(bytes, 18));
    const int rawHeight = static_cast<int>(getU32(bytes, 22));
    // A negative height marks top-down row order; its absolute value is the row count.
    const int height = rawHeight < 0 ? -rawHeight : rawHeight;
    const std::size_t rowSize = (3 * static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
    // The data must hold every padded row. For example, width 5 and height 2 need 54 + 16 * 2 = 86
    // bytes when the offset is 54.
    if (width <= 0 || height <= 0 || bytes.size() < offset + rowSize * height) {
        ADD_FAILURE() << path << " is too short for " << width << " x " << height;
        return {};
    }
    Picture picture = uniformPicture(width, height, 0);
    for (int y = 0; y < height; ++y) {
        // In bottom-up order, picture row 0 is the last stored row; with a height of 3, y = 0
        // reads stored row 2.
        const int stored = rawHeight < 0 ? y : height - 1 - y;
        const std::uint8_t* row = bytes.data() + offset + rowSize * stored;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.at(x, y);
            p[0] = row[3 * x + 2];
            p[1] = row[3 * x + 1];
            p[2] = row[3 * x];
        }
    }
    return picture;
}

// code must be in 0..255, because the table is indexed without a check.
double srgbLinear(int code) { return srgbTable()[code]; }

// Returns the largest code whose table value is at most linear. The result is rounded down, not to
// the nearest code. Anything below 0.0 gives 0, and anything at or above 1.0 gives 255.
int srgbCode(double linear) {
    const auto& table = srgbTable();
    int code = 0;
    for (int i = 0; i < 256; ++i)
        if (table[i] <= linear) code = i;
    return code;
}

// Builds a path of exactly length characters by nesting folders named with 'd's under folder, at
// most 200 to a component, and creates those folders but not the leaf. Example: folder "/tmp/x"
// (6), leaf "f", length 20: room = 20 - 6 - 1 - 1 = 12, so 11 'd's are added, then "/f" makes 20.
std::string nameOfLength(const std::filesystem::path& folder, std::size_t length, const std::string& leaf) {
    std::string name = folder.string();
    while (name.size() + 1 + leaf.size() < length) {
        const std::size_t room = length - name.size() - 1 - leaf.size();
        // Spare room above 201 adds a 201-character component, a slash and 200 'd's, and the loop
        // goes on. Otherwise the component uses up all the room, so the loop ends. A room of 1
        // adds only a slash, which leaves a doubled slash in the name.
        const std::size_t part = room > 201 ? 200 : room - 1;
        name += '/';
        if (part == 0) continue;
        name.append(part, 'd');
        // The throwing overload is used, so a folder that cannot be made ends the test with an
        // exception.
        std::filesystem::create_directories(name);
    }
    name += '/';
    name += leaf;
    // If folder plus a slash plus leaf is already longer than length, the loop does nothing and
    // this check fails.
    EXPECT_EQ(name.size(), length);
    return name;
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumacomb-console-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700. On failure path_
    // stays empty, and the destructor then removes nothing.
    char* made = ::mkdtemp(pattern.data());
    if (!made) {
        ADD_FAILURE() << "cannot create a scratch folder";
        return;
    }
    path_ = made;
}

ScratchFolder::~ScratchFolder() {
    std::error_code error;
    // The error_code overload does not throw, so a failed removal is ignored and the destructor
    // cannot throw.
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

namespace {

// The words as posix_spawn takes them: their own characters, then a null.
std::vector<char*> argumentVector(std::vector<std::string>& words) {
    // The pointers point into words' own buffers, so words must outlive argv and must not change.
    // posix_spawn needs the null at the end.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunSettings& settings) {
    ScratchFolder capture;
    // Both files lie in the capture folder. They are read after the child exits and before the
    // folder is removed on return.
    const std::string outName = capture / "stdout";
    const std::string errName = capture / "stderr";

    std::vector<std::string> words;
    if (settings.addressSpaceKB > 0) {
        // The shell applies the limit to itself and hands it on through exec.
        words = {"/bin/sh", "-c", "ulimit -v " + std::to_string(settings.addressSpaceKB) + " && exec \"$0\" \"$@\"",
                 program};
    } else {
        words = {program};
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argumentVector(words);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    switch (settings.standardOutput) {
    case StandardOutput::Captured:
        posix_spawn_file_actions_addopen(&actions, 1, outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
    case StandardOutput::BrokenPipe:
        // The reading end is closed before the child starts: its first write
        // to standard output meets a reader that has gone.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) ADD_FAILURE() << "cannot make a pipe";
        ::close(pipeEnds[0]);
        // The duplicate on descriptor 1 does not carry O_CLOEXEC, so the child keeps its standard
        // output while the original write end closes at exec.
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        break;
    case StandardOutput::Closed:
        // The child starts with no standard output at all.
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
    }
    // Without an input file, the child inherits this process's standard input.
    if (!settings.standardInput.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, settings.standardInput.c_str(), O_RDONLY, 0);
    }
    if (settings.mergeStreams) {
        // File actions run in order, so standard error follows wherever standard output was set up
        // above.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!settings.workingDirectory.empty()) {
        // The change of folder runs after the opens listed above, so a relative input file is
        // found from the test's own working folder.
        posix_spawn_file_actions_addchdir_np(&actions, settings.workingDirectory.c_str());
    }
    RunResult result;
    pid_t child = 0;
    // posix_spawn does no PATH search, so argv[0] must be a path. It returns an error number
    // rather than setting errno.
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end, leaving the child as the pipe's only holder.
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return result;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives a status of -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (settings.standardOutput == StandardOutput::Captured) result.out = readWhole(outName);
    if (!settings.mergeStreams) result.err = readWhole(errName);
    return result;
}

// Starts the program without waiting for it. Its output goes to /dev/null and it inherits standard
// input. The caller must wait for the returned child or end it; on failure it returns -1.
pid_t startProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argumentVector(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        return -1;
    }
    return child;
}

TerminalRunResult runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                                bool outputOnTerminal, int columns) {
    TerminalRunResult result;
    int master = -1, slave = -1;
    termios raw{};
    ::cfmakeraw(&raw);  // no translation of line ends: the bytes as written
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    if (::openpty(&master, &slave, nullptr, &raw, &size) != 0) {
        ADD_FAILURE() << "cannot open a pseudo-terminal";
        return result;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ScratchFolder capture;
    const std::string outName = capture / "stdout";
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argumentVector(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputOnTerminal) {
        posix_spawn_file_actions_adddup2(&actions, slave, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    // Once descriptors 1 or 2 hold the terminal, the child closes its original slave descriptor.
    // After that, only the child's standard streams keep the terminal open.
    posix_spawn_file_actions_addclose(&actions, slave);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (spawned != 0) {
        ::close(master);
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        return result;
    }
    // Read as the child writes, or it would block on a full terminal; the
    // end comes as an error once the child has closed the terminal.
    char buffer[4096];
    for (;;) {
        // Any result other than data or EINTR ends the loop, whether it is 0 or the error the
        // master gives once every slave descriptor is closed.
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            result.terminal.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(master);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The time covers the span from just before the spawn to the child being reaped.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!outputOnTerminal) result.out = readWhole(outName);
    return result;
}

// Each item is searched from the end of the previous match, so matches cannot overlap. With text
// "abc", the items {"a","c"} give true and {"c","a"} give false; no items at all give true.
bool appearInOrder(const std::string& text, const std::vector<std::string>& items) {
    std::size_t from = 0;
    for (const std::string& item : items) {
        std::size_t at = text.find(item, from);
        if (at == std::string::npos) return false;
        from = at + item.size();
    }
    return true;
}

int countOf(const std::string& text, const std::string& item) {
    int count = 0;
    // Counts matches that do not overlap: "aa" occurs twice in "aaaa".
    for (std::size_t at = text.find(item); at != std::string::npos; at = text.find(item, at + item.size())) ++count;
    return count;
}

}  // namespace consoletest
