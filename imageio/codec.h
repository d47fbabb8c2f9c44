// What the format dispatch hands a codec, and the steps the codecs share.
//
// The dispatch (dispatch.cpp) does every codec's front door once: it finds
// the format's row (formats.cpp), checks the name's length, opens the file
// (for reading: only a regular file, never a pipe or a device; for writing:
// a new file beside the target through PendingOutput), reports a file it
// cannot have in the codec's own words, and after a write finishes and
// commits the file. A codec only turns bytes into pixels and back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/image.h"

struct RawDecoding;  // imageio/rawoptions.h

// A file opened for a codec: at its start for reading, or new and empty for
// writing (the codec writes through the stream, or through a duplicate of
// its descriptor, and leaves flushing, syncing and committing to the
// dispatch). name is the caller's, for messages.
struct CodecFile {
    const char* name;
    std::FILE* stream;
    // How a camera raw file is developed (the raw codec reads it; nullptr:
    // its defaults).
    const RawDecoding* raw = nullptr;
};

// What an encoder returns when its bytes did not reach the file: errno says
// why. The dispatch then reports the format's "cannot write" words and the
// system's reason. An encoder that refuses an image returns -1 after
// reporting, and 0 when every byte is written.
constexpr int kWriteFailed = -2;

// Reads a file's picture into image: every field set anew (from
// clearImageHeader), the pixel block from reservePixels. depth is honoured by
// formats of 16-bit samples. 0, or -1 after reporting; the dispatch releases
// the pixels on -1.
using DecodeFunction = int (*)(StackImage& image, const CodecFile& file, SampleDepth depth);
// The picture's width and height from the file's header, as stored; the
// dispatch refuses 0 and sizes above the record's 32-bit fields. 0, or -1.
using HeaderSizeFunction = int (*)(const CodecFile& file, std::uint32_t& width, std::uint32_t& height);
// Writes image (of a layout the format takes: 24 or 32 bits per pixel, and
// 48 or 64 for a format that keeps 16-bit samples) into the file. quality is
// the JPEG quality (1..100), ignored by other formats. 0, -1 or kWriteFailed.
using EncodeFunction = int (*)(const StackImage& image, const CodecFile& file, int quality);

// Gives a decoded picture its size: a width or height above the record's
// 32-bit fields is reported as "Image size W x H is not supported"; the
// picture must have a valid geometry at storedBits per pixel (the file's own
// depth) and that much memory must fit the readers' limit
// (checkReaderMemory); then the image takes the geometry of bitsPerPixel,
// the layout it is decoded into (at most storedBits). 0, or -1 after
// reporting.
int shapeDecodedImage(StackImage& image, std::uint32_t width, std::uint32_t height, int storedBits, int bitsPerPixel);

// reservePixels for the image's dataSize; on failure "Not enough memory"
// after the allocator's own line. 0 or -1.
int reserveDecodedPixels(StackImage& image);

// Reports text, then the system's text for error (strerror) as a line of its
// own; only the first line when error is 0.
void reportWithReason(const std::string& text, int error);
