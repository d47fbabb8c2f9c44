// The merge modes, one row each. A mode's number (the settings file, the
// desktop program), its console switch, its name and label in the desktop
// program, what its run accumulates, how it merges and finalises and what it
// divides by are in its row and nowhere else: the console program, the
// settings file, the desktop program's buttons, the run and the preview read
// the table.
//
// A number, a switch letter or an enum value that no row has is "unknown":
// the lookups return nullptr and never stand in another mode for it. What an
// unknown mode means is the caller's choice, made where it reads one.
#pragma once

#include <span>

struct StackImage;
struct MergeSettings;

enum class CombineMode { Stack, Average, Mix, Brighten };

// Per-pixel merge: updates the accumulated red, green and blue in place from
// the incoming linear values.
using CombineFunc = void (*)(double& newRed, double& newGreen, double& newBlue, double& accRed,
                             double& accGreen, double& accBlue);

// What the fast path of a mode's run holds per pixel.
enum class AccumulatorKind {
    Totals,  // three doubles: the red, green and blue totals in linear intensity
    Held,    // the codes of one frame's pixel, 4 bytes (rules that keep a frame's own pixel)
};

// What finalisation divides the totals by.
enum class DivisorRule {
    None,          // nothing
    MergedCount,   // the number of frames merged
    UsersDivisor,  // the job's divisor (the console switch's value)
};

// What one pass over the pixels does for a rule, and its fast loops
// (engine/mergepass.h); defined by the rule's own file.
struct MergePass;
using MergeRangeFunc = void (*)(const MergePass& pass, long begin, long end);
struct MergeRule {
    // The rule on one pixel, as the per-pixel reference merge applies it.
    CombineFunc combine;
    // Its loop over a range of pixels of a totals accumulator, by whether
    // the thresholds apply and whether a dark frame is subtracted:
    // loops[thresholds][dark].
    MergeRangeFunc loops[2][2];
};
// The rules, each in a file of its own.
extern const MergeRule addRule;        // engine/addrule.cpp: the channel-wise sum
extern const MergeRule brightestRule;  // engine/brightestrule.cpp: the brightest pixel
// The brightest rule whose kept pixel fades before each frame (comet
// trails, MergeSettings::fade): engine/cometrule.cpp. mergeFrames takes it
// in place of brightestRule when the settings fade.
extern const MergeRule fadingBrightestRule;

// Merges count frames into an accumulator of the row's kind in one pass over
// it (threads as in mergeFrames); 0, or -1 after reporting.
using MergeFunc = int (*)(StackImage& accumulator, StackImage* const* frames, int count,
                          const MergeSettings& settings, int threads);
// Finalises an accumulator of the row's kind into a 32-bit image in place;
// 0, or -1 after reporting.
using FinaliseFunc = int (*)(StackImage& accumulator, double divisor, const MergeSettings& settings, int threads);

struct MergeModeRow {
    CombineMode mode;
    int number;           // in the settings file and the desktop program
    char consoleSwitch;   // its console switch, lower case ('\0': none; the mode a run has by default)
    const char* name;     // one word: "Stack"
    const char* label;    // its button in the desktop program, '&' before the shortcut letter
    AccumulatorKind accumulator;  // what the fast path holds
    const MergeRule* rule;
    MergeFunc merge;        // the fast merge into the accumulator kind
    FinaliseFunc finalise;  // the fast finalisation of the accumulator kind
    DivisorRule divisor;
};

// Every mode, in the order of their numbers.
std::span<const MergeModeRow> mergeModes();
// The row of a mode number, a console switch letter (either case) or a mode;
// nullptr when none has it.
const MergeModeRow* findMergeMode(int number);
const MergeModeRow* findMergeModeBySwitch(char letter);
const MergeModeRow* findMergeMode(CombineMode mode);
