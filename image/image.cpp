#include "image/image.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.h"

void clearImageHeader(StackImage& image) {
    image.width = 0;
    image.height = 0;
    image.bytesPerLine = 0;
    image.bitsPerPixel = 0;
    image.dataSize = 0;
}

void copyImageHeader(const StackImage& source, StackImage& target) {
    target.bytesPerLine = source.bytesPerLine;
    target.width = source.width;
    target.height = source.height;
    target.dataSize = source.dataSize;
    target.bitsPerPixel = source.bitsPerPixel;
}

bool compareImages(const StackImage* a, const StackImage* b) {
    if (!a || !b) {
        reportInfo("Null Image");
        return false;
    }
    if (a->height != b->height || a->width != b->width) {
        reportInfo("Mismatched dimensions [%d x %d] vs [%d x %d]", a->width, a->height, b->width,
                   b->height);
        return false;
    }
    return true;
}

namespace {

constexpr long kHugePage = 2L << 20;
// Blocks from this size on are mapped for huge pages: touching a fresh page
// costs far more than filling it, and a 2 MB page is touched once instead of
// 512 times. Frames and accumulators are all far larger.
constexpr long kMappedFrom = 16L << 20;

// A zero-filled anonymous mapping of at least size bytes starting on a huge
// page boundary, or nullptr. length receives what must be unmapped.
unsigned char* mapAligned(long size, long& length) {
    if (size > LONG_MAX - 2 * kHugePage) return nullptr;
    length = (size + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t reserved = static_cast<std::size_t>(length + kHugePage);
    void* raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t head = aligned - start;
    const std::size_t tail = reserved - head - static_cast<std::size_t>(length);
    if (head > 0) ::munmap(raw, head);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + static_cast<std::uintptr_t>(length)), tail);
    ::madvise(reinterpret_cast<void*>(aligned), static_cast<std::size_t>(length), MADV_HUGEPAGE);
    return reinterpret_cast<unsigned char*>(aligned);
}

}  // namespace

void PixelRelease::operator()(unsigned char* p) const {
    if (mapped > 0) {
        ::munmap(p, static_cast<std::size_t>(mapped));
    } else {
        std::free(p);
    }
}

PixelMemory PixelMemory::allocate(long size) {
    // A zero-filled block, which the accumulator relies on to start at 0.0
    // without a clearing pass. A size of 0 or less can only come from a
    // broken header and is refused like a failed allocation.
    PixelMemory memory;
    if (size >= kMappedFrom) {
        long length = 0;
        if (unsigned char* block = mapAligned(size, length)) {
            memory.data_ = std::unique_ptr<unsigned char[], PixelRelease>(block, PixelRelease{length});
            memory.size_ = size;
            return memory;
        }
    } else if (size > 0) {
        memory.data_.reset(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(size), 1)));
        if (memory.data_) {
            memory.size_ = size;
            return memory;
        }
    }
    reportError("Error allocating %ld KB of memory", size / 1024);
    return memory;
}

int allocPixels(StackImage& image, long size) {
    image.pixels.reset();
    image.pixels = PixelMemory::allocate(size);
    return image.pixels ? 0 : -1;
}

bool holdsRows(const StackImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.bitsPerPixel <= 0 || !image.data()) return false;
    return image.bytesPerLine >= static_cast<std::int64_t>(image.width) * (image.bitsPerPixel / 8) &&
           image.dataSize >= static_cast<std::int64_t>(image.bytesPerLine) * image.height &&
           image.ownedBytes() >= image.dataSize;
}

int reservePixels(StackImage& image, long size) {
    if (size > 0 && image.pixels && image.pixels.size() >= size) return 0;
    return allocPixels(image, size);
}

void prefaultPixels(StackImage& image, const std::function<bool()>& stopped) {
    if (!image.pixels) return;
    volatile unsigned char* bytes = image.data();
    const long size = image.ownedBytes();
    constexpr long kPage = 4096;
    constexpr long kAsk = 2L << 20;
    for (long offset = 0; offset < size; offset += kPage) {
        if (offset % kAsk == 0 && stopped && stopped()) return;
        bytes[offset] = 0;
    }
}

