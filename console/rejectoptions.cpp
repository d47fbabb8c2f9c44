/*
 * Parses the rejection options into c.job. Each table row pairs an option name with a handler that
 * checks its value, sets fields of the job, and returns Run to go on or BadValue with a message
 * left in c.error. The --reject handler splits its value at the first colon into a method name and
 * an optional bound K, and checks K against the range constants. The other handlers set the
 * iteration count and the memory budget, or raise plain flags.
 */
#include "console/rejectoptions.h"

#include <cstring>
#include <string>

#include "support/diagnostics.h"
#include "support/numbers.h"

namespace {

constexpr ParseOutcome kGoOn = ParseOutcome::Run;

// The message is only stored here; the caller decides when and how to show it, and BadValue tells
// it a value was refused.
ParseOutcome refuse(CommandLine& c, const std::string& message) {
    c.error = message;
    return ParseOutcome::BadValue;
}

// "sigma", "sigma:K", "winsor", "winsor:K", "median" or "none".
ParseOutcome applyReject(CommandLine& c, const char* value) {
    struct Method {
        const char* name;
        RejectMethod method;
    };
    constexpr Method kMethods[] = {{"sigma", RejectMethod::Sigma},
                                   {"winsor", RejectMethod::Winsor},
                                   {"median", RejectMethod::Median},
                                   {"none", RejectMethod::None}};
    // Only the first colon splits the value: "sigma:2.5" gives the name "sigma" and the K text
    // "2.5". With no colon, the whole value is the name and K keeps kDefaultRejectK.
    const char* colon = std::strchr(value, ':');
    const std::string name = colon != nullptr ? std::string(value, colon) : std::string(value);
    for (const Method& method : kMethods) {
        if (name != method.name) continue;
        const bool takesK = method.method == RejectMethod::Sigma || method.method == RejectMethod::Winsor;
        double k = kDefaultRejectK;
        if (colon != nullptr) {
            std::size_t used = 0;
            k = parseDecimal(colon + 1, &used);
            // The break falls through to the unknown-rejection message. A K given to median or
            // none, an empty K ("sigma:") and text after the number ("sigma:2x") all get that
            // message, not the range one.
            if (!takesK || used == 0 || colon[1 + used] != '\0') break;
            // Written as a negation so that a NaN, which fails both comparisons, is refused as
            // well.
            if (!(k >= kLeastRejectK && k <= kMostRejectK)) {
                return refuse(c, formatString("rejection bound out of range (--reject=%s): K lies between %g and "
                                              "%g deviations.\n",
                                              value, kLeastRejectK, kMostRejectK));
            }
        }
        // Median and none also store the default bound, since k is only changed when a colon was
        // given.
        c.job.rejection.method = method.method;
        c.job.rejection.k = k;
        return kGoOn;
    }
    return refuse(c, formatString("unknown rejection (--reject=%s): use sigma[:K], winsor[:K] or median.\n", value));
}

}  // namespace

std::vector<ConsoleOption> rejectionOptions() {
    using G = OptionGroup;
    return {
        {0, "reject", "HOW", G::Rejection, "sigma[:K], winsor[:K] or median (K default 3)", applyReject},
        {0, "reject-iterations", "N", G::Rejection, "sigma and winsor: N iterations (default 1)",
         [](CommandLine& c, const char* value) {
             std::size_t used = 0;
             const double n = parseDecimal(value, &used);
             // Only whole numbers from 1 to kMostRejectIterations pass. "3" is accepted; "2.5",
             // "0" and "3x" are refused.
             if (used == 0 || value[used] != '\0' || n != static_cast<int>(n) || n < 1 || n > kMostRejectIterations) {
                 return refuse(c, formatString("rejection iterations out of range (--reject-iterations=%s): from 1 "
                                               "to %d.\n",
                                               value, kMostRejectIterations));
             }
             c.job.rejection.iterations = static_cast<int>(n);
             return kGoOn;
         }},
        {0, "memory", "SIZE", G::Rejection, "memory for the median's frames (512M, 2G)",
         [](CommandLine& c, const char* value) {
             long bytes = 0;
             if (!parseByteSize(value, bytes)) {
                 return refuse(c, formatString("not a size (--memory=%s): a number of bytes, with K, M or G.\n", value));
             }
             // Any size parseByteSize accepts is kept as it is; no lower or upper bound is applied
             // here.
             c.job.memoryBudget = bytes;
             return kGoOn;
         }},
        {0, "check-frames", nullptr, G::Rejection, "a line on every frame; flag frames that stand out",
         [](CommandLine& c, const char*) {
             c.job.checkFrames = true;
             return kGoOn;
         }},
        {0, "drop-outliers", nullptr, G::Rejection, "skip the frames that stand out from their neighbours",
         [](CommandLine& c, const char*) {
             c.job.dropOutliers = true;
             return kGoOn;
         }},
    };
}
