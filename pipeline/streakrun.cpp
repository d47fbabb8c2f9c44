// The search for streaks before the run and what comes of it: the lines
// told, meteors' frames copied out with their list, streaks replaced in
// their frames, and the overlay of what was removed.

#include "pipeline/streakrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "imageio/dispatch.h"
#include "pipeline/deeprun.h"
#include "pipeline/framesource.h"
#include "pipeline/paths.h"
#include "pipeline/runner.h"
#include "pipeline/skyrun.h"
#include "support/diagnostics.h"
#include "support/outputfile.h"

namespace {

// The meteors' list in their folder.
constexpr const char* kMeteorList = "meteors.csv";

// Returns "" when the folder is a directory the process may write into and enter, or when it is
// missing but its parent is such a directory, since writeMeteors makes it later; else one line
// naming the folder and the reason. stat follows symbolic links, so a link to a folder passes as a
// folder.
std::string meteorFolderProblem(const std::string& folder) {
    struct stat status;
    if (::stat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) return formatString("Meteor folder %s is not a folder", folder.c_str());
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            return formatString("Meteor folder %s is not writable", folder.c_str());
        }
        return std::string();
    }
    // A missing folder is judged by its parent alone: writeMeteors makes only one level with
    // mkdir, so a missing parent is refused here, before the run.
    const std::string parent = folderOf(folder);
    if (::stat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        ::access(parent.c_str(), W_OK | X_OK) != 0) {
        return formatString("Meteor folder %s cannot be made: %s is not a writable folder", folder.c_str(),
                            parent.c_str());
    }
    return std::string();
}

// Two streaks on one straight line: the same direction within a few
// degrees, and each one's middle close to the other's line.
bool onOneLine(const SkyStreak& a, const SkyStreak& b) {
    const double la = a.length(), lb = b.length();
    // A streak of zero length (or NaN) has no direction and so is never on a line with another.
    if (!(la > 0) || !(lb > 0)) return false;
    const double ax = (a.to.x - a.from.x) / la, ay = (a.to.y - a.from.y) / la;
    const double bx = (b.to.x - b.from.x) / lb, by = (b.to.y - b.from.y) / lb;
    // The directions are unit vectors, and the absolute dot product makes opposite directions
    // count as one. Two streaks 2° apart give 0.99939, above cos 3° (0.99863), and pass; 5° apart
    // give 0.99619 and fail.
    if (std::fabs(ax * bx + ay * by) < std::cos(3.0 * std::numbers::pi / 180.0)) return false;
    // The distance allowed grows with both widths: half widths 2 and 3 give 11 pixels.
    const double near = 6.0 + a.halfWidth + b.halfWidth;
    // The perpendicular distance from (x, y) to the unbounded line through line.from along (ux,
    // uy), as the cross product's magnitude; segments with a gap between them along one line still
    // match.
    const auto away = [](const SkyStreak& line, double ux, double uy, double x, double y) {
        return std::fabs((x - line.from.x) * uy - (y - line.from.y) * ux);
    };
    return away(a, ax, ay, 0.5 * (b.from.x + b.to.x), 0.5 * (b.from.y + b.to.y)) < near &&
           away(b, bx, by, 0.5 * (a.from.x + a.to.x), 0.5 * (a.from.y + a.to.y)) < near;
}

// A streak found, with the position in job.inputs of the frame it was found in, so that streaks in
// neighbouring frames can be compared.
struct Found {
    std::size_t index = 0;
    PlannedStreak planned;
};

// A meteor: a streak that ends inside the sky at one end at least, has
// no dashes nor lines beside it (a plane's lights), and does not go on in
// the frame before or after (a plane's path).
void classify(std::vector<Found>& found) {
    for (Found& f : found) {
        const SkyStreak& s = f.planned.streak;
        // At most one end may touch the frame's edge. The loops below compare every pair, so the
        // cost grows with the square of the streaks found.
        bool meteor = s.edgesReached < 2 && s.dashes <= 3 && s.companions == 0;
        for (const Found& other : found) {
            if (!meteor) break;
            if (&other == &f) continue;
            // Neighbours are neighbours by input position: an unreadable input between two frames
            // keeps their streaks from being compared.
            const bool beside = other.index + 1 == f.index || f.index + 1 == other.index;
            if ((beside || other.index == f.index) && onOneLine(s, other.planned.streak)) meteor = false;
        }
        f.planned.meteor = meteor;
    }
}

