// The estimator of the sky's turn. For each frame: a reduced grey copy
// (binned, its background and noise level taken out and its range
// compressed into 8 bits), stars found on it (corners of the copy,
// goodFeaturesToTrack) and followed into the next frame's copy (pyramidal
// Lucas-Kanade, forwards and back). Points that do not move are the ground,
// hot pixels or stars right at the pole: they are left out, and the ground's
// are masked from later searches. Each pair's moving points give a rotation
// and shift (RANSAC over a similarity, estimateAffinePartial2D, then a
// least-squares rigid fit on its inliers); the pole c of x' = R x + t is
// c = (I - R)^-1 t, which a single pair holds badly for the small angles of
// the sky, so one pole is fitted to every pair at once by least squares.

#include "sky/skymodule.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <numbers>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace {

// Stars searched for on each reduced copy, and how far apart (reduced
// pixels).
constexpr int kMostStars = 1000;
constexpr double kStarQuality = 0.005;
constexpr double kStarSpacing = 7.0;
// Points this close to the copy's edge are not searched for.
constexpr int kEdge = 6;
// Lucas-Kanade: window, pyramid levels, and how far a point followed back
// may land from where it started (reduced pixels).
constexpr int kWindow = 15;
constexpr int kLevels = 4;
constexpr double kBackTolerance = 0.25;
// A point that moved less than this (reduced pixels) stands still.
constexpr double kStill = 0.15;
// Around a point that stood still in a matched pair, no star is searched for
// again (reduced pixels).
constexpr int kGroundRadius = 3;
// A pair matches with at least this many stars fitted, and this share of the
// moving points.
constexpr int kFewestStars = 12;
constexpr double kLeastInlierShare = 0.3;
// RANSAC's tolerance (reduced pixels) and the floor of the trimming after it.
constexpr double kRansacTolerance = 1.0;
constexpr double kTrimFloor = 0.05;
// A pair's turn is one when it is at least this many times its standard
// error.
constexpr double kLeastTurnErrors = 8.0;

constexpr double kDegrees = 180.0 / std::numbers::pi;

// What one matched pair of frames says, in full-frame pixels.
struct PairFigures {
    double angle = 0.0;    // radians, positive from +x towards +y
    int stars = 0;         // points fitted
    double variance = 0.0; // of one coordinate of a point's residual
    double spread = 0.0;   // sum of the squared distances of the points from their centroid
    cv::Point2d from;      // centroid of the points in the earlier frame
    cv::Point2d to;        // ... and in the later one
};

cv::Point2d turned(double angle, cv::Point2d p) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * p.x - s * p.y, s * p.x + c * p.y};
}

// The rigid fit of to = R from + t on the points whose keep flag is set.
// angle: the given one when fixed, else the least-squares one (about the
// centroids) or, with a given pole, the one about it.
void fitRigid(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to, const std::vector<char>& keep,
              const SkyMotionSettings& settings, PairFigures& figures) {
    cv::Point2d a(0, 0), b(0, 0);
    int n = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!keep[i]) continue;
        a += from[i];
        b += to[i];
        ++n;
    }
    figures.stars = n;
    if (n == 0) return;
    a *= 1.0 / n;
    b *= 1.0 / n;
    const cv::Point2d about = settings.poleGiven ? cv::Point2d(settings.pole.x, settings.pole.y) : a;
    const cv::Point2d aboutTo = settings.poleGiven ? about : b;
    double dot = 0, cross = 0, spread = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!keep[i]) continue;
        const cv::Point2d u = from[i] - about, v = to[i] - aboutTo;
        dot += u.x * v.x + u.y * v.y;
        cross += u.x * v.y - u.y * v.x;
        const cv::Point2d w = from[i] - a;
        spread += w.x * w.x + w.y * w.y;
    }
    figures.angle = settings.turnGiven ? settings.degreesPerFrame / kDegrees : std::atan2(cross, dot);
    figures.spread = spread;
    figures.from = a;
    figures.to = b;
}

