// Rejection against plain per-pixel definitions: the sigma, winsor and median
// results of the engine's passes equal those worked out pixel by pixel from
// the lists of samples, and with nothing rejected sigma is the plain average.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "engine/combine.h"
#include "engine/rejection.h"
#include "engine/transfer.h"
#include "enginetest.h"

namespace {

struct Case {
    int width, height, frames;
    bool dark;
    int low, high;  // thresholds
};

// Frames of a noisy grey sky: each channel near a level of its pixel, a few
// samples far off (planes, hot pixels), some pixels identical in every frame.
std::vector<StackImage> noisyFrames(const Case& c, std::mt19937& random) {
    std::vector<StackImage> frames(static_cast<std::size_t>(c.frames));
    std::normal_distribution<double> noise(0.0, 3.0);
    const long pixels = static_cast<long>(c.width) * c.height;
    std::vector<int> level(static_cast<std::size_t>(pixels * 3));
    for (int& v : level) v = 20 + static_cast<int>(random() % 200);
    for (int f = 0; f < c.frames; ++f) {
        makeImage32(frames[f], c.width, c.height, 0, 0, 0);
        for (long i = 0; i < pixels; ++i) {
            unsigned char* p = frames[f].data() + 4 * i;
            // Every eleventh pixel (index 0, 11, 22, …) is still: it takes its level with no noise
            // and no outlier, so all its frames hold the same codes.
            const bool still = i % 11 == 0;
            for (int ch = 0; ch < 3; ++ch) {
                double v = level[3 * i + ch] + (still ? 0.0 : noise(random));
                // About one non-still sample in 40 gets 80 to 179 added before clamping, standing
                // in for a plane or hot pixel far above the noise.
                if (!still && random() % 40 == 0) v += 80 + random() % 100;
                // Channels go to bytes 1 to 3 of each 4-byte pixel; the result is clamped to
                // 0..255 so a raised level of 219 still fits a byte.
                p[1 + ch] = static_cast<unsigned char>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
            }
        }
    }
    return frames;
}

StackImage darkFrameFor(const Case& c, std::mt19937& random) {
    StackImage dark;
    makeImage32(dark, c.width, c.height, 0, 0, 0);
    for (long i = 0; i < static_cast<long>(c.width) * c.height; ++i) {
        // Each channel of the dark frame gets a code from 0 to 59, so subtracting it can push dim
        // samples down to zero.
        for (int ch = 1; ch <= 3; ++ch) dark.data()[4 * i + ch] = static_cast<unsigned char>(random() % 60);
    }
    return dark;
}

// One pixel channel's samples, as the plain definitions see them.
struct Samples {
    // Codes after the thresholds, one per frame in input order.
    std::vector<int> codes;
    // 256 linear values indexed by code, taken from the transfer curve.
    const double* table;
    // Linear value of the dark frame's code for this pixel channel, or 0 without a dark frame.
    double dark;
    bool subtract;
    // With a dark frame, the difference is floored at 0, so several low codes can share the value
    // 0.
    double value(int code) const { return subtract ? std::max(0.0, table[code] - dark) : table[code]; }
};

// Scans all 256 codes and keeps the last match rather than stopping early, giving the largest code
// whose value is at most v, or -1 when none is.
int lastAtMost(const Samples& s, double v) {
    int code = -1;
    for (int k = 0; k < 256; ++k) {
        if (s.value(k) <= v) code = k;
    }
    return code;
}

// Smallest code whose value is at least v, or 256 when even code 255 falls short.
int firstAtLeast(const Samples& s, double v) {
    for (int k = 0; k < 256; ++k) {
        if (s.value(k) >= v) return k;
    }
    return 256;
}

struct Range {
    // The defaults keep every code; rangeOf returns them unchanged for fewer than three samples.
    int low = 0, high = 255;
    // Linear limits, rounded to float; winsor puts these values in place of samples outside [low,
    // high].
    float lowBound = 0.0f, highBound = 0.0f;
};

// Turns the linear limits centre ± k·deviation into the inclusive code range whose values lie
// within them.
void boundsOf(const Samples& s, double centre, double deviation, double k, Range& range) {
    const int atCentre = std::max(0, lastAtMost(s, centre));
    // Linear gap from the code at the centre to the next one; at code 255 the gap below is used
    // instead.
    const double step = atCentre < 255 ? s.value(atCentre + 1) - s.value(atCentre) : s.value(255) - s.value(254);
    // A deviation smaller than one code step is raised to that step, so identical samples
    // (deviation 0) still get limits k steps either side of the centre.
    deviation = std::max(deviation, step);
    const double lower = centre - k * deviation, upper = centre + k * deviation;
    range.low = firstAtLeast(s, lower);
    range.high = lastAtMost(s, upper);
    // When no code falls between the limits, the range shrinks to the single code at the centre.
    if (range.low > range.high) range.low = range.high = atCentre;
    range.lowBound = static_cast<float>(lower);
    range.highBound = static_cast<float>(upper);
}

double meanOf(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

// Sample standard deviation with n - 1 in the divisor; the callers pass at least two values.
double deviationOf(const std::vector<double>& v) {
    const double mean = meanOf(v);
    double squares = 0.0;
    for (double x : v) squares += (x - mean) * (x - mean);
    return std::sqrt(squares / static_cast<double>(v.size() - 1));
}

double finalOf(double sum, long kept, const FinalScale& scale) {
    // Under the MergedCount rule with some samples dropped, the result is the plain mean of those
    // kept, with no divisor applied.
    if (scale.rule == DivisorRule::MergedCount && kept != scale.merged) return sum / static_cast<double>(kept);
    // With every sample kept the sum stands as it is; otherwise the mean is scaled back up to the
    // merged count, e.g. sum 30 over 3 kept with 4 merged gives 40.
    const double total = kept == scale.merged ? sum : sum / static_cast<double>(kept) * scale.merged;
    return scale.divide ? total / scale.divisor : total;
}

// How much the variance without the extreme sample of n is widened: by how
// far its squares fall short of those of n - 1 ordinary samples, n / (n - 1)
// times the expected square of the largest of n standard normal deviations.
double widening(int n) {
    // Results are cached per sample count, since the integral is the same for every pixel with n
    // samples.
    static std::map<int, double> known;
    if (known.count(n) == 0) {
        double largest = 0.0;
        // Midpoint rule in steps of 1/512 up to 12: the integral of 2t times the chance that the
        // largest |Z| of n exceeds t, where erf(t/√2) is the chance one |Z| stays below t.
        for (double t = 1.0 / 1024; t < 12.0; t += 1.0 / 512) {
            largest += 2.0 * t * (1.0 - std::pow(std::erf(t / std::sqrt(2.0)), n)) / 512;
        }
        // Expected sum of squares of the n - 1 samples left after the largest one is removed.
        const double expected = (n - 1) - largest * n / (n - 1.0);
        // The ratio uses n - 2 degrees of freedom and is clamped to [1, 2.25]; a non-positive
        // expectation also gives 2.25.
        known[n] = std::clamp(expected > 0.0 ? (n - 2) / expected : 2.25, 1.0, 2.25);
    }
    return known[n];
}

// A pixel channel's range after the iterations of sigma or winsor.
Range rangeOf(const Samples& s, const RejectOptions& options) {
    const int n = static_cast<int>(s.codes.size());
    Range range;
    // Two samples or fewer are never clipped.
    if (n < 3) return range;
    std::vector<double> all;
    for (int code : s.codes) all.push_back(s.value(code));
    const bool sigma = options.method == RejectMethod::Sigma;
    // Without the sample farthest from the mean.
    const double mean = meanOf(all);
    const auto [lowest, highest] = std::minmax_element(all.begin(), all.end());
    std::vector<double> rest = all;
    // The extreme farther from the mean is dropped; on a tie the highest goes. The index comes
    // from `all`, and `rest` is a copy of it, so the position is the same.
    rest.erase(rest.begin() + ((mean - *lowest > *highest - mean) ? lowest - all.begin() : highest - all.begin()));
    // The first range uses the spread of the n - 1 remaining samples, widened by the square root
    // of widening(n).
    boundsOf(s, meanOf(rest), deviationOf(rest) * std::sqrt(widening(n)), options.k, range);
    for (int iteration = 1; iteration < options.iterations; ++iteration) {
        std::vector<double> used;
        for (int code : s.codes) {
            // Winsor keeps every sample but clamps those outside the range to the float bounds;
            // sigma uses only the samples inside the range.
            if (!sigma) {
                used.push_back(code < range.low    ? static_cast<double>(range.lowBound)
                               : code > range.high ? static_cast<double>(range.highBound)
                                                   : s.value(code));
            } else if (code >= range.low && code <= range.high) {
                used.push_back(s.value(code));
            }
        }
        // With fewer than two samples the range of the previous iteration stays.
        if (used.size() >= 2) boundsOf(s, meanOf(used), deviationOf(used), options.k, range);
    }
    return range;
}

// The plain definition of a sigma or winsor pixel's final values: the
// samples within range added in input order (sigma), or every sample with
// those beyond the range replaced by the bound (winsor). With one
// iteration, a pixel whose every channel leaves out at most one sample on
// either side is worked out from the sum of all its samples instead: less
// the highest and then the lowest sample left out (sigma), or plus each
// one's bound less its value (winsor).
void clippedPixel(const Samples (&s)[3], const RejectOptions& options, const FinalScale& scale, double (&out)[3],
                  long (&rejected)[3]) {
    const bool sigma = options.method == RejectMethod::Sigma;
    Range ranges[3];
    // The shortcut from summing all samples applies only to single-iteration jobs.
    bool settled = options.iterations == 1;
    for (int ch = 0; ch < 3; ++ch) {
        ranges[ch] = rangeOf(s[ch], options);
        int below = 0, above = 0;
        for (int code : s[ch].codes) {
            below += code < ranges[ch].low ? 1 : 0;
            above += code > ranges[ch].high ? 1 : 0;
        }
        // One channel with two samples out on the same side turns the shortcut off for all three
        // channels of the pixel.
        settled = settled && below <= 1 && above <= 1;
    }
    for (int ch = 0; ch < 3; ++ch) {
        const Range& range = ranges[ch];
        double sum = 0.0;
        long kept = 0;
        int lowCode = 256, highCode = -1;
        for (int code : s[ch].codes) {
            const bool inside = code >= range.low && code <= range.high;
            // `rejected` accumulates over every pixel, so the caller starts it at zero; winsor
            // counts replaced samples as rejected too.
            rejected[ch] += inside ? 0 : 1;
            lowCode = std::min(lowCode, code);
            highCode = std::max(highCode, code);
            if (settled) {
                sum += s[ch].value(code);
                // Sigma counts only the samples inside the range; winsor counts all of them.
                kept += inside || !sigma ? 1 : 0;
            } else if (!sigma || inside) {
                // The bounds are float, so the winsor sum adds their float-rounded values.
                sum += !inside ? static_cast<double>(code < range.low ? range.lowBound : range.highBound)
                               : s[ch].value(code);
                ++kept;
            }
        }
        // Because at most one sample lies above, it is the highest code. It is removed (or swapped
        // for its bound) before the lowest, and the comparison is exact, so this order of
        // operations counts.
        if (settled && highCode > range.high) {
            sum = sigma ? sum - s[ch].value(highCode) : sum + (static_cast<double>(range.highBound) - s[ch].value(highCode));
        }
        if (settled && lowCode < range.low) {
            sum = sigma ? sum - s[ch].value(lowCode) : sum + (static_cast<double>(range.lowBound) - s[ch].value(lowCode));
        }
        out[ch] = finalOf(sum, kept, scale);
    }
}

// The median from a sorted copy of the samples' linear values.
double sortedMedian(const Samples& s, const FinalScale& scale) {
    std::vector<double> values;
    for (int code : s.codes) values.push_back(s.value(code));
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count averages the two middle values; e.g. with 2 frames this is their mean.
    const double median = n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    // Under the MergedCount rule the median is the final value; otherwise it is scaled to the
    // merged count, then divided if asked.
    if (scale.rule == DivisorRule::MergedCount) return median;
    const double total = median * scale.merged;
    return scale.divide ? total / scale.divisor : total;
}

// The samples of pixel i, channel ch, after the thresholds.
Samples samplesOf(const std::vector<StackImage>& frames, long i, int ch, const StackImage* dark,
                  const TransferCurve& curve, int low, int high) {
    // The dark frame's code is looked up through the same table, so subtraction happens in linear
    // light.
    Samples s{{}, curve.table(), dark != nullptr ? curve.table()[dark->data()[4 * i + 1 + ch]] : 0.0, dark != nullptr};
    for (const StackImage& frame : frames) {
        const unsigned char* p = frame.data() + 4 * i;
        const int sum = p[1] + p[2] + p[3];
        int code = p[1 + ch];
        // The thresholds test the sum of all three channel codes, so a frame's pixel goes to 0 or
        // 255 in every channel at once; e.g. with low 40, a sum below 120 gives 0.
        if (sum < 3 * low) {
            code = 0;
        } else if (sum > 3 * high) {
            code = 255;
        }
        s.codes.push_back(code);
    }
    return s;
}

std::vector<StackImage> copies(const std::vector<StackImage>& frames) {
    std::vector<StackImage> out(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // A deep copy of the header and owned bytes, so a pass that alters its frames leaves the
        // source untouched.
        copyImageHeader(frames[f], out[f]);
        EXPECT_EQ(allocPixels(out[f], frames[f].ownedBytes()), 0);
        std::memcpy(out[f].data(), frames[f].data(), static_cast<std::size_t>(frames[f].ownedBytes()));
    }
    return out;
}

// Runs every pass of a sigma or winsor job over the frames, in batches of
// batch frames, and returns the totals with the final values.
StackImage clipFrames(const std::vector<StackImage>& source, const RejectOptions& options,
                      const MergeSettings& settings, const FinalScale& scale, int batch, int threads,
                      RejectTally& tally) {
    StackImage totals;
    EXPECT_EQ(makeAccumulator(totals, source[0].width, source[0].height), 0);
    SampleClipper clipper;
    EXPECT_EQ(clipper.start(options, totals.width, totals.height), 0);
    for (int pass = 1; pass <= clipper.passes(); ++pass) {
        std::vector<StackImage> frames = copies(source);  // every pass decodes afresh
        // Frames go to merge in groups of `batch`; the last group may be smaller.
        for (std::size_t f = 0; f < frames.size(); f += batch) {
            std::vector<StackImage*> some;
            for (std::size_t g = f; g < frames.size() && g < f + batch; ++g) some.push_back(&frames[g]);
            EXPECT_EQ(clipper.merge(totals, some.data(), static_cast<int>(some.size()), settings, threads), 0);
        }
        // The last pass skips endPass, and a pass that endPass finds needless stops the loop
        // early; finish then always runs once.
        if (clipper.lastPass()) break;
        clipper.endPass(totals, settings, threads);
        if (!clipper.passNeeded()) break;
    }
    clipper.finish(totals, settings, scale, threads);
    tally = clipper.tally();
    return totals;
}

TEST(RejectionTest, SigmaAndWinsorEqualTheirPlainDefinitions) {
    // 1x1 of 3 frames is the smallest clipped pixel; 2 frames check that nothing is clipped;
    // nonzero thresholds force codes to 0 and 255.
    const Case cases[] = {{1, 1, 3, false, 0, 255},  {7, 3, 2, false, 0, 255},   {33, 17, 20, false, 0, 255},
                          {33, 17, 20, true, 0, 255}, {19, 11, 9, false, 40, 200}, {21, 5, 40, true, 30, 220}};
    const RejectOptions methods[] = {{RejectMethod::Sigma, 3.0, 1}, {RejectMethod::Sigma, 2.0, 3},
                                     {RejectMethod::Winsor, 3.0, 1}, {RejectMethod::Winsor, 2.0, 5},
                                     {RejectMethod::Sigma, 1.0, 2}};
    const CombineMode modes[] = {CombineMode::Average, CombineMode::Stack, CombineMode::Mix};
    const TransferCurve curve(kCurveSRGB, 2.2);
    std::mt19937 random(7);
    for (const Case& c : cases) {
        const std::vector<StackImage> frames = noisyFrames(c, random);
        const StackImage dark = c.dark ? darkFrameFor(c, random) : StackImage();
        for (const RejectOptions& options : methods) {
            for (CombineMode mode : modes) {
                // The trace prints 1 only for Mix, so Average and Stack both print 0.
                SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " of " << c.frames << " dark "
                                                << c.dark << " " << rejectMethodName(options.method) << " K "
                                                << options.k << " x" << options.iterations << " mode "
                                                << static_cast<int>(mode == CombineMode::Mix));
                MergeSettings settings;
                settings.mode = mode;
                settings.curve = &curve;
                settings.darkFrame = c.dark ? &dark : nullptr;
                settings.lowThreshold = c.low;
                settings.highThreshold = c.high;
                const FinalScale scale = finalScaleFor(mode, 7.5, c.frames);
                RejectTally tally;
                const StackImage totals = clipFrames(frames, options, settings, scale, 2, 3, tally);
                // After finish, the totals hold three doubles per pixel, read back in place.
                const double* values = reinterpret_cast<const double*>(totals.data());
                long rejected[3] = {0, 0, 0};
                for (long i = 0; i < static_cast<long>(c.width) * c.height; ++i) {
                    Samples s[3];
                    for (int ch = 0; ch < 3; ++ch) {
                        s[ch] = samplesOf(frames, i, ch, settings.darkFrame, curve, c.low, c.high);
                    }
                    double expected[3];
                    clippedPixel(s, options, scale, expected, rejected);
                    for (int ch = 0; ch < 3; ++ch) {
                        // ASSERT_EQ compares doubles exactly, so clippedPixel has to add samples
                        // in the same order the pass does, including the shortcut.
                        ASSERT_EQ(values[3 * i + ch], expected[ch]) << "pixel " << i << " channel " << ch;
                    }
                }
                // Samples are counted once per pixel and frame, not per channel.
                EXPECT_EQ(tally.samples, static_cast<long long>(c.width) * c.height * c.frames);
                for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(tally.rejected[ch], rejected[ch]);
            }
        }
    }
}

TEST(RejectionTest, BatchesAndThreadsGiveTheSameValues) {
    const Case c{37, 23, 13, true, 0, 255};
    std::mt19937 random(11);
    const std::vector<StackImage> frames = noisyFrames(c, random);
    const StackImage dark = darkFrameFor(c, random);
    const TransferCurve curve(kCurveSRGB, 2.2);
    MergeSettings settings;
    settings.mode = CombineMode::Average;
    settings.curve = &curve;
    settings.darkFrame = &dark;
    const FinalScale scale = finalScaleFor(CombineMode::Average, 1.0, c.frames);
    for (RejectMethod method : {RejectMethod::Sigma, RejectMethod::Winsor}) {
        const RejectOptions options{method, 2.5, 2};
        RejectTally tally;
        // Batches of 1 on one thread against batches of 5 on four threads; the tally of the first
        // run is overwritten.
        const StackImage one = clipFrames(frames, options, settings, scale, 1, 1, tally);
        const StackImage many = clipFrames(frames, options, settings, scale, 5, 4, tally);
        EXPECT_EQ(std::memcmp(one.data(), many.data(), static_cast<std::size_t>(one.dataSize)), 0);
    }
}

// Identical frames: nothing is rejected and every mode's image has the bytes
// of the plain merge and finalisation.
TEST(RejectionTest, IdenticalFramesGiveThePlainImage) {
    const Case c{29, 13, 20, false, 0, 255};
    std::mt19937 random(3);
    std::vector<StackImage> frames = noisyFrames(c, random);
    // Every frame becomes a byte copy of frame 0, so each pixel's deviation is 0 and only the
    // code-step floor in the bounds sets the range.
    for (std::size_t f = 1; f < frames.size(); ++f) {
        std::memcpy(frames[f].data(), frames[0].data(), static_cast<std::size_t>(frames[0].dataSize));
    }
    const TransferCurve curve(kCurveSRGB, 2.2);
    for (CombineMode mode : {CombineMode::Average, CombineMode::Stack, CombineMode::Mix}) {
        MergeSettings settings;
        settings.mode = mode;
        settings.curve = &curve;
        const FinalScale scale = finalScaleFor(mode, 3.0, c.frames);
        StackImage plain;
        ASSERT_EQ(makeAccumulator(plain, c.width, c.height), 0);
        std::vector<StackImage> merged = copies(frames);
        std::vector<StackImage*> all;
        for (StackImage& frame : merged) all.push_back(&frame);
        ASSERT_EQ(mergeFrames(plain, all.data(), c.frames, settings, 1), 0);
        // The plain merge is finalised with the mode's divisor, while the clipped totals already
        // went through finish with the scale, so they take a divisor of 1.0.
        ASSERT_EQ(finaliseImageFast(plain, scale.divisor, curve, 1), 0);
        for (RejectMethod method : {RejectMethod::Sigma, RejectMethod::Winsor}) {
            RejectTally tally;
            StackImage clipped = clipFrames(frames, {method, 3.0, 2}, settings, scale, 2, 2, tally);
            ASSERT_EQ(finaliseImageFast(clipped, 1.0, curve, 1), 0);
            EXPECT_EQ(std::memcmp(clipped.data(), plain.data(), static_cast<std::size_t>(plain.dataSize)), 0);
            EXPECT_EQ(tally.rejected[0] + tally.rejected[1] + tally.rejected[2], 0);
        }
    }
}

// One bright sample among twenty on a noisy sky is rejected by the defaults.
TEST(RejectionTest, OneBrightSampleAmongTwentyIsRejected) {
    const TransferCurve curve(kCurveSRGB, 2.2);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 2.0);
    // Frame 7 is raised by each of these offsets in turn, capped at 255, over noise of deviation 2
    // around code 30.
    for (int height : {20, 36, 60, 120, 250}) {
        std::vector<StackImage> frames(20);
        for (int f = 0; f < 20; ++f) {
            makeImage32(frames[f], 64, 1, 0, 0, 0);
            for (int x = 0; x < 64; ++x) {
                for (int ch = 1; ch <= 3; ++ch) {
                    const int v = 30 + static_cast<int>(std::lround(noise(random)));
                    frames[f].data()[4 * x + ch] = static_cast<unsigned char>(f == 7 ? std::min(255, v + height) : v);
                }
            }
        }
        MergeSettings settings;
        settings.mode = CombineMode::Average;
        settings.curve = &curve;
        const FinalScale scale = finalScaleFor(CombineMode::Average, 1.0, 20);
        RejectTally tally;
        const StackImage totals = clipFrames(frames, {RejectMethod::Sigma, kDefaultRejectK, kDefaultRejectIterations},
                                             settings, scale, 2, 1, tally);
        // One rejection per pixel of the 64-pixel row is the least expected in channel 0.
        EXPECT_GE(tally.rejected[0], 64) << "a line " << height << " codes above the sky";
    }
}

