// The desktop program's current settings: what the window, the dialogs and
// the settings file show and change, and what Start turns into a job.
//
// stackOptions is read and written on the window's thread only; a run works
// on the StackJob built from it at Start.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/modes.h"
#include "engine/rejection.h"
#include "engine/transfer.h"
#include "pipeline/stackrun.h"

// The longest output name the record keeps.
constexpr std::size_t kMaxOptionName = 1023;

// Comet trails and the growing stack (the window's Trails group; section
// Trails of the settings file, each key written only when it differs from
// its default). A part of a run only while switched on, and for comet trails
// only in Brighten mode; the values are kept while switched off.
struct TrailOptions {
    bool comet = false;
    int cometFrames = 25;  // a trail fades to 1/e this many frames behind its star
    bool sequence = false;
    std::string sequenceFolder;
    std::string sequenceFormat = "jpg";  // jpg, png or tif
    int sequenceWidth = 0;               // the frames fit in this box; 0: that side free
    int sequenceHeight = 0;
    bool video = false;
    std::string videoFile;
    int videoFps = 25;
    int videoWidth = 1920;  // the video fits in this box, in even sizes
    int videoHeight = 1080;

    bool operator==(const TrailOptions&) const = default;
};

// The gaps between frames filled and the ground merged apart (the window's
// Sky group; section Sky of the settings file, each key written only when
// it differs from its default). Filling the gaps is a part of a run only in
// Brighten mode, the mask only with a ground rule; the values are kept
// meanwhile.
struct SkyOptions {
    bool fillGaps = false;
    int gapPercent = 20;  // of the time from one frame's start to the next's, not exposed: 1 to 99
    GroundRule ground = GroundRule::None;
    std::string groundMask;  // "": the ground found from the stars
    // Streaks of planes and satellites removed; meteors kept in the result
    // (with removePlanes) and their frames saved in meteorFolder ("": not).
    bool removePlanes = false;
    bool keepMeteors = false;
    std::string meteorFolder;

    bool operator==(const SkyOptions&) const = default;
};

// The most megabytes the median's memory field takes (a terabyte).
constexpr int kMostMedianMemoryMB = 1 << 20;

// Rejection of the samples that stand out and the look at the frames
// before a run (the window's rejection line and its two boxes; section
// Rejection of the settings file, each key written only when it differs from
// its default). Rejection is a part of a run only in a mode that keeps a
// mean (not Brighten); the values are kept meanwhile.
struct RejectionSettings {
    RejectMethod method = RejectMethod::None;
    double k = kDefaultRejectK;  // sigma and winsorized: the bounds, in deviations
    int iterations = kDefaultRejectIterations;  // sigma and winsorized: 1 to kMostRejectIterations
    // The median: megabytes its bands of frames may take, 1 to
    // kMostMedianMemoryMB; 0: what the run finds available.
    int memoryMB = 0;
    bool checkFrames = false;   // a line on every frame; the ones that stand out marked
    bool dropOutliers = false;  // the frames that stand out skipped

    bool operator==(const RejectionSettings&) const = default;
};

// The settings record, a value. The mode and the switches are numbers, as
// the settings file holds them, because the file keeps whatever number it
// held (a mode number no mode has, or a switch at 2, is written back as it
// was read) and the program reads them in more than one way:
// combine_mode is a mode's number in the mode table (engine/modes.h), and a
// number no row has shows no mode button and runs like Mix;
// launch_after_processing is on only at 1; autosuggest_output_name suggests
// after Add Images when it is not 0 and after a drop only at 1;
// useNoiseReduction asks for the dark frame when it is not 0 and ticks the
// dialog's box only at 1.
struct StackOptions {
    std::string outputName = "combined.jpg";
    double divisor = 1.0;
    int presetGammaCurve = kCurveSRGB;
    double gamma = 2.2;
    int jpeg_quality = 96;
    int combine_mode = findMergeMode(CombineMode::Stack)->number;
    int low_pass_threshold = 0;
    int high_pass_threshold = 255;
    int launch_after_processing = 1;
    int autosuggest_output_name = 1;
    std::string darkFrameFile;
    double darkFrameOpacity = 1.0;
    int useNoiseReduction = 0;
    TrailOptions trails;
    RejectionSettings rejection;
    SkyOptions sky;
    // Bits a sample of the result: 8, 16 (TIFF, PNG) or 32 (TIFF); section
    // Output of the settings file, written only when not 8. Kept while the
    // output's format cannot hold it; the run then writes 8 bits.
    int depth = 8;

    bool operator==(const StackOptions&) const = default;
};

// The process-wide record.
extern StackOptions stackOptions;

// Writes the defaults into every field.
void setDefaultOptions(StackOptions& options);
// Dumps the record on standard output (numbers in the C locale).
void printOptions(const StackOptions& options);

// The mode a run of the record merges with: combine_mode's row, or Mix for a
// number no mode has (the settings file was always read so).
const MergeModeRow& recordMode(const StackOptions& options);

// True when a file named outputName can hold depth bits a sample (8
// always; 16 in TIFF and PNG; 32 in TIFF), by the run's own rule.
bool outputHoldsDepth(const std::string& outputName, int depth);
// True when a run in mode can leave samples out of its mean (every mode
// but Brighten); otherwise why appears in why, as a run would say it.
bool modeAllowsRejection(CombineMode mode, std::string* why = nullptr);

// The job a run of the record does on inputs. Noise reduction on asks for
// the dark frame even without a name (Start refuses that first). Comet
// trails, the frames and the video as the Trails group has them on.
// Rejection in a mode that allows it (with the median's memory in bytes);
// the gaps filled in Brighten mode and the ground as the Sky group has them;
// the depth when the output's format
// holds it, else 8.
StackJob makeStackJob(const StackOptions& options, std::vector<std::string> inputs);
