// Helpers for the console tests: a scratch folder, plain RGB pictures written
// to and read from 24-bit BMP files by code independent of the program, the
// sRGB curve worked out from its published 16-bit values, and a runner that
// starts a program and collects its streams and exit status.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace consoletest {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows top first, three bytes per pixel

    std::uint8_t* at(int x, int y) { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
    const std::uint8_t* at(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
};

Picture uniformPicture(int width, int height, std::uint8_t code);
// Different codes in every pixel and channel, changing with seed.
Picture patternPicture(int width, int height, int seed);

void writeBmp(const std::filesystem::path& path, const Picture& picture);
// Reads a 24-bit uncompressed BMP (bottom-up or top-down). Fails the calling
// test (and returns an empty picture) when the file is not one.
Picture readBmp(const std::filesystem::path& path);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

// The sRGB transfer curve: code to linear, and linear back to the largest
// code whose value does not exceed it.
double srgbLinear(int code);
int srgbCode(double linear);

// A file name of exactly length characters inside folder, ending in
// "/" + leaf; the folders on the way (at most 200 characters each) are made.
std::string nameOfLength(const std::filesystem::path& folder, std::size_t length, const std::string& leaf);

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Absolute name of a file in the folder.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Where the child's standard output goes.
enum class StandardOutput {
    Captured,    // a file, read into RunResult::out
    BrokenPipe,  // a pipe whose reader has already quit
    Closed,      // no descriptor 1 at all
};

struct RunSettings {
    bool mergeStreams = false;   // stderr into the same capture as stdout, in order
    long addressSpaceKB = 0;     // when > 0, a limit on the child's virtual memory
    std::string workingDirectory;  // when set, the child starts there
    std::string standardInput;     // when set, the file the child reads as standard input
    StandardOutput standardOutput = StandardOutput::Captured;
};

// Runs program with arguments (argv[0] is the program), waits for it and
// returns its exit status (or -1 when it did not exit normally) and output.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunSettings& settings = {});

// Starts program with arguments, its standard output and error stream thrown
// away, without waiting for it. Returns its process id, or -1 (after failing
// the calling test) when it could not be started.
pid_t startProgram(const std::string& program, const std::vector<std::string>& arguments);

struct TerminalRunResult {
    int status = -1;
    std::string out;       // standard output, when it was not on the terminal
    std::string terminal;  // every byte written to the terminal, as written
    double seconds = 0;    // how long the run took
};

// Runs program with its error stream (and its standard output too, when
// outputOnTerminal) on a pseudo-terminal columns wide that passes bytes
// unchanged; standard output otherwise goes to a file, as with runProgram.
TerminalRunResult runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                                bool outputOnTerminal, int columns = 80);

// True when every item appears in text in the given order.
bool appearInOrder(const std::string& text, const std::vector<std::string>& items);
// Number of times item occurs in text.
int countOf(const std::string& text, const std::string& item);

}  // namespace consoletest
