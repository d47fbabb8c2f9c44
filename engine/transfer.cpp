#include "engine/transfer.h"

#include <cmath>
#include <cstring>

#include "engine/options.h"
#include "engine/pixelrules.h"
#include "support/diagnostics.h"

double transferCurve[256];

namespace {

constexpr double kFallbackGamma = 2.2;

// The exponent of the custom curve in transferCurve; delinearise inverts with
// the same one, so a fallback applied to the forward curve applies here too.
double customExponent = kFallbackGamma;

}  // namespace

double effectiveGamma() { return customExponent; }

void buildTransferCurve(int preset, double gamma) {
    // NaN fails both comparisons, so it is tested for separately.
    const double exponent = (std::isnan(gamma) || gamma < 0.2 || gamma > 10.0) ? kFallbackGamma : gamma;
    if (preset == kCurveCustom) {
        buildCustomCurve(exponent);
    } else {
        loadPresetCurve(preset);
    }
}

void loadPresetCurve(int preset) {
    printText("Using Preset Gamma Curve %d\n", preset);
    if (preset == kCurveSRGB) {
        std::memcpy(transferCurve, sRGBCurve, sizeof transferCurve);
    } else if (preset == kCurveHighContrast) {
        std::memcpy(transferCurve, highContrastCurve, sizeof transferCurve);
    } else {
        reportError("Invalid Gamma Curve requested\n");
    }
}

void buildCustomCurve(double exponent) {
    printText("Creating Custom Gamma (%lf) Curve\n", exponent);
    customExponent = exponent;
    for (int i = 0; i < 256; ++i) transferCurve[i] = std::pow(i / 255.0, exponent);
}

void delinearise(double value, unsigned char& out) {
    if (std::isnan(value)) {
        out = 0;
        return;
    }
    if (jobOptions().presetGammaCurve == kCurveCustom) {
        // Truncation, not rounding. Every value that is not a finite number in
        // range is settled before the conversion to an integer.
        if (!(value > 0.0)) {
            out = 0;
            return;
        }
        const double code = std::pow(value, 1.0 / customExponent) * 255.0;
        if (!(code < 255.0)) {
            out = 255;  // also +inf
            return;
        }
        out = static_cast<unsigned char>(static_cast<int>(code));
        return;
    }
    // Seven halving steps find the largest code whose curve value does not
    // exceed value (0 when value is below entry 0).
    int index = 128;
    for (int step = 64; step > 0; step /= 2) {
        if (transferCurve[index] > value) {
            index -= step;
        } else {
            index += step;
        }
    }
    if (transferCurve[index] > value) --index;
    out = static_cast<unsigned char>(index);
}

void applyThresholds(unsigned char* pixel) {
    const StackOptions& options = jobOptions();
    thresholdPixel(pixel, thresholdSum(options.low_pass_threshold), thresholdSum(options.high_pass_threshold));
}
