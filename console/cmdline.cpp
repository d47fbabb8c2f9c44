/*
 * Turns the console program's arguments into a CommandLine and prints its two help texts.
 * parseCommandLine walks argv once. Each "-x" switch goes to the row that findSwitch returns, and
 * each "--name" goes to applyLongOption, which finds the row by name and collects its value. Every
 * row's apply writes into options and returns an outcome, and any outcome but Run ends the walk.
 * Combinations are judged only after the walk, by rejectionRefusal and then checkOptionsTogether.
 * printUsage writes fixed texts, while printOptionSummary builds its listing from the option
 * table, heading by heading, with summaryLine laying out each row.
 */
#include "console/cmdline.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/options.h"
#include "engine/modes.h"
#include "support/diagnostics.h"
#include "support/texts.h"

namespace {

// The fixed switch reference that printUsage writes whole after the banner and the help text;
// printOptionSummary does not use it.
const char* const usageText =
    "\n"
    "Usage: Lumacomb [switches] inputfiles\n"
    "\n"
    "Examples: \n"
    "\n"
    "    Lumacomb *.*\n"
    "    Lumacomb -d2 *.bmp\n"
    "    Lumacomb -oOutput.tif pict01.jpg pict02.jpg\n"
    "    Lumacomb -sDarkFrame.jpg -t50 -p1 *.jpg\n"
    "\n"
    "\n"
    "Switches/Options:\n"
    "\n"
    "-a             Average Mode. Average all images (i.e. divisor equals number \n"
    "               of input images).\n"
    "-b             Brighten Mode.  Use the single brightest pixel from all input \n"
    "               images as the value for the output image.\n"
    "-dN            Divisor.  Divide pixel intensity values after combining input \n"
    "               images together.  Default = 1.0\n"
    "-gN            Gamma.  Specify gamma curve parameter used to \"linearize\" \n"
    "               data before adding pixel values.  Values of 1.5-2.8 work best.\n"
    "               See -p switch for more information.\n"
    "-hN (0-255)    High Pass Threshold. Pixels with intensity greater than this\n"
    "               value are made pure white before combining with other images.\n"
    "-lN (0-255)    Low Pass Threshold. Pixels with intensity lower than this\n"
    "               value are made pure black before combining with other images.\n"
    "-oNAME         Output file name.  File extension (e.g. jpg, bmp, tif) \n"
    "               determines format.  Default = \"combined.jpg\".\n"
    "-pVALUE (0,1)  Use preset gamma curve: 0=sRGB (default), 1=High Contrast.\n"
    "               Note: This setting is ignored if the -g flag is specified.\n"
    "-qN (1-100)    JPEG save quality.  Default = 96.\n"
    "-sNAME         Dark Frame File.  Do dark frame subtraction for input images \n"
    "               using this file.\n"
    "-tN (1-100)    Dark Frame Opacity.  Modify opacity of dark frame before \n"
    "               doing dark frame frame subtraction (100=opaque, 0=transparent).\n"
    "               Default = opaque (100)\n"
    "-v             Show version number.\n"
    "\n"
    "\n";

// Used only for single-letter switches, so its message points to -?, while an unknown long option
// gets a message pointing to --help.
ParseOutcome unknownOption(const char* argument, CommandLine& options) {
    options.error = formatString("unknown option (%s).  Type -? for help.\n", argument);
    return ParseOutcome::UnknownSwitch;
}

// "--name", "--name=value" or "--name value" (the value then is the next
// argument, whatever it begins with). index moves past a value taken from
// the next argument.
ParseOutcome applyLongOption(int argc, const char* const* argv, int& index, CommandLine& options) {
    const char* argument = argv[index];
    const char* equals = std::strchr(argument, '=');
    // The name runs from after the two dashes up to '=' or the end, so "--divisor=2" gives the
    // name "divisor" and, further down, the value "2".
    const std::string name = equals ? std::string(argument + 2, equals) : std::string(argument + 2);
    const ConsoleOption* option = findLongOption(name);
    if (!option) {
        options.error = formatString("unknown option (%s).  Type --help for the options.\n", argument);
        return ParseOutcome::UnknownSwitch;
    }
    // Options that take no value still get a non-null empty string, so apply never has to check
    // for null.
    const char* value = "";
    if (!option->value) {
        if (equals) {
            options.error = formatString("option --%s takes no value (%s).\n", option->name.c_str(), argument);
            return ParseOutcome::BadValue;
        }
    } else if (equals) {
        value = equals + 1;
    } else if (index + 1 < argc && argv[index + 1]) {
        value = argv[++index];
    } else {
        // The message shows the row's value placeholder, so a missing value for --depth reads
        // "option --depth needs a value (--depth=N)."
        options.error = formatString("option --%s needs a value (--%s=%s).\n", option->name.c_str(),
                                     option->name.c_str(), option->value);
        return ParseOutcome::BadValue;
    }
    // The row's outcome goes back unchanged, so a row can refuse its value or end the program.
    return option->apply(options, value);
}

// Two columns: "  -d, --divisor=N" padded, then the summary line.
std::string summaryLine(const ConsoleOption& option) {
    std::string left = "  ";
    if (option.letter) {
        left += '-';
        left += option.letter;
        // A row that has a letter but no long name shows its placeholder glued to the letter, such
        // as "-dN", the way such a switch is typed.
        if (option.value && option.name.empty()) left += option.value;
        left += option.name.empty() ? "" : ", ";
    } else {
        left += "    ";
    }
    if (!option.name.empty()) {
        left += "--";
        left += option.name;
        if (option.value) {
            left += '=';
            left += option.value;
        }
    }
    // Worked example: "  -d, --divisor=N" is 17 characters and gets 9 spaces. A left column of 26
    // or more gets just two spaces, so the summary never touches it.
    constexpr std::size_t kColumn = 26;
    left += left.size() < kColumn ? std::string(kColumn - left.size(), ' ') : std::string("  ");
    return left + option.summary + "\n";
}

}  // namespace

