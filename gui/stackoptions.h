// The desktop program's current settings: what the window, the dialogs and
// the settings file show and change, and what Start turns into a job.
//
// stackOptions is read and written on the window's thread only; a run works
// on the StackJob built from it at Start.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pipeline/stackrun.h"

constexpr std::size_t kOptionNameSize = 1024;  // holds names up to 511 characters

struct StackOptions {
    char outputName[kOptionNameSize];
    double divisor;
    int presetGammaCurve;
    double gamma;
    int jpeg_quality;
    int combine_mode;  // 0 Stack, 1 Average, 2 Mix, 3 Brighten (others divide like Mix)
    int low_pass_threshold;
    int high_pass_threshold;
    int launch_after_processing;
    int autosuggest_output_name;
    char darkFrameFile[kOptionNameSize];
    double darkFrameOpacity;
    int useNoiseReduction;
};

// The process-wide record.
extern StackOptions stackOptions;

// Writes the defaults into every field.
void setDefaultOptions(StackOptions& options);
// Dumps the record on standard output (numbers in the C locale).
void printOptions(const StackOptions& options);

// The job a run of the record does on inputs. Noise reduction on asks for
// the dark frame even without a name: the run then finds it unusable at the
// first image, says so and turns noise reduction off.
StackJob makeStackJob(const StackOptions& options, std::vector<std::string> inputs);