// The search over every input. False when a stop was requested.
bool searchEveryFrame(const StackJob& job, const RunControl& control, const StreakSettings& settings,
                      std::vector<Found>& found, std::string& failure) {
    // At most 4 decoders, and at least 1 even when hardware_concurrency reports 0.
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int decoders = threads < 4 ? threads : 4;
    FrameSource source(
        job.inputs,
        [](const std::string& name, StackImage& image) {
            // Checked here so that a name too long fails without loadWorkingImage's report.
            if (!nameFits(name)) return -1;
            return loadWorkingImage(image, name, 0);
        },
        decoders, decoders + 1);
    StreakFinder finder(settings);
    std::vector<SkyStreak> streaks;
    // The last two inputs fed and whether they were usable.
    std::size_t last = 0, beforeLast = 0;
    bool lastUsable = false, beforeLastUsable = false;
    // The frame before is named only when it was usable; the frame after is given by the caller
    // and is "" when unusable or at the end.
    const auto keep = [&](const std::string& after) {
        for (const SkyStreak& streak : streaks) {
            Found f;
            f.index = last;
            f.planned.input = job.inputs[last];
            f.planned.before = beforeLastUsable ? job.inputs[beforeLast] : std::string();
            f.planned.after = after;
            f.planned.streak = streak;
            found.push_back(f);
        }
    };
    DecodedFrame frame;
    while (source.next(frame)) {
        const bool usable = frame.status == 0;
        // An unusable frame is still fed, as null, so the finder sees the gap; streaks booked to
        // an unusable frame are dropped.
        if (finder.addFrame(usable ? &frame.image : nullptr, streaks) && lastUsable) {
            keep(usable ? job.inputs[frame.index] : std::string());
        }
        // The shift must follow keep, which reads last and beforeLast. Streaks returned by the
        // very first addFrame are dropped, since lastUsable is still false then.
        beforeLast = last;
        beforeLastUsable = lastUsable;
        last = frame.index;
        lastUsable = usable;
        source.recycle(std::move(frame));
        // Checked once per frame; on a stop, found holds a partial search and the caller abandons
        // it.
        if (control.stopRequested()) return false;
    }
    // finish gives the streaks of the last frame fed, which has no frame after it.
    if (finder.finish(streaks) && lastUsable) keep(std::string());
    failure = finder.failure();
    return true;
}

// Copies input into folder under its own name. 0, or -1 after reporting.
int copyInto(const std::string& input, const std::string& folder) {
    // The copy keeps the input's base name; when the target already is the input, nothing is
    // copied and 0 is returned.
    const std::string target = folder + "/" + baseOf(input);
    if (sameFile(target, input)) return 0;
    const int from = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        reportError("Cannot read %s: %s", input.c_str(), std::strerror(errno));
        return -1;
    }
    PendingOutput output;
    const int to = output.create(target.c_str());
    int status = to >= 0 ? 0 : -1;
    char buffer[1 << 16];
    // Reads until end of file (0); a read interrupted by a signal is retried.
    while (status == 0) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            status = -1;
            break;
        }
        // Short writes are resumed until all bytes read are put; an interrupted write is retried.
        for (ssize_t done = 0; done < got && status == 0;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR) status = -1;
            if (put > 0) done += put;
        }
    }
    // errno is kept before close, which may change it, and is the reason reported when it is not
    // 0.
    const int error = errno;
    ::close(from);
    // commit is reached only when every byte was read and written.
    if (status == 0 && output.commit() == 0) return 0;
    reportError("Cannot write %s: %s", target.c_str(), std::strerror(error != 0 ? error : errno));
    return -1;
}

