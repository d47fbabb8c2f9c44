// The merge of frames of any depth into totals, and the finalisation into
// results of 8, 16 or 32 bits.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/deep.h"
#include "engine/mergepass.h"
#include "engine/pixelrules.h"
#include "engine/ranges.h"
#include "support/diagnostics.h"

namespace {

// Everything one pass needs besides the range.
struct DeepPass {
    // Three doubles per pixel, red, green and blue, with pixel i at 3 * i.
    double* totals;
    // The linear value of each 8-bit code. It is read for 32-bit frames, for the dark frame and
    // for the values a thresholded pixel takes.
    const double* table;
    // Read only for 48- and 64-bit frames.
    const double* wide;
    // Used only to give a wide frame's linear values 8-bit codes for the thresholds.
    const TransferCurve* curve;
    const unsigned char* dark;  // 32-bit dark frame of codes, or nullptr
    int lowSum;
    int highSum;
    // False when the sums let every pixel through, so the threshold step is skipped for the whole
    // merge.
    bool thresholds;
    CombineFunc combine;  // nullptr: the channel-wise sum, inline
};

// The linear red, green and blue of pixel i of a frame of Bits bits.
template <int Bits>
void valuesOf(const unsigned char* pixels, long i, const DeepPass& pass, double rgb[3]) {
    // A 32-bit pixel is fill, red, green and blue bytes, so the channel codes sit at offsets 1 to
    // 3.
    if constexpr (Bits == 32) {
        const unsigned char* pixel = pixels + 4 * i;
        for (int c = 0; c < 3; ++c) rgb[c] = pass.table[pixel[1 + c]];
    } else {
        // 48 bits hold three samples and 64 bits hold four with a leading fill. Indexing from
        // kSamples - 3 makes red the third sample from the end in both layouts. memcpy reads the
        // samples in native byte order without assuming alignment.
        constexpr int kSamples = Bits / 16;
        std::uint16_t samples[kSamples];
        std::memcpy(samples, pixels + static_cast<long>(sizeof samples) * i, sizeof samples);
        for (int c = 0; c < 3; ++c) rgb[c] = pass.wide[samples[kSamples - 3 + c]];
    }
}

// The threshold filter on a pixel's linear values: the 8-bit code of each
// (for 32-bit frames the code itself), the mean compared by sums.
template <int Bits>
void threshold(const unsigned char* pixels, long i, const DeepPass& pass, double rgb[3]) {
    int sum = 0;
    if constexpr (Bits == 32) {
        const unsigned char* pixel = pixels + 4 * i;
        sum = pixel[1] + pixel[2] + pixel[3];
    } else {
        // A wide pixel has no code of its own, so each linear value is first turned into its 8-bit
        // code through the curve.
        for (int c = 0; c < 3; ++c) sum += pass.curve->toCode(rgb[c]);
    }
    if (sum < pass.lowSum) {
        // The pixel takes the linear value of code 0 or 255 in every channel. This happens before
        // the dark frame is subtracted in mergeRange.
        rgb[0] = rgb[1] = rgb[2] = pass.table[0];
    } else if (sum > pass.highSum) {
        rgb[0] = rgb[1] = rgb[2] = pass.table[255];
    }
}

// Merges one frame into totals [begin, end). For each pixel it finds the linear values, applies
// the thresholds, subtracts the dark frame clamped at 0.0, then combines through the rule or the
// inline sum. The frame's bytes are only read.
template <int Bits>
void mergeRange(const DeepPass& pass, const unsigned char* pixels, long begin, long end) {
    for (long i = begin; i < end; ++i) {
        double rgb[3];
        valuesOf<Bits>(pixels, i, pass, rgb);
        if (pass.thresholds) threshold<Bits>(pixels, i, pass, rgb);
        if (pass.dark) {
            const unsigned char* dark = pass.dark + 4 * i;
            for (int c = 0; c < 3; ++c) {
                rgb[c] -= pass.table[dark[1 + c]];
                if (rgb[c] < 0.0) rgb[c] = 0.0;
            }
        }
        double* total = pass.totals + 3 * i;
        if (pass.combine) {
            pass.combine(rgb[0], rgb[1], rgb[2], total[0], total[1], total[2]);
        } else {
            total[0] += rgb[0];
            total[1] += rgb[1];
            total[2] += rgb[2];
        }
    }
}

// The mode is checked first so that an unknown mode gets its own message. deepFits would also
// refuse it, but under the incompatible-images message.
bool deepMergeable(const StackImage& accumulator, const StackImage* image, const MergeSettings& settings) {
    if (findMergeMode(settings.mode) == nullptr) {
        reportError("Unknown merge mode");
        return false;
    }
    if (!deepFits(accumulator, *image, settings)) {
        reportError("Can't combine incompatible images");
        return false;
    }
    return true;
}

}  // namespace

bool deepFrameLayout(int bitsPerPixel) { return bitsPerPixel == 32 || bitsPerPixel == 48 || bitsPerPixel == 64; }

bool deepFits(const StackImage& accumulator, const StackImage& image, const MergeSettings& settings) {
    const bool wide = image.bitsPerPixel != 32;
    // Only wide frames need wideSamples; a 32-bit frame is read through the curve's table.
    return settings.curve != nullptr && findMergeMode(settings.mode) != nullptr &&
           accumulator.width == image.width && accumulator.height == image.height &&
           accumulator.bitsPerPixel == kTotalsBits && deepFrameLayout(image.bitsPerPixel) &&
           (!wide || settings.wideSamples != nullptr) && holdsPixels(accumulator, kTotalsBytes) &&
           holdsPixels(image, image.bitsPerPixel / 8);
}

