// Finalisation: what a mode divides by, and the conversion of an
// accumulator into a 32-bit image in place, over every core.

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/lanes.h"
#include "engine/mergepass.h"
#include "engine/ranges.h"
#include "support/diagnostics.h"

namespace {

using namespace lanes;

// Divides (when divide) and converts pixels [begin, end) to 32-bit codes
// written from out onwards. out may be the totals of pixel begin: each pixel's
// bytes then land below its own totals, which are read first.
template <bool kDivide>
void finaliseRange(const double* totals, long begin, long end, unsigned char* out, double divisor,
                   const TransferCurve& curve) {
    for (long i = begin; i < end; ++i, out += 4) {
        Pair redGreen = loadPair(totals + 3 * i);
        double blue = totals[3 * i + 2];
        if constexpr (kDivide) {
            redGreen = redGreen / divisor;
            blue /= divisor;
        }
        const unsigned char codes[4] = {255, curve.toCode(firstOf(redGreen)), curve.toCode(secondOf(redGreen)),
                                        curve.toCode(blue)};
        std::memcpy(out, codes, 4);
    }
}

}  // namespace

double finalDivisor(CombineMode mode, double divisor, int merged) {
    const MergeModeRow* row = findMergeMode(mode);
    if (row == nullptr || row->divisor == DivisorRule::None) return 1.0;
    if (row->divisor == DivisorRule::MergedCount) divisor = static_cast<double>(merged);
    // A divisor of 0, below 0 or not finite would turn every total into an
    // infinity or NaN; such a divisor counts as 1.0 and divides nothing.
    if (!(divisor > 0.0) || !std::isfinite(divisor)) return 1.0;
    return divisor;
}

bool divisorApplies(double divisor) { return std::fabs(1.0 - divisor) > 0.00001; }

int finaliseImageFast(StackImage& accumulator, double divisor, const TransferCurve& curve, int threads) {
    if (accumulator.bitsPerPixel != kTotalsBits || !holdsPixels(accumulator, kTotalsBytes)) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    const long count = static_cast<long>(accumulator.width) * accumulator.height;
    unsigned char* bytes = accumulator.data();
    const double* totals = reinterpret_cast<const double*>(bytes);
    const bool divide = divisorApplies(divisor);
    std::vector<long> starts;
    std::vector<long> ends;
    const int ranges = threads < 1 ? 1 : threads > kMostThreads ? kMostThreads : threads;
    starts.assign(static_cast<std::size_t>(ranges), 0);
    ends.assign(static_cast<std::size_t>(ranges), 0);
    // Each range is converted to the front of its own totals: a range never
    // writes into the totals of another one still being read.
    forEachRange(count, ranges, [&](long k, long begin, long end) {
        starts[k] = begin;
        ends[k] = end;
        unsigned char* out = bytes + kTotalsBytes * begin;
        if (divide) {
            finaliseRange<true>(totals, begin, end, out, divisor, curve);
        } else {
            finaliseRange<false>(totals, begin, end, out, divisor, curve);
        }
    });
    // Then the ranges move down into place in order: range k ends at byte
    // 4 * ends[k], below the converted bytes of every later range.
    for (int k = 1; k < ranges; ++k) {
        if (ends[k] > starts[k]) {
            std::memmove(bytes + 4 * starts[k], bytes + kTotalsBytes * starts[k],
                         static_cast<std::size_t>(4 * (ends[k] - starts[k])));
        }
    }
    accumulator.bitsPerPixel = 32;
    accumulator.dataSize /= kTotalsBytes / 4;
    accumulator.bytesPerLine /= kTotalsBytes / 4;
    return 0;
}

int finaliseTotals(StackImage& accumulator, double divisor, const MergeSettings& settings, int threads) {
    if (settings.curve == nullptr) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    return finaliseImageFast(accumulator, divisor, *settings.curve, threads);
}

