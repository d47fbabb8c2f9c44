// lumacomb-enginebench: times the engine alone on synthetic night-sky
// frames (no files, no decoding), 4000 x 3000 unless told otherwise: the
// per-frame merge loop (mergeImage) against the batched merge (mergeFrames)
// for each rule, batch size and thread count (and the brightest rule on a
// held accumulator), the plain finalisation against the fast one, and the
// live preview's snapshot of a run at three sizes. Each row gives the best of --repeats timings in
// milliseconds per frame (per finalisation), as wall time and as processor
// time of the whole process (all threads together): on a busy machine the
// processor time is the steadier figure for one thread.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/combine.h"
#include "engine/reference.h"
#include "engine/resample.h"
#include "engine/transfer.h"
#include "pipeline/preview.h"
#include "support/diagnostics.h"
#include "support/numbers.h"

namespace {

struct Settings {
    int width = 4000;
    int height = 3000;
    int frames = 8;   // frames merged per timing
    int repeats = 3;  // the best of this many timings is kept
    bool merge = true;
    bool finalise = true;
    bool preview = true;
    bool resample = true;
};

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of the whole process (every thread), in milliseconds.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Wall and processor milliseconds of one timing.
struct Timing {
    double wall = 1e300;
    double cpu = 1e300;
};

class Stopwatch {
public:
    Stopwatch() : wall_(nowMs()), cpu_(cpuMs()) {}
    // Keeps the smaller of each figure in best, divided by units.
    void stop(Timing& best, double units) const {
        best.wall = std::min(best.wall, (nowMs() - wall_) / units);
        best.cpu = std::min(best.cpu, (cpuMs() - cpu_) / units);
    }

private:
    double wall_;
    double cpu_;
};

// A night-sky-like frame: a noisy background with scattered bright pixels,
// so the brightest rule meets both outcomes unpredictably.
void fillFrame(StackImage& frame, std::uint64_t seed) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    unsigned char* p = frame.data();
    const long count = static_cast<long>(frame.width) * frame.height;
    for (long i = 0; i < count; ++i, p += 4) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const bool star = (state >> 60) == 0;
        p[0] = 255;
        p[1] = static_cast<unsigned char>(star ? 200 + (state & 55) : 20 + ((state >> 8) & 31));
        p[2] = static_cast<unsigned char>(star ? 200 + ((state >> 16) & 55) : 20 + ((state >> 24) & 31));
        p[3] = static_cast<unsigned char>(star ? 200 + ((state >> 32) & 55) : 24 + ((state >> 40) & 31));
    }
}

bool makeFrame(StackImage& frame, int width, int height, std::uint64_t seed) {
    frame.width = width;
    frame.height = height;
    frame.bitsPerPixel = 32;
    if (checkImageGeometry(width, height, 32, frame.bytesPerLine, frame.dataSize) != 0) return false;
    if (allocPixels(frame, frame.dataSize) != 0) return false;
    fillFrame(frame, seed);
    return true;
}

struct Case {
    const char* name;
    CombineMode mode;
    bool thresholds;
    bool dark;
};

void printRow(const char* what, const char* variant, const Timing& timing) {
    printText("%-18s %-32s %9.2f ms wall %9.2f ms cpu\n", what, variant, timing.wall, timing.cpu);
}

// A merge of a batch of frames: mergeFrames on totals, mergeHeld on codes.
using BatchMerge = int (*)(StackImage&, StackImage* const*, int, const MergeSettings&, int);

// Best time per frame of merging settings.frames frames, batch at a time,
// with mergeBatch. batch 0 means the per-frame reference loop.
Timing timeMerge(StackImage& accumulator, std::vector<StackImage>& frames, const MergeSettings& merge,
                 const Settings& settings, int batch, int threads, BatchMerge mergeBatch = mergeFrames) {
    Timing best;
    std::vector<StackImage*> pointers;
    for (int r = 0; r < settings.repeats; ++r) {
        // Each timing starts from zero totals (and keys), as a run does.
        std::memset(accumulator.data(), 0, static_cast<std::size_t>(accumulator.ownedBytes()));
        const Stopwatch watch;
        for (int done = 0; done < settings.frames;) {
            if (batch == 0) {
                mergeImage(accumulator, frames[done % frames.size()], merge);
                ++done;
                continue;
            }
            pointers.clear();
            for (int b = 0; b < batch && done < settings.frames; ++b, ++done) {
                pointers.push_back(&frames[done % frames.size()]);
            }
            mergeBatch(accumulator, pointers.data(), static_cast<int>(pointers.size()), merge, threads);
        }
        watch.stop(best, settings.frames);
    }
    return best;
}

