// Frames turned about a point, bicubically, on the 8-bit codes.

#include "engine/turn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "engine/ranges.h"
#include "support/diagnostics.h"

namespace {

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The weights of the four samples around a point t (0 <= t < 1) past the
// second: Catmull-Rom's cubic, which keeps the peak of a star between
// pixels far better than a straight line between the two nearest.
void catmullRom(double t, double weights[4]) {
    const double t2 = t * t;
    const double t3 = t2 * t;
    weights[0] = 0.5 * (-t3 + 2.0 * t2 - t);
    weights[1] = 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0);
    weights[2] = 0.5 * (-3.0 * t3 + 4.0 * t2 + t);
    weights[3] = 0.5 * (t3 - t2);
}

// The interpolated sums as the pixel's red, green and blue codes.
inline void storeCodes(unsigned char* pixel, const double sums[3]) {
    for (int c = 0; c < 3; ++c) pixel[c + 1] = static_cast<unsigned char>(std::clamp(sums[c] + 0.5, 0.0, 255.0));
}

// Rows [begin, end) of target: each pixel the source at the point that
// turns onto it, the 4 x 4 samples around it weighted by the cubic, those
// outside the frame black.
void turnRows(const StackImage& source, StackImage& target, double poleX, double poleY, double cosine, double sine,
              long begin, long end) {
    const int width = source.width;
    const int height = source.height;
    const unsigned char* in = source.data();
    const long inLine = source.bytesPerLine;
    for (long y = begin; y < end; ++y) {
        unsigned char* out = target.data() + y * static_cast<long>(target.bytesPerLine);
        const double dy = static_cast<double>(y) - poleY;
        for (int x = 0; x < width; ++x) {
            const double dx = static_cast<double>(x) - poleX;
            // The inverse turn: where this pixel's light was on the source.
            const double sx = poleX + dx * cosine + dy * sine;
            const double sy = poleY - dx * sine + dy * cosine;
            unsigned char* pixel = out + 4 * x;
            pixel[0] = 255;
            if (!(sx > -2.0 && sy > -2.0 && sx < width + 1.0 && sy < height + 1.0)) {
                pixel[1] = pixel[2] = pixel[3] = 0;
                continue;
            }
            const double fx0 = std::floor(sx);
            const double fy0 = std::floor(sy);
            const int x0 = static_cast<int>(fx0) - 1;
            const int y0 = static_cast<int>(fy0) - 1;
            double wx[4], wy[4];
            catmullRom(sx - fx0, wx);
            catmullRom(sy - fy0, wy);
            double sums[3] = {0.0, 0.0, 0.0};
            if (x0 >= 0 && y0 >= 0 && x0 + 3 < width && y0 + 3 < height) {
                // Inside the frame: the same sums without the bounds.
                for (int j = 0; j < 4; ++j) {
                    const unsigned char* from = in + (y0 + j) * inLine + 4L * x0;
                    const double red = wx[0] * from[1] + wx[1] * from[5] + wx[2] * from[9] + wx[3] * from[13];
                    const double green = wx[0] * from[2] + wx[1] * from[6] + wx[2] * from[10] + wx[3] * from[14];
                    const double blue = wx[0] * from[3] + wx[1] * from[7] + wx[2] * from[11] + wx[3] * from[15];
                    sums[0] += wy[j] * red;
                    sums[1] += wy[j] * green;
                    sums[2] += wy[j] * blue;
                }
                storeCodes(pixel, sums);
                continue;
            }
            for (int j = 0; j < 4; ++j) {
                const int py = y0 + j;
                if (py < 0 || py >= height) continue;
                const unsigned char* row = in + py * inLine;
                double across[3] = {0.0, 0.0, 0.0};
                for (int i = 0; i < 4; ++i) {
                    const int px = x0 + i;
                    if (px < 0 || px >= width) continue;
                    const unsigned char* from = row + 4L * px;
                    for (int c = 0; c < 3; ++c) across[c] += wx[i] * from[c + 1];
                }
                for (int c = 0; c < 3; ++c) sums[c] += wy[j] * across[c];
            }
            storeCodes(pixel, sums);
        }
    }
}

}  // namespace

int turnSteps(int width, int height, double poleX, double poleY, double degrees) {
    if (width <= 0 || height <= 0 || !std::isfinite(degrees) || degrees == 0.0) return 0;
    double farthest = 0.0;
    for (int corner = 0; corner < 4; ++corner) {
        const double x = (corner & 1) ? width - 1.0 : 0.0;
        const double y = (corner & 2) ? height - 1.0 : 0.0;
        farthest = std::max(farthest, std::hypot(x - poleX, y - poleY));
    }
    const double arc = std::fabs(radians(degrees)) * farthest;
    if (!std::isfinite(arc) || arc >= kLongestTurnStep * kMostTurnSteps) return kMostTurnSteps;
    return std::max(1, static_cast<int>(std::ceil(arc / kLongestTurnStep)));
}

int turnFrame(const StackImage& source, StackImage& target, double poleX, double poleY, double degrees,
              int threads) {
    if (source.bitsPerPixel != 32 || !holdsRows(source)) {
        reportError("Cannot turn the image: not an 8-bit RGB image with pixels");
        target.releasePixels();
        return -1;
    }
    if (setImageGeometry(target, source.width, source.height, 32) != 0 ||
        reservePixels(target, target.dataSize) != 0) {
        target.releasePixels();
        return -1;
    }
    const double cosine = std::cos(radians(degrees));
    const double sine = std::sin(radians(degrees));
    forEachRange(source.height, threads, [&](long, long begin, long end) {
        turnRows(source, target, poleX, poleY, cosine, sine, begin, end);
    });
    return 0;
}
