// Runs beyond 8 bits: camera raw frames of linear light, 16-bit TIFF and PNG
// inputs kept whole, and results of 16-bit codes or 32-bit floats.
//
// A job is deep when its inputs are camera raw files or its depth is not 8.
// A deep run holds totals whatever its mode, merges through
// mergeDeepFrames (engine/deep.h) and finalises into the job's depth; every
// other job runs exactly as it always has.
#pragma once

#include <string>

#include "engine/deep.h"
#include "engine/modes.h"
#include "imageio/rawoptions.h"
#include "pipeline/stackrun.h"

// True when the job's inputs are camera raw files (by the first input's
// extension) or its depth is not 8.
bool jobIsDeep(const StackJob& job);

// What a job's inputs and result are, checked before anything is loaded:
// "" when the run may go ahead, else the one line that says why not: a
// depth other than 8, 16 or 32; a depth the output's format cannot hold
// (JPEG and BMP hold 8 bits, PNG 8 or 16, TIFF all three); camera raw files
// mixed with other images, or a dark frame that is raw when the inputs are
// not, or not raw when they are (raw frames hold linear light, the others
// codes of a transfer curve).
std::string checkDeepJob(const StackJob& job);

// The deep side of one run, made once before the inputs are loaded and read
// by the decoding threads afterwards.
class DeepRun {
public:
    DeepRun(const StackJob& job, const TransferCurve& curve);
    DeepRun(const DeepRun&) = delete;
    DeepRun& operator=(const DeepRun&) = delete;

    bool active() const { return active_; }
    bool raw() const { return raw_; }
    ResultDepth depth() const { return depth_; }
    // The linear value of each 16-bit sample of the run's frames (nullptr
    // when the run is not deep).
    const double* wideSamples() const { return active_ ? samples_.values() : nullptr; }

    // The mode's row as a deep run uses it: totals, the deep merge and the
    // finalisation into the job's depth.
    MergeModeRow rowFor(const MergeModeRow& mode) const;

    // Loads one input: raw files developed with the job's settings (and the
    // raw dark frame subtracted once loadRawDark succeeded), other files with
    // their 16-bit samples when wide. 0, or -1 after reporting.
    int loadFrame(StackImage& image, const std::string& name, long allowedPixels) const;
    // Loads a raw dark frame: its sensor signal is kept for the frames,
    // weakened by opacity, and image takes the developed picture (for its
    // size). 0, or -1 after reporting.
    // Called before any frame is loaded: the decoding threads read what it
    // keeps. A dark frame of another sensor layout than a frame's is not
    // subtracted from it (the run then turns noise reduction off).
    int loadRawDark(StackImage& image, const std::string& name, double opacity, long allowedPixels);

private:
    bool active_;
    bool raw_;
    bool wide_;  // 16-bit TIFF and PNG inputs keep their samples
    ResultDepth depth_;
    WideSamples samples_;
    RawDecoding decoding_;
    RawSensorData darkSensor_;
};