// The meteors' frames and their list in the meteor folder (made when
// missing). Problems are told about the run; the run goes on.
void writeMeteors(const StackJob& job, const std::vector<Found>& found, RunObserver& observer) {
    // found is in input order, so meteors of one frame follow each other here.
    std::vector<const Found*> meteors;
    for (const Found& f : found)
        if (f.planned.meteor) meteors.push_back(&f);
    const std::string& folder = job.meteorFolder;
    // What goes wrong is said once, below.
    QuietSink quiet;
    std::string problem;
    // A folder already there (EEXIST) is used as it is; the mode 0777 is reduced by the umask.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        problem = formatString("Meteor folder %s cannot be made: %s", folder.c_str(), std::strerror(errno));
    }
    if (problem.empty()) {
        std::string list = "frame,file,x1,y1,x2,y2,length\n";
        std::string copied;
        CLocaleScope c;
        for (const Found* f : meteors) {
            const SkyStreak& s = f->planned.streak;
            // Frames are numbered from 1 by input position (index 4 is frame 5), and coordinates
            // and length are rounded to whole pixels.
            list += formatString("%zu,%s,%.0f,%.0f,%.0f,%.0f,%.0f\n", f->index + 1, baseOf(f->planned.input).c_str(),
                                 s.from.x, s.from.y, s.to.x, s.to.y, s.length());
            // Several meteors in one frame each get a row, but the frame is copied once, as long
            // as they come one after another.
            if (copied == f->planned.input) continue;
            copied = f->planned.input;
            // Only the first problem is kept, so one message at most reaches the observer.
            if (copyInto(f->planned.input, folder) != 0 && problem.empty()) {
                problem = formatString("Meteor frame %s could not be copied into %s", baseOf(copied).c_str(),
                                       folder.c_str());
            }
        }
        const std::string name = folder + "/" + kMeteorList;
        PendingOutput output;
        std::FILE* file = output.createStream(name.c_str());
        bool written = file != nullptr && std::fwrite(list.data(), 1, list.size(), file) == list.size();
        // fclose's result counts too, as buffered data may fail to reach the file when it is
        // closed.
        if (file != nullptr) written = std::fclose(file) == 0 && written;
        if (!written || output.commit() != 0) {
            if (problem.empty()) problem = formatString("Meteor list %s could not be written", name.c_str());
        }
    }
    if (!problem.empty()) observer.problem({Concern::Run, 0, problem + "\n"});
}

// The sky's motion for the search: given, or measured (and told). False
// when a stop was requested; job then holds the pole and the turn when
// they are known.
bool skyForStreaks(StackJob& job, RunObserver& observer, const RunControl& control) {
    // When gaps are filled, skyForFilling sets what it can in job; analyseSky is cleared so the
    // run does not look at the sky again. When either value is still missing, the sky is looked at
    // below.
    if (job.fillGaps) {
        if (!skyForFilling(job, observer, control)) return false;
        job.analyseSky = false;
        if (job.poleGiven && job.turnGiven) return true;
    } else if (job.poleGiven && job.turnGiven) {
        // With both given nothing is measured: the given sky is told in place of a found one when
        // it was asked for.
        if (job.analyseSky) {
            tellGivenSky(job, observer);
            job.analyseSky = false;
        }
        return true;
    }
    SkyReport report;
    if (!lookAtTheSky(job, observer, control, &report)) return false;
    job.analyseSky = false;
    // When nothing was found, job keeps its given flags and the caller sees the motion as not
    // found.
    if (!report.found) return true;
    // Measured values are stored as given so that the run that follows, and its gap filling,
    // measure nothing again.
    job.poleGiven = job.turnGiven = true;
    job.poleX = report.poleX;
    job.poleY = report.poleY;
    job.turnDegrees = report.degreesPerFrame;
    return true;
}

// Bilinear sample of a 32-bit image at (x, y); false outside.
bool sample(const StackImage& image, double x, double y, double out[3]) {
    // Coordinates run from pixel centre 0 to width - 1. x0 stops at width - 2 so that x1 stays
    // inside: width 100 and x = 99.0 give x0 = 98 and fx = 1.0, all of p10. A frame 1 pixel wide
    // gives x0 = x1 = 0.
    if (!(x >= 0.0 && y >= 0.0 && x <= image.width - 1.0 && y <= image.height - 1.0)) return false;
    const int x0 = std::min(static_cast<int>(x), image.width - 2 < 0 ? 0 : image.width - 2);
    const int y0 = std::min(static_cast<int>(y), image.height - 2 < 0 ? 0 : image.height - 2);
    const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    const double fx = x - x0, fy = y - y0;
    const unsigned char* p00 = image.data() + static_cast<long>(y0) * image.bytesPerLine + 4L * x0;
    const unsigned char* p10 = image.data() + static_cast<long>(y0) * image.bytesPerLine + 4L * x1;
    const unsigned char* p01 = image.data() + static_cast<long>(y1) * image.bytesPerLine + 4L * x0;
    const unsigned char* p11 = image.data() + static_cast<long>(y1) * image.bytesPerLine + 4L * x1;
    // Only bytes 1 to 3 of each 4-byte pixel are read.
    for (int c = 1; c <= 3; ++c) {
        out[c - 1] = (1 - fy) * ((1 - fx) * p00[c] + fx * p10[c]) + fy * ((1 - fx) * p01[c] + fx * p11[c]);
    }
    return true;
}

