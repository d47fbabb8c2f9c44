// The settings file: the profile reading rules, the exact text written, the
// conversions on loading and where the file lives.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/settings.h"
#include "gui/stackoptions.h"
#include "support/filenames.h"

namespace {

// The exact text saved for the default record: the General section only, CRLF line ends, doubles
// with six decimals, combine_mode 0 and launch_after_processing 1.
const char* const kDefaultsText =
    "[General]\r\n"
    "Divisor=1.000000\r\n"
    "Gamma=2.200000\r\n"
    "presetGammaCurve=0\r\n"
    "jpeg_quality=96\r\n"
    "combine_mode=0\r\n"
    "low_pass_threshold=0\r\n"
    "high_pass_threshold=255\r\n"
    "launch_after_processing=1\r\n"
    "autosuggest_output_name=1\r\n"
    "useNoiseReduction=0\r\n"
    "darkFrameFile=\r\n"
    "darkFrameOpacity=1.000000\r\n";

std::string readFile(const std::string& path) {
    // Binary mode keeps the CR bytes, so texts compare byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binary mode writes the CR bytes exactly as given.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Lists names other than "." and "..", in the order readdir gives them. A folder that cannot be
// opened gives an empty list.
std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// A private folder for the settings file of one test.
class SettingsTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place and creates the folder. The settings are pointed at it,
    // and the global record is reset so each test starts from the defaults.
    void SetUp() override {
        char pattern[] = "/tmp/lumacomb-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/lumacomb.ini";
        setSettingsDirectory(dir_.c_str());
        setDefaultOptions(stackOptions);
    }
    void TearDown() override {
        // The override is cleared first. Then the files one level down and the folder are removed,
        // and the record is reset for the tests that follow.
        setSettingsDirectory(nullptr);
        for (const std::string& name : directoryEntries(dir_)) unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
        setDefaultOptions(stackOptions);
    }
    std::string dir_;
    std::string path_;
};

// "$$$$" is the default each case expects when the key is not found. A capacity of 511 leaves room
// for 510 characters and the terminator.
std::string lookUp(const std::string& text, const char* key, std::size_t capacity = 511) {
    std::vector<char> value(capacity);
    std::size_t length = readProfileString(text, "General", key, "$$$$", value.data(), capacity);
    // The returned length must match the string actually placed in the buffer.
    EXPECT_EQ(length, std::strlen(value.data()));
    return value.data();
}

}  // namespace

// Among the cases, a key line without an equals sign still matches and gives an empty value.
// Because the first line wins, the later Gamma=5 is never read.
TEST(ProfileReader, FollowsTheProfileRules) {
    const std::string longValue(600, 'x');
    struct Case {
        const char* what;
        std::string text;
        const char* key;
        std::string expected;
    } cases[] = {
        {"names ignore case", "[general]\r\nJPEG_QUALITY=50\r\n", "jpeg_quality", "50"},
        {"blanks around names and values", "  [ General ]  \n\t Gamma \t=  2.5  \n", "Gamma", "2.5"},
        {"double quotes removed", "[General]\ndarkFrameFile=\" /a b/c.jpg \"\n", "darkFrameFile", " /a b/c.jpg "},
        {"single quotes removed", "[General]\ndarkFrameFile='x.jpg'\n", "darkFrameFile", "x.jpg"},
        {"unmatched quotes stay", "[General]\ndarkFrameFile=\"x.jpg'\n", "darkFrameFile", "\"x.jpg'"},
        {"a lone quote stays", "[General]\ndarkFrameFile=\"\n", "darkFrameFile", "\""},
        {"first line wins", "[General]\nGamma=1\nGamma=2\n", "Gamma", "1"},
        {"first line wins across headers", "[General]\nGamma=1\n[General]\nGamma=2\n", "Gamma", "1"},
        {"other sections ignored", "[Other]\nGamma=3\n[General]\nDivisor=2\n", "Gamma", "$$$$"},
        {"lines before any section ignored", "Gamma=3\n[General]\n", "Gamma", "$$$$"},
        {"section ends at the next header", "[General]\n[Other]\nGamma=3\n", "Gamma", "$$$$"},
        {"line feeds alone", "[General]\nDivisor=2\nGamma=4\n", "Gamma", "4"},
        {"carriage returns alone", "[General]\rDivisor=2\rGamma=4\r", "Gamma", "4"},
        {"no final line end", "[General]\r\nGamma=4", "Gamma", "4"},
        {"empty value", "[General]\r\nGamma=\r\n", "Gamma", ""},
        {"line without equals sign", "[General]\r\nGamma\r\nGamma=5\r\n", "Gamma", ""},
        {"equals sign inside the value", "[General]\r\ndarkFrameFile=a=b\r\n", "darkFrameFile", "a=b"},
        {"byte order mark", "\xEF\xBB\xBF[General]\r\nGamma=6\r\n", "Gamma", "6"},
        {"header without bracket is no header", "[Other\nGamma=7\n", "Gamma", "$$$$"},
        {"absent key", "[General]\r\nGammas=1\r\n", "Gamma", "$$$$"},
        {"long value cut to 510", "[General]\r\ndarkFrameFile=" + longValue + "\r\n", "darkFrameFile",
         longValue.substr(0, 510)},
    };
    // Each failure is tagged with its case's description.
    for (const Case& c : cases) EXPECT_EQ(lookUp(c.text, c.key), c.expected) << c.what;
}

