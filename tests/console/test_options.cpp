// The console program's long options, --help and --version, file lists,
// --quiet and a standard output whose reader has gone: the real lumacomb
// binary on real files in a scratch folder.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/console/consoletest.h"

using namespace consoletest;

namespace {

const std::string kProgram = LUMACOMB_PROGRAM;

// What a run leaves behind: its streams, its status and the bytes it wrote.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::uint8_t> written;

    bool operator==(const Outcome&) const = default;
};

class Options : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) writeBmp(folder / ("in" + std::to_string(i) + ".bmp"), patternPicture(9, 7, i + 1));
        writeBmp(folder / "dark.bmp", patternPicture(9, 7, 11));
    }

    // Replaces "{f}" by the scratch folder in every argument.
    std::vector<std::string> filled(const std::vector<std::string>& arguments) const {
        std::vector<std::string> result;
        for (std::string argument : arguments) {
            for (std::size_t at = argument.find("{f}"); at != std::string::npos; at = argument.find("{f}"))
                argument.replace(at, 3, folder.path().string());
            result.push_back(argument);
        }
        return result;
    }

    // Runs with the arguments, then the three inputs; reads and removes the
    // file written at output.
    Outcome outcomeOf(const std::vector<std::string>& arguments, const std::string& output) {
        std::vector<std::string> all = filled(arguments);
        for (int i = 0; i < 3; ++i) all.push_back(folder / ("in" + std::to_string(i) + ".bmp"));
        const RunResult result = runProgram(kProgram, all);
        Outcome outcome{result.status, result.out, result.err, {}};
        const std::string written = filled({output})[0];
        if (std::filesystem::exists(written)) outcome.written = readBytes(written);
        std::filesystem::remove(written);
        return outcome;
    }

    ScratchFolder folder;
};

// Every switch with a long form: the long form, with its value after '=' and
// as the next argument, does exactly what the switch does.
TEST_F(Options, LongFormsDoWhatTheSwitchesDo) {
    struct Case {
        std::vector<std::vector<std::string>> forms;  // the first is the switch
        std::string output;                           // the file the run writes
        bool changesTheRun = true;  // false: the switch gives what no switch gives
    };
    const std::string out = "{f}/out.bmp";
    const std::vector<Case> cases{
        {{{"-a"}, {"--average"}}, out},
        {{{"-b"}, {"--brighten"}}, out},
        {{{"-d2.5"}, {"--divisor=2.5"}, {"--divisor", "2.5"}}, out},
        {{{"-d"}, {"--divisor="}, {"--divisor", ""}}, out, false},
        {{{"-g2.4", "-p1"}, {"--gamma=2.4", "--preset=1"}, {"--gamma", "2.4", "--preset", "1"}}, out},
        {{{"-p1"}, {"--preset=1"}, {"--preset", "1"}}, out},
        {{{"-h120"}, {"--high=120"}, {"--high", "120"}}, out},
        {{{"-l90"}, {"--low=90"}, {"--low", "90"}}, out},
        {{{"-s{f}/dark.bmp", "-t40"},
          {"--dark={f}/dark.bmp", "--dark-opacity=40"},
          {"--dark", "{f}/dark.bmp", "--dark-opacity", "40"}},
         out},
        {{{"-s{f}/missing.bmp"}, {"--dark={f}/missing.bmp"}}, out},
        {{{"-x", "-o{f}/out.tif"}, {"--verbose", "--output={f}/out.tif"}, {"--verbose", "--output", "{f}/out.tif"}},
         "{f}/out.tif"},
        {{{"-q40", "-o{f}/out.jpg"}, {"--quality=40", "--output={f}/out.jpg"}, {"--quality", "40", "--output", "{f}/out.jpg"}},
         "{f}/out.jpg"},
    };
    const Outcome plain = outcomeOf({"-o" + out}, out);
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::set<std::string> covered;
    for (const Case& test : cases) {
        std::vector<std::string> first = test.forms[0];
        if (test.output == out) first.push_back("-o" + out);
        SCOPED_TRACE(first[0]);
        const Outcome expected = outcomeOf(first, test.output);
        EXPECT_FALSE(expected.written.empty()) << expected.out << expected.err;
        if (test.changesTheRun) {
            EXPECT_NE(expected, plain) << "the switch changes nothing the test sees";
        }
        for (std::size_t i = 1; i < test.forms.size(); ++i) {
            std::vector<std::string> form = test.forms[i];
            if (test.output == out) form.insert(form.end(), {"--output", out});
            EXPECT_EQ(outcomeOf(form, test.output), expected) << form[0];
            for (const std::string& word : form)
                if (word.starts_with("--")) covered.insert(word.substr(2, word.find('=') - 2));
        }
    }

    // Every option the summary lists with both forms is in the table above.
    const RunResult help = runProgram(kProgram, {"--help"});
    const std::regex both("^  -[a-z?], --([a-z-]+)");
    std::istringstream lines(help.out);
    int listed = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, both)) continue;
        ++listed;
        EXPECT_TRUE(covered.count(match[1])) << "no long-against-short case for --" << match[1];
    }
    EXPECT_EQ(listed, 12);
}

