#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/combine.h"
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

// Area averaging of a source whose pixel (x, y) in linear light linear(x, y,
// rgb) gives; the result, divided by linear.divisor(), goes through curve
// into a 32-bit target.
//
// Each mean is taken as the first value plus the weighted differences from
// it, so the mean of equal values is exactly that value: a flat area keeps
// its code, as it would with no scaling, even where a value lies right on an
// entry of the curve.
template <typename Linear>
struct Resampler {
    const Linear& linear;
    StackImage& target;
    const TransferCurve& curve;
    Coverage across, down;

    // One source row averaged across: three values per target column.
    void reduceRow(int sourceRow, std::vector<double>& row) const {
        for (int x = 0; x < target.width; ++x) {
            const std::size_t xi = static_cast<std::size_t>(x);
            const double* share = across.weight.data() + across.offset[xi];
            const int first = across.first[xi];
            double base[3];
            linear(first, sourceRow, base);
            double red = 0.0, green = 0.0, blue = 0.0;
            for (int i = 1; i < across.count[xi]; ++i) {
                double rgb[3];
                linear(first + i, sourceRow, rgb);
                red += share[i] * (rgb[0] - base[0]);
                green += share[i] * (rgb[1] - base[1]);
                blue += share[i] * (rgb[2] - base[2]);
            }
            row[3 * xi] = base[0] + red;
            row[3 * xi + 1] = base[1] + green;
            row[3 * xi + 2] = base[2] + blue;
        }
    }

    // Target rows [firstRow, lastRow), with buffers of its own. A source row
    // cut by the edge between two target rows is averaged across once and
    // kept for the second.
    void rows(int firstRow, int lastRow) const {
        const double divisor = linear.divisor();
        const std::size_t values = 3 * static_cast<std::size_t>(target.width);
        std::vector<double> row(values), kept(values), base(values), total(values);
        int keptRow = -1;
        for (int y = firstRow; y < lastRow; ++y) {
            std::fill(total.begin(), total.end(), 0.0);
            const std::size_t yi = static_cast<std::size_t>(y);
            const int count = down.count[yi];
            for (int k = 0; k < count; ++k) {
                const int sourceRow = down.first[yi] + k;
                const double rowShare = down.weight[static_cast<std::size_t>(down.offset[yi] + k)];
                const std::vector<double>* reduced = &row;
                if (sourceRow == keptRow) {
                    reduced = &kept;
                } else {
                    reduceRow(sourceRow, row);
                    if (k == count - 1) {
                        row.swap(kept);
                        keptRow = sourceRow;
                        reduced = &kept;
                    }
                }
                if (k == 0) {
                    base = *reduced;
                } else {
                    for (std::size_t i = 0; i < values; ++i) total[i] += rowShare * ((*reduced)[i] - base[i]);
                }
            }
            unsigned char* out = target.data() + static_cast<std::int64_t>(y) * target.bytesPerLine;
            for (std::size_t x = 0; x < static_cast<std::size_t>(target.width); ++x, out += 4) {
                out[0] = 255;
                for (std::size_t c = 0; c < 3; ++c) {
                    const std::size_t i = 3 * x + c;
                    out[1 + c] = curve.toCode((base[i] + total[i]) / divisor);
                }
            }
        }
    }
};

// Gives target the geometry of a width x height 32-bit image and a block
// for it. 0, or -1 after reporting (target then holds no pixels).
int shapeTarget(StackImage& target, int width, int height) {
    if (setImageGeometry(target, width, height, 32) != 0 || reservePixels(target, target.dataSize) != 0) {
        target.releasePixels();
        return -1;
    }
    return 0;
}

// Runs the resampler over the target's rows on up to threads threads.
template <typename Linear>
void resample(const Linear& linear, int sourceWidth, int sourceHeight, StackImage& target, const TransferCurve& curve,
              int threads) {
    const int height = target.height;
    const Resampler<Linear> resampler{linear, target, curve, cover(sourceWidth, target.width),
                                      cover(sourceHeight, height)};
    const int parts = std::clamp(threads, 1, std::max(1, std::min(64, height)));
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(parts - 1));
    auto rowOf = [&](int part) { return static_cast<int>(static_cast<std::int64_t>(height) * part / parts); };
    for (int part = 1; part < parts; ++part) {
        helpers.emplace_back([&resampler, first = rowOf(part), last = rowOf(part + 1)] { resampler.rows(first, last); });
    }
    resampler.rows(0, rowOf(1));
    for (std::thread& helper : helpers) helper.join();
}

