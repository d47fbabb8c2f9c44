// The in-memory image record and its pixel memory.
//
// Layouts by bitsPerPixel (rows top first, no gap between rows):
//   32  fill (255 after loading), red, green, blue: one byte each. The
//       engine's working layout; pixel (x, y) at byte 4 * (y * width + x).
//   24  red, green, blue (transient, inside the codecs; accepted by writers)
//   64  fill, red, green, blue as 16-bit samples (16-bit TIFF and PNG data)
//   48  red, green, blue as 16-bit samples (camera raw frames of linear
//       light; 16-bit results; accepted by writers)
//   96  red, green, blue as 32-bit floats, linear (results for the TIFF
//       writer)
//   192 three doubles: red, green, blue in linear intensity (the
//       accumulator of a run)
// Widths, heights and bytesPerLine are 32-bit; dataSize and every byte count
// of pixel memory are 64-bit so that accumulators above 2 GiB work.
//
// Pixel memory is owned by the record (PixelMemory); it is released when the
// record is destroyed or given other memory, never by hand.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

// Releases a block of pixel memory. Small blocks come from calloc; large ones
// are mapped whole (mapped bytes), aligned so that the kernel can back them
// with huge pages.
struct PixelRelease {
    long mapped = 0;
    void operator()(unsigned char* p) const;
};

// One zero-filled block of pixel memory, or nothing.
class PixelMemory {
public:
    PixelMemory() = default;
    // A zero-filled block of size bytes, or an empty PixelMemory after
    // reporting "Error allocating %ld KB of memory" (also for size <= 0).
    static PixelMemory allocate(long size);

    unsigned char* data() const { return data_.get(); }
    long size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    void reset() {
        data_.reset();
        size_ = 0;
    }

private:
    std::unique_ptr<unsigned char[], PixelRelease> data_;
    long size_ = 0;
};

struct StackImage {
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    int bitsPerPixel = 0;
    long dataSize = 0;
    PixelMemory pixels;

    unsigned char* data() const { return pixels.data(); }
    // Pixel memory the record owns (0 without pixels).
    long ownedBytes() const { return pixels.size(); }
    void releasePixels() { pixels.reset(); }
};

// Clears every field but the pixel memory: every size 0. A decoder starts
// from here and keeps the block for reservePixels.
void clearImageHeader(StackImage& image);
// Copies bytesPerLine, width, height, dataSize and bitsPerPixel.
void copyImageHeader(const StackImage& source, StackImage& target);
// True when both exist with equal width and height (bitsPerPixel is not
// compared). On false, the reason goes to reportInfo.
bool compareImages(const StackImage* a, const StackImage* b);
// Gives image a fresh zero-filled block of size bytes (releasing any block
// it had). 0, or -1 after reporting "Error allocating %ld KB of memory".
int allocPixels(StackImage& image, long size);
// Gives image a block of at least size bytes for a decoder to fill: keeps the
// block it owns when that is large enough (its bytes are then left as they
// were: the caller writes every byte it later reads), else allocates a fresh
// zero-filled one. Lets a run decode frame after frame into one buffer.
// 0, or -1 after reporting.
int reservePixels(StackImage& image, long size);
// Makes the kernel back every page of a freshly allocated (still zero-filled)
// block now, by writing a zero into each page: a caller can pay for the
// memory on a thread of its choosing before the block is needed. Gives up
// early once stopped (when given) returns true; it is asked every 2 MB.
void prefaultPixels(StackImage& image, const std::function<bool()>& stopped = {});
// True when the kernel can back the pages of [data, data + size) for writing
// without anything being written to them (asked with the block's first page).
bool canPopulatePixels(unsigned char* data, long size);
// Has the kernel back every page of [data, data + size) for writing, last
// page first, leaving every byte as it is: unlike prefaultPixels, safe while
// another thread already writes into the block, which then finds the pages
// from the end onwards ready. Only where canPopulatePixels said so. Gives up
// early once stopped (when given) returns true; it is asked every 2 MB.
void populatePixels(unsigned char* data, long size, const std::function<bool()>& stopped = {});
// True when the image owns at least bytesPerPixel bytes for each of its
// width x height pixels, so every offset a loop forms stays inside it.
bool holdsPixels(const StackImage& image, long bytesPerPixel);
// True when the image has pixels, a size, and rows of at least width pixels
// of bitsPerPixel each for every one of its height rows: what a writer
// needs before it reads the rows.
bool holdsRows(const StackImage& image);
// In place: 64 -> 32 and 48 -> 24 bits, keeping the high byte of each 16-bit
// sample; shallower images are left unchanged.
void reduceToEightBit(StackImage& image);

// What a reader hands back for a file of 16-bit samples.
enum class SampleDepth {
    Stored,    // 64 bits per pixel, every sample as the file holds it
    EightBit,  // 32 bits per pixel: what reduceToEightBit makes of the
               // 64-bit image, without ever holding it
};

// Computes bytesPerLine = width * bitsPerPixel / 8 and dataSize =
// bytesPerLine * height for a width and height from a file or a user, or
// refuses (returns -1 after reporting a clear message through reportError)
// when width or height is 0 or less, or a product does not fit the record's
// fields (bytesPerLine in 32 bits, dataSize in 64 bits).
int checkImageGeometry(int width, int height, int bitsPerPixel, int& bytesPerLine, long& dataSize);
// The one way a record is given a size: checkImageGeometry, then width,
// height, bitsPerPixel, bytesPerLine and dataSize set together. The pixel
// memory is left as it is (reservePixels sizes it from dataSize). 0, or -1
// after reporting, the record unchanged.
int setImageGeometry(StackImage& image, int width, int height, int bitsPerPixel);