bool canPopulatePixels(unsigned char* data, long size) {
#ifdef MADV_POPULATE_WRITE
    constexpr long kPage = 4096;
    if (!data || size < kPage || reinterpret_cast<std::uintptr_t>(data) % kPage != 0) return false;
    return ::madvise(data, kPage, MADV_POPULATE_WRITE) == 0;
#else
    (void)data;
    (void)size;
    return false;
#endif
}

void populatePixels(unsigned char* data, long size, const std::function<bool()>& stopped) {
#ifdef MADV_POPULATE_WRITE
    constexpr long kChunk = 2L << 20;
    if (!data || size <= 0) return;
    for (long end = size; end > 0;) {
        if (stopped && stopped()) return;
        const long begin = end > kChunk ? (end - 1) / kChunk * kChunk : 0;
        // A failure leaves the pages to be faulted in when written, as usual.
        if (::madvise(data + begin, static_cast<std::size_t>(end - begin), MADV_POPULATE_WRITE) != 0) return;
        end = begin;
    }
#else
    (void)data;
    (void)size;
    (void)stopped;
#endif
}

bool holdsPixels(const StackImage& image, long bytesPerPixel) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return false;
    return image.pixels.size() / bytesPerPixel / image.width >= image.height;
}

void reduceToEightBit(StackImage& image) {
    if (image.bitsPerPixel != 48 && image.bitsPerPixel != 64) return;  // floats are not samples to halve
    unsigned char* pixels = image.data();
    const int channels = image.bitsPerPixel / 16;
    if (pixels && image.width > 0 && image.height > 0) {
        // The packed result never overtakes its source, so forwards in place
        // is safe. Rows are addressed through bytesPerLine in case of a gap.
        unsigned char* out = pixels;
        for (int y = 0; y < image.height; ++y) {
            const unsigned char* in = pixels + static_cast<std::int64_t>(y) * image.bytesPerLine;
            for (std::int64_t i = 0; i < static_cast<std::int64_t>(image.width) * channels; ++i) {
                std::uint16_t sample;
                std::memcpy(&sample, in + 2 * i, sizeof sample);
                *out++ = static_cast<unsigned char>(sample >> 8);
            }
        }
    }
    image.bitsPerPixel /= 2;
    image.bytesPerLine = static_cast<int>(static_cast<long>(image.width) * image.bitsPerPixel / 8);
    image.dataSize = static_cast<long>(image.bytesPerLine) * image.height;
}

int checkImageGeometry(int width, int height, int bitsPerPixel, int& bytesPerLine, long& dataSize) {
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0 || bitsPerPixel % 8 != 0) {
        reportError("Invalid image geometry: %d x %d pixels at %d bits per pixel", width, height,
                    bitsPerPixel);
        return -1;
    }
    // Both products are formed in 64 bits: a row must fit the 32-bit
    // bytesPerLine, and a 32-bit row times a 32-bit height always fits a long.
    const long long line = static_cast<long long>(width) * (bitsPerPixel / 8);
    if (line > INT_MAX) {
        reportError("Image too large: %d x %d pixels at %d bits per pixel", width, height, bitsPerPixel);
        return -1;
    }
    long total = 0;
    if (__builtin_mul_overflow(static_cast<long>(line), static_cast<long>(height), &total)) {
        reportError("Image too large: %d x %d pixels at %d bits per pixel", width, height, bitsPerPixel);
        return -1;
    }
    bytesPerLine = static_cast<int>(line);
    dataSize = total;
    return 0;
}

int setImageGeometry(StackImage& image, int width, int height, int bitsPerPixel) {
    int bytesPerLine = 0;
    long dataSize = 0;
    if (checkImageGeometry(width, height, bitsPerPixel, bytesPerLine, dataSize) != 0) return -1;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixel;
    image.bytesPerLine = bytesPerLine;
    image.dataSize = dataSize;
    return 0;
}