TEST_F(Options, HelpAndVersion) {
    const RunResult help = runProgram(kProgram, {"-a", "--help", "-k"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("Usage: lumacomb [OPTION]... FILE...\n")) << help.out;
    EXPECT_TRUE(appearInOrder(help.out, {"  -a, --average ", "  -d, --divisor=N ", "  -o, --output=NAME ",
                                         "      --files-from=FILE ", "      --quiet ", "      --progress=json ",
                                         "      --help ", "      --version "}))
        << help.out;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

    // Every long option the summary lists is in the manual page.
    std::ifstream manual(LUMACOMB_SOURCE_DIR "/console/lumacomb.1");
    const std::string page((std::istreambuf_iterator<char>(manual)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(page.empty());
    const std::regex longName("--([a-z-]+)");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), longName); it != std::sregex_iterator(); ++it) {
        std::string escaped = "\\-\\-";
        for (char c : (*it)[1].str()) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(escaped), std::string::npos) << "the manual page does not name --" << (*it)[1];
    }

    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--version"}, {"--version", "-k"}}) {
        const RunResult version = runProgram(kProgram, arguments);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "lumacomb 1.03\n");
        EXPECT_EQ(version.err, "");
    }

    // The first option that ends the program wins.
    const RunResult refused = runProgram(kProgram, {"-k", "--help"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
}

TEST_F(Options, RefusedLongOptions) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const std::vector<Case> cases{
        {{"--frobnicate", "{f}/in0.bmp"}, "unknown option (--frobnicate).  Type --help for the options.\n"},
        {{"--colour=red"}, "unknown option (--colour=red).  Type --help for the options.\n"},
        {{"--Average"}, "unknown option (--Average).  Type --help for the options.\n"},
        {{"--aver"}, "unknown option (--aver).  Type --help for the options.\n"},
        {{"---a"}, "unknown option (---a).  Type --help for the options.\n"},
        {{"--average=1"}, "option --average takes no value (--average=1).\n"},
        {{"-a", "--output"}, "option --output needs a value (--output=NAME).\n"},
        {{"--progress=xml"}, "unknown progress format (--progress=xml): use --progress=json.\n"},
        {{"--output=" + std::string(512, 'n') + ".bmp"}, "Output file name too long (516 characters; at most 511).\n"},
        {{"--dark", std::string(512, 'n') + ".bmp"}, "Dark frame file name too long (516 characters; at most 511).\n"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments = filled(test.arguments);
        arguments.push_back("--output=" + (folder / "out.bmp"));
        std::rotate(arguments.rbegin(), arguments.rbegin() + 1, arguments.rend());  // the output first
        const RunResult result = runProgram(kProgram, arguments);
        EXPECT_EQ(result.status, 1) << test.message;
        EXPECT_EQ(result.err, test.message);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
    }
}

// 2,000 names from a list, among them names with spaces inside, before and
// after, and a leading '-', run from the folder the relative names start
// in: the same run as with the names on the command line.
TEST_F(Options, FilesFromAList) {
    std::filesystem::create_directories(folder / "frames");
    std::filesystem::create_directories(folder / "lists");
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        // Every seventh name begins with '-' (in the current folder).
        std::string name = i % 7 == 3 ? "-frame " : "frames/frame ";
        name += std::to_string(i);
        if (i % 5 == 1) name += "  ";
        name += ".bmp";
        if (i == 1999) name = " last frame .bmp";
        names.push_back(name);
        writeBmp(folder / name, uniformPicture(2, 2, static_cast<std::uint8_t>(i % 251)));
    }
    {
        std::ofstream list(folder / "lists/names.txt");
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i % 400 == 0) list << "\n \t\n";  // blank lines are skipped
            list << names[i];
            if (i + 1 < names.size()) list << "\n";  // the last name has no line end
        }
    }
    RunSettings fromFolder;
    fromFolder.workingDirectory = folder.path().string();

    std::vector<std::string> direct{"-b", "-odirect.bmp", "--"};
    direct.insert(direct.end(), names.begin(), names.end());
    const RunResult expected = runProgram(kProgram, direct, fromFolder);
    ASSERT_EQ(expected.status, 0) << expected.err.substr(0, 500);
    EXPECT_EQ(expected.err, "");
    EXPECT_EQ(countOf(expected.out, "Combining data...\n"), 2000);
    EXPECT_NE(expected.out.find("Loading image 2000:  last frame .bmp\n"), std::string::npos);

    struct Case {
        std::vector<std::string> arguments;
        std::string standardInput;
    };
    const std::vector<Case> cases{
        {{"-b", "-odirect.bmp", "--files-from=lists/names.txt"}, ""},
        {{"-b", "--files-from", "lists/names.txt", "-odirect.bmp"}, ""},
        {{"-b", "-odirect.bmp", "--files-from=-"}, folder / "lists/names.txt"},
    };
    const std::vector<std::uint8_t> written = readBytes(folder / "direct.bmp");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[1]);
        std::filesystem::remove(folder / "direct.bmp");
        RunSettings settings = fromFolder;
        settings.standardInput = test.standardInput;
        const RunResult result = runProgram(kProgram, test.arguments, settings);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(readBytes(folder / "direct.bmp"), written);
    }

    // Names from a list and the command line keep their order.
    std::ofstream(folder / "lists/two.txt") << (folder / "in1.bmp") << "\n" << (folder / "in2.bmp") << "\n";
    const RunResult mixed = runProgram(
        kProgram, filled({"-o{f}/out.bmp", "{f}/in0.bmp", "--files-from={f}/lists/two.txt", "{f}/dark.bmp"}));
    EXPECT_EQ(mixed.status, 0);
    EXPECT_TRUE(appearInOrder(mixed.out, filled({"Loading image 1: {f}/in0.bmp\n", "Loading image 2: {f}/in1.bmp\n",
                                                 "Loading image 3: {f}/in2.bmp\n", "Loading image 4: {f}/dark.bmp\n"})))
        << mixed.out;

    for (const char* missing : {"--files-from=nothing.txt", "--files-from=frames"}) {
        const RunResult refused = runProgram(kProgram, {"-onothing.bmp", missing, "frames/frame 0.bmp"}, fromFolder);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(refused.err.starts_with(std::string("Cannot read the file list ") + (missing + 13) + ": "))
            << refused.err;
        EXPECT_FALSE(std::filesystem::exists(folder / "nothing.bmp"));
    }
}

