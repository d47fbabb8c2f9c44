// The table of file formats: one row per format, read by the dispatch (the
// front door of every codec), by the extension lookup and, through
// kImageExtensions, by the desktop program's file dialogs.
#pragma once

#include <span>

#include "imageio/codec.h"
#include "imageio/dispatch.h"

// What the dispatch says, in the format's own words, when it cannot give
// the codec its file. "{name}" stands for the name the caller gave and
// "{reason}" for the system's error text; a line end starts another
// message. nullptr for a name limit: names of any length.
struct FormatWords {
    const char* readNameTooLong;   // names of kPathSize characters or more; "" refuses them silently
    const char* writeNameTooLong;  // the same for an output
    const char* cannotOpen;        // the input cannot be opened
    const char* cannotCreate;      // the output cannot be created
    const char* cannotWrite;       // the output's bytes did not all reach it; the reason follows
};

struct ImageFormatRow {
    static constexpr int kMaxExtensions = 16;
    ImageFormat format;
    const char* extensions[kMaxExtensions];  // lower case, without the dot, the usual spelling first (nullptr: none)
    bool keepsSixteenBits;      // reads 16-bit samples as 64-bit pixels when asked, writes 48/64-bit images
    DecodeFunction decode;
    HeaderSizeFunction readSize;
    EncodeFunction encode;  // nullptr: a format that is read only
    FormatWords words;
    // True for a format that is read only (its encode is nullptr), for the
    // lists of extensions made at compile time.
    bool readOnly = false;
};

// Every format, in the order its extensions are listed.
std::span<const ImageFormatRow> imageFormatRows();
// The row of format, or nullptr.
const ImageFormatRow* imageFormatRow(int format);
