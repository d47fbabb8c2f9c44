// The options of camera raw inputs and of results beyond 8 bits: rows of the
// console option table (options.cpp).

#include <cstring>

#include "console/options.h"
#include "support/diagnostics.h"

namespace {

// Every row's apply returns this when the option was accepted and parsing should go on.
constexpr ParseOutcome kGoOn = ParseOutcome::Run;

// One accepted word of a long option's value, paired with the setting it selects.
template <typename Value>
struct Choice {
    const char* word;
    Value value;
};

// The value of word among choices; false (after wording the error) when
// none has it.
template <typename Value, std::size_t N>
bool choose(const Choice<Value> (&choices)[N], const char* word, const char* option, Value& out, CommandLine& c) {
    // The word must match exactly, including case, so "AHD" is refused.
    for (const Choice<Value>& choice : choices) {
        if (std::strcmp(word, choice.word) == 0) {
            out = choice.value;
            return true;
        }
    }
    std::string words;
    // The accepted words are joined in table order with commas and a final "or", so kDepths lists
    // as "8, 16 or 32".
    for (std::size_t i = 0; i < N; ++i) words += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(choices[i].word);
    // On a refusal out keeps its earlier value, and the message names the option twice, for
    // example "unknown depth (--depth=12): use 8, 16 or 32."
    c.error = formatString("unknown %s (--%s=%s): use %s.\n", option, option, word, words.c_str());
    return false;
}

constexpr Choice<WhiteBalance> kBalances[] = {
    {"camera", WhiteBalance::Camera}, {"daylight", WhiteBalance::Daylight}, {"none", WhiteBalance::None}};
constexpr Choice<Demosaic> kDemosaics[] = {
    {"ahd", Demosaic::Ahd}, {"ppg", Demosaic::Ppg}, {"vng", Demosaic::Vng}, {"bilinear", Demosaic::Bilinear}};
// The depth is stored as a number of bits and accepted only as one of these three exact words, so
// "08" or "16.0" is refused.
constexpr Choice<int> kDepths[] = {{"8", 8}, {"16", 16}, {"32", 32}};

}  // namespace

void appendDeepOptions(std::vector<ConsoleOption>& table) {
    using G = OptionGroup;
    const std::vector<ConsoleOption> rows{
        {0, "depth", "N", G::Output, "bits a sample: 8 (default), 16 (TIFF, PNG), 32 (TIFF)",
         [](CommandLine& c, const char* value) {
             // A refused word makes the row return BadValue, which ends parsing with c.error
             // already set by choose.
             return choose(kDepths, value, "depth", c.job.depth, c) ? kGoOn : ParseOutcome::BadValue;
         }},
        {0, "strip-metadata", nullptr, G::Output, "write no EXIF, XMP, IPTC or colour profile",
         [](CommandLine& c, const char*) {
             c.job.stripMetadata = true;
             return kGoOn;
         }},
        {0, "white-balance", "WB", G::Inputs, "raw files: camera (as shot, default), daylight, none",
         [](CommandLine& c, const char* value) {
             return choose(kBalances, value, "white-balance", c.job.whiteBalance, c) ? kGoOn
                                                                                   : ParseOutcome::BadValue;
         }},
        {0, "demosaic", "WAY", G::Inputs, "raw files: ahd, ppg (default), vng or bilinear",
         [](CommandLine& c, const char* value) {
             return choose(kDemosaics, value, "demosaic", c.job.demosaic, c) ? kGoOn : ParseOutcome::BadValue;
         }},
    };
    // The rows are added after those already in the table, in the order written here.
    table.insert(table.end(), rows.begin(), rows.end());
}