TEST(ProfileReader, CutsTheDefaultToo) {
    char value[3];
    // A 3-byte buffer holds two characters and the terminator, so even the default is cut to "$$"
    // and the length 2 is returned.
    EXPECT_EQ(readProfileString("", "General", "Gamma", "$$$$", value, sizeof value), 2u);
    EXPECT_STREQ(value, "$$");
}

TEST_F(SettingsTest, DefaultsAreWrittenExactly) {
    // settingsText builds the text from the global record without touching the file.
    EXPECT_EQ(settingsText(), kDefaultsText);
    saveSettings();
    EXPECT_EQ(readFile(path_), kDefaultsText);
    // Only the file itself remains: the text went through a temporary file.
    EXPECT_EQ(directoryEntries(dir_), std::vector<std::string>{"lumacomb.ini"});
}

// The values are written as they are, negative or out of range, with no clamping.
TEST_F(SettingsTest, ValuesAreWrittenWithTheirFormats) {
    stackOptions.divisor = -2.5;
    stackOptions.gamma = 0.1;
    stackOptions.combine_mode = 7;
    stackOptions.jpeg_quality = -3;
    stackOptions.darkFrameOpacity = 0.29;
    stackOptions.darkFrameFile = "/dark frames/d 1.jpg";
    std::string text = settingsText();
    EXPECT_NE(text.find("\r\nDivisor=-2.500000\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nGamma=0.100000\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\njpeg_quality=-3\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\ncombine_mode=7\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\ndarkFrameFile=/dark frames/d 1.jpg\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\ndarkFrameOpacity=0.290000\r\n"), std::string::npos);
}

