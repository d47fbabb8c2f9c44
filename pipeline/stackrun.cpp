#include "pipeline/stackrun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "engine/combine.h"
#include "engine/darkframe.h"
#include "engine/transfer.h"
#include "image/image.h"
#include "imageio/dispatch.h"
#include "imageio/memorylimit.h"
#include "pipeline/framesource.h"
#include "pipeline/preview.h"
#include "pipeline/reference.h"
#include "support/diagnostics.h"
#include "support/memory.h"

namespace {

// Routes every message reported on the run's thread to the observer, and
// remembers the first error since it was last cleared: the reason an input
// is skipped.
class RunMessages : public MessageSink {
public:
    explicit RunMessages(RunObserver& observer) : observer_(observer) {}

    void error(const std::string& text) override {
        if (firstError_.empty()) firstError_ = text;
        observer_.error(text);
    }
    void info(const std::string& text) override { observer_.info(text); }

    void clearFirstError() { firstError_.clear(); }
    const std::string& firstError() const { return firstError_; }

private:
    RunObserver& observer_;
    std::string firstError_;
};

// One run and everything it holds; pixel memory goes with it on every path.
class StackRun {
public:
    StackRun(const StackJob& job, RunObserver& observer, const RunControl& control, bool fast)
        : job_(job),
          observer_(observer),
          control_(control),
          fast_(fast),
          held_(fast && job.mode == CombineMode::Brighten),
          messages_(observer),
          scope_(messages_),
          curve_(job.presetGammaCurve, job.gamma),
          noiseReduction_(job.useDarkFrame) {
        result_.inputs = static_cast<int>(job.inputs.size());
        result_.outputPath = job.outputFile;
    }
    ~StackRun() {
        abandon_ = true;
        if (early_.joinable()) early_.join();
    }
    StackRun(const StackRun&) = delete;
    StackRun& operator=(const StackRun&) = delete;

    RunResult run();

private:
    void status(const std::string& line) { observer_.status(line); }
    void announceCurve();
    void loadDarkFrame();
    void mergeInputsOneByOne(MergeSettings& settings);
    void mergeInputsAhead(MergeSettings& settings);
    void mergeBatch(std::vector<DecodedFrame>& batch, FrameSource& source, MergeSettings& settings);
    bool stopHere();
    void turnOffNoiseReduction();
    void skip(const std::string& name, const char* fallbackReason);
    // Shapes the accumulator after the first usable frame. False when its
    // memory cannot be had: no later frame could be merged either.
    bool shapeAccumulator(const StackImage& first);
    // The accumulator's bytes per pixel, and its making (0, or -1 after
    // reporting): codes for the brightest rule's fast path, else totals.
    long accumulatorBytesPerPixel() const { return held_ ? 4 : kTotalsBytes; }
    int shape(StackImage& accumulator, int width, int height) const {
        return held_ ? makeHeldAccumulator(accumulator, width, height) : makeAccumulator(accumulator, width, height);
    }
    // Allocates the accumulator for frames like first; false after
    // reporting when its memory cannot be had.
    bool makeAccumulatorFor(const StackImage& first);
    // Refuses, before anything large is allocated, a job whose first sizable
    // input needs more memory than the process can have.
    bool memoryFits();
    // Allocates the accumulator for frames of width x height and has the
    // kernel back it, on a thread of its own, while the first frames decode:
    // on machines where fresh memory is slow to fault in, the first merge
    // would otherwise hold up the decoders.
    void prepareAccumulator(int width, int height);
    // Tells the run that prepared_ is made (or empty) and may be taken.
    void handOverPrepared();
    void finishAndWrite();
    // The job's merge settings, with the dark frame while noise reduction
    // is on.
    MergeSettings mergeSettings() const;
    // A preview of the running totals, when the observer wants one and the
    // last is at least half a second old.
    void offerPreview();

