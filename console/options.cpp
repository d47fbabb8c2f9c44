/*
 * Builds the console program's option table once and answers lookups in it. makeTable gathers the
 * rows in summary order: one row per merge mode that has a switch, the rejection rows, the curve,
 * dark-frame, output, input and program rows, the trail rows, and then the rows that the deep,
 * sky, ground and streak files append. Each row's apply lambda checks its value and writes it into
 * the CommandLine's job or flags. It returns Run to go on, or another outcome that ends the
 * parsing, with the message in options.error when the value is refused. checkOptionsTogether
 * judges combinations that no single row can, and findSwitch and findLongOption map an argument to
 * its row.
 */
#include "console/options.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "console/filelist.h"
#include "console/rejectoptions.h"
#include "engine/modes.h"
#include "support/diagnostics.h"
#include "support/numbers.h"

// A run takes names of up to 511 characters; a longer name would become a
// different file, so the option is refused outright.
ParseOutcome storeName(std::string& field, const char* value, const char* what, CommandLine& options) {
    std::size_t length = std::strlen(value);
    // The length is checked before anything is assigned, so a refused name leaves the field as it
    // was.
    if (length > kMaxNameLength) {
        options.error = formatString("%s name too long (%zu characters; at most %zu).\n", what, length, kMaxNameLength);
        return ParseOutcome::NameTooLong;
    }
    field.assign(value, length);
    return ParseOutcome::Run;
}

namespace {

// The outcome every apply lambda returns to let parsing go on; any other outcome ends it.
constexpr ParseOutcome kGoOn = ParseOutcome::Run;

// A merge mode's option, from its row of the engine's mode table: its
// switch, its name in lower case as the long form, its line in the summary
// from its label ("&Average (Average all images)"). A mode that divides by
// the user's number is chosen by giving it: -dN, --divisor=N.
ConsoleOption modeOption(const MergeModeRow& row) {
    // Only a mode whose divisor comes from the user takes a value, and its long form is always
    // "divisor", whatever the row is named.
    const bool takesDivisor = row.divisor == DivisorRule::UsersDivisor;
    std::string name = takesDivisor ? "divisor" : row.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string summary = formatString("%s mode", row.name);
    const std::string label = row.label;
    // open is the first '(' and close the last ')', so a label with nested brackets keeps its
    // inner ones in the detail.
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
                    // A non-finite result, such as from an overflowing value, also falls back to
                    // 1.0, so the mode is still chosen even when the number is refused.
                    const double divisor = parseDecimal(value);
                    // Zero, negative and overflowing values would wreck the division.
                    c.job.divisor = divisor > 0.0 && std::isfinite(divisor) ? divisor : 1.0;
                }
                return kGoOn;
            }};
}

// A refused value: "option --video-fps takes a whole number from 1 to 240
// (--video-fps=0)."
ParseOutcome refuse(CommandLine& options, const char* name, const char* what, const char* value) {
    options.error = formatString("option --%s takes %s (--%s=%s).\n", name, what, name, value);
    return ParseOutcome::BadValue;
}

// The whole of text as a number from low to high (a whole one when whole).
bool readNumber(const char* text, double low, double high, bool whole, double& out) {
    std::size_t used = 0;
    const double value = parseDecimal(text, &used);
    // used == 0 refuses text with no number at all. used != strlen refuses trailing text: "25fps"
    // stops after 2 of 5 characters. The negated range test also refuses NaN, because NaN fails
    // both comparisons.
    if (used == 0 || used != std::strlen(text) || !(value >= low && value <= high)) return false;
    // A whole option refuses "2.5", because floor gives 2.
    if (whole && value != std::floor(value)) return false;
    out = value;
    return true;
}

// A whole-number option stored in field.
ConsoleOption wholeOption(const char* name, const char* value, const char* summary, int low, int high,
                          const char* what, int StackJob::*field) {
    // Long form only, in the Trails group. name and what are captured as pointers, so they must
    // outlive the table; every call here passes string literals.
    return {0, name, value, OptionGroup::Trails, summary,
            [=](CommandLine& c, const char* text) {
                double number = 0;
                if (!readNumber(text, low, high, true, number)) return refuse(c, name, what, text);
                c.job.*field = static_cast<int>(number);
                return kGoOn;
            }};
}

