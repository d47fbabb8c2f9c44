// Frames and results beyond 8 bits: 16-bit samples coming in (camera raw
// frames of linear light, 16-bit TIFF and PNG files of codes), and 16-bit or
// floating-point results going out.
//
// Wide frames are 48 bits per pixel (red, green, blue as 16-bit samples: the
// camera raw reader's layout) or 64 (fill, red, green, blue: 16-bit TIFF and
// PNG). What a sample stands for is the run's choice: the linear value of
// each of the 65536 samples is in a table the run builds once (WideSamples).
// The totals accumulator and the rules are those of 8-bit frames.
#pragma once

#include <vector>

#include "engine/combine.h"
#include "engine/transfer.h"
#include "image/image.h"

// The transfer curve as a continuous function of the encoded value 0.0..1.0,
// for samples and results finer than 8 bits: the sRGB formula for the sRGB
// preset, the power function for the custom curve, and the High Contrast
// table joined by straight lines between its 256 entries. An unknown preset
// has the sRGB formula.
class ContinuousCurve {
public:
    explicit ContinuousCurve(const TransferCurve& curve);
    // Linear value of an encoded value (clamped to 0.0..1.0).
    double toLinear(double encoded) const;
    // The encoded value of a linear one: the inverse of toLinear, 0.0 below
    // its first value and 1.0 from its last.
    double toEncoded(double linear) const;

private:
    int preset_;
    double exponent_;
    const double* table_;
};

// The linear value of every 16-bit sample of a run's wide frames.
class WideSamples {
public:
    // Samples of linear light (camera raw frames): s / 65535.
    static WideSamples linear();
    // Samples of codes (16-bit TIFF and PNG files) through the curve.
    static WideSamples throughCurve(const ContinuousCurve& curve);
    const double* values() const { return values_.data(); }

private:
    std::vector<double> values_;
};

// True when a frame's layout is one a deep merge takes: 32, 48 or 64 bits
// per pixel.
bool deepFrameLayout(int bitsPerPixel);
// True when mergeDeepFrames would accept image; says nothing.
bool deepFits(const StackImage& accumulator, const StackImage& image, const MergeSettings& settings);
// mergeFrames for frames of any layout deepFrameLayout takes: 32-bit frames
// through the curve's table as always, wide ones through
// settings.wideSamples. The thresholds compare the 8-bit code the curve gives
// each channel's linear value (for 32-bit frames: the code itself); a pixel
// below the low threshold counts as code 0, one above the high threshold as
// code 255. The dark frame (32-bit, of codes) is subtracted as in mergeFrames.
// Frames are not changed. Bit-identical totals whatever the threads. 0, or
// -1 after reporting "Can't combine incompatible images".
int mergeDeepFrames(StackImage& accumulator, StackImage* const* frames, int count, const MergeSettings& settings,
                    int threads = 1);

// The depth of a result: 8-bit codes, 16-bit codes, 32-bit floats.
enum class ResultDepth { Eight = 8, Sixteen = 16, Float = 32 };

// Finalises totals in place into a result of depth: Eight as
// finaliseImageFast (32 bits per pixel); Sixteen into 48 bits per pixel, each
// total divided and given the 16-bit code nearest to the continuous curve's
// encoded value; Float into 96 bits per pixel (red, green, blue as 32-bit
// floats), divided and linear, not through the curve and not clamped. 0, or
// -1 with "No accumulated image to finalise".
int finaliseDeep(StackImage& accumulator, double divisor, const TransferCurve& curve, ResultDepth depth,
                 int threads = 1);
