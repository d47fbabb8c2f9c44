#include "gui/stackoptions.h"

#include <cstdio>
#include <utility>

#include "engine/combine.h"
#include "engine/transfer.h"
#include "gui/trace.h"
#include "support/diagnostics.h"

StackOptions stackOptions;

void setDefaultOptions(StackOptions& options) {
    std::snprintf(options.outputName, sizeof options.outputName, "%s", "combined.jpg");
    options.divisor = 1.0;
    options.presetGammaCurve = kCurveSRGB;
    options.gamma = 2.2;
    options.jpeg_quality = 96;
    options.combine_mode = static_cast<int>(CombineMode::Stack);
    options.low_pass_threshold = 0;
    options.high_pass_threshold = 255;
    options.launch_after_processing = 1;
    options.autosuggest_output_name = 1;
    options.darkFrameFile[0] = '\0';
    options.darkFrameOpacity = 1.0;
    options.useNoiseReduction = 0;
}

void printOptions(const StackOptions& options) {
    const CombineFunc combine = combineFuncFor(combineModeFromNumber(options.combine_mode));
    trace("Program Options: \n\n");
    trace(formatString("Output name: %s\n", options.outputName));
    trace(formatString("Divisor: %lf\n", options.divisor));
    trace(formatString("Gamma: %lf\n", options.gamma));
    trace(formatString("Preset Gamma Curve: %d\n", options.presetGammaCurve));
    trace(formatString("JPEG Quality: %d\n", options.jpeg_quality));
    trace(formatString("Combine Mode: %d\n", options.combine_mode));
    trace(formatString("Combine Func Ptr: %p\n", reinterpret_cast<void*>(combine)));
    trace(formatString("Low pass threshold: %d\n", options.low_pass_threshold));
    trace(formatString("High pass threshold: %d\n", options.high_pass_threshold));
    trace(formatString("Dark Frame File: %s\n", options.darkFrameFile));
    trace(formatString("Dark Frame Opacity: %lf\n", options.darkFrameOpacity));
    trace(formatString("Use Noise Reduction: %d\n", options.useNoiseReduction));
}

StackJob makeStackJob(const StackOptions& options, std::vector<std::string> inputs) {
    StackJob job;
    job.mode = combineModeFromNumber(options.combine_mode);
    job.divisor = options.divisor;
    job.presetGammaCurve = options.presetGammaCurve;
    job.gamma = options.gamma;
    job.lowThreshold = options.low_pass_threshold;
    job.highThreshold = options.high_pass_threshold;
    job.jpegQuality = options.jpeg_quality;
    job.useDarkFrame = options.useNoiseReduction != 0;
    job.darkFrameFile = options.darkFrameFile;
    job.darkFrameOpacity = options.darkFrameOpacity;
    job.outputFile = options.outputName;
    job.inputs = std::move(inputs);
    return job;
}