    const StackJob& job_;
    RunObserver& observer_;
    const RunControl& control_;
    const bool fast_;
    // Pixels of a frame the memory check counted (0 before it or when no
    // header could be read).
    long allowedPixels_ = 0;
    // The brightest rule's fast path holds the codes of the pixels it keeps
    // instead of linear totals.
    const bool held_;
    // Threads for decoding and for merging and finalising.
    const int threads_ = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // Frames merged in one pass over the accumulator at most.
    static constexpr int kMaxBatch = 2;
    // Decoding threads of the fast path, and the frames it holds at most
    // (decoding, waiting, or being merged).
    int decoders() const { return std::min(threads_, 4); }
    int framesInFlight() const { return decoders() + kMaxBatch - 1; }
    RunMessages messages_;
    MessageSinkScope scope_;
    TransferCurve curve_;
    bool noiseReduction_;
    StackImage darkFrame_;
    StackImage accumulator_;
    StackImage frame_;
    RunResult result_;
    int previewWidth_ = 0;
    int previewHeight_ = 0;
    std::chrono::steady_clock::time_point lastPreview_{};
    // The accumulator made ahead, and the thread making it. The thread
    // hands the block over (preparedReady_) once the run may write into it,
    // and is joined before the block can be released.
    StackImage prepared_;
    std::mutex preparedLock_;
    std::condition_variable preparedChanged_;
    bool preparedReady_ = false;
    std::atomic<bool> abandon_{false};
    std::thread early_;
};

// Takes the messages of a thread whose failures the run reports later, if
// at all.
class QuietMessages : public MessageSink {
public:
    void error(const std::string&) override {}
    void info(const std::string&) override {}
};

// Names travel through the codecs in 512-byte buffers; a longer name would be
// cut into a different file name, so it is refused instead.
bool nameFits(const std::string& name) { return name.size() <= kMaxNameLength; }

void StackRun::announceCurve() {
    if (curve_.custom()) {
        observer_.message(formatString("Creating Custom Gamma (%lf) Curve\n", curve_.exponent()));
        return;
    }
    observer_.message(formatString("Using Preset Gamma Curve %d\n", curve_.preset()));
    if (!curve_.known()) reportError("Invalid Gamma Curve requested\n");
}

// Loads one file into image in the 32-bit working layout: 16-bit files keep
// the high byte of each sample; any other layout is refused. On failure -1
// after the messages of the layer that found the problem.
// allowedPixels: frames of up to that many pixels were counted in the
// run's memory check, and the readers take them however little memory is
// left once the run holds its own (0: no such frames).
int loadWorkingImage(StackImage& image, const std::string& name, long allowedPixels) {
    if (!nameFits(name)) {
        reportError("File name longer than %zu characters: %.60s...", kMaxNameLength, name.c_str());
        return -1;
    }
    ReaderAllowanceScope allowance(allowedPixels);
    // Files of 16-bit samples arrive with the high byte of each: what the
    // merge keeps of them, in half the memory.
    if (loadImage(image, name.c_str(), SampleDepth::EightBit) != 0) return -1;
    if (image.bitsPerPixel != 32) {
        reportError("%s has %d bits per pixel and cannot be combined", name.c_str(), image.bitsPerPixel);
        return -1;
    }
    return 0;
}

// An unusable dark frame turns noise reduction off for this run; the
// observer hears of it so that the desktop program shows it switched off.
void StackRun::turnOffNoiseReduction() {
    noiseReduction_ = false;
    result_.noiseReductionOff = true;
    observer_.noiseReductionOff();
}

void StackRun::loadDarkFrame() {
    const std::string& name = job_.darkFrameFile;
    status(formatString("Reading dark-frame: %s\n", name.c_str()));
    if (loadWorkingImage(darkFrame_, name, allowedPixels_) != 0) {
        darkFrame_ = StackImage();
        reportError("Problem loading dark-frame: %s\n", name.c_str());
        turnOffNoiseReduction();
        return;
    }
    const double opacity = job_.darkFrameOpacity;
    if (opacityWeakens(opacity) && holdsPixels(darkFrame_, 4)) {
        status(formatString("Modifying opacity by %.3lf\n", opacity));
        scaleDarkFrame(darkFrame_, opacity, curve_);
    }
}

void StackRun::skip(const std::string& name, const char* fallbackReason) {
    const std::string& reason = messages_.firstError();
    result_.skipped.push_back({name, reason.empty() ? std::string(fallbackReason) : reason});
}

bool StackRun::memoryFits() {
    // The first header of a frame the readers would take sizes the run. A
    // damaged file that claims a size no reader takes is skipped when it
    // loads, so its header must not turn the whole job away; when no header
    // is of a size the readers take, the first readable one says what the
    // job would need.
    int width = 0, height = 0, firstWidth = 0, firstHeight = 0;
    const long readerPixels = readerMemoryLimit() / 4;
    for (const std::string& name : job_.inputs) {
        int w = 0, h = 0;
        if (!nameFits(name) || readImageSize(name.c_str(), w, h) != 0 || w <= 0 || h <= 0) continue;
        if (firstWidth == 0) {
            firstWidth = w;
            firstHeight = h;
        }
        if (static_cast<long>(w) * h <= readerPixels) {
            width = w;
            height = h;
            break;
        }
    }
    if (width == 0) {
        width = firstWidth;
        height = firstHeight;
    }
    if (width <= 0 || height <= 0) return true;  // the frames tell when they load
    // The totals, the frames decoding or waiting, and the dark frame.
    const long framesHeld = fast_ ? framesInFlight() : 1;
    const long bytesPerPixel = accumulatorBytesPerPixel() + 4 * framesHeld + (noiseReduction_ ? 4 : 0);
    const long pixels = static_cast<long>(width) * height;
    const long needed = pixels > LONG_MAX / bytesPerPixel ? LONG_MAX : pixels * bytesPerPixel;
    const long available = availableMemory();
    if (needed <= available) {
        allowedPixels_ = pixels;
        if (fast_) prepareAccumulator(width, height);
        return true;
    }
    reportError("Combining %d x %d pixels needs %s; %s available", width, height, memoryText(needed).c_str(),
                memoryText(available).c_str());
    result_.failure = "Not enough memory";
    return false;
}

void StackRun::prepareAccumulator(int width, int height) {
    try {
        early_ = std::thread([this, width, height] {
            QuietMessages quiet;
            MessageSinkScope scope(quiet);
            // A stop before the first frame must not wait for the memory.
            const auto stopped = [this] { return abandon_.load() || control_.stopRequested(); };
            if (shape(prepared_, width, height) != 0) {
                prepared_ = StackImage();
                handOverPrepared();
                return;
            }
            unsigned char* data = prepared_.data();
            const long size = prepared_.ownedBytes();
            if (canPopulatePixels(data, size)) {
                // The first merge may write into the block at once; the
                // pages are backed from the end, towards where it writes.
                handOverPrepared();
                populatePixels(data, size, stopped);
            } else {
                prefaultPixels(prepared_, stopped);
                handOverPrepared();
            }
        });
    } catch (const std::exception&) {
        // No thread: the accumulator is made when the first frame arrives.
    }
}

void StackRun::handOverPrepared() {
    {
        std::lock_guard<std::mutex> guard(preparedLock_);
        preparedReady_ = true;
    }
    preparedChanged_.notify_all();
}

bool StackRun::shapeAccumulator(const StackImage& first) {
    if (early_.joinable()) {
        std::unique_lock<std::mutex> guard(preparedLock_);
        preparedChanged_.wait(guard, [this] { return preparedReady_; });
    }
    if (prepared_.pixels && prepared_.width == first.width && prepared_.height == first.height) {
        // Made for this size, within the memory the job was checked for.
        // The thread that made it may still be backing its pages; it is
        // joined before the run ends and the block can be released.
        accumulator_ = std::move(prepared_);
    } else {
        abandon_ = true;
        if (early_.joinable()) early_.join();
        prepared_ = StackImage();
        if (!makeAccumulatorFor(first)) return false;
    }
    status(formatString("Setting output image dimensions: %d x %d\n", accumulator_.width, accumulator_.height));
    // The first merged frame is shown at once, later ones every half second.
    observer_.previewSize(previewWidth_, previewHeight_);
    if (noiseReduction_ && !compareImages(&darkFrame_, &first)) {
        turnOffNoiseReduction();
        reportError("Dark frame image can not be combined with input images -- Turning off noise reduction\n");
    }
    return true;
}

bool StackRun::makeAccumulatorFor(const StackImage& first) {
    // Asking for more than the process can have would succeed on paper and
    // end in the kernel's out-of-memory killer once the totals are written.
    const long needed = accumulatorBytesPerPixel() * first.width * first.height;
    const long available = availableMemory();
    if (needed > available) {
        reportError("Combining %d x %d pixels needs %s; %s available", first.width, first.height,
                    memoryText(needed).c_str(), memoryText(available).c_str());
        result_.failure = "Not enough memory";
        return false;
    }
    if (shape(accumulator_, first.width, first.height) != 0) {
        reportError("Not enough memory to combine images of %d x %d pixels", first.width, first.height);
        return false;
    }
    return true;
}

void StackRun::finishAndWrite() {
    status("Finalizing...\n");
    const int merged = result_.merged;
    if (merged <= 0) {
        reportError("No valid input images");
        reportError("Could not create final image.");
        result_.failure = "No valid input images";
        return;
    }
    const double divisor = finalDivisor(job_.mode, job_.divisor, merged);
    if (divisorApplies(divisor)) {
        observer_.message(formatString("Averaging %d images (Dividing values by %lf)\n", merged, divisor));
    }
    int finalised = 0;
    if (held_) {
        finalised = finaliseHeld(accumulator_, divisor, mergeSettings(), threads_);
    } else if (fast_) {
        finalised = finaliseImageFast(accumulator_, divisor, curve_, threads_);
    } else {
        finalised = finaliseImage(accumulator_, divisor, curve_);
    }
    if (finalised != 0) {
        reportError("Could not create final image.");
        result_.failure = "Could not create final image.";
        return;
    }
    if (previewWidth_ > 0 && previewHeight_ > 0) {
        observer_.preview(previewOfImage(accumulator_, previewWidth_, previewHeight_));
    }
    const std::string& output = job_.outputFile;
    status(formatString("Writing output image: %s\n", output.c_str()));
    if (!nameFits(output)) {
        reportError("Output file name longer than %zu characters; no file written", kMaxNameLength);
        result_.failure = "Output file name too long";
        return;
    }
    messages_.clearFirstError();
    if (saveImage(accumulator_, output.c_str(), job_.jpegQuality) != 0) {
        // The writer reported its own failure. The finished image stays with
        // the result: hours of merging are not thrown away.
        result_.failure = messages_.firstError().empty() ? "The output could not be written" : messages_.firstError();
        result_.unsaved = std::move(accumulator_);
        return;
    }
    result_.written = true;
}

MergeSettings StackRun::mergeSettings() const {
    MergeSettings settings;
    settings.mode = job_.mode;
    settings.lowThreshold = job_.lowThreshold;
    settings.highThreshold = job_.highThreshold;
    settings.curve = &curve_;
    settings.darkFrame = noiseReduction_ ? &darkFrame_ : nullptr;
    return settings;
}

bool StackRun::stopHere() {
    if (!control_.stopRequested()) return false;
    result_.stopped = true;
    result_.failure = "Stopped";
    return true;
}

// The plain loop: load one input, merge it, load the next.
void StackRun::mergeInputsOneByOne(MergeSettings& settings) {
    for (const std::string& name : job_.inputs) {
        messages_.clearFirstError();
        status(formatString("Loading image %d: %s\n", result_.merged + 1, name.c_str()));
        if (loadWorkingImage(frame_, name, allowedPixels_) != 0) {
            reportError("Problem loading %s...ignoring\n", name.c_str());
            skip(name, "could not be loaded");
            continue;
        }
        if (result_.merged == 0) {
            // A first frame whose merge failed may have shaped an accumulator already.
            if (!shapeAccumulator(frame_)) {
                skip(name, "not enough memory");
                return;
            }
        } else if (!compareImages(&frame_, &accumulator_)) {
            reportError("Cannot combine %s...\nNote: all input images must have the same dimensions.", name.c_str());
            skip(name, "different dimensions");
            continue;
        }
        if (stopHere()) return;
        status("Combining data...\n");
        settings.darkFrame = noiseReduction_ ? &darkFrame_ : nullptr;
        if (mergeImage(accumulator_, frame_, settings) == 0) {
            ++result_.merged;
            observer_.progress(result_.merged, result_.inputs);
            offerPreview();
        } else {
            skip(name, "could not be combined");
        }
    }
}

void StackRun::offerPreview() {
    if (previewWidth_ <= 0 || previewHeight_ <= 0 || result_.merged <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPreview_ < std::chrono::milliseconds(500)) return;
    lastPreview_ = now;
    const double divisor = finalDivisor(job_.mode, job_.divisor, result_.merged);
    if (held_) {
        observer_.preview(previewOfHeld(accumulator_, noiseReduction_ ? &darkFrame_ : nullptr, curve_,
                                        previewWidth_, previewHeight_));
    } else {
        observer_.preview(previewOfTotals(accumulator_, divisor, curve_, previewWidth_, previewHeight_));
    }
}

void StackRun::mergeBatch(std::vector<DecodedFrame>& batch, FrameSource& source, MergeSettings& settings) {
    if (batch.empty()) return;
    settings.darkFrame = noiseReduction_ ? &darkFrame_ : nullptr;
    std::vector<StackImage*> frames;
    for (DecodedFrame& frame : batch) frames.push_back(&frame.image);
    // Frames that fit go through one pass over the accumulator; the checks
    // before the batch make a frame that does not fit all but impossible, and
    // such a frame is merged alone, which reports it.
    bool allFit = true;
    for (StackImage* image : frames) {
        allFit = allFit &&
                 (held_ ? heldFits(accumulator_, *image, settings) : mergeFits(accumulator_, *image, settings));
    }
    const int count = static_cast<int>(frames.size());
    // While frames decode, the decoders have the other cores; after the
    // last one the merge takes them all.
    const int threads = source.decodingFinished() ? threads_ : 1;
    if (allFit && (held_ ? mergeHeld(accumulator_, frames.data(), count, settings, threads)
                         : mergeFrames(accumulator_, frames.data(), count, settings, threads)) == 0) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            ++result_.merged;
            observer_.progress(result_.merged, result_.inputs);
        }
    } else {
        for (DecodedFrame& frame : batch) {
            StackImage* image = &frame.image;
            const int merged = held_ ? mergeHeld(accumulator_, &image, 1, settings, 1)
                                     : mergeImage(accumulator_, frame.image, settings);
            if (merged == 0) {
                ++result_.merged;
                observer_.progress(result_.merged, result_.inputs);
            } else {
                skip(job_.inputs[frame.index], "could not be combined");
            }
        }
    }
    for (DecodedFrame& frame : batch) source.recycle(std::move(frame));
    batch.clear();
    offerPreview();
}

