// The streak search of the sky's module (skystreaks.h): each frame less
// the brightest of its neighbours, turned onto it with the sky and as they
// are, thresholded against the noise; straight lines found by the
// probabilistic Hough transform, joined where they continue one another,
// and measured along and across.

#include "sky/streakmodule.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A pixel of a turned neighbour that came from outside the frame.
constexpr float kOutside = -1000.0f;

struct Finder {
    StreakSettings settings;
    int width = 0;
    int height = 0;
    int reduction = 1;
    cv::Mat previous, current;  // reduced grey copies; empty: no such frame
    cv::Mat spare;              // the buffer of the copy before the previous, reused
    // The search's buffers, kept from frame to frame: fresh memory is slow.
    cv::Mat turned, reference, residual, background, lit, reach, mask;
    bool started = false;
    std::string failure;
};

// The frame's grey (the mean of red, green and blue codes) binned by the
// reduction into copy.
void reduce(const StackImage& frame, int reduction, cv::Mat& copy) {
    const int rw = frame.width / reduction, rh = frame.height / reduction;
    copy.create(rh, rw, CV_32F);
    const float scale = 1.0f / (3.0f * static_cast<float>(reduction * reduction));
    std::vector<float> sums(static_cast<std::size_t>(rw));
    for (int y = 0; y < rh; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int j = 0; j < reduction; ++j) {
            const unsigned char* row = frame.data() + static_cast<long>(y * reduction + j) * frame.bytesPerLine;
            for (int x = 0; x < rw; ++x) {
                const unsigned char* p = row + 4L * x * reduction;
                int sum = 0;
                for (int i = 0; i < reduction; ++i, p += 4) sum += p[1] + p[2] + p[3];
                sums[static_cast<std::size_t>(x)] += static_cast<float>(sum);
            }
        }
        float* out = copy.ptr<float>(y);
        for (int x = 0; x < rw; ++x) out[x] = sums[static_cast<std::size_t>(x)] * scale;
    }
}

struct Segment {
    cv::Point2d a, b;
    double length() const { return std::hypot(b.x - a.x, b.y - a.y); }
};

int findRoot(std::vector<int>& parent, int i) {
    while (parent[static_cast<std::size_t>(i)] != i) {
        int& up = parent[static_cast<std::size_t>(i)];
        up = parent[static_cast<std::size_t>(up)];
        i = up;
    }
    return i;
}

// True when two segments lie on one line: each end of the shorter within
// across of the longer's line, and no gap longer than gap between them
// (any gap when both ends are within aligned).
bool continues(const Segment& s, const Segment& t, double across, double gap, double aligned) {
    const Segment& longer = s.length() >= t.length() ? s : t;
    const Segment& shorter = s.length() >= t.length() ? t : s;
    const double length = longer.length();
    if (length <= 0) return false;
    const cv::Point2d d((longer.b.x - longer.a.x) / length, (longer.b.y - longer.a.y) / length);
    double lowest = 1e300, highest = -1e300, farthest = 0.0;
    for (const cv::Point2d& p : {shorter.a, shorter.b}) {
        const cv::Point2d v = p - longer.a;
        const double away = std::fabs(v.x * d.y - v.y * d.x);
        if (away > across) return false;
        farthest = std::max(farthest, away);
        const double along = v.x * d.x + v.y * d.y;
        lowest = std::min(lowest, along);
        highest = std::max(highest, along);
    }
    // Parts of one long line (a satellite's broken by bright trails) join
    // over any gap.
    if (farthest <= aligned) return true;
    return highest >= -gap && lowest <= length + gap;
}

// The residual at a point of the reduced frame, nearest pixel; 0 outside.
float at(const cv::Mat& residual, double x, double y) {
    const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
    if (ix < 0 || iy < 0 || ix >= residual.cols || iy >= residual.rows) return 0.0f;
    return residual.at<float>(iy, ix);
}

double percentile(std::vector<float> values, double share) {
    if (values.empty()) return 0.0;
    const std::size_t k = std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
    return values[k];
}

