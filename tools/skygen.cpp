#include "tools/skygen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "support/diagnostics.h"

namespace {

// splitmix64: tiny, fast and identical everywhere, so frames are reproducible.
std::uint64_t mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(mix64(seed)) {}
    std::uint64_t next() { return mix64(state += 0x9E3779B97F4A7C15ull); }
    // Uniform in (0, 1].
    double uniform() { return (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53; }
};

// Streams that never overlap: one per purpose, frame and row.
std::uint64_t streamSeed(std::uint64_t seed, std::uint64_t purpose, std::uint64_t index) {
    return mix64(mix64(seed ^ (purpose * 0xD1B54A32D192ED03ull)) + index);
}

constexpr std::uint64_t kStreamStars = 1, kStreamHotPixels = 2, kStreamHills = 3, kStreamNoise = 4;
constexpr std::uint64_t kStreamPlane = 5, kStreamMeteors = 6, kStreamSatellites = 7, kStreamHeadlights = 8;
constexpr std::uint64_t kDarkFrameIndex = 0xFFFFFFFFull;

constexpr double kBlackLevel = 0.0025;  // linear pedestal of the sensor
constexpr int kNoiseCodes = 7;          // triangular noise, about +-7 codes
constexpr int kEncodeSteps = 4096;

// Linear light to 8-bit code through the sRGB formula, tabulated over the
// square root of the linear value so the dark end keeps fine steps.
struct Encoding {
    std::array<unsigned char, kEncodeSteps + 1> fromRoot{};
    std::array<float, 256> toLinear{};

    Encoding() {
        for (int i = 0; i <= kEncodeSteps; ++i) {
            double root = static_cast<double>(i) / kEncodeSteps;
            double linear = root * root;
            double encoded = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
            fromRoot[i] = static_cast<unsigned char>(std::clamp(encoded * 255.0 + 0.5, 0.0, 255.0));
        }
        for (int c = 0; c < 256; ++c) {
            double encoded = c / 255.0;
            toLinear[c] = static_cast<float>(encoded <= 0.04045 ? encoded / 12.92
                                                                 : std::pow((encoded + 0.055) / 1.055, 2.4));
        }
    }

    unsigned char code(float linear) const {
        if (!(linear > 0.0f)) return 0;
        if (linear >= 1.0f) return 255;
        return fromRoot[static_cast<int>(std::sqrt(linear) * kEncodeSteps)];
    }
};

const Encoding& encoding() {
    static const Encoding table;
    return table;
}

struct Star {
    double radius;
    double angle;
    double flux;   // linear light integrated over the star's image
    double sigma;  // width of its blur in pixels
    std::array<float, 3> colour;
};

struct HotPixel {
    int x, y;
    std::array<unsigned char, 3> code;
};

struct Scene {
    int width = 0, height = 0;
    double poleX = 0, poleY = 0;
    double stepRadians = 0;
    double exposed = 1.0;  // the share of a frame's time its arcs cover
    std::vector<Star> stars;
    std::vector<HotPixel> hotPixels;
    std::vector<int> ridge;  // first foreground row of each column
    std::vector<float> townGlow;  // horizontal shape of the light pollution
    std::vector<std::array<float, 3>> skyRow;
    std::vector<float> glowRow;
};

constexpr std::array<float, 3> kGlowColour{0.11f, 0.062f, 0.026f};
constexpr std::array<float, 3> kHillColour{0.0040f, 0.0042f, 0.0036f};

// Hot pixels are a property of the sensor: they depend on the seed and the
// size only, so frames and dark frame share them.
void placeHotPixels(Scene& scene, std::uint64_t seed) {
    Random random(streamSeed(seed, kStreamHotPixels, 0));
    const long area = static_cast<long>(scene.width) * scene.height;
    const long count = std::max(20L, area / 15000);
    scene.hotPixels.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        HotPixel hot;
        hot.x = static_cast<int>(random.next() % static_cast<std::uint64_t>(scene.width));
        hot.y = static_cast<int>(random.next() % static_cast<std::uint64_t>(scene.height));
        const int strong = static_cast<int>(random.next() % 4);  // 3: white, else one channel
        const int level = 140 + static_cast<int>(random.next() % 116);
        for (int c = 0; c < 3; ++c) {
            int value = strong == 3 || strong == c ? level : level / 3 + static_cast<int>(random.next() % 30);
            hot.code[c] = static_cast<unsigned char>(std::min(value, 255));
        }
        scene.hotPixels.push_back(hot);
    }
}

