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

ParseOutcome refuse(CommandLine& options, const char* name, const char* what, const char* value) {
    options.error = formatString("option --%s takes %s (--%s=%s).\n", name, what, name, value);
    return ParseOutcome::BadValue;
}

// The whole of text as a number within [-limit, limit].
bool readNumber(const std::string& text, double limit, double& out) {
    std::size_t used = 0;
    const double value = parseDecimal(text.c_str(), &used);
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
             if (!readNumber(text, kLargestTurn, degrees) || degrees == 0.0) {
                 return refuse(c, "turn", "a number of degrees from -45 to 45, not 0", text);
             }
             c.job.turnGiven = true;
             c.job.turnDegrees = degrees;
             return kGoOn;
         }},
    };
    table.insert(table.end(), rows.begin(), rows.end());
}

ParseOutcome checkSkyOptions(CommandLine& options) {
    if (options.job.analyseSky || (!options.job.poleGiven && !options.job.turnGiven)) return kGoOn;
    options.error = formatString("option --%s needs --sky-motion.\n", options.job.poleGiven ? "pole" : "turn");
    return ParseOutcome::BadValue;
}
