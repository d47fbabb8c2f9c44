#include "sky/ground.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// A peak stands this many noise deviations above its surroundings.
constexpr float kPeakDeviations = 6.0f;
// Half the side of the square a binned pixel's surroundings are averaged over.
constexpr int kSurroundings = 3;
// A peak in more than this share of the frames does not move with the sky.
constexpr double kStaticShare = 0.6;
// A frame whose mean level strays from its neighbours' median by more than
// this share (and a code) is lit unlike them.
constexpr double kLevelShare = 0.15;
// Columns this share of the width to either side lend a column their sky.
constexpr double kNeighbourShare = 0.03;

int binningFactor(int width, int height) {
    const int longest = std::max(width, height);
    return longest <= kGroundLongestSide ? 1 : (longest + kGroundLongestSide - 1) / kGroundLongestSide;
}

// Means over (2r + 1) x (2r + 1) squares, clipped at the borders, by
// running sums along rows, then along columns.
void boxMean(const std::vector<float>& in, int width, int height, int r, std::vector<float>& out) {
    std::vector<float> rows(in.size());
    for (int y = 0; y < height; ++y) {
        const float* line = in.data() + static_cast<std::size_t>(y) * width;
        float* sums = rows.data() + static_cast<std::size_t>(y) * width;
        double sum = 0;
        int count = 0;
        for (int x = 0; x < std::min(r, width); ++x) sum += line[x], ++count;
        for (int x = 0; x < width; ++x) {
            if (x + r < width) sum += line[x + r], ++count;
            if (x - r - 1 >= 0) sum -= line[x - r - 1], --count;
            sums[x] = static_cast<float>(sum / count);
        }
    }
    out.resize(in.size());
    for (int x = 0; x < width; ++x) {
        double sum = 0;
        int count = 0;
        for (int y = 0; y < std::min(r, height); ++y) sum += rows[static_cast<std::size_t>(y) * width + x], ++count;
        for (int y = 0; y < height; ++y) {
            if (y + r < height) sum += rows[static_cast<std::size_t>(y + r) * width + x], ++count;
            if (y - r - 1 >= 0) sum -= rows[static_cast<std::size_t>(y - r - 1) * width + x], --count;
            out[static_cast<std::size_t>(y) * width + x] = static_cast<float>(sum / count);
        }
    }
}

// The noise's deviation from the median absolute difference of the values.
float noiseDeviation(std::vector<float> residuals) {
    if (residuals.empty()) return 0.0f;
    for (float& r : residuals) r = std::fabs(r);
    const auto middle = residuals.begin() + static_cast<std::ptrdiff_t>(residuals.size() / 2);
    std::nth_element(residuals.begin(), middle, residuals.end());
    return 1.4826f * *middle;
}

}  // namespace

double GroundMask::groundShare() const {
    if (weight.empty()) return 0.0;
    double sum = 0;
    for (std::uint8_t w : weight) sum += w;
    return sum / (255.0 * static_cast<double>(weight.size()));
}

