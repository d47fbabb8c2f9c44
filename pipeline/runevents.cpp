/*
 * Formats the run's events as the text lines of its log, each ending in a newline, through
 * formatString; memoryText renders the size of the median's store.
 */
#include "pipeline/runevents.h"

#include "support/diagnostics.h"
#include "support/memory.h"

std::string inputStartedLine(int number, const std::string& name) {
    return formatString("Loading image %d: %s\n", number, name.c_str());
}

std::string stepLine(const RunStep& step) {
    switch (step.phase) {
    case RunPhase::PresetCurve:
        return formatString("Using Preset Gamma Curve %d\n", step.number);
    case RunPhase::CustomCurve:
        return formatString("Creating Custom Gamma (%lf) Curve\n", step.value);
    case RunPhase::DarkFrame:
        return formatString("Reading dark-frame: %s\n", step.name.c_str());
    case RunPhase::DarkOpacity:
        return formatString("Modifying opacity by %.3lf\n", step.value);
    case RunPhase::Shaped:
        return formatString("Setting output image dimensions: %d x %d\n", step.width, step.height);
    case RunPhase::Combining:
        return "Combining data...\n";
    case RunPhase::Finalising:
        return "Finalizing...\n";
    case RunPhase::Dividing:
        return formatString("Averaging %d images (Dividing values by %lf)\n", step.number, step.value);
    case RunPhase::Writing:
        return formatString("Writing output image: %s\n", step.name.c_str());
    }
    // Reached only for a phase value outside the listed enumerators, and gives an empty line.
    return std::string();
}

// True for every phase except the two curve phases and the dividing step.
bool isStatusStep(RunPhase phase) {
    return phase != RunPhase::PresetCurve && phase != RunPhase::CustomCurve && phase != RunPhase::Dividing;
}

std::string finishedLine() { return "Finished.\n"; }

std::string rejectionStepLine(const RejectionStep& step) {
    if (step.kind == RejectionStep::Kind::Pass) return formatString("Rejection pass %d of %d...\n", step.pass, step.passes);
    // takeMedians reports zero store bytes when its bands are held in memory, so zero or less
    // selects the in-memory wording. A 1000 x 1000 store of 10 frames reports 3 * 1000 * 1000 * 10
    // = 30,000,000 bytes.
    if (step.storeBytes <= 0) return "Taking medians of the frames held in memory...\n";
    return formatString("Taking medians in %d bands from a temporary store of %s...\n", step.bands,
                        memoryText(static_cast<long>(step.storeBytes)).c_str());
}

std::string rejectedLine(const RejectShare& share) {
    return formatString("Rejected %.1f %% of samples: R %.1f %%, G %.1f %%, B %.1f %%\n", share.all, share.channel[0],
                        share.channel[1], share.channel[2]);
}

std::string frameCheckLine(const FrameCheck& check) {
    // An unreadable frame gets only its number and name, without a level, spread or saturation.
    if (!check.loaded) return formatString("Frame %d: not readable: %s\n", check.number, check.name.c_str());
    std::string line = formatString("Frame %d: level %.4f, spread %.4f, saturated %.2f %%: %s", check.number,
                                    check.level, check.spread, check.saturated, check.name.c_str());
    // A flagged frame's reason follows two spaces and comes before the newline.
    if (check.flagged) line += "  -- stands out: " + check.why;
    return line + "\n";
}

std::string groundLine(const GroundReport& report) {
    // Without a mask file, the ground is described as the part below the horizon the stars show.
    const std::string where =
        report.maskFile.empty() ? std::string("below the horizon the stars show") : "from " + report.maskFile;
    return formatString("Ground: %.0f %% of the picture, %s, merged as the %s\n", report.share, where.c_str(),
                        report.rule.c_str());
}
