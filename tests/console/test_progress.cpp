// The progress a run shows besides its lines: the bar on a terminal's error
// stream and the JSON lines of --progress=json. The real lumacomb binary,
// its error stream on a pseudo-terminal where the bar is concerned.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/console/consoletest.h"

using namespace consoletest;

namespace {

const std::string kProgram = LUMACOMB_PROGRAM;

// The terminal's bytes without the bar: every drawing ("\r" and the bar's
// text, padded and drawn again over a longer one) and every clearing ("\r",
// blanks, "\r") taken out.
std::string withoutBar(const std::string& terminal) {
    static const std::regex clearing("\r +\r");
    static const std::regex drawing("\rmerged [^\r\n]*");
    return std::regex_replace(std::regex_replace(terminal, drawing, ""), clearing, "");
}

class Progress : public testing::Test {
protected:
    void SetUp() override {
        writeBmp(folder / "frame.bmp", patternPicture(640, 480, 1));
        // One frame 150 times: a run of about half a second.
        arguments = {"-b", "-o" + (folder / "out.bmp")};
        for (int i = 0; i < 150; ++i) arguments.push_back(folder / "frame.bmp");
    }

    ScratchFolder folder;
    std::vector<std::string> arguments;
};

// On a terminal the bar appears, its figures change at most ten times a
// second, it is cleared at the end, and standard output is the same as
// without a terminal.
TEST_F(Progress, BarOnATerminal) {
    const RunResult plain = runProgram(kProgram, arguments);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "") << "no bar where the error stream is not a terminal";
    const std::vector<std::uint8_t> written = readBytes(folder / "out.bmp");

    const TerminalRunResult run = runOnTerminal(kProgram, arguments, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(readBytes(folder / "out.bmp"), written);

    static const std::regex bar("\rmerged ([0-9]+)/150 frames, [0-9]+\\.[0-9] (MB|GB) read(, ([0-9]+:[0-9][0-9]) left)?");
    int drawings = 0;
    bool timeLeftShown = false;
    for (auto it = std::sregex_iterator(run.terminal.begin(), run.terminal.end(), bar); it != std::sregex_iterator();
         ++it) {
        ++drawings;
        if ((*it)[3].matched) timeLeftShown = true;
    }
    EXPECT_GE(drawings, 1) << run.terminal;
    EXPECT_LE(drawings, 2 + static_cast<int>(run.seconds * 10)) << run.seconds << " s";
    if (run.seconds > 0.3) {
        EXPECT_TRUE(timeLeftShown) << run.terminal;
    }
    // Cleared at the end: the last bytes blank the last drawing out.
    const std::size_t last = run.terminal.rfind("\rmerged ");
    ASSERT_NE(last, std::string::npos);
    const std::size_t lastLength = run.terminal.find('\r', last + 1) - last - 1;
    EXPECT_TRUE(run.terminal.ends_with("\r" + std::string(lastLength, ' ') + "\r")) << run.terminal.substr(last);
    EXPECT_EQ(withoutBar(run.terminal), "");

    // The lines of standard output on the same terminal go above the bar,
    // byte for byte.
    const TerminalRunResult shared = runOnTerminal(kProgram, arguments, true);
    EXPECT_EQ(shared.status, 0);
    EXPECT_NE(shared.terminal.find("\rmerged "), std::string::npos);
    EXPECT_EQ(withoutBar(shared.terminal), plain.out);

    // A narrow terminal gets a bar that fits: no line wraps.
    const TerminalRunResult narrow = runOnTerminal(kProgram, arguments, false, 16);
    EXPECT_EQ(narrow.status, 0);
    EXPECT_NE(narrow.terminal.find("\rmerged 0/150 fr"), std::string::npos) << narrow.terminal;
    EXPECT_EQ(narrow.terminal.find("\rmerged 0/150 fra"), std::string::npos) << "wider than the terminal";

    // --quiet: no bar and no lines; --progress=json: lines, no bar.
    const TerminalRunResult quiet = runOnTerminal(kProgram, [&] {
        auto quieter = arguments;
        quieter.push_back("--quiet");
        return quieter;
    }(), false);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.terminal, "");
}