namespace {

// finaliseHeld's conversion of held pixels [begin, end) from `from` into
// `to` (the same memory when in place): a pixel is read whole before its
// bytes are written.
struct HeldFinalisation {
    const TransferCurve& curve;
    const unsigned char* dark;  // or nullptr
    bool divide;
    double divisor;
    // Without a dark frame a code always stands for the same value: its final
    // code comes from a table, as does that of the starting zeros.
    unsigned char finalCode[256];
    unsigned char zeroCode = 0;

    HeldFinalisation(const TransferCurve& curve, const unsigned char* dark, double divisor)
        : curve(curve), dark(dark), divide(divisorApplies(divisor)), divisor(divisor) {
        if (dark == nullptr) {
            const double* table = curve.table();
            for (int k = 0; k < 256; ++k) finalCode[k] = curve.toCode(divide ? table[k] / divisor : table[k]);
            zeroCode = curve.toCode(divide ? 0.0 / divisor : 0.0);
        }
    }

    void range(const unsigned char* from, unsigned char* to, long begin, long end) const {
        for (long i = begin; i < end; ++i) {
            const unsigned char* pixel = from + 4 * i;
            unsigned char codes[4] = {255, 0, 0, 0};
            if (dark == nullptr) {
                for (int c = 1; c <= 3; ++c) codes[c] = pixel[0] != 0 ? finalCode[pixel[c]] : zeroCode;
            } else {
                double values[3];
                heldValues(pixel, dark + 4 * i, curve, values);
                for (int c = 0; c < 3; ++c) codes[c + 1] = curve.toCode(divide ? values[c] / divisor : values[c]);
            }
            std::memcpy(to + 4 * i, codes, 4);
        }
    }
};

}  // namespace

int finaliseHeld(StackImage& held, double divisor, const MergeSettings& settings, int threads) {
    if (settings.curve == nullptr || held.bitsPerPixel != 32 || !holdsPixels(held, 4)) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    const unsigned char* dark = darkFrameFits(settings.darkFrame, held) ? settings.darkFrame->data() : nullptr;
    const HeldFinalisation finalisation(*settings.curve, dark, divisor);
    unsigned char* pixels = held.data();
    const long count = static_cast<long>(held.width) * held.height;
    forEachRange(count, threads, [&](long, long begin, long end) { finalisation.range(pixels, pixels, begin, end); });
    return 0;
}

int finaliseCopy(const StackImage& accumulator, AccumulatorKind kind, double divisor, const MergeSettings& settings,
                 StackImage& out, int threads) {
    const bool held = kind == AccumulatorKind::Held;
    if (settings.curve == nullptr || accumulator.bitsPerPixel != (held ? 32 : kTotalsBits) ||
        !holdsPixels(accumulator, held ? 4 : kTotalsBytes)) {
        reportError("No accumulated image to finalise");
        return -1;
    }
    if (setImageGeometry(out, accumulator.width, accumulator.height, 32) != 0 ||
        reservePixels(out, out.dataSize) != 0) {
        out.releasePixels();
        return -1;
    }
    const long count = static_cast<long>(accumulator.width) * accumulator.height;
    unsigned char* to = out.data();
    if (held) {
        const unsigned char* dark =
            darkFrameFits(settings.darkFrame, accumulator) ? settings.darkFrame->data() : nullptr;
        const HeldFinalisation finalisation(*settings.curve, dark, divisor);
        forEachRange(count, threads,
                     [&](long, long begin, long end) { finalisation.range(accumulator.data(), to, begin, end); });
        return 0;
    }
    const double* totals = reinterpret_cast<const double*>(accumulator.data());
    const TransferCurve& curve = *settings.curve;
    const bool divide = divisorApplies(divisor);
    forEachRange(count, threads, [&](long, long begin, long end) {
        if (divide) {
            finaliseRange<true>(totals, begin, end, to + 4 * begin, divisor, curve);
        } else {
            finaliseRange<false>(totals, begin, end, to + 4 * begin, divisor, curve);
        }
    });
    return 0;
}
