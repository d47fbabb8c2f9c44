/*
 * Renders synthetic night-sky frames: Gaussian stars that turn about a pole by a fixed angle per
 * frame, above a darker ground band with lit windows, plus hot pixels and grey sensor noise.
 * starsOf draws the same star list from the scene's seed on every call, so renderSky only rotates
 * it by the frame index times the per-frame angle. Windows and hot pixels come from a second
 * generator whose seed stays fixed for a scene, while the noise seed includes the frame index.
 * toStackImage turns the three-byte grey picture into a 32-bit StackImage with a leading 255 byte
 * per pixel.
 */
#include "tests/sky/skyframes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

struct Star {
    double x, y;  // in frame 0
    double peak;  // codes above the sky at the centre
    // Gaussian width in pixels; the renderer paints each star out to 4 sigma.
    double sigma;
};

constexpr double kSky = 14.0;       // codes of the sky
constexpr double kGround = 4.0;     // codes of the ground
constexpr double kNoise = 2.0;      // standard deviation of the sensor noise, codes
constexpr int kHotPixels = 25;
constexpr int kWindows = 12;        // lit windows on the ground

std::vector<Star> starsOf(const SkyScene& scene) {
    std::mt19937 random(scene.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Every point the frame sees in any frame lies, in frame 0, within the
    // frame grown by the farthest corner's travel.
    double reach = 0;
    // reach is the largest distance from the pole to any corner of the frame.
    for (double cx : {0.0, scene.width - 1.0})
        for (double cy : {0.0, scene.height - 1.0}) reach = std::max(reach, std::hypot(cx - scene.poleX, cy - scene.poleY));
    // The margin is the arc the farthest corner sweeps over all frames, plus 10 pixels: reach 100
    // at 0.5 degrees per frame over 20 frames gives 100 x 0.00873 x 20, about 17.5, plus 10.
    const double margin = reach * std::fabs(scene.degreesPerFrame) * std::numbers::pi / 180.0 * scene.frames + 10.0;
    const double w = scene.width + 2 * margin, h = scene.height + 2 * margin;
    // About one star per 900 square pixels, so the density stays the same however large the margin
    // is.
    const int count = static_cast<int>(w * h / 900.0);
    std::vector<Star> stars;
    stars.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Star star;
        star.x = unit(random) * w - margin;
        star.y = unit(random) * h - margin;
        const double u = unit(random);
        // Cubing u favours faint stars: peaks run from 12 to 232 codes, and u = 0.5 gives 12 +
        // 27.5 = 39.5.
        star.peak = 12.0 + 220.0 * u * u * u;
        star.sigma = 0.8 + 0.9 * unit(random);
        stars.push_back(star);
    }
    return stars;
}

}  // namespace

consoletest::Picture renderSky(const SkyScene& scene, int index) {
    const int w = scene.width, h = scene.height;
    const int skyRows = h - scene.groundRows;
    std::vector<float> light(static_cast<std::size_t>(w) * h, 0.0f);
    const double angle = index * scene.degreesPerFrame * std::numbers::pi / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    for (const Star& star : starsOf(scene)) {
        const double dx = star.x - scene.poleX, dy = star.y - scene.poleY;
        // Rotation about the pole by this frame's angle; frame 0 is not rotated.
        const double x = scene.poleX + c * dx - s * dy, y = scene.poleY + s * dx + c * dy;
        const int reach = static_cast<int>(std::ceil(4 * star.sigma));
        const int x0 = std::max(0, static_cast<int>(std::floor(x)) - reach), x1 = std::min(w - 1, static_cast<int>(std::ceil(x)) + reach);
        // The box is clipped to the frame and to the sky rows, so stars never light the ground; a
        // star outside the frame gives an empty range, and the loops then do nothing.
        const int y0 = std::max(0, static_cast<int>(std::floor(y)) - reach), y1 = std::min(skyRows - 1, static_cast<int>(std::ceil(y)) + reach);
        for (int py = y0; py <= y1; ++py)
            for (int px = x0; px <= x1; ++px) {
                const double r2 = (px - x) * (px - x) + (py - y) * (py - y);
                light[static_cast<std::size_t>(py) * w + px] += static_cast<float>(star.peak * std::exp(-r2 / (2 * star.sigma * star.sigma)));
            }
    }
    // The ground's lit windows and the hot pixels are the same in every frame.
    std::mt19937 fixed(scene.seed ^ 0x5eedu);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Windows are drawn only when the ground has more than 4 rows, and each centre is kept 2
    // pixels inside the frame and the ground, so its 5 x 5 patch stays in bounds.
    for (int i = 0; i < kWindows && scene.groundRows > 4; ++i) {
        const int x = 4 + static_cast<int>(unit(fixed) * (w - 8));
        const int y = skyRows + 2 + static_cast<int>(unit(fixed) * (scene.groundRows - 4));
        for (int py = y - 2; py <= y + 2; ++py)
            for (int px = x - 2; px <= x + 2; ++px)
                light[static_cast<std::size_t>(py) * w + px] += static_cast<float>(90.0 * std::exp(-((px - x) * (px - x) + (py - y) * (py - y)) / 2.0));
    }
    std::vector<std::size_t> hot;
    for (int i = 0; i < kHotPixels; ++i)
        hot.push_back(static_cast<std::size_t>(unit(fixed) * h) * w + static_cast<std::size_t>(unit(fixed) * w));

    // The seed depends on both the scene and the index, so each frame gets its own noise and a
    // repeated call repeats it.
    std::mt19937 noise(scene.seed * 7919u + static_cast<std::uint32_t>(index) + 1u);
    std::normal_distribution<double> gauss(0.0, kNoise);
    consoletest::Picture picture;
    picture.width = w;
    picture.height = h;
    picture.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double base = (y < skyRows ? kSky : kGround) + light[static_cast<std::size_t>(y) * w + x];
            // One draw of noise for the three channels: grey noise.
            const auto code = static_cast<std::uint8_t>(std::clamp(std::lround(base + gauss(noise)), 0L, 255L));
            std::uint8_t* p = picture.at(x, y);
            p[0] = p[1] = p[2] = code;
        }
    // Hot pixels are set after the noise, so they stay at 255.
    for (std::size_t at : hot) {
        std::uint8_t* p = &picture.rgb[3 * at];
        p[0] = p[1] = p[2] = 255;
    }
    return picture;
}

StackImage toStackImage(const consoletest::Picture& picture) {
    StackImage image;
    // If the geometry or the allocation fails, the image is returned as it stands, without pixels
    // being filled.
    if (setImageGeometry(image, picture.width, picture.height, 32) != 0 || allocPixels(image, image.dataSize) != 0)
        return image;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // Rows start at multiples of bytesPerLine rather than 4 x width.
            unsigned char* p = image.data() + static_cast<long>(y) * image.bytesPerLine + 4L * x;
            const std::uint8_t* q = picture.at(x, y);
            // The first byte of each pixel is 255 and bytes 1 to 3 take the picture's three
            // channels in order.
            p[0] = 255;
            p[1] = q[0];
            p[2] = q[1];
            p[3] = q[2];
        }
    return image;
}
