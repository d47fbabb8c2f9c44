// The options of the ground merged apart from the sky: rows of the console
// option table (options.cpp).

#include <cstring>
#include <string>

#include "console/options.h"
#include "support/diagnostics.h"

namespace {

// Every row's apply returns this when the option was accepted and parsing should go on.
constexpr ParseOutcome kGoOn = ParseOutcome::Run;

}  // namespace

void appendGroundOptions(std::vector<ConsoleOption>& table) {
    using G = OptionGroup;
    const std::vector<ConsoleOption> rows{
        {0, "ground", "RULE", G::Trails, "merge the ground apart: average, median or sigma",
         [](CommandLine& c, const char* text) {
             // The accepted words, matched exactly and case-sensitively against the value.
             const struct {
                 const char* word;
                 GroundRule rule;
             } rules[] = {{"average", GroundRule::Average}, {"median", GroundRule::Median}, {"sigma", GroundRule::Sigma}};
             for (const auto& r : rules) {
                 if (std::strcmp(text, r.word) == 0) {
                     c.job.groundRule = r.rule;
                     return kGoOn;
                 }
             }
             // Any other word, including an empty value from "--ground=", is refused, and
             // groundRule keeps its earlier setting.
             c.error = formatString("option --ground takes average, median or sigma (--ground=%s).\n", text);
             return ParseOutcome::BadValue;
         }},
        {0, "ground-mask", "FILE", G::Trails, "the ground as a picture, white for ground (--ground)",
         [](CommandLine& c, const char* text) {
             // An empty name, as from "--ground-mask=", is refused before storeName sees it.
             if (*text == '\0') {
                 c.error = "option --ground-mask takes a picture's file name (--ground-mask=).\n";
                 return ParseOutcome::BadValue;
             }
             return storeName(c.job.groundMaskFile, text, "Ground mask", c);
         }},
    };
    table.insert(table.end(), rows.begin(), rows.end());
}

// Runs on the finished job, so the check holds whatever the order of the options. A mask is
// refused while groundRule is still None.
ParseOutcome checkGroundOptions(CommandLine& options) {
    const StackJob& job = options.job;
    if (!job.groundMaskFile.empty() && job.groundRule == GroundRule::None) {
        options.error = "option --ground-mask needs --ground=average|median|sigma.\n";
        return ParseOutcome::BadValue;
    }
    return kGoOn;
}
