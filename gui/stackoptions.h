// The options record of a job, the two per-pixel merge functions and the
// run state shared by a running job and the desktop program.
//
// Engine functions read their parameters from the options record of the job
// that runs on the calling thread (jobOptions()): by default the process-wide
// stackOptions; the desktop program's processing thread installs its private
// copy with JobOptionsScope so that dialogs may change stackOptions meanwhile.
#pragma once

#include <atomic>
#include <cstddef>

#include "support/diagnostics.h"

// Per-pixel merge: updates the accumulated red, green and blue in place from
// the incoming linear values.
using CombineFunc = void (*)(double& newRed, double& newGreen, double& newBlue,
                             double& accRed, double& accGreen, double& accBlue);

void combineAdd(double& newRed, double& newGreen, double& newBlue,
                double& accRed, double& accGreen, double& accBlue);
// Keeps the pixel with the larger plain sum of linear channels; ties keep the
// accumulated pixel.
void combineBrightest(double& newRed, double& newGreen, double& newBlue,
                      double& accRed, double& accGreen, double& accBlue);

constexpr std::size_t kOptionNameSize = 1024;  // holds names up to 511 characters
constexpr std::size_t kMaxNameLength = 511;

enum CombineMode { kModeStack = 0, kModeAverage = 1, kModeMix = 2, kModeBrighten = 3 };
enum GammaPreset { kCurveSRGB = 0, kCurveHighContrast = 1, kCurveCustom = 99 };

struct StackOptions {
    char outputName[kOptionNameSize];
    char** inputNames;   // entry 0 empty, 1..inputCount-1 input names; owned
    int inputCount;
    double divisor;
    int presetGammaCurve;
    double gamma;
    int jpeg_quality;
    int combine_mode;
    int low_pass_threshold;
    int high_pass_threshold;
    int launch_after_processing;
    CombineFunc combineFunc;
    int autosuggest_output_name;
    int verbose;
    int errorsToMessageBox;
    char darkFrameFile[kOptionNameSize];
    double darkFrameOpacity;
    int useNoiseReduction;  // in stackOptions, access through atomic_ref (two threads write it)
};

// The process-wide record. Zero (no input list) at process start.
extern StackOptions stackOptions;

// Writes the defaults into every field except inputNames and inputCount.
void setDefaultOptions(StackOptions& options);
// Dumps the record on standard output (numbers in the C locale).
void printOptions(const StackOptions& options);
// Frees the non-empty entries among the first inputCount and the array, then
// clears inputNames and inputCount.
void releaseInputNames(StackOptions& options);
// Frees the first count strings, not the array.
void freeStrings(char** strings, int count);

// Options of the job running on this thread (stackOptions unless installed).
StackOptions& jobOptions();
// Installs a job's record for the calling thread for the scope's lifetime.
class JobOptionsScope {
public:
    explicit JobOptionsScope(StackOptions& options);
    ~JobOptionsScope();
    JobOptionsScope(const JobOptionsScope&) = delete;
    JobOptionsScope& operator=(const JobOptionsScope&) = delete;

private:
    StackOptions* previous_;
};

// Reads and writes useNoiseReduction of the process-wide record atomically.
int sharedUseNoiseReduction();
void setSharedUseNoiseReduction(int value);

// Run state.
extern std::atomic<int> processingActive;
extern std::atomic<int> imagesProcessed;
extern std::atomic<int> stopRequested;

constexpr std::size_t kStatusSize = 1024;
// Formats a status line into the status message (under its lock, so a reader
// never sees half a line) and prints it on standard output with "%s".
void setStatusMessage(const char* format, ...) LUMACOMB_PRINTF(1, 2);
// Replaces the status message without printing it.
void storeStatusMessage(const char* text);
// Copies the latest status line (whole) into buffer.
void readStatusMessage(char* buffer, std::size_t capacity);
