#include "pipeline/preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/combine.h"

namespace {

// Samples per block side: enough to catch most of a thin star trail crossing
// a block, few enough to keep a preview cheap.
constexpr int kSamples = 3;

// Samples one snapshot of a running stack may read: the snapshot is taken
// on the merging thread up to twice a second; each sample of the totals
// costs a cache miss and each pixel three conversions to codes. A quarter of
// a million keeps a snapshot near 5 ms, 1 % of a run; for a larger pane the
// samples form a coarser grid, spread over the pane's pixels.
constexpr long kRunningSamples = 1L << 18;

template <typename Pixel>
PreviewImage scaleDown(int width, int height, int maxWidth, int maxHeight, Pixel pixel, int samples = kSamples,
                       long sampleBudget = 0) {
    PreviewImage preview;
    int fullWidth = 0, fullHeight = 0;
    if (!previewSize(width, height, maxWidth, maxHeight, fullWidth, fullHeight)) return preview;
    // The grid of samples: the preview itself, or within the budget a
    // coarser grid that is then spread over the preview's pixels.
    int outWidth = fullWidth, outHeight = fullHeight;
    if (sampleBudget > 0) {
        // Fewer samples a pixel, then fewer pixels, until the budget holds.
        const long pixels = static_cast<long>(outWidth) * outHeight;
        while (samples > 1 && pixels * samples * samples > sampleBudget) --samples;
        if (pixels > sampleBudget) {
            const double shrink = std::sqrt(static_cast<double>(sampleBudget) / static_cast<double>(pixels));
            const int fitWidth = std::max(1, static_cast<int>(outWidth * shrink));
            const int fitHeight = std::max(1, static_cast<int>(outHeight * shrink));
            if (!previewSize(width, height, fitWidth, fitHeight, outWidth, outHeight)) return preview;
        }
    }
    std::vector<unsigned char> grid(static_cast<std::size_t>(outWidth) * outHeight * 3);
    unsigned char* out = grid.data();
    for (int py = 0; py < outHeight; ++py) {
        const long y0 = static_cast<long>(py) * height / outHeight;
        const long y1 = std::max(y0 + 1, static_cast<long>(py + 1) * height / outHeight);
        for (int px = 0; px < outWidth; ++px) {
            const long x0 = static_cast<long>(px) * width / outWidth;
            const long x1 = std::max(x0 + 1, static_cast<long>(px + 1) * width / outWidth);
            double sum[3] = {0, 0, 0};
            int count = 0;
            for (int sy = 0; sy < samples; ++sy) {
                const long y = y0 + (y1 - y0) * (2 * sy + 1) / (2 * samples);
                for (int sx = 0; sx < samples; ++sx) {
                    const long x = x0 + (x1 - x0) * (2 * sx + 1) / (2 * samples);
                    pixel(x, y, sum);
                    ++count;
                }
            }
            for (int c = 0; c < 3; ++c) sum[c] /= count;
            pixel.store(sum, out);
            out += 3;
        }
    }
    preview.width = fullWidth;
    preview.height = fullHeight;
    if (outWidth == fullWidth && outHeight == fullHeight) {
        preview.rgb = std::move(grid);
        return preview;
    }
    // Each pixel of the preview shows the grid cell it falls in; a row of
    // the preview that falls in the same grid row as the one above repeats it.
    const std::size_t rowBytes = static_cast<std::size_t>(fullWidth) * 3;
    preview.rgb.resize(rowBytes * fullHeight);
    unsigned char* shown = preview.rgb.data();
    long lastRow = -1;
    for (int y = 0; y < fullHeight; ++y, shown += rowBytes) {
        const long gy = static_cast<long>(y) * outHeight / fullHeight;
        if (gy == lastRow) {
            std::memcpy(shown, shown - rowBytes, rowBytes);
            continue;
        }
        lastRow = gy;
        const unsigned char* cells = grid.data() + 3 * gy * outWidth;
        for (int x = 0; x < fullWidth; ++x) {
            const unsigned char* cell = cells + 3 * (static_cast<long>(x) * outWidth / fullWidth);
            shown[3 * x] = cell[0];
            shown[3 * x + 1] = cell[1];
            shown[3 * x + 2] = cell[2];
        }
    }
    return preview;
}

}  // namespace

