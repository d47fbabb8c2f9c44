// Comet trails and the growing stack: the checks before a run, and the
// pictures of the result so far that the writer (growingstack.cpp) saves as
// numbered files and encodes into a video while the run goes on.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "engine/resample.h"
#include "pipeline/deeprun.h"
#include "pipeline/paths.h"
#include "pipeline/runner.h"
#include "support/diagnostics.h"
#include "support/outputfile.h"

namespace {

// Each char goes through unsigned char first because std::tolower is undefined for negative values
// other than EOF, which bytes above 127 would be when char is signed.
std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The output's name without its folder and its extension.
std::string baseNameOf(const std::string& output) {
    std::string name = baseOf(output);
    const std::size_t dot = name.rfind('.');
    // The dot > 0 test keeps a name that only starts with a dot whole: "night.jpg" gives "night",
    // but ".stack" stays ".stack".
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

GrowingStackSettings growingStackSettings(const StackJob& job) {
    GrowingStackSettings settings;
    settings.folder = job.sequenceFolder;
    settings.name = baseNameOf(job.outputFile);
    // Lowered, so a format given as "JPG" yields the same "jpg" extension that checkSequence
    // accepts.
    settings.extension = lowerCase(job.sequenceFormat);
    settings.quality = job.jpegQuality;
    settings.boxWidth = job.sequenceWidth;
    settings.boxHeight = job.sequenceHeight;
    settings.videoFile = job.videoFile;
    settings.video.framesPerSecond = job.videoFps;
    settings.video.crf = job.videoCrf;
    settings.video.holdSeconds = job.videoHold;
    settings.videoBoxWidth = job.videoWidth;
    settings.videoBoxHeight = job.videoHeight;
    return settings;
}

// The most pictures a run of the job can make: one for every step merged
// frames, and one for the last.
int plannedPictures(const StackJob& job) {
    // Kept in long so that inputs + step - 1 cannot overflow int before the cap.
    const long inputs = static_cast<long>(job.inputs.size());
    const long step = std::max(1, job.sequenceStep);
    // Ceiling division, one picture per step merged frames plus one for a partial last step. For
    // example, 10 inputs with step 3 gives (10 + 2) / 3 = 4, for pictures at 3, 6 and 9 frames and
    // a last one at 10. The max with 1 keeps a step of 0 or less from dividing by zero.
    return static_cast<int>(std::min<long>((inputs + step - 1) / step, 99999999));
}

// Why folder cannot take a new file of role ("Sequence", "Video"), or "".
std::string folderProblem(const char* role, const std::string& folder) {
    struct stat status;
    if (::stat(folder.c_str(), &status) != 0) return formatString("%s folder %s does not exist", role, folder.c_str());
    if (!S_ISDIR(status.st_mode)) return formatString("%s folder %s is not a folder", role, folder.c_str());
    // Writing a file into a folder needs both write and search permission on it; access tests them
    // for the real user.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return formatString("%s folder %s is not writable", role, folder.c_str());
    }
    return std::string();
}

// Why the file name of role must not be written, or "": an input or the
// dark frame of the job, a folder, or write-protected.
std::string fileProblem(const char* role, const std::string& name, const StackJob& job,
                        const std::set<std::pair<dev_t, ino_t>>& inputFiles) {
    struct stat status;
    // A name that does not exist yet has no problem; only an existing file is compared and tested.
    if (::stat(name.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return formatString("%s %s is a folder; choose another name", role, name.c_str());
        // Matching by device and inode catches an input reached through another spelling, a
        // symbolic link or a hard link.
        if (inputFiles.count({status.st_dev, status.st_ino}) != 0) {
            return formatString("%s %s is also an input; choose another name", role, name.c_str());
        }
        if (job.useDarkFrame && !job.darkFrameFile.empty() && sameFile(name, job.darkFrameFile)) {
            return formatString("%s %s is also the dark frame; choose another name", role, name.c_str());
        }
        if (isWriteProtected(name.c_str())) {
            return formatString("%s %s is write-protected; choose another name", role, name.c_str());
        }
    }
    return std::string();
}

std::string checkComet(const StackJob& job) {
    // A positive infinite length means no trail is wanted and passes, while NaN, zero, negative
    // values and negative infinity all fail the next test.
    if (std::isinf(job.cometFrames) && job.cometFrames > 0) return std::string();
    if (!(job.cometFrames > 0)) return "Comet trails (--comet) need a length above 0 frames";
    if (job.mode != CombineMode::Brighten) {
        const MergeModeRow* row = findMergeMode(job.mode);
        return formatString("Comet trails (--comet) need Brighten mode (-b), not %s mode",
                            row != nullptr ? row->name : "another");
    }
    return std::string();
}

std::string checkSequence(const StackJob& job, const std::set<std::pair<dev_t, ino_t>>& inputFiles) {
    const std::string format = lowerCase(job.sequenceFormat);
    if (format != "jpg" && format != "png" && format != "tif") {
        return formatString("Sequence format %s is not supported: use jpg, png or tif", job.sequenceFormat.c_str());
    }
    if (job.sequenceStep < 1) return "The sequence step must be 1 or more";
    if (job.sequenceWidth < 0 || job.sequenceHeight < 0) return "The sequence size must not be negative";
    const std::string& folder = job.sequenceFolder;
    struct stat status;
    // The folder is only tested when it already exists, since prepareTrails makes a missing one
    // after these checks pass.
    if (::stat(folder.c_str(), &status) == 0) {
        const std::string problem = folderProblem("Sequence", folder);
        if (!problem.empty()) return problem;
    }
    const GrowingStackSettings settings = growingStackSettings(job);
    const int planned = plannedPictures(job);
    // Every name the run could write is tested up front, so a clash is reported before any merging
    // starts rather than partway through.
    for (int number = 1; number <= planned; ++number) {
        const std::string name = sequenceFileName(settings, number, planned);
        const std::string problem = fileProblem("Sequence frame", name, job, inputFiles);
        if (!problem.empty()) return problem;
        // lstat does not follow links, so even a dangling link under a frame's name counts as an
        // existing frame.
        if (!job.overwriteSequence && ::lstat(name.c_str(), &status) == 0) {
            return formatString("Sequence frame %s already exists; --overwrite-sequence replaces the frames",
                                name.c_str());
        }
    }
    return std::string();
}

std::string checkVideo(const StackJob& job, const std::set<std::pair<dev_t, ino_t>>& inputFiles) {
    const std::string& video = job.videoFile;
    const std::string name = lowerCase(baseOf(video));
    // Requiring more than four characters rejects a bare ".mp4". The comparison is made on the
    // lowered name, so ".MP4" is accepted too.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".mp4") != 0) {
        return formatString("Video %s must be an .mp4 file", video.c_str());
    }
    // The video's folder must already exist and be writable; unlike the sequence folder it is not
    // created.
    std::string problem = folderProblem("Video", folderOf(video));
    if (problem.empty()) problem = fileProblem("Video", video, job, inputFiles);
    if (!problem.empty()) return problem;
    // Another extension, the same file only through a link.
    if (sameFile(video, job.outputFile)) {
        return formatString("Video %s is also the output; choose another name", video.c_str());
    }
    // The limits come before nothing here that depends on them; each failed range stops at its own
    // message.
    if (job.videoFps < 1 || job.videoFps > 240) return "The video frame rate must be 1 to 240 frames per second";
    if (job.videoCrf < 0 || job.videoCrf > 51) return "The video quality (crf) must be 0 to 51";
    if (!(job.videoHold >= 0.0 && job.videoHold <= 3600.0)) return "The video hold must be 0 to 3600 seconds";
    if (job.videoWidth < 2 || job.videoHeight < 2 || job.videoWidth > kMaxVideoSide ||
        job.videoHeight > kMaxVideoSide) {
        return "The video size must be 2 x 2 to 8192 x 8192";
    }
    return std::string();
}

}  // namespace