// The residual of point i under the pair's fit: to - (R (from - a) + b).
double residual(const PairFigures& f, const cv::Point2d& from, const cv::Point2d& to, const SkyMotionSettings& settings) {
    cv::Point2d expected;
    if (settings.poleGiven) {
        const cv::Point2d c(settings.pole.x, settings.pole.y);
        expected = c + turned(f.angle, from - c);
    } else {
        expected = f.to + turned(f.angle, from - f.from);
    }
    const cv::Point2d d = to - expected;
    return std::hypot(d.x, d.y);
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
    return values[middle];
}

// The grey (red + 2 green + blue) of pixel (x, y) of a frame the estimator
// takes.
double greyAt(const StackImage& frame, int x, int y) {
    const unsigned char* row = frame.data() + static_cast<long>(y) * frame.bytesPerLine;
    if (frame.bitsPerPixel == 32) {
        const unsigned char* p = row + 4L * x;
        return p[1] + 2 * p[2] + p[3];
    }
    const int step = frame.bitsPerPixel == 64 ? 4 : 3;
    const int first = frame.bitsPerPixel == 64 ? 1 : 0;
    std::uint16_t s[3];
    std::memcpy(s, row + 2L * (static_cast<long>(x) * step + first), sizeof s);
    return s[0] + 2 * s[1] + s[2];
}

// Where the star near guess is on the full frame: the centroid of its light
// above the local background (the median of a disc of radius about it),
// the disc moved onto the centroid until it settles. The reduced copies
// place a star only to a fraction of their coarser pixels, and not without
// bias; the same star's centroids in two frames share their neighbours'
// light, which cancels in their difference. False near the edge or without
// light above the background.
bool centroid(const StackImage& frame, cv::Point2d guess, int radius, cv::Point2d& at) {
    std::vector<double> values;
    for (int pass = 0; pass < 4; ++pass) {
        const int cx = static_cast<int>(std::lround(guess.x)), cy = static_cast<int>(std::lround(guess.y));
        if (cx - radius < 0 || cy - radius < 0 || cx + radius >= frame.width || cy + radius >= frame.height) return false;
        values.clear();
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x) values.push_back(greyAt(frame, x, y));
        const double background = medianOf(values);
        double sum = 0, sx = 0, sy = 0;
        const double r2 = (radius + 0.5) * (radius + 0.5);
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x) {
                const double dx = x - guess.x, dy = y - guess.y;
                if (dx * dx + dy * dy > r2) continue;
                const double w = greyAt(frame, x, y) - background;
                if (w <= 0) continue;
                sum += w;
                sx += w * x;
                sy += w * y;
            }
        if (!(sum > 0)) return false;
        const cv::Point2d next(sx / sum, sy / sum);
        const double moved = std::hypot(next.x - guess.x, next.y - guess.y);
        guess = next;
        if (moved < 0.01) break;
    }
    at = guess;
    return true;
}

struct Estimator {
    SkyMotionSettings settings;
    int width = 0;
    int height = 0;
    int bits = 0;
    int reduction = 1;
    bool havePrevious = false;
    cv::Mat previous;                    // the previous frame's reduced copy (8-bit grey)
    std::vector<cv::Point2f> points;     // stars found on it (reduced pixels)
    std::vector<cv::Point2d> precise;    // ... and where they are on the full frame
    cv::Mat searchMask;                  // where stars are searched for: not the edge, not the ground
    int frames = 0;
    int pairs = 0;
    int matched = 0;
    std::vector<PairFigures> figures;    // one record per matched pair
    std::string failure;

    bool takesLayout(const StackImage& frame) const;
    void reduce(const StackImage& frame, cv::Mat& copy) const;
    bool matchPair(const StackImage& frame, const cv::Mat& current);
    void searchStars(const StackImage& frame, const cv::Mat& current);
    int centroidRadius() const { return std::max(4, 3 * reduction); }
    cv::Point2d fullFrame(const cv::Point2f& p) const {
        const double half = (reduction - 1) / 2.0;
        return {reduction * static_cast<double>(p.x) + half, reduction * static_cast<double>(p.y) + half};
    }
};

bool Estimator::takesLayout(const StackImage& frame) const {
    if (width == 0) return true;
    return frame.width == width && frame.height == height && frame.bitsPerPixel == bits;
}