bool previewSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight) {
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return false;
    // Scale by the tighter of the two limits, never up.
    if (static_cast<long>(width) * maxHeight > static_cast<long>(height) * maxWidth) {
        outWidth = std::min(width, maxWidth);
        outHeight = static_cast<int>(std::max(1L, static_cast<long>(height) * outWidth / width));
    } else {
        outHeight = std::min(height, maxHeight);
        outWidth = static_cast<int>(std::max(1L, static_cast<long>(width) * outHeight / height));
    }
    return true;
}

PreviewImage previewOfTotals(const StackImage& accumulator, double divisor, const TransferCurve& curve,
                             int maxWidth, int maxHeight) {
    if (accumulator.bitsPerPixel != kTotalsBits || !holdsPixels(accumulator, kTotalsBytes)) return PreviewImage();
    struct Totals {
        const double* acc;
        long width;
        double scale;
        const TransferCurve* curve;
        void operator()(long x, long y, double* sum) const {
            const double* p = acc + 3 * (y * width + x);
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
        void store(const double* mean, unsigned char* out) const {
            for (int c = 0; c < 3; ++c) out[c] = curve->toCode(mean[c] * scale);
        }
    };
    const double scale = divisor > 0.0 ? 1.0 / divisor : 1.0;
    return scaleDown(accumulator.width, accumulator.height, maxWidth, maxHeight,
                     Totals{reinterpret_cast<const double*>(accumulator.data()), accumulator.width, scale, &curve},
                     kSamples, kRunningSamples);
}

PreviewImage previewOfHeld(const StackImage& held, const StackImage* darkFrame, const TransferCurve& curve,
                           int maxWidth, int maxHeight) {
    if (held.bitsPerPixel != 32 || !holdsPixels(held, 4)) return PreviewImage();
    const bool dark = darkFrame != nullptr && darkFrame->width == held.width && darkFrame->height == held.height &&
                      darkFrame->bitsPerPixel == 32 && holdsPixels(*darkFrame, 4);
    struct Held {
        const unsigned char* codes;
        const unsigned char* dark;
        long width;
        const TransferCurve* curve;
        void operator()(long x, long y, double* sum) const {
            const long offset = 4 * (y * width + x);
            double values[3];
            heldValues(codes + offset, dark != nullptr ? dark + offset : nullptr, *curve, values);
            for (int c = 0; c < 3; ++c) sum[c] += values[c];
        }
        void store(const double* mean, unsigned char* out) const {
            for (int c = 0; c < 3; ++c) out[c] = curve->toCode(mean[c]);
        }
    };
    return scaleDown(held.width, held.height, maxWidth, maxHeight,
                     Held{held.data(), dark ? darkFrame->data() : nullptr, held.width, &curve},
                     kSamples, kRunningSamples);
}

PreviewImage previewOfImage(const StackImage& image, int maxWidth, int maxHeight) {
    if (image.bitsPerPixel != 32 || !holdsPixels(image, 4)) return PreviewImage();
    struct Codes {
        const unsigned char* data;
        long width;
        void operator()(long x, long y, double* sum) const {
            const unsigned char* p = data + 4 * (y * width + x);
            sum[0] += p[1];
            sum[1] += p[2];
            sum[2] += p[3];
        }
        void store(const double* mean, unsigned char* out) const {
            for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(std::min(255.0, mean[c] + 0.5));
        }
    };
    return scaleDown(image.width, image.height, maxWidth, maxHeight, Codes{image.data(), image.width});
}
