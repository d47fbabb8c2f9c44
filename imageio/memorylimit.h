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

// 0 when an image of width x height pixels needing bytes fits the limit;
// otherwise reports "Image too large: W x H pixels need N MB, more than half
// of the memory available (M MB)" and returns -1.
int checkReaderMemory(long bytes, int width, int height);