// Whole-number fields keep the leading number and drop the fraction toward zero: 42.9 gives 42,
// -1.5 gives -1, and 1e12 stops at INT_MAX. An empty or "$$$$" Gamma, quoted or not, keeps the
// default 2.2, but "x2" gives 0. The comma in "2,5" ends the number at 2.
TEST_F(SettingsTest, LoadingConvertsEachKind) {
    struct Case {
        const char* line;
        const char* field;
        double expected;
    } cases[] = {
        {"jpeg_quality=abc", "jpeg_quality", 0},
        {"jpeg_quality= 42.9", "jpeg_quality", 42},
        {"jpeg_quality=-7x", "jpeg_quality", -7},
        {"launch_after_processing=0.9", "launch", 0},
        {"launch_after_processing=1.5", "launch", 1},
        {"launch_after_processing=-0.5", "launch", 0},
        {"launch_after_processing=-1.5", "launch", -1},
        {"launch_after_processing=1e12", "launch", INT_MAX},
        {"autosuggest_output_name=2", "autosuggest", 2},
        {"autosuggest_output_name=abc", "autosuggest", 0},
        {"Gamma=0.1", "gamma", 0.1},
        {"Gamma=", "gamma", 2.2},
        {"Gamma=$$$$", "gamma", 2.2},
        {"Gamma=\"$$$$\"", "gamma", 2.2},
        {"Gamma=x2", "gamma", 0},
        {"Divisor=1e3", "divisor", 1000},
        {"Divisor=2,5", "divisor", 2},
        {"Divisor='  3.25'", "divisor", 3.25},
        {"combine_mode=7", "mode", 7},
        {"useNoiseReduction=1", "noise", 1},
        {"darkFrameOpacity=0.29", "opacity", 0.29},
        {"low_pass_threshold=+12", "low", 12},
        {"high_pass_threshold=300", "high", 300},
        {"presetGammaCurve=99", "preset", 99},
    };
    for (const Case& c : cases) {
        // Each case starts from the defaults, so a case cannot inherit the one before.
        setDefaultOptions(stackOptions);
        writeFile(path_, std::string("[General]\r\n") + c.line + "\r\n");
        loadSettings();
        std::string field = c.field;
        // The int fields widen to double, so one comparison serves every kind.
        double got = field == "jpeg_quality"  ? stackOptions.jpeg_quality
                     : field == "launch"      ? stackOptions.launch_after_processing
                     : field == "autosuggest" ? stackOptions.autosuggest_output_name
                     : field == "gamma"       ? stackOptions.gamma
                     : field == "divisor"     ? stackOptions.divisor
                     : field == "mode"        ? stackOptions.combine_mode
                     : field == "noise"       ? stackOptions.useNoiseReduction
                     : field == "opacity"     ? stackOptions.darkFrameOpacity
                     : field == "low"         ? stackOptions.low_pass_threshold
                     : field == "high"        ? stackOptions.high_pass_threshold
                                              : stackOptions.presetGammaCurve;
        EXPECT_DOUBLE_EQ(got, c.expected) << c.line;
    }
}

TEST_F(SettingsTest, DarkFrameNameIsTextAndEmptyKeepsIt) {
    stackOptions.darkFrameFile = "/old.jpg";
    writeFile(path_, "[General]\r\ndarkFrameFile=\r\n");
    // An empty name keeps the dark frame already in the record.
    loadSettings();
    EXPECT_EQ(stackOptions.darkFrameFile, "/old.jpg");

    std::string name = "/" + std::string(600, 'd') + ".jpg";
    writeFile(path_, "[General]\r\ndarkFrameFile=" + name + "\r\n");
    loadSettings();
    // Longer names are cut to 510 characters, the same limit as the reader.
    EXPECT_EQ(stackOptions.darkFrameFile, name.substr(0, 510));
}

TEST_F(SettingsTest, MissingFileLeavesEverythingAndCreatesNothing) {
    stackOptions.gamma = 3.0;
    // With no file, loading changes nothing and creates no file.
    loadSettings();
    EXPECT_EQ(stackOptions.gamma, 3.0);
    EXPECT_TRUE(directoryEntries(dir_).empty());
}