// "WxH" (x or X) into a box; 0 leaves a side free when free is true.
ConsoleOption sizeOption(const char* name, const char* summary, bool free, int StackJob::*width,
                         int StackJob::*height) {
    return {0, name, "WxH", OptionGroup::Trails, summary, [=](CommandLine& c, const char* text) {
                const char* what = free ? "a size WxH, each side 0 (free) to 65535" : "a size WxH, each side 2 to 8192";
                // The split is at the first x or X. With "1920x1080", first is "1920" and the rest
                // is "1080". With "x1080", first is empty and is refused. With "1920x1080x2", the
                // second part has trailing text and is refused.
                const char* cross = std::strpbrk(text, "xX");
                double w = 0, h = 0;
                const std::string first = cross ? std::string(text, cross) : std::string();
                // Both sides are checked before either field is written, so a refused size leaves
                // the job unchanged.
                if (!cross || !readNumber(first.c_str(), free ? 0 : 2, free ? 65535 : 8192, true, w) ||
                    !readNumber(cross + 1, free ? 0 : 2, free ? 65535 : 8192, true, h)) {
                    return refuse(c, name, what, text);
                }
                c.job.*width = static_cast<int>(w);
                c.job.*height = static_cast<int>(h);
                return kGoOn;
            }};
}

// The options of comet trails and of the growing stack.
std::vector<ConsoleOption> trailOptions() {
    using G = OptionGroup;
    return {
        {0, "comet", "TAU", G::Trails, "Brighten: trails fade to 1/e TAU frames behind",
         [](CommandLine& c, const char* text) {
             double tau = 0;
             const std::string word = text;
             // Only these exact lower-case words mean an endless trail; "Inf" goes on to
             // readNumber.
             if (word == "inf" || word == "infinity") {
                 tau = std::numeric_limits<double>::infinity();
             } else if (!readNumber(text, 0, std::numeric_limits<double>::max(), false, tau) || !(tau > 0)) {
                 return refuse(c, "comet", "a number of frames above 0, or inf", text);
             }
             c.job.cometFrames = tau;
             // Recorded so that checkOptionsTogether can refuse --comet outside Brighten mode.
             c.cometGiven = true;
             return kGoOn;
         }},
        {0, "sequence", "DIR", G::Trails, "each merged frame's stack as DIR/NAME_0001.jpg",
         [](CommandLine& c, const char* text) {
             // An empty folder is refused here with its own wording, before storeName checks the
             // length.
             if (*text == '\0') return refuse(c, "sequence", "a folder", text);
             return storeName(c.job.sequenceFolder, text, "Sequence folder", c);
         }},
        wholeOption("sequence-step", "K", "only every K-th merged frame, and the last (default 1)", 1, 1000000,
                    "a whole number from 1", &StackJob::sequenceStep),
        {0, "sequence-format", "jpg|png|tif", G::Trails, "frame format (default jpg at -q quality)",
         [](CommandLine& c, const char* text) {
             std::string format = text;
             // Lowered first, so "PNG" and "JPEG" are accepted; "jpeg" and "tiff" are then folded
             // to their three-letter forms before the check.
             for (char& ch : format) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
             if (format == "jpeg") format = "jpg";
             if (format == "tiff") format = "tif";
             if (format != "jpg" && format != "png" && format != "tif") {
                 return refuse(c, "sequence-format", "jpg, png or tif", text);
             }
             c.job.sequenceFormat = format;
             return kGoOn;
         }},
        sizeOption("sequence-size", "fit frames into W x H, 0: side free (default: full)", true,
                   &StackJob::sequenceWidth, &StackJob::sequenceHeight),
        {0, "overwrite-sequence", nullptr, G::Trails, "replace frames of the same names already in DIR",
         [](CommandLine& c, const char*) {
             c.job.overwriteSequence = true;
             return kGoOn;
         }},
        {0, "video", "FILE.mp4", G::Trails, "the same frames as an H.264 video",
         [](CommandLine& c, const char* text) {
             // An empty name is refused here, before storeName checks the length.
             if (*text == '\0') return refuse(c, "video", "a file name ending in .mp4", text);
             return storeName(c.job.videoFile, text, "Video file", c);
         }},
        wholeOption("video-fps", "N", "frames per second (default 25)", 1, 240, "a whole number from 1 to 240",
                    &StackJob::videoFps),
        sizeOption("video-size", "fit into W x H in even sizes (default 1920x1080)", false,
                   &StackJob::videoWidth, &StackJob::videoHeight),
        wholeOption("video-crf", "N", "constant quality 0-51, lower is better (default 18)", 0, 51,
                    "a whole number from 0 to 51", &StackJob::videoCrf),
        {0, "video-hold", "SECONDS", G::Trails, "show the last frame this long at the end (default 2)",
         [](CommandLine& c, const char* text) {
             double seconds = 0;
             // Fractions are allowed here: 1.5 holds the last frame for a second and a half.
             if (!readNumber(text, 0, 3600, false, seconds)) {
                 return refuse(c, "video-hold", "a number of seconds from 0 to 3600", text);
             }
             c.job.videoHold = seconds;
             return kGoOn;
         }},
    };
}