TEST(RejectionTest, MedianEqualsTheSortedMiddle) {
    // 1 and 2 frames test the odd and even middle; 300 and 601 frames test long lists.
    const Case cases[] = {{1, 1, 1, false, 0, 255},   {5, 3, 2, false, 0, 255},    {33, 17, 20, true, 0, 255},
                          {33, 17, 21, true, 0, 255},  {19, 11, 9, false, 40, 200}, {7, 7, 300, false, 0, 255},
                          {16, 1, 601, true, 0, 255}};
    const TransferCurve curve(kCurveSRGB, 2.2);
    std::mt19937 random(13);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " of " << c.frames);
        std::vector<StackImage> frames = noisyFrames(c, random);
        const StackImage dark = c.dark ? darkFrameFor(c, random) : StackImage();
        const long pixels = static_cast<long>(c.width) * c.height;
        // The band: every frame's codes after the thresholds, 3 a pixel.
        std::vector<unsigned char> band;
        for (const StackImage& frame : frames) {
            for (long i = 0; i < pixels; ++i) {
                const unsigned char* p = frame.data() + 4 * i;
                const int sum = p[1] + p[2] + p[3];
                for (int ch = 1; ch <= 3; ++ch) {
                    band.push_back(sum < 3 * c.low ? 0 : sum > 3 * c.high ? 255 : p[ch]);
                }
            }
        }
        for (CombineMode mode : {CombineMode::Average, CombineMode::Stack, CombineMode::Mix}) {
            const FinalScale scale = finalScaleFor(mode, 2.5, c.frames);
            // Filled with -1 so any entry that bandMedians leaves unwritten fails the comparison.
            std::vector<double> totals(static_cast<std::size_t>(pixels * 3), -1.0);
            bandMedians(band.data(), c.frames, pixels, totals.data(), c.dark ? dark.data() : nullptr, curve.table(),
                        scale, 3);
            for (long i = 0; i < pixels; ++i) {
                for (int ch = 0; ch < 3; ++ch) {
                    const Samples s = samplesOf(frames, i, ch, c.dark ? &dark : nullptr, curve, c.low, c.high);
                    ASSERT_EQ(totals[3 * i + ch], sortedMedian(s, scale)) << "pixel " << i << " channel " << ch;
                }
            }
        }
    }
}

}  // namespace