// Calls visit(x, y) for every pixel of a width x height frame within
// reach of the streak's line between its ends.
template <typename Visit>
void alongStreak(const SkyStreak& s, double reach, int width, int height, Visit visit) {
    // The segment's box, widened by reach and clipped to the frame, is scanned; each pixel is
    // measured to the nearest point of the segment (t clamped to 0..1), so the ends are round. A
    // streak of zero length marks a disc about from.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min(s.from.x, s.to.x) - reach)));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max(s.from.x, s.to.x) + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min(s.from.y, s.to.y) - reach)));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max(s.from.y, s.to.y) + reach)));
    const double dx = s.to.x - s.from.x, dy = s.to.y - s.from.y, lengthSquared = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            double t = lengthSquared > 0 ? ((x - s.from.x) * dx + (y - s.from.y) * dy) / lengthSquared : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            const double ex = s.from.x + t * dx - x, ey = s.from.y + t * dy - y;
            if (ex * ex + ey * ey <= reach * reach) visit(x, y);
        }
    }
}

}  // namespace

std::string checkStreaks(const StackJob& job) {
    // The first two refusals hold even when no search is wanted; the first problem found is
    // returned.
    if (!job.showRemovedFile.empty() && !job.removePlanes) {
        return "The picture of the removed streaks is made only when planes are removed";
    }
    if (job.keepMeteors && !job.removePlanes) {
        return "Meteors are kept only when planes are removed: without that nothing is removed";
    }
    if (!wantsStreaks(job)) return std::string();
    if (jobIsDeep(job)) {
        return "Planes and meteors are searched for in 8-bit runs: not from camera raw frames nor with an output "
               "depth above 8 bits";
    }
    if (job.rejection.method != RejectMethod::None) {
        return "Planes and meteors are searched for in runs without rejection";
    }
    if (!job.showRemovedFile.empty()) {
        // The overlay is checked as an output by a copy of the job with outputFile replaced; then
        // it is compared with the output itself, which that check does not do.
        StackJob overlay = job;
        overlay.outputFile = job.showRemovedFile;
        std::string problem = checkOutput(overlay);
        if (problem.empty() && sameFile(job.showRemovedFile, job.outputFile)) {
            problem = formatString("The picture of the removed streaks %s is also the output; choose another name",
                                   job.showRemovedFile.c_str());
        }
        if (!problem.empty()) return problem;
    }
    if (!job.meteorFolder.empty()) return meteorFolderProblem(job.meteorFolder);
    return std::string();
}

// The plan is always attached, even empty or refused, so that runStack goes on to the run and does
// not search again.
RunResult runFindingStreaks(const StackJob& job, RunObserver& observer, const RunControl& control) {
    StackJob planned = job;
    auto plan = std::make_shared<StreakPlan>();
    // A job the run turns away before it loads anything is left as it is:
    // the run says why.
    if (!checkOutput(job).empty() || !checkDeepJob(job).empty() || !rejectionRefusal(job).empty() ||
        !checkTrails(job).empty() || !checkStreaks(job).empty()) {
        planned.streakPlan = plan;
        return runStack(planned, observer, control);
    }
    if (!skyForStreaks(planned, observer, control)) return stoppedBeforeTheRun(job);
    // Without the sky's motion the run goes on with an empty plan, and this is told once.
    if (!planned.poleGiven || !planned.turnGiven) {
        observer.problem({Concern::Run, 0, "Planes and meteors are not searched for: the sky's motion was not found\n"});
    } else {
        plan->poleX = planned.poleX;
        plan->poleY = planned.poleY;
        plan->degreesPerFrame = planned.turnDegrees;
        StreakSettings settings;
        settings.pole = {planned.poleX, planned.poleY};
        settings.degreesPerFrame = planned.turnDegrees;
        std::vector<Found> found;
        std::string failure;
        if (!searchEveryFrame(planned, control, settings, found, failure)) return stoppedBeforeTheRun(job);
        if (!failure.empty()) observer.problem({Concern::Run, 0, "Streak search: " + failure + "\n"});
        classify(found);
        for (Found& f : found) {
            // Removed when planes are removed, except meteors kept by keepMeteors: with both set,
            // a meteor stays in the result.
            f.planned.remove = job.removePlanes && !(f.planned.meteor && job.keepMeteors);
            // Streaks neither removed nor bound for the meteor folder are not told.
            if (!f.planned.remove && !(f.planned.meteor && !job.meteorFolder.empty())) continue;
            StreakReport report;
            report.frame = static_cast<int>(f.index) + 1;
            report.name = f.planned.input;
            report.fromX = f.planned.streak.from.x;
            report.fromY = f.planned.streak.from.y;
            report.toX = f.planned.streak.to.x;
            report.toY = f.planned.streak.to.y;
            report.meteor = f.planned.meteor && !job.meteorFolder.empty();
            report.removed = f.planned.remove;
            observer.streak(report);
        }
        if (!job.meteorFolder.empty()) writeMeteors(job, found, observer);
        // Only removed streaks enter the plan; a kept meteor appears only in the folder and its
        // list.
        for (const Found& f : found)
            if (f.planned.remove) plan->streaks.push_back(f.planned);
    }
    planned.streakPlan = plan;
    return runStack(planned, observer, control);
}

