#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "support/diagnostics.h"

namespace {

// The source pixels one target pixel covers along one side, and the share
// of the target pixel each one fills. In units where a source pixel is
// `to` long and a target pixel `from` long, both sides span from * to, so
// every overlap is a whole number and the shares of one target pixel add up
// to exactly `from` before the division.
struct Coverage {
    std::vector<int> first;      // first source index of each target pixel
    std::vector<int> count;      // how many source pixels it covers
    std::vector<int> offset;     // where its weights start in weight
    std::vector<double> weight;  // share of each covered source pixel
};

Coverage cover(int from, int to) {
    Coverage coverage;
    coverage.first.resize(static_cast<std::size_t>(to));
    coverage.count.resize(static_cast<std::size_t>(to));
    coverage.offset.resize(static_cast<std::size_t>(to));
    for (int o = 0; o < to; ++o) {
        const std::int64_t begin = static_cast<std::int64_t>(o) * from, end = begin + from;
        const int first = static_cast<int>(begin / to);
        const int last = static_cast<int>((end - 1) / to);
        coverage.first[static_cast<std::size_t>(o)] = first;
        coverage.count[static_cast<std::size_t>(o)] = last - first + 1;
        coverage.offset[static_cast<std::size_t>(o)] = static_cast<int>(coverage.weight.size());
        for (int i = first; i <= last; ++i) {
            const std::int64_t overlap = std::min(end, static_cast<std::int64_t>(i + 1) * to) -
                                         std::max(begin, static_cast<std::int64_t>(i) * to);
            coverage.weight.push_back(static_cast<double>(overlap) / from);
        }
    }
    return coverage;
}

// A mean of equal values can come out a rounding step below them; the codes
// go down from every value below an entry of the curve, so the mean is
// raised by far less than any two entries lie apart before it is converted.
constexpr double kMeanNudge = 1.0 + 1e-9;

struct Resampler {
    const StackImage& source;
    StackImage& target;
    const TransferCurve& curve;
    Coverage across, down;

    // Target rows [firstRow, lastRow), with buffers of its own.
    void rows(int firstRow, int lastRow) const {
        const double* table = curve.table();
        const std::size_t values = 3 * static_cast<std::size_t>(target.width);
        std::vector<double> row(values), total(values);
        for (int y = firstRow; y < lastRow; ++y) {
            std::fill(total.begin(), total.end(), 0.0);
            const std::size_t yi = static_cast<std::size_t>(y);
            for (int k = 0; k < down.count[yi]; ++k) {
                const int sourceRow = down.first[yi] + k;
                const double rowShare = down.weight[static_cast<std::size_t>(down.offset[yi] + k)];
                const unsigned char* pixels = source.data() + static_cast<std::int64_t>(sourceRow) * source.bytesPerLine;
                for (int x = 0; x < target.width; ++x) {
                    const std::size_t xi = static_cast<std::size_t>(x);
                    const unsigned char* pixel = pixels + 4 * static_cast<std::int64_t>(across.first[xi]);
                    const double* share = across.weight.data() + across.offset[xi];
                    double red = 0.0, green = 0.0, blue = 0.0;
                    for (int i = 0; i < across.count[xi]; ++i, pixel += 4) {
                        red += share[i] * table[pixel[1]];
                        green += share[i] * table[pixel[2]];
                        blue += share[i] * table[pixel[3]];
                    }
                    row[3 * xi] = red;
                    row[3 * xi + 1] = green;
                    row[3 * xi + 2] = blue;
                }
                for (std::size_t i = 0; i < values; ++i) total[i] += rowShare * row[i];
            }
            unsigned char* out = target.data() + static_cast<std::int64_t>(y) * target.bytesPerLine;
            for (std::size_t x = 0; x < static_cast<std::size_t>(target.width); ++x, out += 4) {
                out[0] = 255;
                for (std::size_t c = 0; c < 3; ++c) out[1 + c] = curve.toCode(total[3 * x + c] * kMeanNudge);
            }
        }
    }
};

}  // namespace

void fitInside(int width, int height, int boxWidth, int boxHeight, int& fitWidth, int& fitHeight) {
    fitWidth = 0;
    fitHeight = 0;
    if (width <= 0 || height <= 0) return;
    double scale = 1.0;
    if (boxWidth > 0) scale = std::min(scale, static_cast<double>(boxWidth) / width);
    if (boxHeight > 0) scale = std::min(scale, static_cast<double>(boxHeight) / height);
    long w = std::lround(width * scale), h = std::lround(height * scale);
    if (boxWidth > 0) w = std::min<long>(w, boxWidth);
    if (boxHeight > 0) h = std::min<long>(h, boxHeight);
    fitWidth = static_cast<int>(std::clamp<long>(w, 1, width));
    fitHeight = static_cast<int>(std::clamp<long>(h, 1, height));
}

int resampleArea(const StackImage& source, StackImage& target, int width, int height, const TransferCurve& curve,
                 int threads) {
    if (source.bitsPerPixel != 32 || !holdsRows(source)) {
        reportError("Cannot scale the image: not an 8-bit RGB image with pixels");
        target.releasePixels();
        return -1;
    }
    int bytesPerLine = 0;
    long dataSize = 0;
    if (checkImageGeometry(width, height, 32, bytesPerLine, dataSize) != 0 || reservePixels(target, dataSize) != 0) {
        target.releasePixels();
        return -1;
    }
    target.width = width;
    target.height = height;
    target.bitsPerPixel = 32;
    target.bytesPerLine = bytesPerLine;
    target.dataSize = dataSize;
    target.format = source.format;

    if (width == source.width && height == source.height) {
        for (int y = 0; y < height; ++y) {
            unsigned char* out = target.data() + static_cast<std::int64_t>(y) * bytesPerLine;
            std::memcpy(out, source.data() + static_cast<std::int64_t>(y) * source.bytesPerLine,
                        static_cast<std::size_t>(bytesPerLine));
            for (int x = 0; x < width; ++x) out[4 * x] = 255;
        }
        return 0;
    }

    const Resampler resampler{source, target, curve, cover(source.width, width), cover(source.height, height)};
    const int parts = std::clamp(threads, 1, std::max(1, std::min(64, height)));
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(parts - 1));
    auto rowOf = [&](int part) { return static_cast<int>(static_cast<std::int64_t>(height) * part / parts); };
    for (int part = 1; part < parts; ++part) {
        helpers.emplace_back([&resampler, first = rowOf(part), last = rowOf(part + 1)] { resampler.rows(first, last); });
    }
    resampler.rows(0, rowOf(1));
    for (std::thread& helper : helpers) helper.join();
    return 0;
}
