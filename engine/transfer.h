// Conversion between 8-bit codes and linear intensity.
#pragma once

#include <bit>
#include <cstdint>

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
    // Values in [0, 1) are answered from a table of starting codes and
    // settled by a few comparisons; the result is always the code
    // toCodeReference gives.
    unsigned char toCode(double value) const {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
        // Non-negative doubles order like their bit patterns; -0.0, the
        // negatives, NaN, 1.0 and above all lie outside.
        if (bits < kOneBits) {
            const std::uint64_t clamped = bits > kBucketBaseBits ? bits : kBucketBaseBits;
            unsigned code = bucketStart_[(clamped - kBucketBaseBits) >> kBucketShift];
            // The buckets are fine enough that one step, taken or not
            // without a branch, settles the preset and common custom
            // curves; the loop is for steeper ones.
            code += value >= lowest_[code + 1];
            while (value >= lowest_[code + 1]) ++code;
            if (value >= certain_[code]) return static_cast<unsigned char>(code);
            if (value == table_[code]) return entryCode_[code];
        } else if (bits <= kInfinityBits && saturatesAtOne_) {
            return 255;  // 1.0 up to +inf: the totals of bright stacked pixels
        }
        return toCodeReference(value);
    }
    // The plain definition: for the presets a seven-step bisection of the
    // table, for the custom curve the power function. toCode agrees with it
    // for every double.
    unsigned char toCodeReference(double value) const;

private:
    // Buckets of the starting-code table: every binade from 2^-96 up to 1.0
    // is cut into 128 buckets by the top seven bits of the mantissa; the
    // first bucket also holds everything from 0 up.
    static constexpr std::uint64_t kOneBits = 0x3FF0000000000000ull;
    static constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000ull;
    static constexpr int kBucketShift = 45;
    static constexpr int kBinades = 96;
    static constexpr std::uint64_t kBucketBaseBits = kOneBits - (static_cast<std::uint64_t>(kBinades) << 52);
    static constexpr int kBuckets = kBinades * 128;

    void buildInverse();

    double table_[256];
    // lowest_[c] (c >= 1): a value below it has a code below c. For the
    // presets the entry itself; for the custom curve the entry lowered by a
    // margin far wider than the rounding of the power function. lowest_[256]
    // is +inf and stops every search.
    double lowest_[257];
    // certain_[c]: a value at or above it whose search ended at c has code c.
    // -inf for the presets; for the custom curve the entry raised by the
    // margin, so values close to an entry go to the power function (or
    // entryCode_ when they are the entry itself). +inf throughout when the
    // bounds are not ordered, so that every value goes to the reference.
    double certain_[256];
    unsigned char entryCode_[256];
    // The code of the lowest value of each bucket: no value of the bucket
    // has a lower code.
    unsigned char bucketStart_[kBuckets];
    // True when every value from 1.0 up has code 255: the custom curve, and
    // ordered tables whose last entry does not exceed 1.0.
    bool saturatesAtOne_ = false;
    int preset_;
    double exponent_;
    bool known_;
};
