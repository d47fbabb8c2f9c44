#include "engine/transfer.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kFallbackGamma = 2.2;

// Relative distance from an entry of the custom curve within which toCode
// asks the power function itself. The power function, the division 1 /
// exponent and the entries are each off by far less than 1e-13 relative, so
// a value farther than this from every entry is on a known side of each.
constexpr double kCustomMargin = 1e-9;

// The exponent a custom curve is built with: gamma inside 0.2..10.0, else the
// fallback. NaN fails both comparisons, so it is tested for separately.
double usableExponent(double gamma) {
    return (std::isnan(gamma) || gamma < 0.2 || gamma > 10.0) ? kFallbackGamma : gamma;
}

}  // namespace

TransferCurve::TransferCurve(int preset, double gamma)
    : preset_(preset), exponent_(usableExponent(gamma)), known_(true) {
    if (preset == kCurveCustom) {
        for (int i = 0; i < 256; ++i) table_[i] = std::pow(i / 255.0, exponent_);
    } else if (preset == kCurveSRGB) {
        std::memcpy(table_, sRGBCurve, sizeof table_);
    } else if (preset == kCurveHighContrast) {
        std::memcpy(table_, highContrastCurve, sizeof table_);
    } else {
        for (double& entry : table_) entry = 0.0;
        known_ = false;
    }
    buildInverse();
}

void TransferCurve::buildInverse() {
    const double inf = std::numeric_limits<double>::infinity();
    const bool customCurve = custom();
    lowest_[0] = -inf;
    certain_[0] = customCurve ? 0.0 : -inf;
    for (int c = 1; c < 256; ++c) {
        lowest_[c] = customCurve ? table_[c] * (1.0 - kCustomMargin) : table_[c];
        certain_[c] = customCurve ? table_[c] * (1.0 + kCustomMargin) : -inf;
    }
    lowest_[256] = inf;
    for (int c = 0; c < 256; ++c) entryCode_[c] = toCodeReference(table_[c]);

    // The search from a bucket's starting code finds the largest code whose
    // lower bound does not exceed the value only when the bounds never fall.
    bool ordered = !std::isnan(lowest_[1]);
    for (int c = 2; c < 256; ++c) {
        if (!(lowest_[c] >= lowest_[c - 1])) ordered = false;
    }
    if (!ordered) {
        for (double& bound : certain_) bound = inf;
    }
    // The power of a value from 1.0 up is at least 1.0; a table search from
    // there ends at its last entry.
    saturatesAtOne_ = customCurve || (ordered && table_[255] <= 1.0);

    int code = 0;
    for (int bucket = 0; bucket < kBuckets; ++bucket) {
        const double low =
            bucket == 0 ? 0.0
                        : std::bit_cast<double>(kBucketBaseBits + (static_cast<std::uint64_t>(bucket) << kBucketShift));
        while (code < 255 && lowest_[code + 1] <= low) ++code;
        bucketStart_[bucket] = static_cast<unsigned char>(code);
    }
}

unsigned char TransferCurve::toCodeReference(double value) const {
    if (std::isnan(value)) return 0;
    if (custom()) {
        // Truncation, not rounding. Every value that is not a finite number in
        // range is settled before the conversion to an integer.
        if (!(value > 0.0)) return 0;
        const double code = std::pow(value, 1.0 / exponent_) * 255.0;
        if (!(code < 255.0)) return 255;  // also +inf
        return static_cast<unsigned char>(static_cast<int>(code));
    }
    // Seven halving steps find the largest code whose entry does not exceed
    // value (0 when value is below entry 0).
    int index = 128;
    for (int step = 64; step > 0; step /= 2) {
        if (table_[index] > value) {
            index -= step;
        } else {
            index += step;
        }
    }
    if (table_[index] > value) --index;
    return static_cast<unsigned char>(index);
}