TEST_F(SettingsTest, SavingDropsForeignLinesAndRoundTrips) {
    writeFile(path_, "; comment\r\n[Other]\r\nx=1\r\n[General]\r\nextra=2\r\nGamma=1.75\r\n");
    loadSettings();
    EXPECT_EQ(stackOptions.gamma, 1.75);
    stackOptions.darkFrameOpacity = 0.29;
    stackOptions.combine_mode = 3;
    // Saving writes only known keys, so the comment, the Other section and the extra key are gone.
    saveSettings();
    std::string text = readFile(path_);
    EXPECT_EQ(text.find("Other"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("comment"), std::string::npos);

    setDefaultOptions(stackOptions);
    loadSettings();
    EXPECT_EQ(stackOptions.gamma, 1.75);
    EXPECT_EQ(stackOptions.darkFrameOpacity, 0.29);
    EXPECT_EQ(stackOptions.combine_mode, 3);
}

TEST_F(SettingsTest, DecimalCommaLocaleChangesNothing) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    // The test is skipped where the comma locale is missing.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Checks that this locale really prints a comma.
    EXPECT_STREQ(probe, "1,5");  // the locale really uses a comma

    stackOptions.gamma = 2.5;
    stackOptions.darkFrameOpacity = 0.29;
    saveSettings();
    std::string text = readFile(path_);
    setDefaultOptions(stackOptions);
    loadSettings();
    // The locale is put back right after the save and the load, the two calls under test.
    std::setlocale(LC_ALL, saved.c_str());

    EXPECT_NE(text.find("\r\nGamma=2.500000\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nDivisor=1.000000\r\n"), std::string::npos);
    EXPECT_EQ(stackOptions.gamma, 2.5);
    EXPECT_EQ(stackOptions.darkFrameOpacity, 0.29);
}

// applySettingsText works on the record it is given, touches no file and
// takes any text: what it cannot read leaves the fields as they were.
TEST(SettingsText, AppliesWhatItCanRead) {
    StackOptions defaults;
    setDefaultOptions(defaults);
    // 64 KiB of bytes from a fixed-seed step, the same on every run. Each byte is the top 8 bits
    // of the state after one step.
    std::string garbage(64 * 1024, '\0');
    unsigned state = 7;
    for (char& c : garbage) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    struct Case {
        const char* what;
        std::string text;
        double gamma;  // expected
        int quality;   // expected
    } cases[] = {
        {"readable values", "[General]\r\nGamma=1.8\r\njpeg_quality=80\r\n", 1.8, 80},
        {"binary garbage", garbage, defaults.gamma, defaults.jpeg_quality},
        {"a megabyte line before the values",
         std::string(1 << 20, 'x') + "\n[General]\nGamma=1.8\njpeg_quality=80\n", 1.8, 80},
        {"a value too large for a double", "[General]\nGamma=" + std::string(5000, '9') + "\njpeg_quality=80\n",
         defaults.gamma, 80},
        {"no line ends", "[General] Gamma=1.8 jpeg_quality=80" + std::string(1 << 16, ' '), defaults.gamma,
         defaults.jpeg_quality},
        {"nothing", "", defaults.gamma, defaults.jpeg_quality},
        {"nul inside a value", std::string("[General]\nGamma=1.5\0\x01junk\njpeg_quality=80\n", 42), 1.5, 80},
    };
    // A copy to show that the global record is never written.
    const StackOptions global = stackOptions;
    for (const Case& c : cases) {
        StackOptions options = defaults;
        applySettingsText(c.text, options);
        EXPECT_EQ(options.gamma, c.gamma) << c.what;
        EXPECT_EQ(options.jpeg_quality, c.quality) << c.what;
        EXPECT_EQ(options.divisor, defaults.divisor) << c.what;
        EXPECT_EQ(options.darkFrameFile, defaults.darkFrameFile) << c.what;
        EXPECT_EQ(options.outputName, defaults.outputName) << c.what;
    }
    EXPECT_TRUE(global == stackOptions);  // the process record is not touched
}

// The desktop section follows the classic text only when it holds a key,
// and a key it cannot read leaves its default.
TEST_F(SettingsTest, DesktopSectionOnlyWhenSet) {
    // An empty session writes no Desktop section.
    sessionState = SessionState{};
    EXPECT_EQ(settingsText(), kDefaultsText);
    sessionState.imageFolder = "/photos/night";
    sessionState.hasGeometry = true;
    sessionState.x = -8;
    sessionState.y = 30;
    sessionState.width = 1100;
    sessionState.height = 700;
    saveSettings();
    EXPECT_EQ(readFile(path_), std::string(kDefaultsText) +
                                   "[Desktop]\r\nimageFolder=/photos/night\r\nwindowGeometry=-8,30,1100,700\r\n");
    const SessionState written = sessionState;
    sessionState = SessionState{};
    loadSettings();
    EXPECT_TRUE(sessionState == written);

    // A folder whose name holds a line end is not written.
    sessionState = SessionState{};
    sessionState.imageFolder = "/a\nb";
    EXPECT_EQ(settingsText(), kDefaultsText);

    struct Case {
        const char* line;
        bool geometry;
    } cases[] = {{"windowGeometry=1,2,3", false},     {"windowGeometry=a,b,c,d", false},
                 {"windowGeometry=1,2,0,5", false},   {"windowGeometry=1,2,3,999999999", false},
                 {"windowGeometry= 5 , 6 , 7 , 8 ", true}};
    for (const Case& c : cases) {
        sessionState = SessionState{};
        writeFile(path_, std::string("[Desktop]\r\n") + c.line + "\r\n");
        loadSettings();
        EXPECT_EQ(sessionState.hasGeometry, c.geometry) << c.line;
    }
    // Resets the session so later tests do not see this one's state.
    sessionState = SessionState{};
}