void shapeLandscape(Scene& scene, std::uint64_t seed) {
    Random random(streamSeed(seed, kStreamHills, 0));
    const int w = scene.width, h = scene.height;
    const double phase1 = random.uniform() * 6.283, phase2 = random.uniform() * 6.283;
    const double phase3 = random.uniform() * 6.283;
    scene.ridge.resize(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        double u = static_cast<double>(x) / w;
        double y = 0.82 + 0.045 * std::sin(6.283 * 1.2 * u + phase1) + 0.022 * std::sin(6.283 * 3.1 * u + phase2) +
                   0.006 * std::sin(6.283 * 13.0 * u + phase3) - 0.04 * u;
        scene.ridge[static_cast<std::size_t>(x)] = static_cast<int>(y * h);
    }
    // A few conifers break the ridge line.
    const int trees = 7 + static_cast<int>(random.next() % 9);
    for (int t = 0; t < trees; ++t) {
        const int centre = static_cast<int>(random.uniform() * w);
        const double height = (0.025 + 0.05 * random.uniform()) * h;
        const double halfWidth = height * (0.22 + 0.1 * random.uniform());
        const int base = scene.ridge[static_cast<std::size_t>(std::clamp(centre, 0, w - 1))] + static_cast<int>(0.01 * h);
        for (int x = std::max(0, centre - static_cast<int>(halfWidth)); x <= std::min(w - 1, centre + static_cast<int>(halfWidth)); ++x) {
            double across = std::fabs(x - centre) / halfWidth;
            // Tiers of branches: the outline widens and narrows in steps.
            double tier = std::fmod((1.0 - across) * 5.0, 1.0);
            double top = base - height * (1.0 - across) * (0.9 + 0.1 * tier);
            int& ridge = scene.ridge[static_cast<std::size_t>(x)];
            ridge = std::min(ridge, static_cast<int>(top));
        }
    }

    scene.townGlow.resize(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        double u = static_cast<double>(x) / w;
        double town = std::exp(-std::pow((u - 0.28) / 0.22, 2.0)) + 0.45 * std::exp(-std::pow((u - 0.86) / 0.12, 2.0));
        scene.townGlow[static_cast<std::size_t>(x)] = static_cast<float>(0.25 + 0.75 * town);
    }
    scene.skyRow.resize(static_cast<std::size_t>(h));
    scene.glowRow.resize(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        double t = std::clamp(static_cast<double>(y) / (0.84 * h), 0.0, 1.0);
        scene.skyRow[static_cast<std::size_t>(y)] = {static_cast<float>(0.0040 + 0.004 * t),
                                                      static_cast<float>(0.0055 + 0.006 * t),
                                                      static_cast<float>(0.0120 + 0.008 * t)};
        scene.glowRow[static_cast<std::size_t>(y)] = static_cast<float>(std::pow(t, 3.5));
    }
}

