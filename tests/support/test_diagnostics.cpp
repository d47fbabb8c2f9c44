/*
 * Tests the diagnostics functions: reportError goes to stderr or to an installed error-box
 * handler, reportInfo goes to stdout only when verbose, a MessageSinkScope redirects one thread's
 * messages, long messages are cut at kErrorTextSize or kInfoTextSize, and formatText and printText
 * format with a full stop in any locale. Output is taken through gtest's internal capture, and
 * each captured* helper flushes the C stream first so that buffered text is not missed. The
 * handler and the verbosity are process state, so the fixture resets both after every test.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "support/diagnostics.h"

namespace {

std::string capturedStdout() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
std::string capturedStderr() {
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

// Process locale with a decimal comma for the test's lifetime.
class CommaLocale {
public:
    // Tries German and French names in both spellings and keeps the first one setlocale accepts;
    // if none is installed, available() is false and the locale test skips.
    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_ALL, name)) break;
    }
    // Restores the C locale, not whatever locale was set before.
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    bool available() const { return std::localeconv()->decimal_point[0] == ','; }
};

// A global, so that recordBox, a plain function pointer with no context, can append to it; tests
// clear it before use.
std::string boxText;
void recordBox(const char* text) { boxText += text; }

class DiagnosticsTest : public testing::Test {
protected:
    void TearDown() override {
        setErrorBoxHandler(nullptr);
        setVerboseMessages(false);
    }
};

TEST_F(DiagnosticsTest, ReportErrorWritesTheErrorStream) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    reportError("Problem loading %s...ignoring\n", "a.jpg");
    reportError("Can't combine incompatible images");
    // The first message already ends in a newline and still gains another, so one newline is added
    // after each message.
    EXPECT_EQ(capturedStderr(), "Problem loading a.jpg...ignoring\n\nCan't combine incompatible images\n");
    EXPECT_EQ(capturedStdout(), "");
}

TEST_F(DiagnosticsTest, ReportErrorGoesToTheBoxWhenAsked) {
    boxText.clear();
    setErrorBoxHandler(recordBox);
    testing::internal::CaptureStderr();
    reportError("Problem loading %s...ignoring\n", "a.jpg");
    EXPECT_EQ(capturedStderr(), "");
    // The handler receives the text with no newline added.
    EXPECT_EQ(boxText, "Problem loading a.jpg...ignoring\n");
}

// A thread's installed sink takes both kinds of message, whatever the process
// defaults say; other threads and the end of the scope are unaffected.
TEST_F(DiagnosticsTest, AnInstalledSinkTakesTheThreadsMessages) {
    struct Recorder : MessageSink {
        std::string log;
        void error(const std::string& text) override { log += "E:" + text + "|"; }
        void info(const std::string& text) override { log += "I:" + text + "|"; }
    } outer, inner;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        MessageSinkScope scope(outer);
        reportError("one %d", 1);
        {
            MessageSinkScope nested(inner);
            reportInfo("two %.1f", 2.5);
        }
        // A message from another thread goes to stderr, showing that the sink applies to one
        // thread only.
        std::thread other([] { reportError("elsewhere"); });
        other.join();
        reportInfo("three");
    }
    reportError("after");
    // The inner scope took only "two"; once it ended, "three" went back to outer, and "after",
    // outside both scopes, reached stderr.
    EXPECT_EQ(outer.log, "E:one 1|I:three|");
    EXPECT_EQ(inner.log, "I:two 2.5|");
    EXPECT_EQ(capturedStderr(), "elsewhere\nafter\n");
    EXPECT_EQ(capturedStdout(), "");
}

TEST_F(DiagnosticsTest, ReportInfoOnlyWhenVerbose) {
    testing::internal::CaptureStdout();
    reportInfo("Input file: %d = %s\n", 1, "a.jpg");
    EXPECT_EQ(capturedStdout(), "");

    setVerboseMessages(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    reportInfo("Input file: %d = %s\n", 1, "a.jpg");
    EXPECT_EQ(capturedStderr(), "");
    EXPECT_EQ(capturedStdout(), "Input file: 1 = a.jpg\n\n");
}

TEST_F(DiagnosticsTest, OverLongMessagesAreCut) {
    const std::string text(20000, 'm');
    testing::internal::CaptureStderr();
    reportError("%s%s", "E:", text.c_str());
    // The formatted text keeps kErrorTextSize - 1 characters, "E:" included, before the added
    // newline.
    EXPECT_EQ(capturedStderr(), "E:" + text.substr(0, kErrorTextSize - 3) + "\n");

    setVerboseMessages(true);
    testing::internal::CaptureStdout();
    reportInfo("%s%s", "I:", text.c_str());
    EXPECT_EQ(capturedStdout(), "I:" + text.substr(0, kInfoTextSize - 3) + "\n");

    boxText.clear();
    setErrorBoxHandler(recordBox);
    reportError("%s", text.c_str());
    // The box gets kErrorTextSize - 1 characters and no newline.
    EXPECT_EQ(boxText.size(), kErrorTextSize - 1);
}

TEST_F(DiagnosticsTest, FormattingUsesAFullStopInAnyLocale) {
    CommaLocale comma;
    if (!comma.available()) GTEST_SKIP() << "no decimal-comma locale installed";
    char buffer[64];
    // formatText returns the number of characters written, here 7 for "0.250|7".
    EXPECT_EQ(formatText(buffer, sizeof buffer, "%.3lf|%d", 0.25, 7), 7);
    EXPECT_STREQ(buffer, "0.250|7");
    testing::internal::CaptureStdout();
    printText("Averaging %d images (Dividing values by %lf)\n", 4, 4.0);
    EXPECT_EQ(capturedStdout(), "Averaging 4 images (Dividing values by 4.000000)\n");
    setVerboseMessages(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    reportError("%.1f", 2.5);
    reportInfo("%.1f", 3.5);
    EXPECT_EQ(capturedStderr(), "2.5\n");
    EXPECT_EQ(capturedStdout(), "3.5\n");
    // The caller's locale is back afterwards.
    std::snprintf(buffer, sizeof buffer, "%.1f", 2.5);
    EXPECT_STREQ(buffer, "2,5");
}

TEST_F(DiagnosticsTest, FormatTextIsBounded) {
    struct Case {
        std::size_t capacity;
        int length;
        const char* text;
    };
    // With capacity 6 the result is "hello" plus the terminator and the return is 5, the written
    // length rather than the full 11; capacity 1 leaves only the terminator.
    const Case cases[] = {{64, 11, "hello world"}, {6, 5, "hello"}, {1, 0, ""}};
    for (const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(formatText(buffer, c.capacity, "%s %s", "hello", "world"), c.length);
        EXPECT_STREQ(buffer, c.text);
        if (c.capacity < sizeof buffer) {
            // The sentinel byte just past the capacity must still be '#'.
            EXPECT_EQ(buffer[c.capacity], '#') << "no write past the end";
        }
    }
    char untouched = '#';
    // Capacity 0 writes nothing, not even a terminator, and returns 0.
    EXPECT_EQ(formatText(&untouched, 0, "%s", "x"), 0);
    EXPECT_EQ(untouched, '#');
}

}  // namespace