std::vector<ConsoleOption> makeTable() {
    using G = OptionGroup;
    std::vector<ConsoleOption> table;
    // Modes without a switch get no row, so they cannot be chosen from the console.
    for (const MergeModeRow& row : mergeModes())
        if (row.consoleSwitch != '\0') table.push_back(modeOption(row));
    const std::vector<ConsoleOption> rejection = rejectionOptions();
    table.insert(table.end(), rejection.begin(), rejection.end());
    std::vector<ConsoleOption> rest{
        {'g', "gamma", "N", G::Curve, "custom curve of exponent N (1.5-2.8 work best)",
         [](CommandLine& c, const char* value) {
             // Choosing a custom curve marks the preset as custom. A later -p is then only noted
             // as ignored, while a -p given earlier is overwritten by the custom mark.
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
                 // Any number other than the high-contrast one falls back to sRGB.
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
             // The dark frame is switched on only when its name was stored, so a refused name
             // leaves it off.
             if (stored == kGoOn) c.job.useDarkFrame = true;
             return stored;
         }},
        {'t', "dark-opacity", "N", G::DarkFrame, "dark-frame opacity in percent (default 100)",
         [](CommandLine& c, const char* value) {
             // The percentage becomes a fraction: 50 gives 0.5.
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
             // An out-of-range quality falls back to 96 instead of being refused: -q0 and -q150
             // both give 96.
             c.job.jpegQuality = quality >= 1 && quality <= 100 ? quality : 96;
             return kGoOn;
         }},
        {0, "files-from", "FILE", G::Inputs, "input names from FILE, one a line (-: standard input)",
         [](CommandLine& c, const char* value) {
             // readFileList fills the job's inputs and reports a failure as nonzero with its
             // message in c.error. Any nonzero result ends the parsing as ListUnreadable.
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
             // Only the exact word json is accepted; any other word ends the parsing with
             // BadValue.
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
    // Order matters for lookups: findSwitch and findLongOption return the first matching row, so a
    // letter or name that appears twice resolves to the earlier row.
    table.insert(table.end(), rest.begin(), rest.end());
    const std::vector<ConsoleOption> trails = trailOptions();
    table.insert(table.end(), trails.begin(), trails.end());
    appendDeepOptions(table);
    appendSkyOptions(table);
    appendGroundOptions(table);
    appendStreakOptions(table);
    return table;
}

}  // namespace

const std::vector<ConsoleOption>& consoleOptions() {
    // A function-local static, so it is built once, on the first call, and the returned reference
    // stays valid for the rest of the program.
    static const std::vector<ConsoleOption> table = makeTable();
    return table;
}

ParseOutcome checkOptionsTogether(CommandLine& options) {
    // The sky, ground and streak checks run in that order, and the first refusal is returned with
    // its message; the comet check runs only when all three pass.
    if (const ParseOutcome sky = checkSkyOptions(options); sky != ParseOutcome::Run) return sky;
    if (const ParseOutcome ground = checkGroundOptions(options); ground != ParseOutcome::Run) return ground;
    if (const ParseOutcome streaks = checkStreakOptions(options); streaks != ParseOutcome::Run) return streaks;
    const CombineMode mode = options.job.mode;
    // --comet with Brighten mode, or no --comet at all, needs nothing more. Only a mismatch goes
    // on to build the message.
    if (!options.cometGiven || mode == CombineMode::Brighten) return ParseOutcome::Run;
    const MergeModeRow* row = findMergeMode(mode);
    const ConsoleOption* brighten = nullptr;
    const ConsoleOption* chosen = nullptr;
    for (const ConsoleOption& option : consoleOptions()) {
        // Mode rows are matched back to merge modes through their switch letter, to find both
        // Brighten's row and the chosen mode's row.
        const MergeModeRow* of = option.group == OptionGroup::Mode ? findMergeModeBySwitch(option.letter) : nullptr;
        if (of != nullptr && of->mode == CombineMode::Brighten) brighten = &option;
        if (of != nullptr && of->mode == mode) chosen = &option;
    }
    // "(-dN, --divisor=N)"
    const auto forms = [](const ConsoleOption* option) {
        const char* value = option->value != nullptr ? option->value : "";
        return formatString(" (-%c%s, --%s%s%s)", option->letter, value, option->name.c_str(), *value ? "=" : "",
                            value);
    };
    const std::string wanted = brighten != nullptr ? forms(brighten) : std::string();
    // A chosen mode without a row has no switch, so the message calls it the default.
    const std::string given = chosen != nullptr ? forms(chosen) : std::string(" (the default)");
    options.error = formatString("option --comet needs Brighten mode%s, not %s mode%s.\n", wanted.c_str(),
                                 row != nullptr ? row->name : "another", given.c_str());
    return ParseOutcome::BadValue;
}

const ConsoleOption* findSwitch(char letter) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    // A letter of 0 would match every long-only row, whose letter is 0, so it is refused here.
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
