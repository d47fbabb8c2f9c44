// The transfer curve between the 256 codes, and the linear values of 16-bit
// samples.

#include <cmath>

#include "engine/deep.h"

namespace {

// The sRGB formula, exact at both ends.
double srgbToLinear(double encoded) {
    // The pow branch is skipped at 1.0 and above, so the top of the range gives exactly 1.0.
    if (encoded >= 1.0) return 1.0;
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

double srgbToEncoded(double linear) {
    if (linear >= 1.0) return 1.0;
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// NaN fails the first comparison and gives 0.0.
double clampUnit(double value) { return value > 0.0 ? (value < 1.0 ? value : 1.0) : 0.0; }

}  // namespace

ContinuousCurve::ContinuousCurve(const TransferCurve& curve)
    : preset_(curve.preset()), exponent_(curve.exponent()), table_(curve.table()) {}

double ContinuousCurve::toLinear(double encoded) const {
    const double e = clampUnit(encoded);
    if (preset_ == kCurveCustom) return std::pow(e, exponent_);
    if (preset_ != kCurveHighContrast) return srgbToLinear(e);
    const double position = e * 255.0;
    // Below is capped at 254 so that below + 1 stays inside the table; at e = 1.0 the fraction
    // becomes 1.0 and the result is table_[255]. For example, e = 0.5 gives position 127.5,
    // halfway between entries 127 and 128.
    const int below = position >= 255.0 ? 254 : static_cast<int>(position);
    const double fraction = position - below;
    return table_[below] + (table_[below + 1] - table_[below]) * fraction;
}

double ContinuousCurve::toEncoded(double linear) const {
    if (std::isnan(linear)) return 0.0;
    // A linear value of 0.0 or below gives 0.0 without calling pow.
    if (preset_ == kCurveCustom) return linear > 0.0 ? clampUnit(std::pow(linear, 1.0 / exponent_)) : 0.0;
    if (preset_ != kCurveHighContrast) return clampUnit(srgbToEncoded(clampUnit(linear)));
    // With both ends handled here, table_[0] < linear < table_[255] holds, and the halving below
    // keeps table_[low] <= linear < table_[high] until the two are neighbours.
    if (linear <= table_[0]) return 0.0;
    if (linear >= table_[255]) return 1.0;
    // The last entry not above the value, by halving.
    int low = 0, high = 255;
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        if (table_[middle] <= linear) {
            low = middle;
        } else {
            high = middle;
        }
    }
    const double step = table_[high] - table_[low];
    // Equal neighbouring entries would divide by zero, so the fraction is 0 and the result is low
    // / 255.
    const double fraction = step > 0.0 ? (linear - table_[low]) / step : 0.0;
    return clampUnit((low + fraction) / 255.0);
}

WideSamples WideSamples::linear() {
    WideSamples samples;
    samples.values_.resize(65536);
    // Dividing by 65535 makes sample 65535 exactly 1.0.
    for (int s = 0; s < 65536; ++s) samples.values_[static_cast<std::size_t>(s)] = s / 65535.0;
    return samples;
}

WideSamples WideSamples::throughCurve(const ContinuousCurve& curve) {
    WideSamples samples;
    samples.values_.resize(65536);
    for (int s = 0; s < 65536; ++s) samples.values_[static_cast<std::size_t>(s)] = curve.toLinear(s / 65535.0);
    return samples;
}