bool parseArguments(int argc, char** argv, Settings& settings) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--part") {
            const std::string part = argv[i + 1];
            if (part != "merge" && part != "finalise" && part != "preview" && part != "resample") return false;
            settings.merge = part == "merge";
            settings.finalise = part == "finalise";
            settings.preview = part == "preview";
            settings.resample = part == "resample";
            continue;
        }
        const int value = parseInteger(argv[i + 1]);
        if (value <= 0 || value > 100000) return false;
        if (flag == "--width") {
            settings.width = value;
        } else if (flag == "--height") {
            settings.height = value;
        } else if (flag == "--frames") {
            settings.frames = value;
        } else if (flag == "--repeats") {
            settings.repeats = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parseArguments(argc, argv, settings)) {
        printText("usage: lumacomb-enginebench [--width N] [--height N] [--frames N] [--repeats N]\n"
                  "                           [--part merge|finalise|preview|resample]\n");
        return 2;
    }
    const TransferCurve sRGB(kCurveSRGB, 2.2);
    const TransferCurve gamma22(kCurveCustom, 2.2);
    std::vector<StackImage> frames(8);
    StackImage dark;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        if (!makeFrame(frames[f], settings.width, settings.height, f + 1)) return 1;
    }
    if (!makeFrame(dark, settings.width, settings.height, 99)) return 1;
    StackImage accumulator;
    if (makeAccumulator(accumulator, settings.width, settings.height) != 0) return 1;
    printText("%d x %d, %d frames per timing, best of %d\n", settings.width, settings.height, settings.frames,
              settings.repeats);

    const Case cases[] = {
        {"Stack", CombineMode::Stack, false, false},
        {"Brighten", CombineMode::Brighten, false, false},
        {"Stack+dark", CombineMode::Stack, false, true},
        {"Brighten+dark", CombineMode::Brighten, false, true},
        {"Stack+thresholds", CombineMode::Stack, true, false},
    };
    for (const Case& c : cases) {
        if (!settings.merge) break;
        MergeSettings merge;
        merge.mode = c.mode;
        merge.curve = &sRGB;
        merge.darkFrame = c.dark ? &dark : nullptr;
        if (c.thresholds) {
            merge.lowThreshold = 10;
            merge.highThreshold = 250;
        }
        printRow(c.name, "mergeImage per frame", timeMerge(accumulator, frames, merge, settings, 0, 1));
        for (int threads : {1, 2}) {
            for (int batch : {1, 2, 4, 8}) {
                const std::string variant =
                    formatString("mergeFrames batch %d, %d thread%s", batch, threads, threads == 1 ? "" : "s");
                printRow(c.name, variant.c_str(), timeMerge(accumulator, frames, merge, settings, batch, threads));
            }
        }
        if (c.mode == CombineMode::Brighten) {
            StackImage held;
            if (makeHeldAccumulator(held, settings.width, settings.height) != 0) return 1;
            for (int threads : {1, 2}) {
                for (int batch : {1, 2, 4}) {
                    const std::string variant =
                        formatString("mergeHeld batch %d, %d thread%s", batch, threads, threads == 1 ? "" : "s");
                    printRow(c.name, variant.c_str(), timeMerge(held, frames, merge, settings, batch, threads, mergeHeld));
                }
            }
        }
    }

    // Finalisation consumes the accumulator: each timing starts from a copy
    // of realistic totals, the sum of the frames (divided by their number
    // as Average does) or their brightest pixels.
    const std::size_t totalBytes = static_cast<std::size_t>(accumulator.dataSize);
    std::vector<unsigned char> sums(totalBytes);
    std::vector<unsigned char> brightest(totalBytes);
    const int merged = static_cast<int>(frames.size());
    for (CombineMode mode : {CombineMode::Stack, CombineMode::Brighten}) {
        MergeSettings merge;
        merge.mode = mode;
        merge.curve = &sRGB;
        std::memset(accumulator.data(), 0, totalBytes);
        for (StackImage& frame : frames) mergeImage(accumulator, frame, merge);
        std::memcpy(mode == CombineMode::Stack ? sums.data() : brightest.data(), accumulator.data(), totalBytes);
    }
    struct FinaliseCase {
        const char* name;
        const TransferCurve* curve;
        const std::vector<unsigned char>* totals;
        double divisor;
    };
    const FinaliseCase finalises[] = {
        {"Average, sRGB", &sRGB, &sums, static_cast<double>(merged)},
        {"Brighten, sRGB", &sRGB, &brightest, 1.0},
        {"Average, gamma 2.2", &gamma22, &sums, static_cast<double>(merged)},
    };
    // A live preview is taken on the merging thread at most twice a second:
    // its time, doubled, is its share of a second of the run.
    if (settings.preview) {
        std::memcpy(accumulator.data(), sums.data(), totalBytes);
        StackImage held;
        if (makeHeldAccumulator(held, settings.width, settings.height) != 0) return 1;
        MergeSettings brighten;
        brighten.mode = CombineMode::Brighten;
        brighten.curve = &sRGB;
        for (StackImage& frame : frames) {
            StackImage* one = &frame;
            mergeHeld(held, &one, 1, brighten);
        }
        for (int side : {480, 960, 1920}) {
            for (bool ofHeld : {false, true}) {
                Timing best;
                for (int r = 0; r < settings.repeats; ++r) {
                    const Stopwatch watch;
                    const PreviewImage preview =
                        ofHeld ? previewOfHeld(held, nullptr, sRGB, side, side)
                               : previewOfTotals(accumulator, static_cast<double>(merged), sRGB, side, side);
                    if (preview.rgb.empty()) return 1;
                    watch.stop(best, 1);
                }
                const std::string variant = formatString("%s, fits %d x %d (%.2f %% at 2/s)",
                                                         ofHeld ? "previewOfHeld" : "previewOfTotals", side, side,
                                                         best.wall * 2 / 1000 * 100);
                printRow(ofHeld ? "Brighten preview" : "Average preview", variant.c_str(), best);
            }
        }
    }
    // The growing stack's pictures: a smaller copy of the result so far made
    // straight from the accumulator, once per picture, at the sizes of the
    // frames 1920 wide and of the 1920 x 1080 video.
    if (settings.resample) {
        StackImage held;
        if (makeHeldAccumulator(held, settings.width, settings.height) != 0) return 1;
        MergeSettings brighten;
        brighten.mode = CombineMode::Brighten;
        brighten.curve = &sRGB;
        for (StackImage& frame : frames) {
            StackImage* one = &frame;
            mergeHeld(held, &one, 1, brighten);
        }
        std::memcpy(accumulator.data(), sums.data(), totalBytes);
        StackImage target;
        int fileWidth = 0, fileHeight = 0, videoWidth = 0, videoHeight = 0;
        fitInside(settings.width, settings.height, 1920, 0, fileWidth, fileHeight);
        fitInside(settings.width, settings.height, 1920, 1080, videoWidth, videoHeight);
        const int sizes[2][2] = {{fileWidth, fileHeight}, {videoWidth, videoHeight}};
        for (const auto& size : sizes) {
            for (bool ofHeld : {true, false}) {
                for (int threads : {1, 2}) {
                    Timing best;
                    for (int r = 0; r < settings.repeats; ++r) {
                        const Stopwatch watch;
                        const int status =
                            ofHeld ? resampleHeld(held, nullptr, target, size[0], size[1], sRGB, threads)
                                   : resampleTotals(accumulator, static_cast<double>(merged), target, size[0], size[1],
                                                    sRGB, threads);
                        if (status != 0) return 1;
                        watch.stop(best, 1);
                    }
                    const std::string variant = formatString("%s to %d x %d, %d thread%s",
                                                             ofHeld ? "resampleHeld" : "resampleTotals", size[0],
                                                             size[1], threads, threads == 1 ? "" : "s");
                    printRow(ofHeld ? "Brighten picture" : "Average picture", variant.c_str(), best);
                }
            }
        }
    }
    for (const FinaliseCase& f : finalises) {
        if (!settings.finalise) break;
        for (int variant = 0; variant < 3; ++variant) {
            Timing best;
            for (int r = 0; r < settings.repeats; ++r) {
                accumulator.bitsPerPixel = kTotalsBits;
                accumulator.bytesPerLine = static_cast<int>(settings.width * kTotalsBytes);
                accumulator.dataSize = static_cast<long>(accumulator.bytesPerLine) * settings.height;
                std::memcpy(accumulator.data(), f.totals->data(), totalBytes);
                const Stopwatch watch;
                if (variant == 0) {
                    finaliseImage(accumulator, f.divisor, *f.curve);
                } else {
                    finaliseImageFast(accumulator, f.divisor, *f.curve, variant);
                }
                watch.stop(best, 1);
            }
            const char* names[] = {"finaliseImage", "finaliseImageFast, 1 thread", "finaliseImageFast, 2 threads"};
            printRow(f.name, names[variant], best);
        }
    }
    return 0;
}
