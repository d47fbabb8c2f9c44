// lumacomb-rejectbench: times the rejection engine alone on synthetic frames
// (no files, no decoding), 4000 x 3000 unless told otherwise: the plain add
// of a batch of frames against the first pass of sigma clipping (Welford's
// update, lowest and highest codes), its last pass (the samples kept), the
// bounds between them and the final values, and the median of frames held
// in memory. Milliseconds per frame (per pixel pass for the bounds and the
// final values), best of three, as wall time and processor time.
//
//   lumacomb-rejectbench [WIDTH HEIGHT FRAMES THREADS BATCH OUTLIERS]
//
// OUTLIERS: bright samples in 64 of each channel (default 1); more of them
// leave more pixels to the last pass.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "engine/combine.h"
#include "engine/rejection.h"
#include "engine/transfer.h"

namespace {

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A noisy sky around code 40 with a few bright samples: outliers in 64
// samples of each channel (1 unless told otherwise).
int outliers = 1;
void fillFrame(StackImage& frame, std::uint64_t seed) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    unsigned char* p = frame.data();
    const long count = static_cast<long>(frame.width) * frame.height;
    for (long i = 0; i < count; ++i, p += 4) {
        p[0] = 255;
        for (int c = 1; c <= 3; ++c) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            int v = 36 + static_cast<int>(state % 9);
            if (static_cast<int>(state >> 58) < outliers) v = 200;
            p[c] = static_cast<unsigned char>(v);
        }
    }
}

template <typename Work>
void timeIt(const char* label, double units, Work work) {
    double wall = 1e300, cpu = 1e300;
    for (int repeat = 0; repeat < 3; ++repeat) {
        const double w = nowMs(), c = cpuMs();
        work();
        wall = std::min(wall, (nowMs() - w) / units);
        cpu = std::min(cpu, (cpuMs() - c) / units);
    }
    std::printf("%-34s %8.2f ms wall %8.2f ms cpu\n", label, wall, cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int frames = argc > 3 ? std::atoi(argv[3]) : 8;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 1;
    const int batch = argc > 5 ? std::atoi(argv[5]) : 2;
    outliers = argc > 6 ? std::atoi(argv[6]) : 1;
    const TransferCurve curve(kCurveSRGB, 2.2);
    std::vector<StackImage> images(static_cast<std::size_t>(frames));
    std::vector<StackImage*> pointers;
    for (int f = 0; f < frames; ++f) {
        StackImage& image = images[static_cast<std::size_t>(f)];
        if (setImageGeometry(image, width, height, 32) != 0 || allocPixels(image, image.dataSize) != 0) return 1;
        fillFrame(image, static_cast<std::uint64_t>(f) + 1);
        pointers.push_back(&image);
    }
    MergeSettings settings;
    settings.mode = CombineMode::Average;
    settings.curve = &curve;
    StackImage totals;
    if (makeAccumulator(totals, width, height) != 0) return 1;
    std::printf("%d x %d, %d frames, %d threads, batches of %d\n", width, height, frames, threads, batch);
    auto batches = [&](auto merge) {
        for (int f = 0; f < frames; f += batch) merge(pointers.data() + f, std::min(batch, frames - f));
    };
    timeIt("add", frames, [&] {
        batches([&](StackImage** some, int count) { mergeFrames(totals, some, count, settings, threads); });
    });
    for (RejectMethod method : {RejectMethod::Sigma, RejectMethod::Winsor}) {
        const bool sigma = method == RejectMethod::Sigma;
        SampleClipper clipper;
        timeIt(sigma ? "sigma: first pass" : "winsor: first pass", frames, [&] {
            clipper.start({method, 3.0, 1}, width, height);
            batches([&](StackImage** some, int count) { clipper.merge(totals, some, count, settings, threads); });
        });
        timeIt(sigma ? "sigma: bounds" : "winsor: bounds", 1, [&] {
            clipper.start({method, 3.0, 1}, width, height);
            batches([&](StackImage** some, int count) { clipper.merge(totals, some, count, settings, threads); });
            const double w = nowMs();
            clipper.endPass(totals, settings, threads);
            std::printf("  (bounds alone %.1f ms)\n", nowMs() - w);
        });
        timeIt(sigma ? "sigma: last pass" : "winsor: last pass", frames, [&] {
            batches([&](StackImage** some, int count) { clipper.merge(totals, some, count, settings, threads); });
        });
        const FinalScale scale = finalScaleFor(CombineMode::Average, 1.0, frames);
        timeIt(sigma ? "sigma: final values" : "winsor: final values", 1,
               [&] { clipper.finish(totals, settings, scale, threads); });
    }
    // The median of the frames' codes held in memory.
    const long pixels = static_cast<long>(width) * height;
    std::vector<unsigned char> band(static_cast<std::size_t>(3 * pixels * frames));
    for (int f = 0; f < frames; ++f) {
        for (long i = 0; i < pixels; ++i) {
            for (int c = 0; c < 3; ++c) band[3 * (pixels * f + i) + c] = images[f].data()[4 * i + 1 + c];
        }
    }
    const FinalScale scale = finalScaleFor(CombineMode::Average, 1.0, frames);
    timeIt("median", frames, [&] {
        bandMedians(band.data(), frames, pixels, reinterpret_cast<double*>(totals.data()), nullptr, curve.table(),
                    scale, threads);
    });
    return 0;
}
