#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/combine.h"
#include "engine/ranges.h"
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

// Area averaging of a source whose row y in linear light linear.row(y, out)
// gives (three values a pixel); the result, divided by linear.divisor(),
// goes through curve into a 32-bit target. Each target row averages its
// source rows down first (contiguous values, a pass the compiler turns into
// vector operations), then that one row across.
//
// Each mean is taken as the first value plus the weighted differences from
// it, so the mean of equal values is exactly that value: a flat area keeps
// its code, as it would with no scaling, even where a value lies right on an
// entry of the curve.
// Area averaging of a source whose row y in linear light linear.row(y, out)
// gives (three values a pixel); the result, divided by linear.divisor(),
// goes through curve into a 32-bit target. Each source row is averaged
// across into a row of the target's width, and those rows are averaged down;
// a source row cut by the edge between two target rows is averaged across
// once and kept for the second.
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

    // Source row sourceRow averaged across into row (three values per
    // target column); line receives the row's light.
    void reduceRow(int sourceRow, std::vector<double>& line, std::vector<double>& row) const {
        linear.row(sourceRow, line.data());
        for (int x = 0; x < target.width; ++x) {
            const std::size_t xi = static_cast<std::size_t>(x);
            const double* share = across.weight.data() + across.offset[xi];
            const double* first = line.data() + 3 * static_cast<std::size_t>(across.first[xi]);
            double red = 0.0, green = 0.0, blue = 0.0;
            const int count = across.count[xi];
            for (int i = 1; i < count; ++i) {
                const double* rgb = first + 3 * i;
                red += share[i] * (rgb[0] - first[0]);
                green += share[i] * (rgb[1] - first[1]);
                blue += share[i] * (rgb[2] - first[2]);
            }
            row[3 * xi] = first[0] + red;
            row[3 * xi + 1] = first[1] + green;
            row[3 * xi + 2] = first[2] + blue;
        }
    }

    // Target rows [firstRow, lastRow), with buffers of its own.
    void rows(int firstRow, int lastRow) const {
        const double divisor = linear.divisor();
        const std::size_t values = 3 * static_cast<std::size_t>(target.width);
        std::vector<double> row(values), kept(values), base(values), total(values);
        std::vector<double> line(3 * static_cast<std::size_t>(linear.width));
        int keptRow = -1;
        for (int y = firstRow; y < lastRow; ++y) {
            const std::size_t yi = static_cast<std::size_t>(y);
            const int count = down.count[yi];
            std::fill(total.begin(), total.end(), 0.0);
            for (int k = 0; k < count; ++k) {
                const int sourceRow = down.first[yi] + k;
                const std::vector<double>* reduced = &row;
                if (sourceRow == keptRow) {
                    reduced = &kept;
                } else {
                    reduceRow(sourceRow, line, row);
                    if (k == count - 1) {
                        row.swap(kept);
                        keptRow = sourceRow;
                        reduced = &kept;
                    }
                }
                if (k == 0) {
                    base = *reduced;
                } else {
                    const double share = down.weight[static_cast<std::size_t>(down.offset[yi] + k)];
                    const double* from = base.data();
                    const double* next = reduced->data();
                    double* to = total.data();
                    for (std::size_t i = 0; i < values; ++i) to[i] += share * (next[i] - from[i]);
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
    // The engine's splitter, over rows: a thread that cannot be started
    // leaves its rows to the others.
    forEachRange(height, threads, [&resampler](long, long first, long last) {
        resampler.rows(static_cast<int>(first), static_cast<int>(last));
    });
}

// The linear light of a finished 32-bit image: its codes through the curve.
struct CodesThroughCurve {
    const unsigned char* pixels;
    int bytesPerLine;
    int width;
    const double* table;
    double divisor() const { return 1.0; }
    void row(int y, double* out) const {
        const unsigned char* pixel = pixels + static_cast<std::int64_t>(y) * bytesPerLine;
        for (int x = 0; x < width; ++x, pixel += 4, out += 3) {
            out[0] = table[pixel[1]];
            out[1] = table[pixel[2]];
            out[2] = table[pixel[3]];
        }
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
    void row(int y, double* out) const {
        const double* total = totals + 3 * static_cast<std::int64_t>(y) * width;
        for (long i = 0; i < 3L * width; ++i) out[i] = std::min(total[i], top);
    }
};

// The linear light a held accumulator stands for: a pixel still unmarked
// holds nothing, a marked one its codes through the curve (less the dark
// frame's light, not below 0).
struct Held {
    const unsigned char* held;
    const unsigned char* dark;  // or nullptr
    int width;
    const TransferCurve& curve;
    double divisor() const { return 1.0; }
    void row(int y, double* out) const {
        const std::int64_t start = 4 * static_cast<std::int64_t>(y) * width;
        const unsigned char* pixel = held + start;
        if (dark != nullptr) {
            const unsigned char* darkPixel = dark + start;
            for (int x = 0; x < width; ++x, pixel += 4, darkPixel += 4, out += 3) heldValues(pixel, darkPixel, curve, out);
            return;
        }
        const double* table = curve.table();
        for (int x = 0; x < width; ++x, pixel += 4, out += 3) {
            const double marked = pixel[0] != 0 ? 1.0 : 0.0;
            out[0] = marked * table[pixel[1]];
            out[1] = marked * table[pixel[2]];
            out[2] = marked * table[pixel[3]];
        }
    }
};

// The held accumulator of the brightest rule without a dark frame, scaled
// first in fixed point: each code's light as a whole number of 2^-bits
// steps, the shares of each target pixel as whole overlaps, so the sums are
// exact and only the mean is rounded (to the nearest step). Where that mean
// lies within two steps of an entry of the curve, so that the code could be
// another than the one Resampler<Held> gives, the pixel is worked out again
// with Resampler<Held>'s operations in its order: the copy is the same, byte
// for byte, at a fraction of the work. Used for the curves whose steps tell
// every code apart.
class FixedHeld {
public:
    // Steps for a source width: the sum across one target pixel, the width
    // times the largest value, must fit in 32 bits.
    FixedHeld(const TransferCurve& curve, int sourceWidth) {
        int bits = kMostBits;
        while (bits > kFewestBits && (static_cast<std::uint64_t>(sourceWidth) << bits) > 0xFFFFFFFFull) --bits;
        const double* table = curve.table();
        usable_ = (static_cast<std::uint64_t>(sourceWidth) << bits) <= 0xFFFFFFFFull && table[0] == 0.0 &&
                  !std::signbit(table[0]) && table[255] <= 1.0;
        const double scale = std::ldexp(1.0, bits);
        for (int c = 0; c < 256 && usable_; ++c) {
            linear_[c] = static_cast<std::uint32_t>(std::lround(table[c] * scale));
            // Every code its own step, and its entry its own code.
            if (c > 0 && linear_[c] <= linear_[c - 1]) usable_ = false;
            if (curve.toCode(table[c]) != c) usable_ = false;
        }
        if (!usable_) return;
        // The code of every value from 0 to 2^bits: the largest code whose
        // value does not exceed it.
        codes_.resize((std::size_t{1} << bits) + 1);
        for (int c = 0; c < 256; ++c) {
            const std::size_t from = linear_[c];
            const std::size_t to = c < 255 ? linear_[c + 1] : codes_.size();
            std::memset(codes_.data() + from, c, to - from);
        }
    }
    bool usable() const { return usable_; }
    const std::uint32_t* linear() const { return linear_; }
    // The code of a value from 0 to 2^bits.
    const unsigned char* codes() const { return codes_.data(); }

private:
    static constexpr int kMostBits = 20;
    static constexpr int kFewestBits = 12;
    bool usable_ = false;
    std::uint32_t linear_[256] = {};
    std::vector<unsigned char> codes_;
};

// Whole overlaps of cover(): how long each covered source pixel lies inside
// its target pixel, in units where a source pixel is `to` long; they add up
// to `from` for every target pixel.
std::vector<std::uint32_t> overlaps(int from, int to) {
    std::vector<std::uint32_t> lengths;
    for (int o = 0; o < to; ++o) {
        const std::int64_t begin = static_cast<std::int64_t>(o) * from, end = begin + from;
        const int first = static_cast<int>(begin / to);
        const int last = static_cast<int>((end - 1) / to);
        for (int i = first; i <= last; ++i) {
            lengths.push_back(static_cast<std::uint32_t>(std::min(end, static_cast<std::int64_t>(i + 1) * to) -
                                                         std::max(begin, static_cast<std::int64_t>(i) * to)));
        }
    }
    return lengths;
}

struct FixedHeldResampler {
    const unsigned char* held;
    int width, height;  // the source's
    StackImage& target;
    const FixedHeld& fixed;
    const TransferCurve& curve;
    Coverage across, down;
    std::vector<std::uint32_t> acrossLength, downLength;

    // Whether the code of value (in steps), code, may not be the one the
    // exact mean has: the mean in steps lies within one step of value (half
    // a step from the rounding of each code's light, half from the rounding
    // of the mean), and an entry within half a step of its step.
    bool unsure(std::uint32_t value, unsigned code) const {
        const std::uint32_t* linear = fixed.linear();
        return (code > 0 && value - linear[code] < 2) || (code < 255 && linear[code + 1] - value < 2);
    }

    // Target pixel (x, y) as Resampler<Held> makes it: each source row's
    // light averaged across (the first value plus the weighted differences
    // from it), those rows averaged down the same way, through the curve.
    void exactPixel(int x, int y, unsigned char* out) const {
        const std::size_t xi = static_cast<std::size_t>(x), yi = static_cast<std::size_t>(y);
        const double* table = curve.table();
        double base[3] = {0.0, 0.0, 0.0}, total[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < down.count[yi]; ++k) {
            const int sourceRow = down.first[yi] + k;
            const unsigned char* pixel =
                held + 4 * (static_cast<std::int64_t>(sourceRow) * width + across.first[xi]);
            const double* share = across.weight.data() + across.offset[xi];
            double first[3], sum[3] = {0.0, 0.0, 0.0};
            const double marked = pixel[0] != 0 ? 1.0 : 0.0;
            for (int c = 0; c < 3; ++c) first[c] = marked * table[pixel[1 + c]];
            for (int i = 1; i < across.count[xi]; ++i) {
                const unsigned char* next = pixel + 4 * i;
                const double nextMarked = next[0] != 0 ? 1.0 : 0.0;
                for (int c = 0; c < 3; ++c) sum[c] += share[i] * (nextMarked * table[next[1 + c]] - first[c]);
            }
            for (int c = 0; c < 3; ++c) {
                const double reduced = first[c] + sum[c];
                if (k == 0) {
                    base[c] = reduced;
                } else {
                    total[c] += down.weight[static_cast<std::size_t>(down.offset[yi] + k)] * (reduced - base[c]);
                }
            }
        }
        for (int c = 0; c < 3; ++c) out[c] = curve.toCode((base[c] + total[c]) / 1.0);
    }

    // Source row sourceRow summed across: each target pixel's three sums of
    // overlap times value. line receives the row's values.
    void reduceRow(int sourceRow, std::uint32_t* line, std::uint32_t* row) const {
        const unsigned char* pixel = held + 4 * static_cast<std::int64_t>(sourceRow) * width;
        const std::uint32_t* linear = fixed.linear();
        for (int x = 0; x < width; ++x, pixel += 4) {
            // An unmarked pixel holds nothing, whatever its codes.
            const std::uint32_t marked = pixel[0] != 0 ? ~0u : 0u;
            line[3 * x] = linear[pixel[1]] & marked;
            line[3 * x + 1] = linear[pixel[2]] & marked;
            line[3 * x + 2] = linear[pixel[3]] & marked;
        }
        const std::uint32_t* length = acrossLength.data();
        for (int x = 0; x < target.width; ++x, row += 3) {
            const std::size_t xi = static_cast<std::size_t>(x);
            const std::uint32_t* value = line + 3 * static_cast<std::size_t>(across.first[xi]);
            std::uint32_t red = 0, green = 0, blue = 0;
            const int count = across.count[xi];
            for (int i = 0; i < count; ++i, value += 3) {
                const std::uint32_t share = length[i];
                red += share * value[0];
                green += share * value[1];
                blue += share * value[2];
            }
            length += count;
            row[0] = red;
            row[1] = green;
            row[2] = blue;
        }
    }

    void rows(int firstRow, int lastRow) const {
        const std::size_t values = 3 * static_cast<std::size_t>(target.width);
        std::vector<std::uint32_t> row(values), kept(values), line(3 * static_cast<std::size_t>(width));
        std::vector<std::uint64_t> total(values);
        const double perArea = 1.0 / (static_cast<double>(width) * height);
        const unsigned char* codes = fixed.codes();
        int keptRow = -1;
        for (int y = firstRow; y < lastRow; ++y) {
            const std::size_t yi = static_cast<std::size_t>(y);
            const int count = down.count[yi];
            std::fill(total.begin(), total.end(), 0);
            for (int k = 0; k < count; ++k) {
                const int sourceRow = down.first[yi] + k;
                const std::vector<std::uint32_t>* reduced = &row;
                if (sourceRow == keptRow) {
                    reduced = &kept;
                } else {
                    reduceRow(sourceRow, line.data(), row.data());
                    if (k == count - 1) {
                        row.swap(kept);
                        keptRow = sourceRow;
                        reduced = &kept;
                    }
                }
                const std::uint64_t share = downLength[static_cast<std::size_t>(down.offset[yi] + k)];
                const std::uint32_t* next = reduced->data();
                std::uint64_t* to = total.data();
                for (std::size_t i = 0; i < values; ++i) to[i] += share * next[i];
            }
            unsigned char* out = target.data() + static_cast<std::int64_t>(y) * target.bytesPerLine;
            const std::uint64_t* sum = total.data();
            for (int x = 0; x < target.width; ++x, out += 4, sum += 3) {
                // Sums below 2^53 convert exactly; the mean of equal values
                // is that value times (1 +- 2^-52), which rounds back to it.
                const double red = static_cast<double>(static_cast<std::int64_t>(sum[0])) * perArea;
                const double green = static_cast<double>(static_cast<std::int64_t>(sum[1])) * perArea;
                const double blue = static_cast<double>(static_cast<std::int64_t>(sum[2])) * perArea;
                const std::uint32_t value[3] = {static_cast<std::uint32_t>(red + 0.5),
                                                static_cast<std::uint32_t>(green + 0.5),
                                                static_cast<std::uint32_t>(blue + 0.5)};
                out[0] = 255;
                out[1] = codes[value[0]];
                out[2] = codes[value[1]];
                out[3] = codes[value[2]];
                if (unsure(value[0], out[1]) || unsure(value[1], out[2]) || unsure(value[2], out[3])) {
                    exactPixel(x, y, out + 1);
                }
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
    const CodesThroughCurve linear{source.data(), source.bytesPerLine, source.width, curve.table()};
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
    if (!dark) {
        const FixedHeld fixed(curve, held.width);
        if (fixed.usable()) {
            const FixedHeldResampler resampler{held.data(),
                                               held.width,
                                               held.height,
                                               target,
                                               fixed,
                                               curve,
                                               cover(held.width, width),
                                               cover(held.height, height),
                                               overlaps(held.width, width),
                                               overlaps(held.height, height)};
            forEachRange(height, threads, [&resampler](long, long first, long last) {
                resampler.rows(static_cast<int>(first), static_cast<int>(last));
            });
            return 0;
        }
    }
    const Held linear{held.data(), dark ? darkFrame->data() : nullptr, held.width, curve};
    resample(linear, held.width, held.height, target, curve, threads);
    return 0;
}