void placeStars(Scene& scene, std::uint64_t seed) {
    Random random(streamSeed(seed, kStreamStars, 0));
    const double w = scene.width, h = scene.height;
    double reach = 0;
    for (double cx : {0.0, w})
        for (double cy : {0.0, h}) reach = std::max(reach, std::hypot(cx - scene.poleX, cy - scene.poleY));
    reach += 0.02 * std::max(w, h);
    const double megapixels = w * h / 1e6;
    const double inView = 2500.0 + 150.0 * megapixels;
    const long count = static_cast<long>(inView * std::numbers::pi * reach * reach / (w * h));
    static const std::array<std::array<float, 3>, 5> palette{{{0.80f, 0.90f, 1.00f},
                                                              {0.92f, 0.96f, 1.00f},
                                                              {1.00f, 1.00f, 1.00f},
                                                              {1.00f, 0.90f, 0.72f},
                                                              {1.00f, 0.72f, 0.48f}}};
    scene.stars.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        Star star;
        star.radius = reach * std::sqrt(random.uniform());
        star.angle = random.uniform() * 2.0 * std::numbers::pi;
        // Faint stars are far more common than bright ones.
        double magnitude = std::max(-0.5, 6.5 + std::log10(random.uniform()) / 0.4);
        star.flux = 30.0 * std::pow(10.0, -0.4 * magnitude);
        star.sigma = 0.75 + 1.1 * std::pow(star.flux / 30.0, 0.3);
        star.colour = palette[random.next() % palette.size()];
        scene.stars.push_back(star);
    }
}

Scene buildScene(const SkyParameters& parameters) {
    Scene scene;
    scene.width = parameters.width;
    scene.height = parameters.height;
    scene.poleX = 0.58 * parameters.width;
    scene.poleY = 0.16 * parameters.height;
    if (parameters.poleGiven) {
        // The scene's pixels have their centres at half a pixel.
        scene.poleX = parameters.poleX + 0.5;
        scene.poleY = parameters.poleY + 0.5;
    }
    scene.exposed = 1.0 - parameters.deadTime;
    scene.stepRadians = parameters.stepDegrees * std::numbers::pi / 180.0;
    placeHotPixels(scene, parameters.seed);
    shapeLandscape(scene, parameters.seed);
    placeStars(scene, parameters.seed);
    return scene;
}

int allocateFrame(const SkyParameters& parameters, StackImage& image) {
    image = StackImage();
    if (setImageGeometry(image, parameters.width, parameters.height, 32) != 0) return -1;
    return allocPixels(image, image.dataSize);
}

// Sky (or, for the dark frame, only the pedestal), foreground and noise, row
// by row on two threads; each row has its own noise stream.
void paintBackground(const Scene& scene, const SkyParameters& parameters, std::uint64_t frame, bool dark,
                     StackImage& image) {
    const Encoding& enc = encoding();
    auto paintRows = [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            Random random(streamSeed(parameters.seed, kStreamNoise, (frame << 32) | static_cast<std::uint64_t>(y)));
            unsigned char* pixel = image.data() + static_cast<long>(y) * image.bytesPerLine;
            const std::array<float, 3>& sky = scene.skyRow[static_cast<std::size_t>(y)];
            const float glow = scene.glowRow[static_cast<std::size_t>(y)];
            for (int x = 0; x < scene.width; ++x, pixel += 4) {
                std::uint64_t bits = random.next();
                std::array<float, 3> light;
                if (dark) {
                    light = {0.0f, 0.0f, 0.0f};
                } else if (y >= scene.ridge[static_cast<std::size_t>(x)]) {
                    light = kHillColour;
                } else {
                    const float town = glow * scene.townGlow[static_cast<std::size_t>(x)];
                    for (int c = 0; c < 3; ++c) light[static_cast<std::size_t>(c)] = sky[static_cast<std::size_t>(c)] + town * kGlowColour[static_cast<std::size_t>(c)];
                }
                pixel[0] = 255;
                for (int c = 0; c < 3; ++c) {
                    // Two bytes of the draw make one triangular sample.
                    int noise = (static_cast<int>(bits & 0xFF) + static_cast<int>((bits >> 8) & 0xFF) - 255) * kNoiseCodes / 256;
                    bits >>= 16;
                    int code = enc.code(light[static_cast<std::size_t>(c)] + static_cast<float>(kBlackLevel)) + noise;
                    pixel[1 + c] = static_cast<unsigned char>(std::clamp(code, 0, 255));
                }
            }
        }
    };
    const int half = scene.height / 2;
    std::thread helper(paintRows, 0, half);
    paintRows(half, scene.height);
    helper.join();
}