// Bins the frame's grey (red + 2 green + blue) by the reduction factor, then
// turns it into 8 bits: the background (the median) taken out, in units of
// the noise (the median absolute deviation), compressed logarithmically so
// faint stars stay above the quantisation and bright ones below the top.
void Estimator::reduce(const StackImage& frame, cv::Mat& copy) const {
    const int k = reduction;
    const int w = frame.width / k, h = frame.height / k;
    cv::Mat sums(h, w, CV_32F, cv::Scalar(0));
    for (int oy = 0; oy < h; ++oy) {
        float* out = sums.ptr<float>(oy);
        for (int y = oy * k; y < oy * k + k; ++y) {
            const unsigned char* row = frame.data() + static_cast<long>(y) * frame.bytesPerLine;
            if (frame.bitsPerPixel == 32) {
                for (int x = 0; x < w * k; ++x) {
                    const unsigned char* p = row + 4L * x;
                    out[x / k] += static_cast<float>(p[1] + 2 * p[2] + p[3]);
                }
            } else {
                const int step = frame.bitsPerPixel == 64 ? 4 : 3;
                const int first = frame.bitsPerPixel == 64 ? 1 : 0;
                for (int x = 0; x < w * k; ++x) {
                    std::uint16_t s[3];
                    std::memcpy(s, row + 2L * (static_cast<long>(x) * step + first), sizeof s);
                    out[x / k] += static_cast<float>(s[0] + 2 * s[1] + s[2]);
                }
            }
        }
    }
    std::vector<double> sample;
    sample.reserve(static_cast<std::size_t>(w) * h / 7 + 1);
    for (int y = 0; y < h; ++y) {
        const float* in = sums.ptr<float>(y);
        for (int x = (y * 3) % 7; x < w; x += 7) sample.push_back(in[x]);
    }
    const double background = medianOf(sample);
    for (double& v : sample) v = std::fabs(v - background);
    const double fullScale = 4.0 * k * k * (frame.bitsPerPixel == 32 ? 255.0 : 65535.0);
    const double noise = std::max(1.4826 * medianOf(sample), 1e-4 * fullScale);
    copy.create(h, w, CV_8U);
    for (int y = 0; y < h; ++y) {
        const float* in = sums.ptr<float>(y);
        unsigned char* out = copy.ptr<unsigned char>(y);
        for (int x = 0; x < w; ++x) {
            const double above = std::max(0.0, (in[x] - background) / noise);
            out[x] = static_cast<unsigned char>(std::min(255.0, 40.0 * std::log1p(above / 2.0) + 0.5));
        }
    }
}

void Estimator::searchStars(const StackImage& frame, const cv::Mat& current) {
    std::vector<cv::Point2f> found;
    cv::goodFeaturesToTrack(current, found, kMostStars, kStarQuality, kStarSpacing, searchMask, 5, false);
    points.clear();
    precise.clear();
    for (const cv::Point2f& p : found) {
        cv::Point2d at;
        if (!centroid(frame, fullFrame(p), centroidRadius(), at)) continue;
        points.push_back(p);
        precise.push_back(at);
    }
}

