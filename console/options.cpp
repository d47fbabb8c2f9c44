#include "console/options.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "console/filelist.h"
#include "console/rejectoptions.h"
#include "engine/modes.h"
#include "support/diagnostics.h"
#include "support/numbers.h"

namespace {

constexpr ParseOutcome kGoOn = ParseOutcome::Run;

// A run takes names of up to 511 characters; a longer name would become a
// different file, so the option is refused outright.
ParseOutcome storeName(std::string& field, const char* value, const char* what, CommandLine& options) {
    std::size_t length = std::strlen(value);
    if (length > kMaxNameLength) {
        options.error = formatString("%s name too long (%zu characters; at most %zu).\n", what, length, kMaxNameLength);
        return ParseOutcome::NameTooLong;
    }
    field.assign(value, length);
    return kGoOn;
}

// A merge mode's option, from its row of the engine's mode table: its
// switch, its name in lower case as the long form, its line in the summary
// from its label ("&Average (Average all images)"). A mode that divides by
// the user's number is chosen by giving it: -dN, --divisor=N.
ConsoleOption modeOption(const MergeModeRow& row) {
    const bool takesDivisor = row.divisor == DivisorRule::UsersDivisor;
    std::string name = takesDivisor ? "divisor" : row.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string summary = formatString("%s mode", row.name);
    const std::string label = row.label;
    const std::size_t open = label.find('('), close = label.rfind(')');
    if (takesDivisor) {
        summary += ": the sum divided by N";
    } else if (open != std::string::npos && close != std::string::npos && close > open) {
        std::string detail = label.substr(open + 1, close - open - 1);
        if (!detail.empty()) detail[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(detail[0])));
        summary += ": " + detail;
    }
    const CombineMode mode = row.mode;
    return {row.consoleSwitch, name, takesDivisor ? "N" : nullptr, OptionGroup::Mode, summary,
            [mode, takesDivisor](CommandLine& c, const char* value) {
                c.job.mode = mode;
                if (takesDivisor) {
                    const double divisor = parseDecimal(value);
                    // Zero, negative and overflowing values would wreck the division.
                    c.job.divisor = divisor > 0.0 && std::isfinite(divisor) ? divisor : 1.0;
                }
                return kGoOn;
            }};
}

std::vector<ConsoleOption> makeTable() {
    using G = OptionGroup;
    std::vector<ConsoleOption> table;
    for (const MergeModeRow& row : mergeModes())
        if (row.consoleSwitch != '\0') table.push_back(modeOption(row));
    const std::vector<ConsoleOption> rejection = rejectionOptions();
    table.insert(table.end(), rejection.begin(), rejection.end());
    std::vector<ConsoleOption> rest{
        {'g', "gamma", "N", G::Curve, "custom curve of exponent N (1.5-2.8 work best)",
         [](CommandLine& c, const char* value) {
             c.job.gamma = parseDecimal(value);
             c.job.presetGammaCurve = kCurveCustom;
             c.printed += formatString("Custom gamma = %lf\n", c.job.gamma);
             return kGoOn;
         }},
        {'p', "preset", "0|1", G::Curve, "preset curve: 0 sRGB (default), 1 High Contrast",
         [](CommandLine& c, const char* value) {
             if (c.job.presetGammaCurve == kCurveCustom) {
                 c.printed += "Ignoring preset gamma curve, because custom gamma is specified.\n";
             } else {
                 const int preset = parseInteger(value);
                 c.job.presetGammaCurve = preset == kCurveHighContrast ? kCurveHighContrast : kCurveSRGB;
             }
             return kGoOn;
         }},
        {'h', "high", "N", G::Curve, "pixels brighter than N (0-255) turn white",
         [](CommandLine& c, const char* value) {
             c.job.highThreshold = parseSaturatedInt(value);
             return kGoOn;
         }},
        {'l', "low", "N", G::Curve, "pixels darker than N (0-255) turn black",
         [](CommandLine& c, const char* value) {
             c.job.lowThreshold = parseSaturatedInt(value);
             return kGoOn;
         }},
        {'s', "dark", "NAME", G::DarkFrame, "subtract the dark frame NAME from every input",
         [](CommandLine& c, const char* value) {
             const ParseOutcome stored = storeName(c.job.darkFrameFile, value, "Dark frame file", c);
             if (stored == kGoOn) c.job.useDarkFrame = true;
             return stored;
         }},
        {'t', "dark-opacity", "N", G::DarkFrame, "dark-frame opacity in percent (default 100)",
         [](CommandLine& c, const char* value) {
             c.job.darkFrameOpacity = parseDecimal(value) / 100.0;
             return kGoOn;
         }},
        {'o', "output", "NAME", G::Output, "output file (default combined.jpg)",
         [](CommandLine& c, const char* value) {
             return storeName(c.job.outputFile, value, "Output file", c);
         }},
        {'q', "quality", "N", G::Output, "JPEG quality 1-100 (default 96)",
         [](CommandLine& c, const char* value) {
             const int quality = parseInteger(value);
             c.job.jpegQuality = quality >= 1 && quality <= 100 ? quality : 96;
             return kGoOn;
         }},
        {0, "files-from", "FILE", G::Inputs, "input names from FILE, one a line (-: standard input)",
         [](CommandLine& c, const char* value) {
             return readFileList(value, c.job.inputs, c.error) == 0 ? kGoOn : ParseOutcome::ListUnreadable;
         }},
        {'x', "verbose", nullptr, G::Program, "also print informational messages",
         [](CommandLine& c, const char*) {
             c.verbose = true;
             return kGoOn;
         }},
        {0, "quiet", nullptr, G::Program, "print no progress: standard output stays empty",
         [](CommandLine& c, const char*) {
             c.quiet = true;
             return kGoOn;
         }},
        {0, "progress", "json", G::Program, "progress as one JSON object a line on standard error",
         [](CommandLine& c, const char* value) {
             if (std::strcmp(value, "json") != 0) {
                 c.error = formatString("unknown progress format (--progress=%s): use --progress=json.\n", value);
                 return ParseOutcome::BadValue;
             }
             c.progress = ProgressFormat::Json;
             return kGoOn;
         }},
        {'?', "", nullptr, G::Program, "show the full help and usage text",
         [](CommandLine&, const char*) { return ParseOutcome::Usage; }},
        {'v', "", nullptr, G::Program, "show the version number",
         [](CommandLine&, const char*) { return ParseOutcome::Version; }},
        {0, "help", nullptr, G::Program, "show this summary", [](CommandLine&, const char*) { return ParseOutcome::Help; }},
        {0, "version", nullptr, G::Program, "show the program's name and version",
         [](CommandLine&, const char*) { return ParseOutcome::LongVersion; }},
    };
    table.insert(table.end(), rest.begin(), rest.end());
    return table;
}

}  // namespace

const std::vector<ConsoleOption>& consoleOptions() {
    static const std::vector<ConsoleOption> table = makeTable();
    return table;
}

const ConsoleOption* findSwitch(char letter) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    if (lower == 0) return nullptr;
    for (const ConsoleOption& option : consoleOptions())
        if (option.letter == lower) return &option;
    return nullptr;
}

const ConsoleOption* findLongOption(const std::string& name) {
    for (const ConsoleOption& option : consoleOptions())
        if (!option.name.empty() && name == option.name) return &option;
    return nullptr;
}