// Each star is drawn as the arc it describes during the exposure. Exposures
// follow each other without a pause unless a dead time is given, and every arc reaches a little past its
// ends so that the dimmer tips of neighbouring frames overlap: merged with
// Brighten, the frames join into even trails instead of strings of beads.
// Light of one star is gathered in a small patch first and added to the
// frame in linear light once.
void paintStars(const Scene& scene, int index, StackImage& image) {
    const Encoding& enc = encoding();
    std::vector<float> patch;
    std::vector<float> weightX, weightY;
    for (const Star& star : scene.stars) {
        const double overlap = std::copysign(1.5 * star.sigma / std::max(star.radius, 1.0), scene.stepRadians);
        const double start = index * scene.stepRadians - overlap;
        const double sweep = scene.stepRadians * scene.exposed + 2.0 * overlap;
        const double length = star.radius * std::fabs(sweep);
        const int samples = std::max(1, static_cast<int>(std::ceil(length / 0.5)));
        const double reach = 3.0 * star.sigma;
        // Bounding box of the arc: the chord's end points and the mid-point bulge stay within it.
        double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
        for (int s = 0; s <= 4; ++s) {
            double angle = star.angle + start + sweep * s / 4.0;
            double x = scene.poleX + star.radius * std::cos(angle), y = scene.poleY + star.radius * std::sin(angle);
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        const int x0 = std::max(0, static_cast<int>(std::floor(minX - reach - 1)));
        const int y0 = std::max(0, static_cast<int>(std::floor(minY - reach - 1)));
        const int x1 = std::min(scene.width - 1, static_cast<int>(std::ceil(maxX + reach + 1)));
        const int y1 = std::min(scene.height - 1, static_cast<int>(std::ceil(maxY + reach + 1)));
        if (x0 > x1 || y0 > y1) continue;
        const int pw = x1 - x0 + 1, ph = y1 - y0 + 1;
        patch.assign(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph), 0.0f);

        // A trailed star spreads its light along the arc; the dimming is kept
        // gentler than nature's so faint trails stay visible.
        const double perSample = star.flux * std::sqrt(std::max(1.0, length)) / samples /
                                 (2.0 * std::numbers::pi * star.sigma * star.sigma);
        const double twoSigmaSquared = 2.0 * star.sigma * star.sigma;
        const int span = static_cast<int>(std::ceil(reach));
        weightX.resize(static_cast<std::size_t>(2 * span + 2));
        weightY.resize(static_cast<std::size_t>(2 * span + 2));
        for (int s = 0; s < samples; ++s) {
            double angle = star.angle + start + sweep * (s + 0.5) / samples;
            double cx = scene.poleX + star.radius * std::cos(angle), cy = scene.poleY + star.radius * std::sin(angle);
            int ix = static_cast<int>(std::floor(cx)) - span, iy = static_cast<int>(std::floor(cy)) - span;
            for (int k = 0; k < 2 * span + 2; ++k) {
                double dx = ix + k + 0.5 - cx, dy = iy + k + 0.5 - cy;
                weightX[static_cast<std::size_t>(k)] = static_cast<float>(std::exp(-dx * dx / twoSigmaSquared));
                weightY[static_cast<std::size_t>(k)] = static_cast<float>(perSample * std::exp(-dy * dy / twoSigmaSquared));
            }
            for (int j = 0; j < 2 * span + 2; ++j) {
                int py = iy + j - y0;
                if (py < 0 || py >= ph) continue;
                float* row = patch.data() + static_cast<std::size_t>(py) * static_cast<std::size_t>(pw);
                for (int k = 0; k < 2 * span + 2; ++k) {
                    int px = ix + k - x0;
                    if (px < 0 || px >= pw) continue;
                    row[px] += weightY[static_cast<std::size_t>(j)] * weightX[static_cast<std::size_t>(k)];
                }
            }
        }
        for (int py = 0; py < ph; ++py) {
            const int y = y0 + py;
            for (int px = 0; px < pw; ++px) {
                const float light = patch[static_cast<std::size_t>(py) * static_cast<std::size_t>(pw) + static_cast<std::size_t>(px)];
                const int x = x0 + px;
                if (light < 1e-5f || y >= scene.ridge[static_cast<std::size_t>(x)]) continue;
                unsigned char* pixel = image.data() + static_cast<long>(y) * image.bytesPerLine + 4L * x;
                for (int c = 0; c < 3; ++c) {
                    float linear = enc.toLinear[pixel[1 + c]] + light * star.colour[static_cast<std::size_t>(c)];
                    pixel[1 + c] = enc.code(linear);
                }
            }
        }
    }
}

