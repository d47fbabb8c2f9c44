// The frames of a median run, held band by band: every frame's codes (3
// bytes a pixel) in memory when they fit the run's budget, otherwise written
// once into a temporary file in band order (all frames' rows of the first
// band, then of the second, ...) and read back one band at a time.
//
// The file is made unnamed in $TMPDIR (or /tmp), or named and removed at
// once where the file system cannot make unnamed files: no name is ever
// left behind, whether the run ends, is stopped, killed or the disk fills.
// Its size is checked against the free space before anything is loaded.
#pragma once

#include <string>

#include "image/image.h"

class BandStore {
public:
    BandStore() = default;
    ~BandStore();
    BandStore(const BandStore&) = delete;
    BandStore& operator=(const BandStore&) = delete;

    // Plans the bands for up to frames frames of width x height, holding at
    // most budget bytes of codes in memory (at least one row of every
    // frame). Nothing is allocated yet.
    void plan(int width, int height, int frames, long budget);
    bool planned() const { return frames_ > 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool inMemory() const { return memory_; }
    int bands() const { return bands_; }
    // The rows of band b: [firstRow, firstRow + rows).
    int firstRow(int band) const { return band * bandRows_; }
    int rows(int band) const;
    // Bytes of the temporary file (all frames; 0 in memory) and of memory
    // the store holds.
    long long fileBytes() const;
    long memoryBytes() const;
    // The folder of the temporary file.
    static std::string folder();
    // "" when the folder has room for the file, else the reason.
    std::string checkSpace() const;

    // Takes its memory, and makes the file. 0, or -1 after reporting.
    int open();
    // Stores the codes of a 32-bit frame of the planned size as frame slot
    // (0 to frames - 1). 0, or -1 after reporting (a failed write).
    int put(int slot, const StackImage& frame);
    // The codes of band b of frames [0, count): count blocks of rows(b) x
    // width x 3 bytes, one per frame. 0, or -1 after reporting.
    int load(int band, int count, const unsigned char*& codes);

private:
    long long bandOffset(int band) const;

    int width_ = 0;
    int height_ = 0;
    int frames_ = 0;
    int bandRows_ = 0;
    int bands_ = 0;
    bool memory_ = false;
    PixelMemory codes_;    // in memory: every frame; else one band of every frame
    PixelMemory staging_;  // one frame's codes before they are written out
    int file_ = -1;
};
