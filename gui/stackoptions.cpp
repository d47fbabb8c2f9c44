#include "engine/options.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

StackOptions stackOptions;

std::atomic<int> processingActive{0};
std::atomic<int> imagesProcessed{0};
std::atomic<int> stopRequested{0};

namespace {

thread_local StackOptions* installedOptions = nullptr;

std::mutex statusLock;
char statusMessage[kStatusSize];

}  // namespace

void combineAdd(double& newRed, double& newGreen, double& newBlue,
                double& accRed, double& accGreen, double& accBlue) {
    accRed += newRed;
    accGreen += newGreen;
    accBlue += newBlue;
}

void combineBrightest(double& newRed, double& newGreen, double& newBlue,
                      double& accRed, double& accGreen, double& accBlue) {
    if (accRed + accGreen + accBlue < newRed + newGreen + newBlue) {
        accRed = newRed;
        accGreen = newGreen;
        accBlue = newBlue;
    }
}

void setDefaultOptions(StackOptions& options) {
    std::snprintf(options.outputName, sizeof options.outputName, "%s", "combined.jpg");
    options.divisor = 1.0;
    options.presetGammaCurve = kCurveSRGB;
    options.gamma = 2.2;
    options.jpeg_quality = 96;
    options.combine_mode = kModeStack;
    options.low_pass_threshold = 0;
    options.high_pass_threshold = 255;
    options.launch_after_processing = 1;
    options.combineFunc = combineAdd;
    options.autosuggest_output_name = 1;
    options.verbose = 0;
    options.errorsToMessageBox = 0;
    options.darkFrameFile[0] = '\0';
    options.darkFrameOpacity = 1.0;
    options.useNoiseReduction = 0;
}

void printOptions(const StackOptions& options) {
    printText("Program Options: \n\n");
    printText("Output name: %s\n", options.outputName);
    printText("Divisor: %lf\n", options.divisor);
    printText("Gamma: %lf\n", options.gamma);
    printText("Preset Gamma Curve: %d\n", options.presetGammaCurve);
    printText("JPEG Quality: %d\n", options.jpeg_quality);
    printText("Combine Mode: %d\n", options.combine_mode);
    printText("Combine Func Ptr: %p\n", reinterpret_cast<void*>(options.combineFunc));
    printText("Low pass threshold: %d\n", options.low_pass_threshold);
    printText("High pass threshold: %d\n", options.high_pass_threshold);
    printText("Dark Frame File: %s\n", options.darkFrameFile);
    printText("Dark Frame Opacity: %lf\n", options.darkFrameOpacity);
    printText("Use Noise Reduction: %d\n", options.useNoiseReduction);
}

void freeStrings(char** strings, int count) {
    if (!strings) return;
    for (int i = 0; i < count; ++i) {
        std::free(strings[i]);
        strings[i] = nullptr;
    }
}

void releaseInputNames(StackOptions& options) {
    if (!options.inputNames) return;
    // Entry 0 holds no name and may be a shared empty text, so only
    // non-empty entries are owned.
    for (int i = 0; i < options.inputCount; ++i) {
        if (options.inputNames[i] && options.inputNames[i][0] != '\0') std::free(options.inputNames[i]);
        options.inputNames[i] = nullptr;
    }
    std::free(options.inputNames);
    options.inputNames = nullptr;
    options.inputCount = 0;
}

StackOptions& jobOptions() { return installedOptions ? *installedOptions : stackOptions; }

JobOptionsScope::JobOptionsScope(StackOptions& options) : previous_(installedOptions) {
    installedOptions = &options;
}

JobOptionsScope::~JobOptionsScope() { installedOptions = previous_; }

int sharedUseNoiseReduction() {
    return std::atomic_ref<int>(stackOptions.useNoiseReduction).load();
}

void setSharedUseNoiseReduction(int value) {
    std::atomic_ref<int>(stackOptions.useNoiseReduction).store(value);
}

void setStatusMessage(const char* format, ...) {
    char text[kStatusSize];
    {
        CLocaleScope c;
        va_list args;
        va_start(args, format);
        if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
        va_end(args);
    }
    {
        std::lock_guard<std::mutex> lock(statusLock);
        std::memcpy(statusMessage, text, sizeof text);
    }
    std::printf("%s", text);
    std::fflush(stdout);
}

void readStatusMessage(char* buffer, std::size_t capacity) {
    if (capacity == 0) return;
    std::lock_guard<std::mutex> lock(statusLock);
    std::snprintf(buffer, capacity, "%s", statusMessage);
}

void storeStatusMessage(const char* text) {
    std::lock_guard<std::mutex> lock(statusLock);
    std::snprintf(statusMessage, sizeof statusMessage, "%s", text);
}