struct Point {
    double x, y;
};
Point along(Point a, Point b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

// Adds light along the straight stroke from a to b to the sky in reach (the
// foreground hides it): across the stroke it falls off as a Gaussian of
// sigma pixels, and at the fraction t of the way from a to b its peak is
// brightness(t) in linear light. The ends are round.
template <typename Brightness>
void paintStroke(const Scene& scene, StackImage& image, Point a, Point b, double sigma,
                 const std::array<float, 3>& colour, Brightness brightness) {
    const Encoding& enc = encoding();
    const double reach = 3.0 * sigma;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
    const int x1 = std::min(scene.width - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
    const int y1 = std::min(scene.height - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + reach)));
    const double dx = b.x - a.x, dy = b.y - a.y, lengthSquared = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (y >= scene.ridge[static_cast<std::size_t>(x)]) continue;
            const double px = x + 0.5, py = y + 0.5;
            const double t = lengthSquared > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / lengthSquared, 0.0, 1.0)
                                               : 0.0;
            const double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
            const double distanceSquared = ex * ex + ey * ey;
            if (distanceSquared > reach * reach) continue;
            const float light = static_cast<float>(brightness(t) * std::exp(-distanceSquared / (2.0 * sigma * sigma)));
            if (light < 1e-5f) continue;
            unsigned char* pixel = image.data() + static_cast<long>(y) * image.bytesPerLine + 4L * x;
            for (int c = 0; c < 3; ++c) {
                pixel[1 + c] = enc.code(enc.toLinear[pixel[1 + c]] + light * colour[static_cast<std::size_t>(c)]);
            }
        }
    }
}

// The plane flies at an even speed along one straight path through the
// frames of its crossing; each frame shows the stretch flown during it. The
// strobe and the beacon flash at fixed distances along the whole path, so
// their dashes run on evenly from one frame into the next.
void paintPlane(const Scene& scene, const SkyParameters& parameters, int index, StackImage& image) {
    if (index < parameters.planeFirst || index > parameters.planeLast) return;
    Random random(streamSeed(parameters.seed, kStreamPlane, 0));
    const double w = scene.width, h = scene.height;
    Point start{-0.02 * w, (0.12 + 0.25 * random.uniform()) * h};
    Point end{1.02 * w, (0.3 + 0.3 * random.uniform()) * h};
    if (random.next() & 1) std::swap(start, end);
    const double frames = parameters.planeLast - parameters.planeFirst + 1.0;
    const double from = (index - parameters.planeFirst) / frames, to = (index - parameters.planeFirst + 1) / frames;
    const double length = std::hypot(end.x - start.x, end.y - start.y);
    const Point unit{(end.x - start.x) / length, (end.y - start.y) / length};
    const Point normal{-unit.y, unit.x};

    // Steady lights on the wing tips: red to port, green to starboard.
    const double wing = std::max(1.5, 0.0012 * w);
    const Point a = along(start, end, from), b = along(start, end, to);
    const auto steady = [](double) { return 0.3; };
    paintStroke(scene, image, {a.x + wing * normal.x, a.y + wing * normal.y}, {b.x + wing * normal.x, b.y + wing * normal.y},
                0.8, {1.0f, 0.12f, 0.08f}, steady);
    paintStroke(scene, image, {a.x - wing * normal.x, a.y - wing * normal.y}, {b.x - wing * normal.x, b.y - wing * normal.y},
                0.8, {0.1f, 1.0f, 0.3f}, steady);

    // White strobe flashes, and the red beacon between them: short dashes.
    const double spacing = std::max(12.0, 0.02 * w);
    const double dash = 0.25 * spacing;
    struct Flash {
        double offset;
        double peak;
        std::array<float, 3> colour;
    };
    for (const Flash& flash : {Flash{0.0, 1.5, {1.0f, 1.0f, 1.0f}}, Flash{0.5, 0.8, {1.0f, 0.15f, 0.1f}}}) {
        const double first = std::ceil(from * length / spacing - flash.offset);
        for (double k = first; (k + flash.offset) * spacing < to * length; ++k) {
            const double at = (k + flash.offset) * spacing / length;
            const double half = 0.5 * dash / length;
            paintStroke(scene, image, along(start, end, at - half), along(start, end, at + half), 1.0, flash.colour,
                        [&](double) { return flash.peak; });
        }
    }
}

