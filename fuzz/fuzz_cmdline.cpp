// libFuzzer entry for the console program's switch parsing. The input is cut
// into arguments at NUL bytes (at most kMaxArguments of them; the rest of the
// input is dropped), argv[0] is "lumacomb", and parseCommandLine runs in
// process. Whatever the arguments, the parsed record must keep the promises
// the run relies on; a broken promise ends the process with a trap so that
// libFuzzer keeps the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/cmdline.h"
#include "console/options.h"
#include "support/numbers.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;
constexpr std::size_t kMaxArguments = 64;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool endsWithLineEnd(const std::string& text) { return !text.empty() && text.back() == '\n'; }

// The number parsers the switches use never read past the text and say how
// much of it they took.
void checkNumbers(const std::string& argument) {
    std::size_t used = 0;
    double decimal = parseDecimal(argument.c_str(), &used);
    require(used <= argument.size());
    require(!std::isnan(decimal));
    if (used == 0) require(decimal == 0.0);
    int whole = parseSaturatedInt(argument.c_str());
    if (std::isfinite(decimal) && std::fabs(decimal) < 2147483647.0) require(whole == static_cast<int>(decimal));
    (void)parseInteger(argument.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    std::vector<std::string> arguments;
    arguments.emplace_back("lumacomb");
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    while (start < size && arguments.size() <= kMaxArguments) {
        const void* nul = std::memchr(text + start, '\0', size - start);
        std::size_t end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
        arguments.emplace_back(text + start, end - start);
        start = end + 1;
    }
    // --files-from reads a file or standard input: no business of a parser
    // fuzzer, and standard input would block it.
    for (const std::string& argument : arguments)
        if (argument.rfind("--files-from", 0) == 0) return 0;
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());

    CommandLine options;
    const ParseOutcome outcome = parseCommandLine(argc, argv.data(), options);
    const StackJob& job = options.job;

    switch (outcome) {
    case ParseOutcome::Run:
    case ParseOutcome::Usage:
    case ParseOutcome::Version:
    case ParseOutcome::Help:
    case ParseOutcome::LongVersion:
        require(options.error.empty());
        break;
    case ParseOutcome::UnknownSwitch:
    case ParseOutcome::NameTooLong:
    case ParseOutcome::BadValue:
        require(endsWithLineEnd(options.error));
        break;
    default:
        __builtin_trap();
    }
    require(options.printed.empty() || endsWithLineEnd(options.printed));
    require(job.outputFile.size() <= kMaxNameLength);
    require(job.darkFrameFile.size() <= kMaxNameLength);
    require(job.inputs.size() <= static_cast<std::size_t>(argc - 1));
    require(job.divisor > 0.0 && std::isfinite(job.divisor));
    require(job.jpegQuality >= 1 && job.jpegQuality <= 100);
    require(job.presetGammaCurve == kCurveSRGB || job.presetGammaCurve == kCurveHighContrast ||
            job.presetGammaCurve == kCurveCustom);
    require(job.mode == CombineMode::Stack || job.mode == CombineMode::Average || job.mode == CombineMode::Mix ||
            job.mode == CombineMode::Brighten);
    // Every input name is one of the arguments, unchanged.
    for (const std::string& input : job.inputs) {
        bool found = false;
        for (int i = 1; i < argc && !found; ++i) found = input == argv[i];
        require(found);
    }
    // A run takes every argument that is neither a switch nor the value of a
    // long option given as the next argument, and every one after "--".
    if (outcome == ParseOutcome::Run) {
        std::size_t expected = 0;
        bool switchesEnded = false;
        for (int i = 1; i < argc; ++i) {
            const std::string& argument = arguments[i];
            if (!switchesEnded && argument == "--") {
                switchesEnded = true;
            } else if (switchesEnded || argument.empty() || argument[0] != '-') {
                ++expected;
            } else if (argument.size() > 2 && argument[1] == '-' && argument.find('=') == std::string::npos) {
                const ConsoleOption* option = findLongOption(argument.substr(2));
                if (option && option->value) ++i;
            }
        }
        require(job.inputs.size() == expected);
    }
    for (int i = 1; i < argc; ++i) checkNumbers(arguments[i]);
    return 0;
}