// Inputs decoded ahead on worker threads while earlier ones are merged. The
// lines each frame produced are said when the frame is taken, in input
// order, so what the run tells is the same as with the plain loop.
void StackRun::mergeInputsAhead(MergeSettings& settings) {
    const int maxBatch = kMaxBatch;
    FrameSource source(
        job_.inputs,
        [allowed = allowedPixels_](const std::string& name, StackImage& image) {
            return loadWorkingImage(image, name, allowed);
        },
        decoders(), framesInFlight(),
        [](const std::string& name) { return nameFits(name) && hasImageExtension(name.c_str()); });
    std::vector<DecodedFrame> batch;
    DecodedFrame frame;
    while (source.next(frame)) {
        const std::string& name = job_.inputs[frame.index];
        const int accepted = result_.merged + static_cast<int>(batch.size());
        messages_.clearFirstError();
        status(formatString("Loading image %d: %s\n", accepted + 1, name.c_str()));
        for (const HeldMessage& message : frame.messages) {
            if (message.error) {
                messages_.error(message.text);
            } else {
                messages_.info(message.text);
            }
        }
        if (frame.status != 0) {
            reportError("Problem loading %s...ignoring\n", name.c_str());
            skip(name, "could not be loaded");
            source.recycle(std::move(frame));
            continue;
        }
        if (accepted == 0) {
            if (!shapeAccumulator(frame.image)) {
                skip(name, "not enough memory");
                source.recycle(std::move(frame));
                return;
            }
        } else if (!compareImages(&frame.image, &accumulator_)) {
            reportError("Cannot combine %s...\nNote: all input images must have the same dimensions.", name.c_str());
            skip(name, "different dimensions");
            source.recycle(std::move(frame));
            continue;
        }
        if (control_.stopRequested()) {
            // What was taken before the request is merged, as in the plain loop.
            source.recycle(std::move(frame));
            mergeBatch(batch, source, settings);
            stopHere();
            return;
        }
        status("Combining data...\n");
        batch.push_back(std::move(frame));
        if (static_cast<int>(batch.size()) >= maxBatch || !source.nextReady()) mergeBatch(batch, source, settings);
    }
    mergeBatch(batch, source, settings);
}

