// The options of the sky's motion: rows of the console option table
// (options.cpp).

#include <cmath>
#include <cstring>
#include <string>

#include "console/options.h"
#include "support/diagnostics.h"
#include "support/numbers.h"

namespace {

constexpr ParseOutcome kGoOn = ParseOutcome::Run;
// Farthest a pole may be given from the frame's corner, in pixels.
constexpr double kFarthestPole = 1e7;
// Largest turn a frame, in degrees.
constexpr double kLargestTurn = 45.0;

// For example, refuse(c, "turn", "a number…", "60") leaves "option --turn takes a number…
// (--turn=60)." in options.error.
ParseOutcome refuse(CommandLine& options, const char* name, const char* what, const char* value) {
    options.error = formatString("option --%s takes %s (--%s=%s).\n", name, what, name, value);
    return ParseOutcome::BadValue;
}

// The whole of text as a number within [-limit, limit].
bool readNumber(const std::string& text, double limit, double& out) {
    std::size_t used = 0;
    const double value = parseDecimal(text.c_str(), &used);
    // The whole text must be consumed, so "12abc" fails. The negated bound test also refuses NaN.
    // With limit 45, "-45" passes and "45.5" fails.
    if (used == 0 || used != text.size() || !(std::fabs(value) <= limit)) return false;
    out = value;
    return true;
}

}  // namespace

void appendSkyOptions(std::vector<ConsoleOption>& table) {
    using G = OptionGroup;
    const std::vector<ConsoleOption> rows{
        {0, "sky-motion", nullptr, G::Trails, "find how the sky turns from the frames and say so",
         [](CommandLine& c, const char*) {
             c.job.analyseSky = true;
             return kGoOn;
         }},
        {0, "pole", "X,Y", G::Trails, "the sky's pole in pixels, not measured (--sky-motion)",
         [](CommandLine& c, const char* text) {
             const char* what = "a point X,Y in pixels";
             // The value is split at the first comma: "100,-20" gives x 100 and y -20. "100" alone
             // has no comma and is refused. "1,2,3" leaves "2,3" for y, which readNumber refuses
             // because the comma stops the number before the end.
             const char* comma = std::strchr(text, ',');
             double x = 0, y = 0;
             if (comma == nullptr || !readNumber(std::string(text, comma), kFarthestPole, x) ||
                 !readNumber(comma + 1, kFarthestPole, y)) {
                 return refuse(c, "pole", what, text);
             }
             c.job.poleGiven = true;
             c.job.poleX = x;
             c.job.poleY = y;
             return kGoOn;
         }},
        {0, "turn", "DEGREES", G::Trails, "the sky's turn a frame in degrees, + clockwise",
         [](CommandLine& c, const char* text) {
             double degrees = 0;
             // The turn must lie within ±45 degrees, and zero is refused too, so the accepted
             // range is [-45, 0) together with (0, 45].
             if (!readNumber(text, kLargestTurn, degrees) || degrees == 0.0) {
                 return refuse(c, "turn", "a number of degrees from -45 to 45, not 0", text);
             }
             c.job.turnGiven = true;
             c.job.turnDegrees = degrees;
             return kGoOn;
         }},
        {0, "fill-gaps", nullptr, G::Trails, "fill trails' gaps between frames (-b; --gap)",
         [](CommandLine& c, const char*) {
             c.job.fillGaps = true;
             return kGoOn;
         }},
        {0, "gap", "FRACTION", G::Trails, "share of each frame's time not exposed (--fill-gaps)",
         [](CommandLine& c, const char* text) {
             double fraction = 0;
             // readNumber caps the value at 1, and the open interval then drops both ends: "0" and
             // "1" are refused, "0.25" is kept.
             if (!readNumber(text, 1.0, fraction) || !(fraction > 0.0 && fraction < 1.0)) {
                 return refuse(c, "gap", "a fraction between 0 and 1, both left out", text);
             }
             c.job.gapFraction = fraction;
             return kGoOn;
         }},
    };
    table.insert(table.end(), rows.begin(), rows.end());
}

// Runs after every option has been read, because these rules concern combinations of options. The
// first broken rule sets the message and ends the check.
ParseOutcome checkSkyOptions(CommandLine& options) {
    const StackJob& job = options.job;
    if (job.fillGaps) {
        // The frames' times are not read from the files: the gap is given.
        if (job.gapFraction == 0.0) {
            options.error =
                "option --fill-gaps needs --gap=FRACTION, the part of the time from one frame's start to the "
                "next's that was not exposed: the frames' times are not known.\n";
            return ParseOutcome::BadValue;
        }
        if (job.mode != CombineMode::Brighten) {
            options.error = "option --fill-gaps needs Brighten mode (-b): only the brightest of each pixel keeps "
                            "the trails the turned frames add.\n";
            return ParseOutcome::BadValue;
        }
        return kGoOn;
    }
    // Only reached without --fill-gaps, so any gap that was set has nothing to act on.
    if (job.gapFraction != 0.0) {
        options.error = "option --gap needs --fill-gaps.\n";
        return ParseOutcome::BadValue;
    }
    // The search for streaks turns frames with the sky too.
    if (job.analyseSky || (!job.poleGiven && !job.turnGiven) || job.removePlanes || !job.meteorFolder.empty())
        return kGoOn;
    // The message names --pole whenever a pole was given, including when --turn was given too; it
    // names --turn only when --turn alone was set.
    options.error = formatString("option --%s needs --sky-motion.\n", job.poleGiven ? "pole" : "turn");
    return ParseOutcome::BadValue;
}
