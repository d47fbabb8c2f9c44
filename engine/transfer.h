// Conversion between 8-bit codes and linear intensity, and the threshold
// filter applied to 8-bit pixels before linearisation.
#pragma once

// Active curve: entry i is the linear intensity of code i. Rebuilt at the
// start of every job; all 0.0 at process start.
extern double transferCurve[256];
// Preset curves (strictly increasing, ending at exactly 1.0).
extern const double sRGBCurve[256];
extern const double highContrastCurve[256];

// Fills transferCurve for a job: preset 99 builds the custom power curve with
// gamma (replaced by 2.2 outside 0.2..10.0), anything else loads the preset.
void buildTransferCurve(int preset, double gamma);
void loadPresetCurve(int preset);
void buildCustomCurve(double exponent);
// The exponent the custom curve was last built with (after the fallback).
double effectiveGamma();

inline void linearise(unsigned char code, double& out) { out = transferCurve[code]; }
// Linear value back to a code, quantising downward. Uses the custom inverse
// when the job's presetGammaCurve is 99, else a bisection of transferCurve.
// NaN gives 0 and +inf 255.
void delinearise(double value, unsigned char& out);

// Threshold filter on one 32-bit pixel (fill, red, green, blue) in place,
// with the job's low_pass_threshold and high_pass_threshold.
void applyThresholds(unsigned char* pixel);