// A run followed by a program: one JSON object a line on the error stream,
// names escaped, standard output unchanged.
TEST_F(Progress, JsonLines) {
    std::filesystem::create_directories(folder / "in");
    const std::vector<std::string> leaves{"plain.bmp", "quote\"back\\slash\ttab.bmp", "caf\xc3\xa9.bmp", "bad\xff.bmp",
                                          "line\nbreak.bmp"};
    for (int i = 0; i < static_cast<int>(leaves.size()); ++i)
        writeBmp(folder / ("in/" + leaves[i]), patternPicture(5, 4, i + 1));
    writeBmp(folder / "in/small.bmp", patternPicture(3, 4, 9));
    const std::string in = folder / "in/";
    std::vector<std::string> run{"-a", "-o" + (folder / "out.bmp"), in + leaves[0], in + "missing.bmp", in + leaves[1],
                                 in + "small.bmp", in + leaves[2], in + leaves[3], in + leaves[4]};
    const RunResult plain = runProgram(kProgram, run);
    ASSERT_EQ(plain.status, 0);
    const std::vector<std::uint8_t> written = readBytes(folder / "out.bmp");

    run.push_back("--progress=json");
    const RunResult json = runProgram(kProgram, run);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, plain.out);
    EXPECT_EQ(readBytes(folder / "out.bmp"), written);

    // The merged frames in their order (a problem of a later input may come
    // before the line of a frame merged with others in one pass).
    const std::string merged = "{\"event\":\"merged\",\"index\":";
    EXPECT_TRUE(appearInOrder(
        json.err, {merged + "0,\"total\":7,\"merged\":1,\"file\":\"" + in + "plain.bmp\"}\n",
                   merged + "2,\"total\":7,\"merged\":2,\"file\":\"" + in + "quote\\\"back\\\\slash\\ttab.bmp\"}\n",
                   merged + "4,\"total\":7,\"merged\":3,\"file\":\"" + in + "caf\xc3\xa9.bmp\"}\n",
                   merged + "5,\"total\":7,\"merged\":4,\"file\":\"" + in + "bad\\u00ff.bmp\"}\n",
                   merged + "6,\"total\":7,\"merged\":5,\"file\":\"" + in + "line\\nbreak.bmp\"}\n",
                   "{\"event\":\"finished\",\"written\":true,\"output\":\"" + (folder / "out.bmp") +
                       "\",\"inputs\":7,\"merged\":5,\"skipped\":[{\"index\":1,\"file\":\"" + in +
                       "missing.bmp\",\"reason\":\"",
                   "{\"index\":3,\"file\":\"" + in + "small.bmp\",\"reason\":\""}))
        << json.err;
    const std::string problem = "{\"event\":\"problem\",\"about\":\"input\",\"index\":";
    EXPECT_NE(json.err.find(problem + "1,\"file\":\"" + in + "missing.bmp\",\"text\":\"Problem loading " + in +
                            "missing.bmp...ignoring\"}\n"),
              std::string::npos)
        << json.err;
    EXPECT_NE(json.err.find(problem + "3,\"file\":\"" + in + "small.bmp\",\"text\":\"Cannot combine " + in +
                            "small.bmp...\\nNote: all input images must have the same dimensions.\"}\n"),
              std::string::npos)
        << json.err;
    EXPECT_TRUE(json.err.ends_with("],\"status\":0}\n")) << json.err;
    // Every line is one object, and the error lines are not among them.
    std::size_t start = 0;
    while (start < json.err.size()) {
        const std::size_t end = json.err.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = json.err.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("{\"event\":\"") && line.ends_with("}")) << line;
        start = end + 1;
    }
    EXPECT_EQ(json.err.find("Skipped"), std::string::npos);

    // No output: the problem is the output's, and the status says so.
    const RunResult refused =
        runProgram(kProgram, {"--progress=json", "-o" + (folder / "nowhere/out.bmp"), in + leaves[0]});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(appearInOrder(refused.err, {"{\"event\":\"problem\",\"about\":\"output\",\"file\":\"" + (folder / "nowhere/out.bmp") +
                                                "\",\"text\":\"Output folder ",
                                            "{\"event\":\"finished\",\"written\":false,", "\"status\":2}\n"}))
        << refused.err;
}

// The look at every frame and the share rejected, as JSON lines too.
TEST_F(Progress, JsonLinesOfFrameCheckAndRejection) {
    std::vector<std::string> run{"-a", "--reject=sigma", "--check-frames", "-o" + (folder / "out.bmp")};
    for (int i = 0; i < 5; ++i) {
        const std::string name = folder / (std::string(1, static_cast<char>('0' + i)) + ".bmp");
        writeBmp(name, patternPicture(20, 16, i + 1));
        run.push_back(name);
    }
    run.push_back(folder / "missing.bmp");
    const RunResult plain = runProgram(kProgram, run);
    ASSERT_EQ(plain.status, 0) << plain.err;
    run.push_back("--progress=json");
    const RunResult json = runProgram(kProgram, run);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, plain.out);
    const std::regex frame("\\{\"event\":\"frame\",\"index\":0,\"file\":\"[^\"]*/0\\.bmp\",\"loaded\":true,"
                           "\"level\":[0-9.e+-]+,\"spread\":[0-9.e+-]+,\"saturated\":[0-9.e+-]+,"
                           "\"flagged\":(true,\"why\":\"[^\"]+\"|false)\\}\n");
    EXPECT_TRUE(std::regex_search(json.err, frame)) << json.err;
    std::string unread = "{\"event\":\"frame\",\"index\":5,\"file\":\"";
    unread += folder / "missing.bmp";
    unread += "\",\"loaded\":false}\n";
    EXPECT_NE(json.err.find(unread), std::string::npos) << json.err;
    const std::regex rejected("\\{\"event\":\"rejected\",\"all\":[0-9.e+-]+,\"red\":[0-9.e+-]+,"
                              "\"green\":[0-9.e+-]+,\"blue\":[0-9.e+-]+\\}\n");
    EXPECT_TRUE(std::regex_search(json.err, rejected)) << json.err;
    EXPECT_TRUE(appearInOrder(json.err, {"\"event\":\"frame\"", "\"event\":\"rejected\"", "\"event\":\"finished\""}))
        << json.err;
}

}  // namespace
