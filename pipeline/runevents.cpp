#include "pipeline/runevents.h"

#include "support/diagnostics.h"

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
    return std::string();
}

bool isStatusStep(RunPhase phase) {
    return phase != RunPhase::PresetCurve && phase != RunPhase::CustomCurve && phase != RunPhase::Dividing;
}

std::string finishedLine() { return "Finished.\n"; }