std::string checkTrails(const StackJob& job) {
    std::string problem = checkComet(job);
    if (!problem.empty()) return problem;
    // A finite length means comet trails were asked for; infinity is the value for none.
    const bool comet = !std::isinf(job.cometFrames);
    if (job.fillGaps && job.mode != CombineMode::Brighten) {
        return "The gaps between frames are filled in Brighten mode only: it keeps each pixel's brightest, so a "
               "frame turned with the sky adds its trail";
    }
    if (job.fillGaps && jobIsDeep(job)) {
        return "The gaps between frames are filled in 8-bit runs: not from camera raw frames nor with an output "
               "depth above 8 bits";
    }
    if (jobIsDeep(job) && (comet || !job.sequenceFolder.empty() || !job.videoFile.empty())) {
        return "Comet trails and pictures of the growing stack (frames or video) are made in 8-bit runs: not from "
               "camera raw frames nor with an output depth above 8 bits";
    }
    // With neither frames nor video wanted, no file checks are needed, and problem is empty at
    // this point.
    if (job.sequenceFolder.empty() && job.videoFile.empty()) return problem;
    // The inputs by device and inode, so that each name is compared at once.
    std::set<std::pair<dev_t, ino_t>> inputFiles;
    for (const std::string& input : job.inputs) {
        struct stat status;
        // Inputs that cannot be stat'ed are left out; they cannot be the same file as an existing
        // output name.
        if (::stat(input.c_str(), &status) == 0) inputFiles.insert({status.st_dev, status.st_ino});
    }
    if (!job.sequenceFolder.empty()) problem = checkSequence(job, inputFiles);
    if (problem.empty() && !job.videoFile.empty()) problem = checkVideo(job, inputFiles);
    return problem;
}

bool StackRun::prepareTrails() {
    std::string problem = checkTrails(job_);
    if (problem.empty() && !job_.sequenceFolder.empty()) {
        std::error_code error;
        // This only runs once every check has passed. It succeeds without an error when the folder
        // already exists.
        std::filesystem::create_directories(job_.sequenceFolder, error);
        if (error) {
            problem = formatString("Sequence folder %s cannot be made: %s", job_.sequenceFolder.c_str(),
                                   error.message().c_str());
        }
    }
    if (problem.empty()) return true;
    // A failure is reported under the output concern and kept in result_.failure; a false return
    // stops the run before it starts.
    messages_.concern(Concern::Output);
    reportError("%s", problem.c_str());
    result_.failure = problem;
    return false;
}