// Follows the previous frame's stars into current and fits the pair.
bool Estimator::matchPair(const StackImage& frame, const cv::Mat& current) {
    if (points.size() < static_cast<std::size_t>(kFewestStars)) return false;
    const cv::TermCriteria until(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 0.001);
    std::vector<cv::Point2f> ahead, back;
    std::vector<unsigned char> foundAhead, foundBack;
    std::vector<float> errors;
    cv::calcOpticalFlowPyrLK(previous, current, points, ahead, foundAhead, errors, cv::Size(kWindow, kWindow),
                             kLevels, until);
    cv::calcOpticalFlowPyrLK(current, previous, ahead, back, foundBack, errors, cv::Size(kWindow, kWindow), kLevels,
                             until);
    std::vector<cv::Point2d> from, to;
    std::vector<cv::Point2f> still;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!foundAhead[i] || !foundBack[i]) continue;
        if (cv::norm(back[i] - points[i]) > kBackTolerance) continue;
        if (ahead[i].x < 0 || ahead[i].y < 0 || ahead[i].x > current.cols - 1 || ahead[i].y > current.rows - 1) continue;
        if (cv::norm(ahead[i] - points[i]) < kStill) {
            still.push_back(points[i]);
            continue;
        }
        cv::Point2d at;
        if (!centroid(frame, fullFrame(ahead[i]), centroidRadius(), at)) continue;
        from.push_back(precise[i]);
        to.push_back(at);
    }
    if (from.size() < static_cast<std::size_t>(kFewestStars)) return false;

    std::vector<unsigned char> inliers;
    const cv::Mat similarity = cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, kRansacTolerance * reduction,
                                                           4000, 0.999, 10);
    if (similarity.empty()) return false;
    std::vector<char> keep(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) keep[i] = inliers[i] != 0;
    PairFigures f;
    fitRigid(from, to, keep, settings, f);
    if (f.stars < kFewestStars) return false;
    // Trim what lies beyond three times the typical residual, and fit again.
    double squares = 0;
    for (std::size_t i = 0; i < from.size(); ++i)
        if (keep[i]) squares += std::pow(residual(f, from[i], to[i], settings), 2);
    const double limit = std::max(3.0 * std::sqrt(squares / f.stars), kTrimFloor * reduction);
    for (std::size_t i = 0; i < from.size(); ++i) keep[i] = residual(f, from[i], to[i], settings) <= limit;
    fitRigid(from, to, keep, settings, f);
    if (f.stars < kFewestStars || f.stars < kLeastInlierShare * static_cast<double>(from.size())) return false;
    squares = 0;
    for (std::size_t i = 0; i < from.size(); ++i)
        if (keep[i]) squares += std::pow(residual(f, from[i], to[i], settings), 2);
    // Two coordinates a point; four figures fitted.
    f.variance = squares / std::max(1, 2 * f.stars - 4);
    // Points that only seemed to move (noise on faint stars) fit no turn
    // worth the name: a turn must stand well clear of its own error.
    if (!settings.turnGiven && std::fabs(f.angle) < kLeastTurnErrors * std::sqrt(f.variance / std::max(f.spread, 1e-12)))
        return false;
    figures.push_back(f);

    // What stood still while the sky turned is ground (or a hot pixel):
    // searched no more.
    for (const cv::Point2f& p : still) cv::circle(searchMask, p, kGroundRadius, cv::Scalar(0), cv::FILLED);
    return true;
}

bool addFrame(void* estimator, const StackImage& frame) {
    Estimator& s = *static_cast<Estimator*>(estimator);
    ++s.frames;
    if (s.frames > 1) ++s.pairs;
    if (!s.takesLayout(frame)) {
        s.havePrevious = false;
        return false;
    }
    try {
        if (s.width == 0) {
            s.width = frame.width;
            s.height = frame.height;
            s.bits = frame.bitsPerPixel;
            s.reduction = skyReduction(frame.width, frame.height, s.settings.longestSide);
            const int w = frame.width / s.reduction, h = frame.height / s.reduction;
            s.searchMask = cv::Mat(h, w, CV_8U, cv::Scalar(0));
            if (w > 2 * kEdge && h > 2 * kEdge)
                s.searchMask(cv::Rect(kEdge, kEdge, w - 2 * kEdge, h - 2 * kEdge)).setTo(cv::Scalar(255));
        }
        cv::Mat current;
        s.reduce(frame, current);
        const bool matched = s.havePrevious && s.matchPair(frame, current);
        if (matched) ++s.matched;
        s.searchStars(frame, current);
        s.previous = current;
        s.havePrevious = true;
        return matched;
    } catch (const cv::Exception& e) {
        if (s.failure.empty()) s.failure = e.what();
    } catch (const std::exception& e) {
        if (s.failure.empty()) s.failure = e.what();
    }
    s.havePrevious = false;
    return false;
}

void missingFrame(void* estimator) {
    Estimator& s = *static_cast<Estimator*>(estimator);
    ++s.frames;
    if (s.frames > 1) ++s.pairs;
    s.havePrevious = false;
}