void search(Finder& f, const cv::Mat* before, const cv::Mat* after, std::vector<SkyStreak>& found) {
    const cv::Mat& frame = f.current;
    const int r = f.reduction;
    const double shift = 0.5 * (r - 1);
    const cv::Point2d pole((f.settings.pole.x - shift) / r, (f.settings.pole.y - shift) / r);
    cv::Mat& reference = f.reference;
    cv::Mat& turnedReach = f.reach;
    reference.create(frame.size(), CV_32F);
    reference.setTo(kOutside);
    turnedReach.create(frame.size(), CV_8U);
    turnedReach.setTo(0);
    const double radians = f.settings.degreesPerFrame * std::numbers::pi / 180.0;
    for (int side = 0; side < 2; ++side) {
        const cv::Mat* neighbour = side == 0 ? before : after;
        if (neighbour == nullptr) continue;
        // The frame before is turned on by one frame's turn, the one after back.
        const double angle = side == 0 ? radians : -radians;
        const double c = std::cos(angle), s = std::sin(angle);
        const cv::Matx23d turn(c, -s, pole.x - c * pole.x + s * pole.y, s, c, pole.y - s * pole.x - c * pole.y);
        cv::Mat& turned = f.turned;
        cv::warpAffine(*neighbour, turned, turn, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(kOutside));
        cv::compare(turned, kOutside * 0.5, f.mask, cv::CMP_GT);
        cv::bitwise_or(turnedReach, f.mask, turnedReach);
        cv::max(reference, turned, reference);
        // The ground and hot pixels stay where they are.
        cv::max(reference, *neighbour, reference);
    }
    // Stars and the sky's motion a little off from the fitted one.
    cv::dilate(reference, reference, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::Mat& residual = f.residual;
    cv::subtract(frame, reference, residual);
    cv::compare(turnedReach, 0, f.mask, cv::CMP_EQ);
    residual.setTo(0.0f, f.mask);
    // The noise of the frame: the spread of the differences of neighbouring
    // pixels, which the sky's smooth light and most stars leave alone. The
    // residual of a frame without streaks stays well below this many of it.
    std::vector<float> sample;
    for (int y = 0; y < frame.rows; y += 2) {
        const float* row = frame.ptr<float>(y);
        for (int x = y % 4; x + 1 < frame.cols; x += 4) sample.push_back(std::fabs(row[x + 1] - row[x]));
    }
    if (sample.size() < 100) return;
    const double sigma = std::max(0.25, 1.4826 * percentile(sample, 0.5) / std::numbers::sqrt2);
    const double threshold = 6.0 * sigma;
    bool lightOverArea = false;
    // Light that changes over a wide area (headlights, a cloud lit from
    // below) is not a streak: the residual's local level, where it is above
    // nothing, is taken off. The level is the median of blocks, which the
    // holes the neighbours' stars leave and thin lines do not move.
    {
        const int block = std::max(16, std::max(frame.cols, frame.rows) / 40);
        const int columns = (frame.cols + block - 1) / block, rows = (frame.rows + block - 1) / block;
        cv::Mat levels(rows, columns, CV_32F);
        int broadlyLit = 0;
        std::vector<float> values;
        for (int by = 0; by < rows; ++by) {
            for (int bx = 0; bx < columns; ++bx) {
                values.clear();
                for (int y = by * block; y < std::min(frame.rows, (by + 1) * block); ++y) {
                    const float* row = residual.ptr<float>(y);
                    for (int x = bx * block; x < std::min(frame.cols, (bx + 1) * block); ++x) values.push_back(row[x]);
                }
                const double level = percentile(values, 0.5);
                levels.at<float>(by, bx) = std::max(0.0f, static_cast<float>(level));
                broadlyLit += level > 0.5 * threshold;
            }
        }
        cv::resize(levels, f.background, frame.size(), 0, 0, cv::INTER_LINEAR);
        cv::subtract(residual, f.background, residual);
        // Where much of the frame is lit so, what is left of it is no
        // sure sign of a streak unless it runs a long way.
        lightOverArea = broadlyLit > rows * columns / 10;
    }

    cv::Mat& lit = f.lit;
    cv::compare(residual, threshold, lit, cv::CMP_GT);
    const int longest = std::max(frame.cols, frame.rows);
    const int shortestLine = std::max(12, longest / 40);
    const int gap = std::max(4, longest / 80);
    std::vector<cv::Vec4i> lines;
    cv::HoughLinesP(lit, lines, 1.0, std::numbers::pi / 720.0, std::max(10, shortestLine / 2), shortestLine, gap);
    if (lines.empty()) return;
    if (lines.size() > 2000) lines.resize(2000);

    std::vector<Segment> segments;
    for (const cv::Vec4i& l : lines) segments.push_back({cv::Point2d(l[0], l[1]), cv::Point2d(l[2], l[3])});
    const int n = static_cast<int>(segments.size());
    std::vector<int> parent(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) parent[static_cast<std::size_t>(i)] = i;
    const double across = 3.0 + 12.0 / r;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (continues(segments[static_cast<std::size_t>(i)], segments[static_cast<std::size_t>(j)], across, 2.0 * gap,
                          2.0))
                parent[static_cast<std::size_t>(findRoot(parent, i))] = findRoot(parent, j);

    for (int root = 0; root < n; ++root) {
        if (findRoot(parent, root) != root) continue;
        // The line fitted through the ends of the group's segments.
        std::vector<cv::Point2f> ends;
        for (int i = 0; i < n; ++i) {
            if (findRoot(parent, i) != root) continue;
            const Segment& s = segments[static_cast<std::size_t>(i)];
            ends.emplace_back(static_cast<float>(s.a.x), static_cast<float>(s.a.y));
            ends.emplace_back(static_cast<float>(s.b.x), static_cast<float>(s.b.y));
        }
        cv::Vec4f fitted;
        cv::fitLine(ends, fitted, cv::DIST_L2, 0, 0.01, 0.01);
        double lowest = 1e300, highest = -1e300;
        const auto span = [&](const cv::Vec4f& line, const std::vector<cv::Point2f>& points) {
            lowest = 1e300;
            highest = -1e300;
            for (const cv::Point2f& p : points) {
                const double t = (p.x - line[2]) * line[0] + (p.y - line[3]) * line[1];
                lowest = std::min(lowest, t);
                highest = std::max(highest, t);
            }
        };
        span(fitted, ends);
        // The line fitted again to the lit pixels along it: the segments'
        // ends are only as good as the transform's coarse angles.
        {
            std::vector<cv::Point2f> litPixels;
            const cv::Point2d d0(fitted[0], fitted[1]), p0(fitted[2], fitted[3]);
            const cv::Point2d a0 = p0 + (lowest - gap) * d0, b0 = p0 + (highest + gap) * d0;
            const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a0.x, b0.x) - across)));
            const int x1 = std::min(frame.cols - 1, static_cast<int>(std::ceil(std::max(a0.x, b0.x) + across)));
            const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a0.y, b0.y) - across)));
            const int y1 = std::min(frame.rows - 1, static_cast<int>(std::ceil(std::max(a0.y, b0.y) + across)));
            for (int y = y0; y <= y1; ++y) {
                const unsigned char* row = lit.ptr<unsigned char>(y);
                for (int x = x0; x <= x1; ++x) {
                    if (row[x] == 0) continue;
                    const double t = (x - p0.x) * d0.x + (y - p0.y) * d0.y;
                    const double away = std::fabs((x - p0.x) * d0.y - (y - p0.y) * d0.x);
                    if (away <= across && t >= lowest - gap && t <= highest + gap) litPixels.emplace_back(x, y);
                }
            }
            if (litPixels.size() >= 8) {
                cv::fitLine(litPixels, fitted, cv::DIST_HUBER, 0, 0.01, 0.01);
                span(fitted, ends);
            }
        }
        const cv::Point2d d(fitted[0], fitted[1]), normal(-fitted[1], fitted[0]);
        const cv::Point2d through(fitted[2], fitted[3]);
        // The centre line's light: the brightest within a pixel of it.
        const auto centre = [&](double t) {
            float best = -1e30f;
            for (int k = -1; k <= 1; ++k)
                best = std::max(best, at(residual, through.x + t * d.x + k * normal.x, through.y + t * d.y + k * normal.y));
            return best;
        };
        // The ends carried on while the line stays lit (a pixel or two unlit
        // between).
        const double half = 0.5 * threshold;
        const auto inside = [&](double t) {
            const cv::Point2d p = through + t * d;
            return p.x >= 0 && p.y >= 0 && p.x <= frame.cols - 1 && p.y <= frame.rows - 1;
        };
        const auto extend = [&](double& end, double direction) {
            for (;;) {
                bool carried = false;
                for (int k = 1; k <= 3 && inside(end + direction * k); ++k) {
                    if (centre(end + direction * k) > half) {
                        end += direction * k;
                        carried = true;
                        break;
                    }
                }
                if (!carried) return;
            }
        };
        extend(lowest, -1.0);
        extend(highest, 1.0);
        const double length = highest - lowest;
        if (length < (lightOverArea ? longest / 4 : shortestLine)) continue;
        // Along: the centre's light, for the dashes.
        std::vector<float> along;
        for (double t = lowest; t <= highest; t += 1.0) along.push_back(centre(t));
        const double low = percentile(along, 0.1), high = percentile(along, 0.9);
        double dashes = 0.0;
        if (high > threshold && high - low > 0.4 * high) {
            const double level = 0.5 * (low + high);
            int runs = 0;
            bool in = false;
            for (float v : along) {
                if (!in && v > level) ++runs;
                in = v > level;
            }
            dashes = runs;
        }
        // Across: the mean light at each distance from the line.
        int reach = 1;
        int companions = 0;
        double previousMean = 0.0;
        bool falling = false;
        for (int k = 0; k <= 40; ++k) {
            double sum = 0.0;
            int count = 0;
            for (double t = lowest; t <= highest; t += 2.0) {
                for (int side : {-1, 1}) {
                    sum += at(residual, through.x + t * d.x + side * k * normal.x, through.y + t * d.y + side * k * normal.y);
                    ++count;
                }
            }
            const double mean = count > 0 ? sum / count : 0.0;
            if (k > 0 && falling && mean > previousMean + 2.0 * sigma) ++companions;
            falling = k > 0 && mean < previousMean;
            previousMean = mean;
            if (mean > 0.25 * threshold) reach = k + 1;
            else if (k > reach + 3) break;
        }
        // A line, not a row of lit patches (a frame lit over a wide area
        // leaves many): lit across its width along most of its length, and
        // beside it, past its reach, far less often.
        int litAcross = 0, litBeside = 0, steps = 0;
        for (double t = lowest; t <= highest; t += 1.0, ++steps) {
            const cv::Point2d p = through + t * d;
            for (int k = -reach; k <= reach; ++k) {
                if (at(residual, p.x + k * normal.x, p.y + k * normal.y) > threshold) {
                    ++litAcross;
                    break;
                }
            }
            for (int side : {-1, 1}) {
                const double k = side * (reach + 3.0);
                litBeside += at(residual, p.x + k * normal.x, p.y + k * normal.y) > threshold;
            }
        }
        if (litAcross < steps / 2 || litBeside > 0.4 * litAcross) continue;
        SkyStreak streak;
        const cv::Point2d a = through + lowest * d, b = through + highest * d;
        const auto onFrame = [&](const cv::Point2d& p) {
            return SkyPoint{std::clamp(p.x * r + shift, 0.0, f.width - 1.0), std::clamp(p.y * r + shift, 0.0, f.height - 1.0)};
        };
        streak.from = onFrame(a);
        streak.to = onFrame(b);
        streak.halfWidth = (reach + 1.0) * r + 1.0;
        // An end at the border, or where only frames the sky turned out of
        // view lie beyond it (the line may go on to the border there).
        const double margin = 3.0 + 2.0 * reach;
        for (int end = 0; end < 2; ++end) {
            const cv::Point2d beyond = end == 0 ? a - margin * d : b + margin * d;
            const int x = static_cast<int>(std::lround(beyond.x)), y = static_cast<int>(std::lround(beyond.y));
            if (x < 0 || y < 0 || x >= frame.cols || y >= frame.rows || turnedReach.at<unsigned char>(y, x) == 0)
                ++streak.edgesReached;
        }
        streak.dashes = dashes;
        streak.companions = companions;
        found.push_back(streak);
    }
}