bool StackRun::fullSizePictures(int width, int height) const {
    if (job_.sequenceFolder.empty()) return false;
    int fitWidth = 0, fitHeight = 0;
    // True only when fitting the frame into the sequence box leaves its size unchanged, so the
    // saved files keep the full picture.
    fitInside(width, height, job_.sequenceWidth, job_.sequenceHeight, fitWidth, fitHeight);
    return fitWidth == width && fitHeight == height;
}

void StackRun::startGrowingStack() {
    // Only the fast path makes pictures of the growing stack.
    if (path_ != Path::Fast || (job_.sequenceFolder.empty() && job_.videoFile.empty())) return;
    const Concern before = messages_.concern();
    const std::size_t input = messages_.input();
    // The writer's messages are attributed to the output while it starts. The earlier concern and
    // input are put back afterwards. A start failure is only flagged, and the run goes on.
    messages_.concern(Concern::Output);
    if (growing_.start(growingStackSettings(job_), accumulator_.width, accumulator_.height, curve_,
                       plannedPictures(job_)) != 0) {
        result_.growingStackFailed = true;
    }
    messages_.concern(before, input);
}

void StackRun::offerGrowingStack() {
    // A picture is taken once at least sequenceStep frames have merged since the last one. With
    // step 3, that is after 3, 6, 9 and so on.
    if (growing_.running() && result_.merged - pictured_ >= job_.sequenceStep) pictureOfGrowingStack();
}

// The result so far, finished as the still will be: at full size when the
// files keep it (the last is then the still, byte for byte), else scaled
// straight from the accumulator to the sizes wanted, which spares the
// finishing of every pixel. The writer's thread saves and encodes it.
void StackRun::pictureOfGrowingStack() {
    // Recorded first, so a failed picture is not retried on the next offer.
    pictured_ = result_.merged;
    const Concern before = messages_.concern();
    const std::size_t input = messages_.input();
    messages_.concern(Concern::Output);
    const double divisor = finalDivisor(job_.mode, job_.divisor, result_.merged);
    const MergeSettings settings = mergeSettings();
    const int width = accumulator_.width, height = accumulator_.height;
    // Scaling reads the accumulator directly: a held accumulator goes through the dark frame of
    // the settings, and a totals accumulator through the divisor.
    const auto scaled = [&](StackImage& picture, int w, int h) {
        return kind_ == AccumulatorKind::Held
                   ? resampleHeld(accumulator_, settings.darkFrame, picture, w, h, curve_, threads_)
                   : resampleTotals(accumulator_, divisor, picture, w, h, curve_, threads_);
    };
    const bool files = growing_.wantsFiles();
    // The files' box sets the main picture when files are wanted; otherwise the video's size sets
    // it.
    const int pictureWidth = files ? growing_.fileWidth() : growing_.videoWidth();
    const int pictureHeight = files ? growing_.fileHeight() : growing_.videoHeight();
    StackImage none;
    StackImage* forVideo = &none;
    int status = 0;
    // At the accumulator's own size, the picture is finished exactly as the still is.
    if (pictureWidth == width && pictureHeight == height) {
        status = finaliseCopy(accumulator_, kind_, divisor, settings, picture_, threads_);
    } else {
        status = scaled(picture_, pictureWidth, pictureHeight);
    }
    // A second, video-sized picture is made only when both files and video are wanted and their
    // sizes differ. Otherwise add gets the empty image held in none.
    if (status == 0 && files && growing_.wantsVideo() &&
        (growing_.videoWidth() != pictureWidth || growing_.videoHeight() != pictureHeight)) {
        status = scaled(videoPicture_, growing_.videoWidth(), growing_.videoHeight());
        forVideo = &videoPicture_;
    }
    if (status != 0) {
        // A failed finishing or scaling abandons the writer, so later offers do nothing, since
        // running() is tested before each picture.
        growing_.abandon();
        result_.growingStackFailed = true;
    } else if (growing_.add(picture_, *forVideo) != 0) {
        result_.growingStackFailed = true;
    }
    messages_.concern(before, input);
}

void StackRun::lastPictureOfGrowingStack() {
    // A last picture is taken only for frames merged since the previous one, so none is made twice
    // for the same count.
    if (growing_.running() && result_.merged > pictured_) pictureOfGrowingStack();
}

void StackRun::finishGrowingStack() {
    if (!growing_.started()) return;
    messages_.concern(Concern::Output);
    // With no frame merged there is nothing to show, so the writer is abandoned and nothing is
    // counted.
    if (result_.merged <= 0) {
        growing_.abandon();
        return;
    }
    const int status = growing_.finish();
    result_.sequenceFrames = growing_.wantsFiles() ? growing_.written() : 0;
    // The video counts as written only when finishing succeeded and a video was wanted. The frame
    // count is taken from the writer whatever the status.
    result_.videoWritten = status == 0 && growing_.wantsVideo();
    if (status != 0) result_.growingStackFailed = true;
}
