// The desktop program's current settings: what the window, the dialogs and
// the settings file show and change, and what Start turns into a job.
//
// stackOptions is read and written on the window's thread only; a run works
// on the StackJob built from it at Start.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/combine.h"
#include "engine/transfer.h"
#include "pipeline/stackrun.h"

// The longest output name the record keeps.
constexpr std::size_t kMaxOptionName = 1023;

// The settings record, a value. The switches are numbers rather than bools
// because the settings file keeps whatever number it held (a 2 is written
// back as 2) and the program reads them in two ways: launch_after_processing
// is on only at 1; autosuggest_output_name suggests after Add Images when it
// is not 0 and after a drop only at 1; useNoiseReduction asks for the dark
// frame when it is not 0 and ticks the dialog's box only at 1.
struct StackOptions {
    std::string outputName = "combined.jpg";
    double divisor = 1.0;
    int presetGammaCurve = kCurveSRGB;
    double gamma = 2.2;
    int jpeg_quality = 96;
    // A number no mode has (from the settings file) is kept as it is: no mode
    // button shows it, and a run divides like Mix.
    CombineMode combine_mode = CombineMode::Stack;
    int low_pass_threshold = 0;
    int high_pass_threshold = 255;
    int launch_after_processing = 1;
    int autosuggest_output_name = 1;
    std::string darkFrameFile;
    double darkFrameOpacity = 1.0;
    int useNoiseReduction = 0;

    bool operator==(const StackOptions&) const = default;
};

// The process-wide record.
extern StackOptions stackOptions;

// Writes the defaults into every field.
void setDefaultOptions(StackOptions& options);
// Dumps the record on standard output (numbers in the C locale).
void printOptions(const StackOptions& options);

// The number a mode is stored and traced under.
int modeNumber(CombineMode mode);

// The job a run of the record does on inputs. Noise reduction on asks for
// the dark frame even without a name (Start refuses that first).
StackJob makeStackJob(const StackOptions& options, std::vector<std::string> inputs);
