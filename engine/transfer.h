// Conversion between 8-bit codes and linear intensity.
#pragma once

// Curve choices as the settings and the switches number them.
enum GammaPreset { kCurveSRGB = 0, kCurveHighContrast = 1, kCurveCustom = 99 };

// Preset curves (strictly increasing, ending at exactly 1.0).
extern const double sRGBCurve[256];
extern const double highContrastCurve[256];

// The transfer curve of one run: entry i is the linear intensity of code i.
// Built once for a job and passed to the merge and the finalisation; it is
// never changed afterwards, so any number of threads may read it.
class TransferCurve {
public:
    // preset kCurveCustom builds the power curve with gamma (2.2 when gamma
    // is NaN or outside 0.2..10.0); kCurveSRGB and kCurveHighContrast load
    // their tables; any other preset gives a table of zeros and known()
    // false (the caller reports "Invalid Gamma Curve requested").
    TransferCurve(int preset, double gamma);

    int preset() const { return preset_; }
    bool custom() const { return preset_ == kCurveCustom; }
    bool known() const { return known_; }
    // The exponent of the custom curve after the fallback.
    double exponent() const { return exponent_; }
    const double* table() const { return table_; }

    double toLinear(unsigned char code) const { return table_[code]; }
    // Linear value back to a code, quantising downward: for the custom curve
    // pow(value, 1 / exponent) * 255 truncated, for the presets the largest
    // code whose entry does not exceed value. NaN gives 0, +inf 255.
    unsigned char toCode(double value) const;

private:
    double table_[256];
    int preset_;
    double exponent_;
    bool known_;
};
