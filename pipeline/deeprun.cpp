/*
 * Decides whether a stacking job goes beyond 8 bits, checks such a job before any file is read,
 * and loads its frames. jobIsDeep and checkDeepJob look only at the job. A DeepRun settles from
 * the job whether frames are raw, how 16-bit samples map to linear values, and which finalisation
 * the merge row uses. loadRawDark has to finish before the first loadFrame, because it points the
 * shared raw decoding settings at the dark frame's sensor data, which the decoding threads then
 * read.
 */
#include "pipeline/deeprun.h"

#include "engine/darkframe.h"
#include "imageio/dispatch.h"
#include "imageio/memorylimit.h"
#include "support/diagnostics.h"

namespace {

bool knownDepth(int depth) { return depth == 8 || depth == 16 || depth == 32; }

// The deepest result each writable format holds.
int deepestFor(int format) {
    // Any other format, kFormatNone included, is limited to 8 bits.
    switch (format) {
    case kFormatTIFF: return 32;
    case kFormatPNG: return 16;
    default: return 8;
    }
}

int finaliseSixteen(StackImage& accumulator, double divisor, const MergeSettings& settings, int threads) {
    // Without a curve both depths fall back to plain totals; with one, finaliseDeep writes the
    // named depth. The wrappers give finaliseDeep the signature of a row's finalise.
    if (settings.curve == nullptr) return finaliseTotals(accumulator, divisor, settings, threads);
    return finaliseDeep(accumulator, divisor, *settings.curve, ResultDepth::Sixteen, threads);
}

int finaliseFloat(StackImage& accumulator, double divisor, const MergeSettings& settings, int threads) {
    if (settings.curve == nullptr) return finaliseTotals(accumulator, divisor, settings, threads);
    return finaliseDeep(accumulator, divisor, *settings.curve, ResultDepth::Float, threads);
}

// Loads through the dispatch, refusing layouts the deep merge cannot take.
int loadChecked(StackImage& image, const std::string& name, SampleDepth depth, const RawDecoding* raw) {
    const int result = raw ? loadImageWith(image, name.c_str(), depth, *raw) : loadImage(image, name.c_str(), depth);
    // Any nonzero result from the dispatch becomes -1, with no message added here.
    if (result != 0) return -1;
    if (!deepFrameLayout(image.bitsPerPixel)) {
        reportError("%s has %d bits per pixel and cannot be combined", name.c_str(), image.bitsPerPixel);
        return -1;
    }
    return 0;
}

}  // namespace

bool jobIsDeep(const StackJob& job) {
    // Only the first input's name is looked at; checkDeepJob refuses jobs that mix raw and other
    // inputs.
    return job.depth != 8 || (!job.inputs.empty() && isRawImageName(job.inputs.front().c_str()));
}

std::string checkDeepJob(const StackJob& job) {
    if (!knownDepth(job.depth)) return formatString("Output depth %d is not supported: use 8, 16 or 32", job.depth);
    if (job.depth != 8) {
        int format = kFormatNone;
        {
            QuietSink quiet;  // the output check words an unknown format
            format = imageFormatFromName(job.outputFile.c_str());
        }
        // An unrecognised output name gives kFormatNone and so a limit of 8. For example, out.xyz
        // at depth 16 is refused.
        if (job.depth > deepestFor(format)) {
            return formatString("Output %s cannot hold %d-bit samples: use .tif or .png for 16 bits, .tif for 32",
                                job.outputFile.c_str(), job.depth);
        }
    }
    if (job.inputs.empty()) return std::string();
    const std::string& first = job.inputs.front();
    const bool raw = isRawImageName(first.c_str());
    for (const std::string& input : job.inputs) {
        if (isRawImageName(input.c_str()) != raw) {
            // The raw name comes first in the message whichever side it is on. With a.raw first
            // and b.tif later, rawName is a.raw and other is b.tif.
            const std::string& rawName = raw ? first : input;
            const std::string& other = raw ? input : first;
            return formatString("Camera raw files cannot be combined with other images (different scales of "
                                "light): %s is raw, %s is not",
                                rawName.c_str(), other.c_str());
        }
    }
    // The dark frame is checked only when it is in use and named, and it must match the inputs'
    // rawness.
    if (job.useDarkFrame && !job.darkFrameFile.empty() && isRawImageName(job.darkFrameFile.c_str()) != raw) {
        if (raw) {
            return formatString("Dark frame %s cannot be subtracted from camera raw files (different scales of "
                                "light): use a raw dark frame",
                                job.darkFrameFile.c_str());
        }
        return formatString("Camera raw dark frame %s cannot be subtracted from images that are not raw "
                            "(different scales of light)",
                            job.darkFrameFile.c_str());
    }
    return std::string();
}

DeepRun::DeepRun(const StackJob& job, const TransferCurve& curve)
    : active_(jobIsDeep(job)),
      raw_(!job.inputs.empty() && isRawImageName(job.inputs.front().c_str())),
      wide_(job.depth != 8),
      depth_(job.depth == 16 ? ResultDepth::Sixteen : job.depth == 32 ? ResultDepth::Float : ResultDepth::Eight) {
    // An inactive run leaves samples_ and decoding_ unset, and wideSamples then gives nullptr.
    if (!active_) return;
    // Raw frames already hold linear light; other 16-bit codes are mapped back through the job's
    // transfer curve.
    samples_ = raw_ ? WideSamples::linear() : WideSamples::throughCurve(ContinuousCurve(curve));
    decoding_.whiteBalance = job.whiteBalance;
    decoding_.demosaic = job.demosaic;
}

MergeModeRow DeepRun::rowFor(const MergeModeRow& mode) const {
    MergeModeRow row = mode;
    row.accumulator = AccumulatorKind::Totals;
    row.merge = mergeDeepFrames;
    // An 8-bit deep run, such as raw inputs at depth 8, ends in plain totals.
    row.finalise = depth_ == ResultDepth::Sixteen ? finaliseSixteen
                   : depth_ == ResultDepth::Float ? finaliseFloat
                                                  : finaliseTotals;
    return row;
}

int DeepRun::loadFrame(StackImage& image, const std::string& name, long allowedPixels) const {
    if (name.size() > kMaxNameLength) {
        reportError("File name longer than %zu characters: %.60s...", kMaxNameLength, name.c_str());
        return -1;
    }
    // The allowance is held while the load runs.
    ReaderAllowanceScope allowance(allowedPixels);
    if (raw_) return loadChecked(image, name, SampleDepth::Stored, &decoding_);
    return loadChecked(image, name, wide_ ? SampleDepth::Stored : SampleDepth::EightBit, nullptr);
}

int DeepRun::loadRawDark(StackImage& image, const std::string& name, double opacity, long allowedPixels) {
    ReaderAllowanceScope allowance(allowedPixels);
    // keepSensor is set only on this copy, so later frames loaded with decoding_ do not write into
    // darkSensor_.
    RawDecoding reading = decoding_;
    reading.keepSensor = &darkSensor_;
    if (loadChecked(image, name, SampleDepth::Stored, &reading) != 0) {
        // On failure decoding_ is left without a dark frame, and later frames load undarkened.
        darkSensor_ = RawSensorData();
        return -1;
    }
    // From here on every raw frame loaded through decoding_ has the dark signal subtracted.
    // loadFrame is const and is read by the threads, so this has to happen before they start.
    decoding_.dark = &darkSensor_;
    // An opacity that does not weaken is applied at full strength, 1.0.
    decoding_.darkOpacity = opacityWeakens(opacity) ? opacity : 1.0;
    return 0;
}
