// The passes of sigma clipping and winsorizing over a batch of frames (not
// a public header): what a pass reads and writes, and its loops over a
// range of pixels (clipranges.cpp). See rejection.h.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// What one pass reads and writes; pixels are addressed by y * width + x.
struct ClipPass {
    double* totals;        // 3 doubles a pixel: the sums
    double* squares;       // 3 doubles a pixel: Welford's squared deviations
    unsigned char* low;    // 4 bytes a pixel: byte 0 the pixel's mark, 1-3 the lowest code of each channel's range
    unsigned char* high;   // 4 bytes a pixel: bytes 1-3 the highest code of each channel's range
    // The first pass: 4 bytes a pixel, the second lowest and second highest
    // code of each channel.
    unsigned char* nextLow;
    unsigned char* nextHigh;
    std::uint32_t* kept;   // keptStride counts a pixel (sigma)
    int keptStride;
    float* bounds;         // 6 floats a pixel (winsor): the lower bounds, then the upper ones
    std::vector<unsigned char*> frames;
    const unsigned char* dark;  // 4 bytes a pixel, or nullptr
    const double* table;
    // The table and a 257th entry of 0.0: the value a rejected sample adds.
    const double* keptTable;
    int lowSum;
    int highSum;
    bool thresholds;
    // For each frame of the batch: the number of samples n it brings a
    // uniform count to, and 1 / (n (n - 1)) (0 for the first sample).
    std::vector<double> counts;
    std::vector<double> scales;
    // 1 / (n (n - 1)) for every count n a pixel's kept samples can reach in
    // this batch (0 for n below 2).
    std::vector<double> scaleOf;
    // The passes after the first leave out the pixels marked 0 in low:
    // their sums and counts were settled from the first pass, or they still
    // hold the sums of all their samples, every one within the range.
    bool skipUntouched;
};

// A pixel's mark in byte 0 of low after the first pass.
constexpr unsigned char kUntouched = 0;
constexpr unsigned char kTouched = 1;

using ClipCounts = std::array<long long, 3>;
using ClipRangeFunc = void (*)(const ClipPass& pass, long begin, long end, ClipCounts& rejected);

// The loops of each pass, by whether a dark frame is subtracted.
// The first pass: every sample added to the sums in input order (the add
// rule's additions exactly), Welford's update of the squared deviations,
// the two lowest and two highest codes.
ClipRangeFunc gatherLoop(bool dark);
// A further sigma iteration: the samples within range added, counted, and
// Welford's update over them. A further winsor iteration: the same over
// the winsorized samples.
ClipRangeFunc keptStatisticsLoop(bool dark);
ClipRangeFunc winsorStatisticsLoop(bool dark);
// The last pass: the samples within range added in input order and counted
// (sigma), or the winsorized samples added (winsor); rejected counts the
// samples left out or replaced.
ClipRangeFunc keptSumLoop(bool dark);
ClipRangeFunc winsorSumLoop(bool dark);