// A meteor: a straight streak that brightens as it falls, flares and goes
// out, with a faint glow around its core.
void paintMeteor(const Scene& scene, const SkyParameters& parameters, int index, StackImage& image) {
    if (std::find(parameters.meteorFrames.begin(), parameters.meteorFrames.end(), index) == parameters.meteorFrames.end()) {
        return;
    }
    Random random(streamSeed(parameters.seed, kStreamMeteors, static_cast<std::uint64_t>(index)));
    const double w = scene.width, h = scene.height;
    const Point head{(0.15 + 0.7 * random.uniform()) * w, (0.15 + 0.4 * random.uniform()) * h};
    const double angle = std::numbers::pi * (0.15 + 0.7 * random.uniform());  // downwards, y grows down
    const double length = (0.08 + 0.12 * random.uniform()) * std::max(w, h);
    const Point tail{head.x - length * std::cos(angle), head.y - length * std::sin(angle)};
    const double sigma = 0.9 + 0.0005 * w;
    const auto flare = [](double t) {
        const double s = std::sin(std::numbers::pi * std::pow(t, 0.6));
        return s * s;
    };
    paintStroke(scene, image, tail, head, sigma, {0.75f, 1.0f, 0.8f}, [&](double t) { return 2.5 * flare(t); });
    paintStroke(scene, image, tail, head, 4.0 * sigma, {0.6f, 1.0f, 0.7f}, [&](double t) { return 0.06 * flare(t); });
}

bool listed(const std::vector<int>& frames, int index) {
    return std::find(frames.begin(), frames.end(), index) != frames.end();
}

// A satellite: sunlit high above the dark ground, it draws a thin even line
// across the whole sky during one exposure, fainter than a plane's lights
// and without their flashes.
void paintSatellite(const Scene& scene, const SkyParameters& parameters, int index, StackImage& image) {
    if (!listed(parameters.satelliteFrames, index)) return;
    Random random(streamSeed(parameters.seed, kStreamSatellites, static_cast<std::uint64_t>(index)));
    const double w = scene.width, h = scene.height;
    const Point start{-0.02 * w, (0.05 + 0.5 * random.uniform()) * h};
    const Point end{1.02 * w, (0.05 + 0.5 * random.uniform()) * h};
    const double peak = 0.12 + 0.06 * random.uniform();
    paintStroke(scene, image, start, end, 0.7, {1.0f, 0.96f, 0.88f}, [&](double) { return peak; });
}