// --quiet: nothing on standard output, the errors as they were, the same file.
TEST_F(Options, QuietKeepsTheErrorsOnly) {
    const std::vector<std::string> arguments{"-g2.4", "-p1", "-x", "-o{f}/out.bmp", "{f}/missing.bmp"};
    const Outcome loud = outcomeOf(arguments, "{f}/out.bmp");
    std::vector<std::string> quieter = arguments;
    quieter.push_back("--quiet");
    const Outcome quiet = outcomeOf(quieter, "{f}/out.bmp");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(loud.out, "");
    EXPECT_EQ(quiet.err, loud.err);
    EXPECT_NE(quiet.err.find("Problem loading"), std::string::npos);
    EXPECT_EQ(quiet.written, loud.written);
}

// A standard output nobody reads never ends a run: the output is written,
// the same as with the lines read, and the status says so.
TEST_F(Options, StandardOutputWithoutAReader) {
    const std::vector<std::string> arguments = filled({"-a", "-o{f}/out.bmp", "{f}/in0.bmp", "{f}/in1.bmp"});
    const RunResult read = runProgram(kProgram, arguments);
    ASSERT_EQ(read.status, 0);
    const std::vector<std::uint8_t> expected = readBytes(folder / "out.bmp");
    std::filesystem::remove(folder / "out.bmp");

    for (StandardOutput gone : {StandardOutput::BrokenPipe, StandardOutput::Closed}) {
        RunSettings settings;
        settings.standardOutput = gone;
        const RunResult result = runProgram(kProgram, arguments, settings);
        EXPECT_EQ(result.status, 0) << static_cast<int>(gone);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(readBytes(folder / "out.bmp"), expected);
        std::filesystem::remove(folder / "out.bmp");
    }

    // A reader that takes one line and quits, as `| head -1` does.
    const RunResult piped = runProgram(
        "/bin/bash", {"-c", "\"$0\" \"$@\" | head -1; exit ${PIPESTATUS[0]}", kProgram, arguments[0], arguments[1],
                      arguments[2], arguments[3]});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "Starting...\n");
    EXPECT_EQ(readBytes(folder / "out.bmp"), expected);
}

}  // namespace