RunResult StackRun::run() {
    const std::string problem = checkOutput(job_);
    if (!problem.empty()) {
        reportError("%s", problem.c_str());
        result_.failure = problem;
        return std::move(result_);
    }
    announceCurve();
    if (!memoryFits()) return std::move(result_);
    if (noiseReduction_ && !job_.darkFrameFile.empty()) loadDarkFrame();

    MergeSettings settings = mergeSettings();

    if (fast_) {
        mergeInputsAhead(settings);
    } else {
        mergeInputsOneByOne(settings);
    }
    if (result_.stopped) return std::move(result_);

    finishAndWrite();
    observer_.message("Finished.\n");
    return std::move(result_);
}

}  // namespace

RunResult runStack(const StackJob& job, RunObserver& observer, const RunControl& control) {
    StackRun run(job, observer, control, true);
    return run.run();
}

int writeFinishedImage(RunResult& result, const StackJob& job, const std::string& path) {
    if (!result.unsaved.pixels) {
        result.failure = "No finished image to write";
        return -1;
    }
    StackJob target = job;
    target.outputFile = path;
    const std::string problem = checkOutput(target);
    if (!problem.empty()) {
        reportError("%s", problem.c_str());
        result.failure = problem;
        return -1;
    }
    if (saveImage(result.unsaved, path.c_str(), job.jpegQuality) != 0) {
        result.failure = "The output could not be written to " + path;
        return -1;
    }
    result.written = true;
    result.outputPath = path;
    result.failure.clear();
    result.unsaved = StackImage();
    return 0;
}

RunResult runStackReference(const StackJob& job, RunObserver& observer, const RunControl& control) {
    StackRun run(job, observer, control, false);
    return run.run();
}