// Passing headlights: warm light from beyond the left or the right edge,
// strongest there and fading across the frame; the ground near the camera
// catches more of it than the sky.
void paintHeadlights(const Scene& scene, const SkyParameters& parameters, int index, StackImage& image) {
    if (!listed(parameters.headlightFrames, index)) return;
    Random random(streamSeed(parameters.seed, kStreamHeadlights, static_cast<std::uint64_t>(index)));
    const bool fromLeft = (random.next() & 1) != 0;
    const double peak = 0.3 + 0.2 * random.uniform();
    const double fade = 3.0 + 1.5 * random.uniform();  // e-folds across the width
    constexpr std::array<float, 3> kWarm{1.0f, 0.84f, 0.6f};
    const Encoding& enc = encoding();
    std::vector<float> across(static_cast<std::size_t>(scene.width));
    for (int x = 0; x < scene.width; ++x) {
        const double from = (fromLeft ? x + 0.5 : scene.width - x - 0.5) / scene.width;
        across[static_cast<std::size_t>(x)] = static_cast<float>(peak * std::exp(-fade * from));
    }
    for (int y = 0; y < scene.height; ++y) {
        unsigned char* pixel = image.data() + static_cast<long>(y) * image.bytesPerLine;
        const float height = static_cast<float>(0.6 + 0.4 * y / scene.height);
        for (int x = 0; x < scene.width; ++x, pixel += 4) {
            const float ground = y >= scene.ridge[static_cast<std::size_t>(x)] ? 1.6f : 1.0f;
            const float light = across[static_cast<std::size_t>(x)] * height * ground;
            for (int c = 0; c < 3; ++c) {
                pixel[1 + c] = enc.code(enc.toLinear[pixel[1 + c]] + light * kWarm[static_cast<std::size_t>(c)]);
            }
        }
    }
}

// Hot pixels shine through whatever the scene holds at their place.
void paintHotPixels(const Scene& scene, StackImage& image) {
    for (const HotPixel& hot : scene.hotPixels) {
        unsigned char* pixel = image.data() + static_cast<long>(hot.y) * image.bytesPerLine + 4L * hot.x;
        for (int c = 0; c < 3; ++c) pixel[1 + c] = std::max(pixel[1 + c], hot.code[static_cast<std::size_t>(c)]);
    }
}

bool usable(const SkyParameters& parameters) {
    if (parameters.width < 8 || parameters.height < 8) {
        reportError("Frames must be at least 8 x 8 pixels (asked for %d x %d)", parameters.width, parameters.height);
        return false;
    }
    if (!(parameters.deadTime >= 0.0 && parameters.deadTime < 1.0)) {
        reportError("The dead time must be a fraction from 0 up to 1");
        return false;
    }
    if (parameters.poleGiven && !(std::fabs(parameters.poleX) <= 1e6 && std::fabs(parameters.poleY) <= 1e6)) {
        reportError("The pole must lie within a million pixels of the frame");
        return false;
    }
    if (!std::isfinite(parameters.stepDegrees) || std::fabs(parameters.stepDegrees) > 45.0) {
        reportError("The rotation per frame must lie between -45 and 45 degrees");
        return false;
    }
    return true;
}

}  // namespace

int renderSkyFrame(const SkyParameters& parameters, int index, StackImage& image) {
    image = StackImage();
    if (!usable(parameters) || allocateFrame(parameters, image) != 0) return -1;
    const Scene scene = buildScene(parameters);
    paintBackground(scene, parameters, static_cast<std::uint64_t>(index) & 0x7FFFFFFFull, false, image);
    paintStars(scene, index, image);
    paintPlane(scene, parameters, index, image);
    paintMeteor(scene, parameters, index, image);
    paintSatellite(scene, parameters, index, image);
    paintHeadlights(scene, parameters, index, image);
    paintHotPixels(scene, image);
    return 0;
}

int renderDarkFrame(const SkyParameters& parameters, StackImage& image) {
    image = StackImage();
    if (!usable(parameters) || allocateFrame(parameters, image) != 0) return -1;
    Scene scene;
    scene.width = parameters.width;
    scene.height = parameters.height;
    placeHotPixels(scene, parameters.seed);
    scene.ridge.assign(static_cast<std::size_t>(scene.width), scene.height);
    scene.skyRow.assign(static_cast<std::size_t>(scene.height), {0.0f, 0.0f, 0.0f});
    scene.glowRow.assign(static_cast<std::size_t>(scene.height), 0.0f);
    scene.townGlow.assign(static_cast<std::size_t>(scene.width), 0.0f);
    paintBackground(scene, parameters, kDarkFrameIndex, true, image);
    paintHotPixels(scene, image);
    return 0;
}
