// The options of planes, satellites and meteors: rows of the console option
// table (options.cpp).

#include <string>

#include "console/options.h"
#include "support/diagnostics.h"

namespace {

constexpr ParseOutcome kGoOn = ParseOutcome::Run;

// A value that names a file or folder: not empty.
ParseOutcome refuseEmpty(CommandLine& options, const char* name, const char* what) {
    // The value is empty here, so the placeholder is shown in its place, e.g. "option --meteors
    // takes DIR (--meteors=DIR)."
    options.error = std::string("option --") + name + " takes " + what + " (--" + name + "=" + what + ").\n";
    return ParseOutcome::BadValue;
}

}  // namespace

void appendStreakOptions(std::vector<ConsoleOption>& table) {
    using G = OptionGroup;
    const std::vector<ConsoleOption> rows{
        {0, "remove-planes", nullptr, G::Trails, "remove the streaks of planes, satellites and meteors",
         [](CommandLine& c, const char*) {
             c.job.removePlanes = true;
             return kGoOn;
         }},
        {0, "show-removed", "FILE", G::Trails, "result with removed streaks marked",
         [](CommandLine& c, const char* text) {
             // Only an empty value is refused; any other text is stored without a check that the
             // file can be written.
             if (*text == '\0') return refuseEmpty(c, "show-removed", "FILE");
             c.job.showRemovedFile = text;
             return kGoOn;
         }},
        {0, "meteors", "DIR", G::Trails, "meteors' frames and list into DIR",
         [](CommandLine& c, const char* text) {
             if (*text == '\0') return refuseEmpty(c, "meteors", "DIR");
             c.job.meteorFolder = text;
             return kGoOn;
         }},
        {0, "keep-meteors", nullptr, G::Trails, "leave meteors in the result (--remove-planes)",
         [](CommandLine& c, const char*) {
             c.job.keepMeteors = true;
             return kGoOn;
         }},
    };
    table.insert(table.end(), rows.begin(), rows.end());
}

// Runs once all options are parsed. The rules are tried in order, and the first one broken decides
// the message.
ParseOutcome checkStreakOptions(CommandLine& options) {
    const StackJob& job = options.job;
    if (!job.showRemovedFile.empty() && !job.removePlanes) {
        options.error = "option --show-removed needs --remove-planes.\n";
        return ParseOutcome::BadValue;
    }
    if (job.keepMeteors && !job.removePlanes) {
        options.error = "option --keep-meteors needs --remove-planes: without it nothing is removed and meteors "
                        "stay in the result anyway.\n";
        return ParseOutcome::BadValue;
    }
    // The message names remove-planes whenever that flag is set, even when --meteors was given as
    // well.
    if ((job.removePlanes || !job.meteorFolder.empty()) && job.rejection.method != RejectMethod::None) {
        options.error = formatString("option --%s does not go with rejection (--reject): each frame's streaks are "
                                     "replaced in a single pass over the frames.\n",
                                     job.removePlanes ? "remove-planes" : "meteors");
        return ParseOutcome::BadValue;
    }
    return kGoOn;
}