// Replaces, for each streak of this input marked for removal, every pixel within the streak's half
// width by the darker of the two neighbour frames turned with the sky. A neighbour is loaded again
// only when its name changes, and is used only at 32 bits and the frame's size. Always returns 0.
int removeStreaks(const StreakPlan& plan, const std::string& input, StackImage& frame,
                  const std::function<int(StackImage&, const std::string&)>& load) {
    StackImage before, after;
    std::string beforeName, afterName;
    bool beforeLoaded = false, afterLoaded = false;
    // The neighbours' own messages were said when they were taken.
    QuietSink quiet;
    // One frame's turn; the frame before is turned one way, the frame after the other.
    const double radians = plan.degreesPerFrame * std::numbers::pi / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    for (const PlannedStreak& streak : plan.streaks) {
        if (streak.input != input || !streak.remove) continue;
        if (streak.before != beforeName) {
            beforeName = streak.before;
            beforeLoaded = !beforeName.empty() && load(before, beforeName) == 0 && before.bitsPerPixel == 32 &&
                           before.width == frame.width && before.height == frame.height;
        }
        if (streak.after != afterName) {
            afterName = streak.after;
            afterLoaded = !afterName.empty() && load(after, afterName) == 0 && after.bitsPerPixel == 32 &&
                          after.width == frame.width && after.height == frame.height;
        }
        alongStreak(streak.streak, streak.streak.halfWidth, frame.width, frame.height, [&](int x, int y) {
            const double dx = x - plan.poleX, dy = y - plan.poleY;
            double best[3] = {1e9, 1e9, 1e9};
            bool any = false;
            double value[3];
            // The frame before turned on by a frame's turn: its light at
            // this pixel came from the point turned back.
            if (beforeLoaded && sample(before, plan.poleX + c * dx + s * dy, plan.poleY - s * dx + c * dy, value)) {
                // The per-channel minimum takes the darker sample: a streak pixel of 200 with
                // samples 40 and 45 becomes 40.
                for (int k = 0; k < 3; ++k) best[k] = std::min(best[k], value[k]);
                any = true;
            }
            if (afterLoaded && sample(after, plan.poleX + c * dx - s * dy, plan.poleY + s * dx + c * dy, value)) {
                for (int k = 0; k < 3; ++k) best[k] = std::min(best[k], value[k]);
                any = true;
            }
            // Left as it is when no neighbour is loaded or both turned points fall outside their
            // frames.
            if (!any) return;
            unsigned char* pixel = frame.data() + static_cast<long>(y) * frame.bytesPerLine + 4L * x;
            // Rounded to nearest and held to 0..255; byte 0 of the pixel is left unchanged.
            for (int k = 0; k < 3; ++k) pixel[k + 1] = static_cast<unsigned char>(std::clamp(best[k] + 0.5, 0.0, 255.0));
        });
    }
    return 0;
}

// Draws every streak of the plan over a copy of the result and saves it at the given quality,
// returning saveImage's status.
int writeRemovedOverlay(const StreakPlan& plan, const StackImage& result, const std::string& file, int quality) {
    StackImage overlay;
    if (setImageGeometry(overlay, result.width, result.height, 32) != 0 ||
        reservePixels(overlay, overlay.dataSize) != 0) {
        reportError("Not enough memory for the picture of the removed streaks");
        return -1;
    }
    // Copied row by row, since the two images' bytesPerLine may differ.
    for (int y = 0; y < result.height; ++y) {
        std::memcpy(overlay.data() + static_cast<long>(y) * overlay.bytesPerLine,
                    result.data() + static_cast<long>(y) * result.bytesPerLine, 4UL * static_cast<unsigned long>(result.width));
    }
    // Magenta, a pixel or more wide: no star and no sky is of that colour.
    const double reach = std::max(1.0, 0.0015 * std::max(result.width, result.height));
    for (const PlannedStreak& streak : plan.streaks) {
        alongStreak(streak.streak, reach, overlay.width, overlay.height, [&](int x, int y) {
            unsigned char* pixel = overlay.data() + static_cast<long>(y) * overlay.bytesPerLine + 4L * x;
            // Only bytes 1 to 3 are set; byte 0 keeps the result's value.
            pixel[1] = 255;
            pixel[2] = 0;
            pixel[3] = 255;
        });
    }
    return saveImage(overlay, file.c_str(), quality);
}