void printUsage() {
    std::printf("%s\n\n", programBanner);
    std::printf("%s\n\n", programHelpText);
    std::fputs(usageText, stdout);
    std::fflush(stdout);
}

ParseOutcome parseCommandLine(int argc, const char* const* argv, CommandLine& options) {
    bool switchesEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // A null entry in argv is passed over rather than dereferenced.
        if (argument == nullptr) continue;
        // "--" ends the switches: a file whose name begins with '-' can then
        // be named, and is never obeyed as a switch.
        if (!switchesEnded && std::strcmp(argument, "--") == 0) {
            switchesEnded = true;
            continue;
        }
        // Only '-' introduces a switch: every absolute path begins with '/'.
        if (switchesEnded || argument[0] != '-') {
            options.job.inputs.emplace_back(argument);
            continue;
        }
        ParseOutcome outcome;
        if (argument[1] == '-') {
            outcome = applyLongOption(argc, argv, i, options);
        } else {
            const ConsoleOption* option = findSwitch(argument[1]);
            if (!option) return unknownOption(argument, options);
            // A switch's value is everything after its letter, so "-d2" gives "2". A switch that
            // takes no value gets "", whatever follows the letter.
            outcome = option->apply(options, option->value ? argument + 2 : "");
        }
        // The first outcome other than Run is returned at once. Later arguments are never looked
        // at, and options keeps whatever the earlier ones set.
        if (outcome != ParseOutcome::Run) return outcome;
    }
    // Options that cannot go together, whatever their order.
    const std::string refusal = rejectionRefusal(options.job);
    if (!refusal.empty()) {
        options.error = refusal + ".\n";
        return ParseOutcome::BadValue;
    }
    // Only when the rejection check passes do the remaining cross-option checks decide the final
    // outcome.
    return checkOptionsTogether(options);
}

void printOptionSummary() {
    // The default mode is named by the mode row that has no console switch. If several rows
    // qualify the last one wins, and if none does the heading shows an empty name.
    std::string defaultMode;
    for (const MergeModeRow& row : mergeModes())
        if (row.consoleSwitch == '\0') defaultMode = row.name;
    const std::string modeHeading = "Merge mode (default: " + defaultMode + "):";
    // The array fixes the order of the headings. Within each heading, options appear in the order
    // of consoleOptions().
    const struct {
        OptionGroup group;
        const char* heading;
    } groups[] = {
        {OptionGroup::Mode, modeHeading.c_str()},
        {OptionGroup::Rejection, "Rejection (Average, Stack, Mix) and frames that stand out:"},
        {OptionGroup::Curve, "Transfer curve and thresholds:"},
        {OptionGroup::DarkFrame, "Dark frame:"},
        {OptionGroup::Output, "Output:"},
        {OptionGroup::Trails, "Star trails, the growing stack as frames and as a video:"},
        {OptionGroup::Inputs, "Inputs:"},
        {OptionGroup::Program, "Messages and information:"},
    };
    std::string text =
        "Usage: lumacomb [OPTION]... FILE...\n"
        "Combine same-sized photographs into one image: star trails, long exposures,\n"
        "noise reduction by averaging.\n";
    for (const auto& group : groups) {
        text += "\n";
        text += group.heading;
        text += "\n";
        for (const ConsoleOption& option : consoleOptions())
            if (option.group == group.group) text += summaryLine(option);
    }
    text +=
        "\n"
        "A switch takes its value directly after the letter (-d2, -oout.tif); a long\n"
        "option after '=' or as the next argument (--divisor=2, --output out.tif).\n"
        "Every other argument is an input file; after -- every argument is one.\n"
        "Formats by extension: JPEG (.jpg, .jpeg), TIFF (.tif, .tiff), PNG, BMP;\n"
        "camera raw files (.dng, .cr2, .cr3, .nef, .arw, .raf, .orf, .rw2, ...) are read.\n"
        "\n"
        "Exit status: 0 the output was written (or help or the version shown),\n"
        "1 usage error, 2 no output written (or not every frame or video asked for).\n";
    // The whole summary is built first and written with a single fputs, then flushed.
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}
