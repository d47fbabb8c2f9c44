// lumacomb-rawbench: develops one generated DNG frame with each demosaic the
// raw reader offers, and reports for each the time it takes (wall and
// processor time of the process, the library's own threads included) and
// how far its stars stray from the scene the frame was made of: the error
// at the pixels of stars, and the part of it that alternates from pixel to
// pixel (the zipper pattern along the edges of stars). With --crops DIR it
// also writes the brightest star of each, eight times enlarged, as PNG.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/dispatch.h"
#include "imageio/rawoptions.h"
#include "support/diagnostics.h"
#include "support/numbers.h"
#include "tools/dngwriter.h"
#include "tools/skygen.h"

namespace {

// Defaults give a 6000 x 4000 frame decoded twice per demosaic; an empty crops folder means no PNG
// crops are written.
struct Settings {
    int width = 6000;
    int height = 4000;
    int repeats = 2;
    std::string crops;
};

// Sums user and system time of this process from getrusage, whole seconds and microseconds added
// separately; it covers every thread of the process, so a difference across one decode includes
// the decoder's own worker threads.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Turns an 8-bit sRGB code into linear light with the sRGB curve: codes up to about 10 (e <=
// 0.04045) use the straight segment, the rest the 2.4 power; code 128 gives e of about 0.502 and
// linear of about 0.216.
double linearOf(int code) {
    const double e = code / 255.0;
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

// Reads the developed image as three 16-bit samples per pixel (6 bytes each), channel c at byte
// 2c, and scales to 0..1; memcpy avoids an unaligned 16-bit load.
double sampleAt(const StackImage& image, int x, int y, int c) {
    std::uint16_t sample;
    std::memcpy(&sample, image.data() + static_cast<long>(y) * image.bytesPerLine + 6L * x + 2L * c, 2);
    return sample / 65535.0;
}

// The scene has 4 bytes per pixel with channel c at byte 1 + c (byte 0 is never read), converted
// to linear so it compares directly with sampleAt.
double truthAt(const StackImage& scene, int x, int y, int c) {
    return linearOf(scene.data()[static_cast<long>(y) * scene.bytesPerLine + 4L * x + 1 + c]);
}

// Both figures stay 0 when no star pixel is found (pixels == 0).
struct Quality {
    double error = 0;      // root mean square, linear, at star pixels
    double alternating = 0;  // root mean square of the error's pixel-to-pixel alternation
    long pixels = 0;
};

// Star pixels: the scene far above its surroundings' sky.
Quality measure(const StackImage& scene, const StackImage& developed) {
    Quality quality;
    double error = 0, alternating = 0;
    // The 2-pixel margin keeps both the up-left reference pixel (x - 2, y - 2) and the one-pixel
    // neighbours used below inside the image.
    for (int y = 2; y + 2 < scene.height; ++y)
        for (int x = 2; x + 2 < scene.width; ++x) {
            const double green = truthAt(scene, x, y, 1);
            // A star pixel is green at least 0.05 linear and at least 4 times the green two pixels
            // up and left: 0.2 against 0.04 passes (0.2 >= 0.16), 0.2 against 0.06 is skipped
            // (0.24 > 0.2).
            if (green < 0.05 || green < 4 * truthAt(scene, x - 2, y - 2, 1)) continue;
            for (int c = 0; c < 3; ++c) {
                const auto e = [&](int dx, int dy) {
                    return sampleAt(developed, x + dx, y + dy, c) - truthAt(scene, x + dx, y + dy, c);
                };
                error += e(0, 0) * e(0, 0);
                // Each term is the error minus the mean of its two neighbours on one axis, so a
                // constant error gives 0 while an error alternating +a, -a, +a gives 2a; the two
                // axes are averaged.
                const double across = e(0, 0) - (e(-1, 0) + e(1, 0)) / 2, down = e(0, 0) - (e(0, -1) + e(0, 1)) / 2;
                alternating += (across * across + down * down) / 2;
            }
            ++quality.pixels;
        }
    if (quality.pixels > 0) {
        // Divides by three samples per star pixel before the square root.
        quality.error = std::sqrt(error / (3.0 * quality.pixels));
        quality.alternating = std::sqrt(alternating / (3.0 * quality.pixels));
    }
    return quality;
}

// The brightest green pixel of the scene away from the edges.
void brightestStar(const StackImage& scene, int& starX, int& starY) {
    // The 40-pixel margin keeps a 24 x 24 crop around the chosen pixel inside the image; byte 2 is
    // green in the scene's layout, and the strict > keeps the first maximum in raster order. If no
    // pixel is scanned, starX and starY keep the caller's values.
    int best = -1;
    for (int y = 40; y + 40 < scene.height; ++y)
        for (int x = 40; x + 40 < scene.width; ++x) {
            const int green = scene.data()[static_cast<long>(y) * scene.bytesPerLine + 4L * x + 2];
            if (green > best) {
                best = green;
                starX = x;
                starY = y;
            }
        }
}

// A 24 x 24 crop around (cx, cy), each pixel 8 x 8, in sRGB codes.
int writeCrop(const StackImage& developed, int cx, int cy, const std::string& name) {
    constexpr int kSide = 24, kScale = 8;
    StackImage crop;
    if (setImageGeometry(crop, kSide * kScale, kSide * kScale, 32) != 0 || allocPixels(crop, crop.dataSize) != 0) return -1;
    for (int y = 0; y < kSide * kScale; ++y)
        for (int x = 0; x < kSide * kScale; ++x) {
            unsigned char* out = crop.data() + static_cast<long>(y) * crop.bytesPerLine + 4L * x;
            out[0] = 255;
            for (int c = 0; c < 3; ++c) {
                // x / kScale repeats each source pixel 8 times, so the crop spans cx - 12 to cx +
                // 11 and likewise in y.
                const double v = sampleAt(developed, cx - kSide / 2 + x / kScale, cy - kSide / 2 + y / kScale, c);
                // Encodes linear light back to sRGB (the inverse of linearOf), then clamps to 0..1
                // and rounds to a code.
                const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
                out[1 + c] = static_cast<unsigned char>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
            }
        }
    return saveImage(crop, name.c_str(), 96);
}

// Accepts text only if parseDecimal consumes all of it, the value lies in [low, high] and is
// whole: "12.5" or "12x" fail, and the negated range test also rejects NaN.
bool readWhole(const char* text, int low, int high, int& out) {
    std::size_t used = 0;
    const double value = parseDecimal(text, &used);
    if (used == 0 || used != std::strlen(text) || !(value >= low && value <= high) || value != std::floor(value))
        return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // When the option is last its value is empty; readWhole fails on it, and --crops then
        // stays empty, so no crops are written.
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        bool ok = true;
        if (option == "--width") ok = readWhole(value, 64, 20000, settings.width);
        else if (option == "--height") ok = readWhole(value, 64, 20000, settings.height);
        else if (option == "--repeats") ok = readWhole(value, 1, 100, settings.repeats);
        else if (option == "--crops") settings.crops = value;
        else {
            std::fprintf(stderr, "Usage: lumacomb-rawbench [--width N] [--height N] [--repeats N] [--crops DIR]\n");
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "lumacomb-rawbench: bad value for %s: %s\n", option.c_str(), value);
            return 2;
        }
        // Skips the value just consumed.
        ++i;
    }
    SkyParameters sky;
    sky.width = settings.width;
    sky.height = settings.height;
    StackImage scene;
    if (renderSkyFrame(sky, 0, scene) != 0) return 1;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lumacomb-rawbench";
    std::filesystem::create_directories(folder);
    const std::string frame = (folder / "frame.dng").string();
    std::string error;
    // On failure writeDng leaves its message in error.
    if (writeDng(scene, frame.c_str(), DngSettings(), error) != 0) {
        std::fprintf(stderr, "lumacomb-rawbench: %s\n", error.c_str());
        return 1;
    }
    int starX = 0, starY = 0;
    // The star is found once on the scene, so every demosaic's crop shows the same spot.
    brightestStar(scene, starX, starY);
    std::printf("%d x %d DNG, %d decodes each; star error and its alternating part (linear RMS)\n", settings.width,
                settings.height, settings.repeats);
    std::printf("%-9s %9s %12s %11s %12s\n", "demosaic", "wall s", "processor s", "star error", "alternating");
    const struct {
        const char* name;
        Demosaic demosaic;
    } choices[] = {{"bilinear", Demosaic::Bilinear}, {"ppg", Demosaic::Ppg}, {"ahd", Demosaic::Ahd}, {"vng", Demosaic::Vng}};
    for (const auto& choice : choices) {
        RawDecoding raw;
        raw.demosaic = choice.demosaic;
        StackImage developed;
        double wall = 0, processor = 0;
        // Each repeat decodes into the same image, so quality is measured on the last decode; the
        // times are summed and averaged, not the best kept.
        for (int r = 0; r < settings.repeats; ++r) {
            const double cpuStart = processorSeconds();
            const auto start = std::chrono::steady_clock::now();
            if (loadImageWith(developed, frame.c_str(), SampleDepth::Stored, raw) != 0) return 1;
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            processor += processorSeconds() - cpuStart;
        }
        const Quality quality = measure(scene, developed);
        std::printf("%-9s %9.2f %12.2f %11.4f %12.4f\n", choice.name, wall / settings.repeats,
                    processor / settings.repeats, quality.error, quality.alternating);
        if (!settings.crops.empty()) {
            std::filesystem::create_directories(settings.crops);
            // The status of writeCrop is not checked.
            writeCrop(developed, starX, starY, settings.crops + "/star-" + choice.name + ".png");
        }
    }
    // Removes the generated DNG and its folder after all decodes.
    std::filesystem::remove_all(folder);
    return 0;
}
