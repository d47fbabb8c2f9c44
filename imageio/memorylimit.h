// The most memory a reader takes for one image, whatever its header claims.
#pragma once

// Half the memory available to the process now (availableMemory: physical
// memory, the control group's room and the address-space limit, whichever is
// least). An image above it could never be stacked (the accumulator needs
// eight times its size), so a larger claim comes from a damaged or forged
// header, or would not fit anyway, and is refused before any memory is
// requested: a request the system cannot back would otherwise fail late, or
// end the process under a sanitizer.
long readerMemoryLimit();

// Replaces that limit for the whole process (tests and fuzzers keep it
// small); 0 restores the default.
void setReaderMemoryLimit(long bytes);

// While alive, images of at most pixels pixels pass checkReaderMemory on
// the calling thread whatever the limit says. The stacking run opens one
// around each frame it reads once it has counted the memory of every frame
// it holds: the limit shrinks as the run takes its own memory, and must not
// turn away frames the run already made room for. Scopes nest; pixels <= 0
// allows nothing beyond the limit.
class ReaderAllowanceScope {
public:
    explicit ReaderAllowanceScope(long pixels);
    ~ReaderAllowanceScope();
    ReaderAllowanceScope(const ReaderAllowanceScope&) = delete;
    ReaderAllowanceScope& operator=(const ReaderAllowanceScope&) = delete;

private:
    long previous_;
};

// 0 when an image of width x height pixels needing bytes fits the limit (or
// the calling thread's allowance);
// otherwise reports "Image too large: W x H pixels need N MB, more than half
// of the memory available (M MB)" and returns -1.
int checkReaderMemory(long bytes, int width, int height);