void* createFinder(const StreakSettings& settings) {
    try {
        auto* finder = new Finder;
        finder->settings = settings;
        return finder;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void destroyFinder(void* finder) { delete static_cast<Finder*>(finder); }

bool addStreakFrame(void* handle, const StackImage* frame, std::vector<SkyStreak>& found) {
    Finder& f = *static_cast<Finder*>(handle);
    found.clear();
    try {
        cv::Mat next = f.spare;
        bool reduced = false;
        if (frame != nullptr) {
            if (!f.started) {
                f.started = true;
                f.width = frame->width;
                f.height = frame->height;
                f.reduction = skyReduction(frame->width, frame->height, f.settings.longestSide);
            }
            if (frame->width == f.width && frame->height == f.height && f.width / f.reduction >= 16 &&
                f.height / f.reduction >= 16) {
                reduce(*frame, f.reduction, next);
                reduced = true;
            }
        }
        const bool had = !f.current.empty();
        if (had) search(f, f.previous.empty() ? nullptr : &f.previous, reduced ? &next : nullptr, found);
        // The copy before the previous is dropped, its buffer kept for the next.
        const cv::Mat dropped = f.previous;
        f.previous = f.current;
        f.current = reduced ? next : cv::Mat();
        f.spare = reduced || !dropped.empty() ? dropped : next;
        return had;
    } catch (const std::exception& e) {
        if (f.failure.empty()) f.failure = e.what();
        found.clear();
        f.previous = f.current;
        f.current = cv::Mat();
        return false;
    }
}

void streakFailure(const void* finder, std::string& failure) { failure = static_cast<const Finder*>(finder)->failure; }

}  // namespace

const StreakModule kStreakModule{createFinder, destroyFinder, addStreakFrame, streakFailure};