SkyMotion resultOf(const Estimator& s) {
    SkyMotion motion;
    motion.frames = s.frames;
    motion.pairs = s.pairs;
    motion.matchedPairs = s.matched;
    motion.reduction = s.reduction;
    motion.failure = s.failure;
    if (s.figures.empty()) return motion;

    // Pairs whose angle is far from the others' (a cloud, a gust, a wrong
    // match) are left out of both figures.
    std::vector<double> angles;
    for (const PairFigures& f : s.figures) angles.push_back(f.angle);
    const double middle = medianOf(angles);
    for (double& a : angles) a = std::fabs(a - middle);
    const double band = std::max({4.0 * 1.4826 * medianOf(angles), 0.02 * std::fabs(middle), 1e-7});
    std::vector<const PairFigures*> kept;
    for (const PairFigures& f : s.figures)
        if (std::fabs(f.angle - middle) <= band) kept.push_back(&f);

    // The angle: the mean of the pairs', each weighted by its precision.
    if (s.settings.turnGiven) {
        motion.degreesPerFrame = s.settings.degreesPerFrame;
    } else {
        double sum = 0, weights = 0;
        for (const PairFigures* f : kept) {
            const double w = f->spread / std::max(f->variance, 1e-12);
            sum += w * f->angle;
            weights += w;
        }
        motion.degreesPerFrame = (weights > 0 ? sum / weights : middle) * kDegrees;
    }

    // The pole: (I - R_k) c = t_k for every pair k, where t_k = b - R_k a
    // (the centroids a, b), by weighted least squares. (I - R)^T (I - R) is
    // 2 (1 - cos angle) times the identity, so the normal matrix is too. The
    // weight of a pair is the inverse of its t's variance: the centroid's,
    // and its angle's error carried over the distance from the pole
    // (known after a first pass).
    if (s.settings.poleGiven) {
        motion.pole = s.settings.pole;
    } else {
        cv::Point2d pole(0, 0);
        bool havePole = false;
        double normal = 0;
        for (int pass = 0; pass < 3; ++pass) {
            cv::Point2d right(0, 0);
            normal = 0;
            for (const PairFigures* f : kept) {
                const double angle = s.settings.turnGiven ? s.settings.degreesPerFrame / kDegrees : f->angle;
                const cv::Point2d t = f->to - turned(angle, f->from);
                double varianceOfT = f->variance / f->stars;
                if (havePole && !s.settings.turnGiven) {
                    const cv::Point2d arm = f->from - pole;
                    varianceOfT += f->variance / std::max(f->spread, 1e-12) * (arm.x * arm.x + arm.y * arm.y);
                }
                const double w = 1.0 / std::max(varianceOfT, 1e-12);
                const double c = std::cos(angle), sn = std::sin(angle);
                // (I - R)^T t with R = [c -s; s c].
                right.x += w * ((1 - c) * t.x - sn * t.y);
                right.y += w * (sn * t.x + (1 - c) * t.y);
                normal += w * 2.0 * (1 - c);
            }
            if (!(normal > 0)) break;
            pole = right * (1.0 / normal);
            havePole = true;
        }
        if (!havePole) return motion;
        motion.pole = {pole.x, pole.y};
        motion.poleUncertainty = std::sqrt(1.0 / normal);
        if (!(motion.poleUncertainty <= kPoleUncertaintyLimit)) return motion;
    }
    motion.found = std::isfinite(motion.pole.x) && std::isfinite(motion.pole.y) && std::isfinite(motion.degreesPerFrame);
    return motion;
}

void* create(const SkyMotionSettings& settings) {
    try {
        auto* estimator = new Estimator;
        estimator->settings = settings;
        return estimator;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void destroy(void* estimator) { delete static_cast<Estimator*>(estimator); }

void result(const void* estimator, SkyMotion& motion) {
    try {
        motion = resultOf(*static_cast<const Estimator*>(estimator));
    } catch (const std::exception& e) {
        motion = SkyMotion();
        motion.failure = e.what();
    }
}

constexpr SkyModule kModule{kSkyModuleVersion, create, destroy, addFrame, missingFrame, result, &kStreakModule};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SkyModule* lumacombSkyModule() { return &kModule; }