// A settings file that is a fifo (or any non-file) is not read: opening a
// fifo would wait for a writer forever.
TEST_F(SettingsTest, AFifoIsNotRead) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // Returns without blocking on the fifo and leaves the defaults.
    loadSettings();
    EXPECT_EQ(settingsText(), kDefaultsText);
}

TEST_F(SettingsTest, FailedSaveLeavesNoFile) {
    // The folder does not exist, so the save fails. It must also leave no temporary file behind.
    setSettingsDirectory((dir_ + "/missing").c_str());
    saveSettings();
    EXPECT_TRUE(directoryEntries(dir_).empty());
}

// Without an override the file lives beside the program when that folder is
// writable, as it is for this test program.
TEST(SettingsLocation, BesideAWritableProgram) {
    ASSERT_TRUE(programDirectoryWritable());
    std::string path = programFilePath("lumacomb.ini");
    // Removes any file left by an earlier run, so the read below finds this test's value.
    unlink(path.c_str());
    setDefaultOptions(stackOptions);
    stackOptions.jpeg_quality = 55;
    saveSettings();
    EXPECT_EQ(readFile(path).substr(0, 11), "[General]\r\n");
    setDefaultOptions(stackOptions);
    loadSettings();
    EXPECT_EQ(stackOptions.jpeg_quality, 55);
    // programFileBuffer holds the path the save and the load used.
    EXPECT_STREQ(programFileBuffer, path.c_str());
    unlink(path.c_str());
    setDefaultOptions(stackOptions);
}

TEST(SettingsLocation, UserFolderFollowsXdg) {
    // The environment is saved, so it can be put back once the cases are done.
    std::string savedXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    bool hadXdg = std::getenv("XDG_CONFIG_HOME") != nullptr;
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    bool hadHome = std::getenv("HOME") != nullptr;
    char path[512];

    setenv("XDG_CONFIG_HOME", "/cfg/", 1);
    ASSERT_TRUE(userSettingsPath(path, sizeof path));
    // A trailing slash in XDG_CONFIG_HOME gives no doubled slash.
    EXPECT_STREQ(path, "/cfg/lumacomb/lumacomb.ini");

    setenv("HOME", "/home/u", 1);
    setenv("XDG_CONFIG_HOME", "relative", 1);  // relative values are ignored
    ASSERT_TRUE(userSettingsPath(path, sizeof path));
    EXPECT_STREQ(path, "/home/u/.config/lumacomb/lumacomb.ini");

    unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(userSettingsPath(path, sizeof path));
    EXPECT_STREQ(path, "/home/u/.config/lumacomb/lumacomb.ini");

    unsetenv("HOME");
    // Without HOME, and with XDG_CONFIG_HOME unset, no path can be made.
    EXPECT_FALSE(userSettingsPath(path, sizeof path));

    setenv("XDG_CONFIG_HOME", ("/" + std::string(600, 'c')).c_str(), 1);
    // A path longer than the 512-byte buffer is refused, not cut.
    EXPECT_FALSE(userSettingsPath(path, sizeof path));

    if (hadXdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    if (hadHome) setenv("HOME", savedHome.c_str(), 1);
}
