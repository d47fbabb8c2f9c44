// The look at the sky before the run: the inputs decoded ahead on worker
// threads as the run decodes them (the working layout, or a deep run's:
// camera raw frames developed, 16-bit samples kept), taken by the estimator
// one at a time in input order, each buffer handed back at once, so the
// memory stays that of a few frames however many there are. Messages of
// the decoding are left to the run, which reads the inputs again and says
// why one cannot be used.

#include "pipeline/skyrun.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "pipeline/deeprun.h"
#include "pipeline/framesource.h"
#include "pipeline/runner.h"
#include "pipeline/streakrun.h"
#include "sky/skymotion.h"

namespace {

// Decodes the inputs into the estimator. False when a stop was requested.
bool feedEveryFrame(const StackJob& job, const RunControl& control, SkyMotionEstimator& estimator) {
    const TransferCurve curve(job.presetGammaCurve, job.gamma);
    const DeepRun deep(job, curve);
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int decoders = threads < 4 ? threads : 4;
    FrameSource source(
        job.inputs,
        [&deep](const std::string& name, StackImage& image) {
            if (!nameFits(name)) return -1;
            return deep.active() ? deep.loadFrame(image, name, 0) : loadWorkingImage(image, name, 0);
        },
        decoders, decoders + 1);
    DecodedFrame frame;
    while (source.next(frame)) {
        if (frame.status == 0) {
            estimator.addFrame(frame.image);
        } else {
            estimator.missingFrame();
        }
        source.recycle(std::move(frame));
        if (control.stopRequested()) return false;
    }
    return true;
}

}  // namespace

bool lookAtTheSky(const StackJob& job, RunObserver& observer, const RunControl& control, SkyReport* told) {
    if (!checkOutput(job).empty() || !checkDeepJob(job).empty() || !rejectionRefusal(job).empty() ||
        !checkTrails(job).empty() || !checkStreaks(job).empty())
        return true;
    SkyMotionSettings settings;
    settings.poleGiven = job.poleGiven;
    settings.pole = {job.poleX, job.poleY};
    settings.turnGiven = job.turnGiven;
    settings.degreesPerFrame = job.turnDegrees;
    SkyMotionEstimator estimator(settings);
    if (!feedEveryFrame(job, control, estimator)) return false;
    const SkyMotion motion = estimator.result();
    // A failure that left every pair unmatched (OpenCV's module missing, say)
    // is the reason nothing was found, and said as a problem; one pair's
    // only in verbose output.
    if (!motion.failure.empty()) {
        const std::string line = "Sky motion: " + motion.failure + "\n";
        if (motion.matchedPairs == 0) {
            observer.problem({Concern::Run, 0, line});
        } else {
            observer.detail(line);
        }
    }
    SkyReport report;
    report.found = motion.found;
    report.degreesPerFrame = motion.degreesPerFrame;
    report.poleX = motion.pole.x;
    report.poleY = motion.pole.y;
    report.pairs = motion.pairs;
    report.matchedPairs = motion.matchedPairs;
    observer.skyMotion(report);
    if (told != nullptr) *told = report;
    return true;
}

bool skyForFilling(StackJob& job, RunObserver& observer, const RunControl& control) {
    if (!job.fillGaps) return true;
    if (job.poleGiven && job.turnGiven) {
        if (job.analyseSky) tellGivenSky(job, observer);
        return true;
    }
    // A job the run turns away before it loads anything is left as it is:
    // the run says why.
    if (!checkOutput(job).empty() || !checkDeepJob(job).empty() || !rejectionRefusal(job).empty() ||
        !checkTrails(job).empty() || !checkStreaks(job).empty())
        return true;
    SkyReport report;
    if (!lookAtTheSky(job, observer, control, &report)) return false;
    if (!report.found) {
        observer.problem({Concern::Run, 0, "The gaps between frames are not filled: the sky's motion was not found\n"});
        job.fillGaps = false;
        return true;
    }
    job.poleGiven = job.turnGiven = true;
    job.poleX = report.poleX;
    job.poleY = report.poleY;
    job.turnDegrees = report.degreesPerFrame;
    return true;
}

void tellGivenSky(const StackJob& job, RunObserver& observer) {
    SkyReport report;
    report.found = true;
    report.degreesPerFrame = job.turnDegrees;
    report.poleX = job.poleX;
    report.poleY = job.poleY;
    observer.skyMotion(report);
}

RunResult stoppedBeforeTheRun(const StackJob& job) {
    RunResult stopped;
    stopped.inputs = static_cast<int>(job.inputs.size());
    stopped.stopped = true;
    stopped.failure = "Stopped";
    stopped.outputPath = job.outputFile;
    return stopped;
}

std::string streakLine(const StreakReport& report) {
    const long length = std::lround(std::hypot(report.toX - report.fromX, report.toY - report.fromY));
    const std::string where =
        formatString("frame %d (%s): (%ld, %ld) to (%ld, %ld)", report.frame, report.name.c_str(),
                     std::lround(report.fromX), std::lround(report.fromY), std::lround(report.toX), std::lround(report.toY));
    if (!report.meteor) return "Removed a streak from " + where + "\n";
    return formatString("%s %s, %ld pixels long\n", report.removed ? "Removed a meteor from" : "Meteor in",
                        where.c_str(), length);
}

std::string skyMotionLine(const SkyReport& report) {
    const long percent = report.pairs > 0 ? std::lround(100.0 * report.matchedPairs / report.pairs) : 0;
    if (!report.found) return formatString("Sky motion not found; %ld %% of frames matched\n", percent);
    return formatString("Sky turns %.3f degrees a frame about (%ld, %ld); %ld %% of frames matched\n",
                        report.degreesPerFrame, std::lround(report.poleX), std::lround(report.poleY), percent);
}