GroundFinder::GroundFinder(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      factor_(binningFactor(width_, height_)),
      binnedWidth_(width_ / factor_),
      binnedHeight_(height_ / factor_) {}

bool GroundFinder::addFrame(const StackImage& frame) {
    if (frame.width != width_ || frame.height != height_ || frame.bitsPerPixel != 32 || !holdsPixels(frame, 4) ||
        binnedWidth_ <= 0 || binnedHeight_ <= 0)
        return false;
    const std::size_t binned = static_cast<std::size_t>(binnedWidth_) * binnedHeight_;
    try {
        if (hits_.size() != binned) hits_.assign(binned, 0);
        grey_.assign(binned, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Each binned pixel: the mean of its block's red, green and blue codes.
    const float scale = 1.0f / (3.0f * static_cast<float>(factor_) * static_cast<float>(factor_));
    for (int y = 0; y < binnedHeight_ * factor_; ++y) {
        const unsigned char* row = frame.data() + static_cast<std::size_t>(y) * frame.bytesPerLine;
        float* out = grey_.data() + static_cast<std::size_t>(y / factor_) * binnedWidth_;
        for (int x = 0; x < binnedWidth_ * factor_; ++x) {
            const unsigned char* pixel = row + 4 * x;
            out[x / factor_] += static_cast<float>(pixel[1] + pixel[2] + pixel[3]);
        }
    }
    for (float& g : grey_) g *= scale;
    boxMean(grey_, binnedWidth_, binnedHeight_, kSurroundings, background_);
    std::vector<float> residuals(binned);
    for (std::size_t i = 0; i < binned; ++i) residuals[i] = grey_[i] - background_[i];
    const float threshold = kPeakDeviations * std::max(noiseDeviation(residuals), 0.25f);
    Held frameHeld;
    double level = 0;
    for (float g : grey_) level += g;
    frameHeld.level = level / static_cast<double>(binned);
    // A peak: above its surroundings by the threshold and the highest of its
    // eight neighbours, so a star counts once however wide it is.
    for (int y = 1; y + 1 < binnedHeight_; ++y) {
        for (int x = 1; x + 1 < binnedWidth_; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * binnedWidth_ + x;
            if (residuals[i] < threshold) continue;
            bool highest = true;
            for (int dy = -1; dy <= 1 && highest; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx != 0 || dy != 0) &&
                        grey_[static_cast<std::size_t>(y + dy) * binnedWidth_ + x + dx] > grey_[i]) {
                        highest = false;
                        break;
                    }
                }
            if (highest) frameHeld.peaks.push_back(static_cast<std::uint32_t>(i));
        }
    }
    ++frames_;
    held_.push_back(std::move(frameHeld));
    if (held_.size() == kWindow) {
        // The first frames are judged by the first window; later ones as the
        // middle of theirs.
        for (std::size_t i = 0; i <= kWindow / 2; ++i)
            if (!held_[i].judged) judge(held_, i, hits_);
        held_.pop_front();
    }
    return true;
}

void GroundFinder::judge(std::deque<Held>& held, std::size_t i, std::vector<std::uint16_t>& hits) const {
    std::vector<double> levels;
    for (const Held& h : held) levels.push_back(h.level);
    const auto middle = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2);
    std::nth_element(levels.begin(), middle, levels.end());
    const double usual = *middle;
    Held& frame = held[i];
    frame.judged = true;
    if (std::fabs(frame.level - usual) > kLevelShare * usual + 1.0) return;
    for (std::uint32_t peak : frame.peaks)
        if (peak < hits.size() && hits[peak] < 65535) ++hits[peak];
}

