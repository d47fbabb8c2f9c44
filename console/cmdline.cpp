#include "console/cmdline.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.h"
#include "support/numbers.h"
#include "support/texts.h"

namespace {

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

ParseOutcome unknownOption(const char* argument, CommandLine& options) {
    options.error = formatString("unknown option (%s).  Type -? for help.\n", argument);
    return ParseOutcome::UnknownSwitch;
}

// A run takes names of up to 511 characters; a longer name would become a
// different file, so the switch is refused outright.
bool storeName(std::string& field, const char* value, const char* what, CommandLine& options) {
    std::size_t length = std::strlen(value);
    if (length > kMaxNameLength) {
        options.error = formatString("%s name too long (%zu characters; at most %zu).\n", what, length, kMaxNameLength);
        return false;
    }
    field.assign(value, length);
    return true;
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
        // "--" ends the switches: a file whose name begins with '-' can then
        // be named, and is never obeyed as a switch.
        if (!switchesEnded && argument && std::strcmp(argument, "--") == 0) {
            switchesEnded = true;
            continue;
        }
        if (switchesEnded && argument) {
            options.job.inputs.emplace_back(argument);
            continue;
        }
        // Only '-' introduces a switch: every absolute path begins with '/'.
        if (argument == nullptr) continue;
        if (argument[0] != '-') {
            options.job.inputs.emplace_back(argument);
            continue;
        }
        if (argument[1] == '\0') return unknownOption(argument, options);
        const char* value = argument + 2;
        switch (std::tolower(static_cast<unsigned char>(argument[1]))) {
        case '?':
            return ParseOutcome::Usage;
        case 'a':
            options.job.mode = CombineMode::Average;
            break;
        case 'b':
            options.job.mode = CombineMode::Brighten;
            break;
        case 'd': {
            options.job.mode = CombineMode::Mix;
            double divisor = parseDecimal(value);
            // Zero, negative and overflowing values would wreck the division.
            options.job.divisor = divisor > 0.0 && std::isfinite(divisor) ? divisor : 1.0;
            break;
        }
        case 'g':
            options.job.gamma = parseDecimal(value);
            options.job.presetGammaCurve = kCurveCustom;
            options.printed += formatString("Custom gamma = %lf\n", options.job.gamma);
            break;
        case 'h':
            options.job.highThreshold = parseSaturatedInt(value);
            break;
        case 'l':
            options.job.lowThreshold = parseSaturatedInt(value);
            break;
        case 'o':
            if (!storeName(options.job.outputFile, value, "Output file", options)) return ParseOutcome::NameTooLong;
            break;
        case 'p':
            if (options.job.presetGammaCurve == kCurveCustom) {
                options.printed += "Ignoring preset gamma curve, because custom gamma is specified.\n";
            } else {
                int preset = parseInteger(value);
                options.job.presetGammaCurve = preset == kCurveHighContrast ? kCurveHighContrast : kCurveSRGB;
            }
            break;
        case 'q': {
            int quality = parseInteger(value);
            options.job.jpegQuality = quality >= 1 && quality <= 100 ? quality : 96;
            break;
        }
        case 's':
            if (!storeName(options.job.darkFrameFile, value, "Dark frame file", options)) return ParseOutcome::NameTooLong;
            options.job.useDarkFrame = true;
            break;
        case 't':
            options.job.darkFrameOpacity = parseDecimal(value) / 100.0;
            break;
        case 'v':
            return ParseOutcome::Version;
        case 'x':
            options.verbose = true;
            break;
        default:
            return unknownOption(argument, options);
        }
    }
    return ParseOutcome::Run;
}