// The linear light of a finished 32-bit image: its codes through the curve.
struct CodesThroughCurve {
    const unsigned char* pixels;
    int bytesPerLine;
    const double* table;
    double divisor() const { return 1.0; }
    void operator()(int x, int y, double rgb[3]) const {
        const unsigned char* pixel = pixels + static_cast<std::int64_t>(y) * bytesPerLine + 4 * static_cast<std::int64_t>(x);
        rgb[0] = table[pixel[1]];
        rgb[1] = table[pixel[2]];
        rgb[2] = table[pixel[3]];
    }
};

// The linear light of a run's totals, divided at the end by the divisor of
// the finalisation. A total beyond the top of the curve is cut there first,
// as the finished image saturates it at code 255: an overexposed pixel
// adds no more light to its neighbours in the copy than in the image.
struct Totals {
    const double* totals;
    int width;
    double applied;  // the divisor, 1.0 where finalisation does not divide
    double top;      // the least total that divides to the curve's last entry or above
    double divisor() const { return applied; }
    void operator()(int x, int y, double rgb[3]) const {
        const double* total = totals + 3 * (static_cast<std::int64_t>(y) * width + x);
        rgb[0] = std::min(total[0], top);
        rgb[1] = std::min(total[1], top);
        rgb[2] = std::min(total[2], top);
    }
};

// The linear light a held accumulator stands for.
struct Held {
    const unsigned char* held;
    const unsigned char* dark;  // or nullptr
    int width;
    const TransferCurve& curve;
    double divisor() const { return 1.0; }
    void operator()(int x, int y, double rgb[3]) const {
        const std::int64_t i = 4 * (static_cast<std::int64_t>(y) * width + x);
        heldValues(held + i, dark == nullptr ? nullptr : dark + i, curve, rgb);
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
    if (shapeTarget(target, width, height) != 0) return -1;

    if (width == source.width && height == source.height) {
        for (int y = 0; y < height; ++y) {
            unsigned char* out = target.data() + static_cast<std::int64_t>(y) * target.bytesPerLine;
            std::memcpy(out, source.data() + static_cast<std::int64_t>(y) * source.bytesPerLine,
                        static_cast<std::size_t>(target.bytesPerLine));
            for (int x = 0; x < width; ++x) out[4 * x] = 255;
        }
        return 0;
    }
    const CodesThroughCurve linear{source.data(), source.bytesPerLine, curve.table()};
    resample(linear, source.width, source.height, target, curve, threads);
    return 0;
}

int resampleTotals(const StackImage& totals, double divisor, StackImage& target, int width, int height,
                   const TransferCurve& curve, int threads) {
    if (totals.bitsPerPixel != kTotalsBits || !holdsPixels(totals, kTotalsBytes)) {
        reportError("Cannot scale the image: no accumulated image");
        target.releasePixels();
        return -1;
    }
    if (shapeTarget(target, width, height) != 0) return -1;
    const double applied = divisorApplies(divisor) ? divisor : 1.0;
    const double last = curve.table()[255];
    double top = last * applied;
    while (top / applied < last) top = std::nextafter(top, HUGE_VAL);
    const Totals linear{reinterpret_cast<const double*>(totals.data()), totals.width, applied, top};
    resample(linear, totals.width, totals.height, target, curve, threads);
    return 0;
}

int resampleHeld(const StackImage& held, const StackImage* darkFrame, StackImage& target, int width, int height,
                 const TransferCurve& curve, int threads) {
    if (held.bitsPerPixel != 32 || !holdsPixels(held, 4)) {
        reportError("Cannot scale the image: no accumulated image");
        target.releasePixels();
        return -1;
    }
    const bool dark = darkFrame != nullptr && darkFrame->width == held.width && darkFrame->height == held.height &&
                      darkFrame->bitsPerPixel == 32 && holdsPixels(*darkFrame, 4);
    if (shapeTarget(target, width, height) != 0) return -1;
    const Held linear{held.data(), dark ? darkFrame->data() : nullptr, held.width, curve};
    resample(linear, held.width, held.height, target, curve, threads);
    return 0;
}