int mergeDeepFrames(StackImage& accumulator, StackImage* const* frames, int count, const MergeSettings& settings,
                    int threads) {
    if (count <= 0) return 0;
    // Every frame is checked before any is merged, so a refusal leaves the accumulator untouched.
    for (int f = 0; f < count; ++f) {
        if (!deepMergeable(accumulator, frames[f], settings)) return -1;
    }
    const CombineFunc combine = findMergeMode(settings.mode)->rule->combine;
    DeepPass pass;
    pass.totals = reinterpret_cast<double*>(accumulator.data());
    pass.table = settings.curve->table();
    pass.wide = settings.wideSamples;
    pass.curve = settings.curve;
    // When darkFrameFits is false, nothing is subtracted.
    pass.dark = darkFrameFits(settings.darkFrame, accumulator) ? settings.darkFrame->data() : nullptr;
    pass.lowSum = thresholdSum(settings.lowThreshold);
    pass.highSum = thresholdSum(settings.highThreshold);
    // Three codes sum to 0..765, so a lowSum of 0 or less together with a highSum of 765 or more
    // passes every pixel.
    pass.thresholds = pass.lowSum > 0 || pass.highSum < 765;
    // Add is done inline in mergeRange rather than through the function pointer. Every other rule
    // goes through combine.
    pass.combine = combine == combineAdd ? nullptr : combine;
    const long pixels = static_cast<long>(accumulator.width) * accumulator.height;
    // Each range takes the frames in input order, so every total sees them
    // in that order whatever the threads.
    forEachRange(pixels, threads, [&](long, long begin, long end) {
        for (int f = 0; f < count; ++f) {
            const unsigned char* data = frames[f]->data();
            // deepFits admitted only 32, 48 and 64 bits per pixel, so the default case is the
            // 64-bit layout.
            switch (frames[f]->bitsPerPixel) {
            case 32: mergeRange<32>(pass, data, begin, end); break;
            case 48: mergeRange<48>(pass, data, begin, end); break;
            default: mergeRange<64>(pass, data, begin, end); break;
            }
        }
    });
    return 0;
}

int finaliseDeep(StackImage& accumulator, double divisor, const TransferCurve& curve, ResultDepth depth,
                 int threads) {
    // Eight goes to finaliseImageFast, which makes its own checks and reports its own message.
    if (depth == ResultDepth::Eight) return finaliseImageFast(accumulator, divisor, curve, threads);
    if (accumulator.bitsPerPixel != kTotalsBits || !holdsPixels(accumulator, kTotalsBytes)) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    const ContinuousCurve continuous(curve);
    const bool divide = divisorApplies(divisor);
    // Three 16-bit codes take 6 bytes and three floats take 12, both under the 24 bytes of a
    // pixel's totals. Pixel i's output therefore never reaches totals not yet read: with outBytes
    // 12, pixel 1 of a range writes bytes 12..23 while its totals start at byte 24.
    const long outBytes = depth == ResultDepth::Sixteen ? 6 : 12;
    const long count = static_cast<long>(accumulator.width) * accumulator.height;
    unsigned char* bytes = accumulator.data();
    const double* totals = reinterpret_cast<const double*>(bytes);
    // starts and ends are indexed by range, so the count is clamped before sizing them. Entries
    // for ranges that forEachRange leaves unused stay 0 to 0.
    const int ranges = threads < 1 ? 1 : threads > kMostThreads ? kMostThreads : threads;
    std::vector<long> starts(static_cast<std::size_t>(ranges), 0), ends(static_cast<std::size_t>(ranges), 0);
    // Each range is converted to the front of its own totals, then the ranges
    // move down into place in order, as finaliseImageFast does.
    forEachRange(count, ranges, [&](long k, long begin, long end) {
        starts[k] = begin;
        ends[k] = end;
        unsigned char* out = bytes + kTotalsBytes * begin;
        for (long i = begin; i < end; ++i, out += outBytes) {
            for (int c = 0; c < 3; ++c) {
                const double total = totals[3 * i + c];
                const double value = divide ? total / divisor : total;
                if (depth == ResultDepth::Sixteen) {
                    // toEncoded gives 0.0..1.0, which is scaled to 0..65535 and rounded to the
                    // nearest code, so a value at or above the curve's top gives 65535.
                    const auto code = static_cast<std::uint16_t>(std::lround(continuous.toEncoded(value) * 65535.0));
                    std::memcpy(out + 2 * c, &code, sizeof code);
                } else {
                    // Not clamped, so totals below 0.0 or above 1.0 pass through as they are.
                    const float sample = static_cast<float>(value);
                    std::memcpy(out + 4 * c, &sample, sizeof sample);
                }
            }
        }
    });
    // Range 0 already starts in place. Moves run only after every thread has finished, and in
    // ascending order, so each destination lies below its source and after the output already
    // moved; memmove handles the overlap within a range.
    for (int k = 1; k < ranges; ++k) {
        if (ends[k] > starts[k]) {
            std::memmove(bytes + outBytes * starts[k], bytes + kTotalsBytes * starts[k],
                         static_cast<std::size_t>(outBytes * (ends[k] - starts[k])));
        }
    }
    // The image now says 48 bits per pixel for Sixteen and 96 for Float.
    return setImageGeometry(accumulator, accumulator.width, accumulator.height, static_cast<int>(outBytes * 8));
}