GroundMask GroundFinder::mask(int feather) const {
    GroundMask mask;
    if (frames_ == 0 || hits_.empty()) return mask;
    // The frames not judged yet, by the last window.
    std::vector<std::uint16_t> counted = hits_;
    std::deque<Held> held = held_;
    for (std::size_t i = 0; i < held.size(); ++i)
        if (!held[i].judged) judge(held, i, counted);
    const int staticHits = std::max(2, static_cast<int>(std::ceil(kStaticShare * frames_)));
    // The lowest binned row of each column with evidence of sky (-1: none).
    std::vector<int> lowest(static_cast<std::size_t>(binnedWidth_), -1);
    bool anySky = false;
    for (int y = 0; y < binnedHeight_; ++y)
        for (int x = 0; x < binnedWidth_; ++x) {
            const int hits = counted[static_cast<std::size_t>(y) * binnedWidth_ + x];
            if (hits > 0 && (hits < staticHits || frames_ < 3)) {
                lowest[static_cast<std::size_t>(x)] = y;
                anySky = true;
            }
        }
    if (!anySky) return mask;
    // Each column's horizon: the lowest sky near it, so that a column whose
    // stars happened to be few is not given to the ground.
    const int reach = std::max(1, static_cast<int>(std::lround(kNeighbourShare * binnedWidth_)));
    int lowestOfAll = -1;
    for (int l : lowest) lowestOfAll = std::max(lowestOfAll, l);
    std::vector<double> horizon(static_cast<std::size_t>(binnedWidth_));
    for (int x = 0; x < binnedWidth_; ++x) {
        int l = -1;
        for (int n = std::max(0, x - reach); n <= std::min(binnedWidth_ - 1, x + reach); ++n)
            l = std::max(l, lowest[static_cast<std::size_t>(n)]);
        if (l < 0) l = lowestOfAll;
        // Below the bottom edge of that binned row, and one more row of
        // margin: the feather lies in the ground.
        horizon[static_cast<std::size_t>(x)] = static_cast<double>(l + 2) * factor_;
    }
    try {
        mask.weight.assign(static_cast<std::size_t>(width_) * height_, 0);
    } catch (const std::bad_alloc&) {
        return GroundMask();
    }
    mask.width = width_;
    mask.height = height_;
    const double soft = std::max(1, feather);
    for (int x = 0; x < width_; ++x) {
        // Between the centres of the binned columns, the horizon runs straight.
        const double at = (x + 0.5) / factor_ - 0.5;
        const int left = std::clamp(static_cast<int>(std::floor(at)), 0, binnedWidth_ - 1);
        const int right = std::min(left + 1, binnedWidth_ - 1);
        const double t = std::clamp(at - left, 0.0, 1.0);
        const double edge = horizon[static_cast<std::size_t>(left)] * (1 - t) + horizon[static_cast<std::size_t>(right)] * t;
        for (int y = static_cast<int>(std::max(0.0, std::floor(edge))); y < height_; ++y) {
            const double w = std::clamp((y - edge) / soft, 0.0, 1.0);
            mask.weight[static_cast<std::size_t>(y) * width_ + x] = static_cast<std::uint8_t>(std::lround(w * 255));
        }
    }
    return mask;
}

GroundMask groundMaskOfPicture(const StackImage& picture) {
    GroundMask mask;
    if (picture.bitsPerPixel != 32 || !holdsPixels(picture, 4)) return mask;
    try {
        mask.weight.resize(static_cast<std::size_t>(picture.width) * picture.height);
    } catch (const std::bad_alloc&) {
        return GroundMask();
    }
    mask.width = picture.width;
    mask.height = picture.height;
    for (int y = 0; y < picture.height; ++y) {
        const unsigned char* row = picture.data() + static_cast<std::size_t>(y) * picture.bytesPerLine;
        std::uint8_t* out = mask.weight.data() + static_cast<std::size_t>(y) * picture.width;
        for (int x = 0; x < picture.width; ++x) {
            const unsigned char* pixel = row + 4 * x;
            out[x] = static_cast<std::uint8_t>((pixel[1] + pixel[2] + pixel[3] + 1) / 3);
        }
    }
    return mask;
}

bool layGround(StackImage& sky, const StackImage& ground, const GroundMask& mask) {
    if (sky.bitsPerPixel != 32 || ground.bitsPerPixel != 32 || !holdsPixels(sky, 4) || !holdsPixels(ground, 4) ||
        sky.width != ground.width || sky.height != ground.height || mask.width != sky.width ||
        mask.height != sky.height || mask.weight.size() != static_cast<std::size_t>(sky.width) * sky.height)
        return false;
    for (int y = 0; y < sky.height; ++y) {
        unsigned char* out = sky.data() + static_cast<std::size_t>(y) * sky.bytesPerLine;
        const unsigned char* in = ground.data() + static_cast<std::size_t>(y) * ground.bytesPerLine;
        const std::uint8_t* weights = mask.weight.data() + static_cast<std::size_t>(y) * mask.width;
        for (int x = 0; x < sky.width; ++x) {
            const int w = weights[x];
            if (w == 0) continue;
            for (int c = 1; c < 4; ++c) {
                const int s = out[4 * x + c], g = in[4 * x + c];
                out[4 * x + c] = static_cast<unsigned char>(s + ((g - s) * w + (g >= s ? 127 : -127)) / 255);
            }
        }
    }
    return true;
}
