// The one door between the layers above and image files: the codec is
// chosen from the name's extension alone, through the table of formats
// (formats.cpp), and the dispatch does what every codec needs before and
// after its own work: the name's length, opening the file, and the common
// messages.
#pragma once

#include <span>

#include "image/image.h"

enum ImageFormat { kFormatNone = -1, kFormatJPEG = 0, kFormatTIFF = 1, kFormatBMP = 2, kFormatPNG = 3, kFormatRaw = 4 };

struct RawDecoding;     // imageio/rawoptions.h
class ResultMetadata;   // imageio/metadata.h

// One spelling of a file-name extension the codecs read and write.
struct ImageExtension {
    const char* text;  // lower case, without the dot
    ImageFormat format;
};

// Every extension loadImage reads and saveImage writes, from the table of
// formats, the usual spelling of each format first. Compared without regard
// to case. Formats that are only read (camera raw files) are not listed:
// their rows name their extensions.
extern const std::span<const ImageExtension> kImageExtensions;
// The extensions of the formats that are only read (camera raw files), the
// usual spelling first.
extern const std::span<const ImageExtension> kReadOnlyExtensions;

// The format of the extension after the last dot of the whole name (even a
// dot inside a directory name), compared case-insensitively with the
// extensions above. A name without a dot, or whose text after the last dot
// is not three characters long and not one of the extensions above (.webp,
// .jpeg2, a dot in a directory name), is reported as "File (%s) must have
// extension JPG, PNG, TIF or BMP"; another three-character extension (.tga)
// gives kFormatNone without a message. The extensions of every row count,
// those of camera raw files too.
int imageFormatFromName(const char* name);
// True when the name has one of the extensions above, so that loadImage
// would hand the file to a codec. Reports nothing.
bool hasImageExtension(const char* name);

// Reads the file with the codec of its extension (loadImageAs: with the
// codec of format, whatever the name). Only a regular file is read: anything
// else (a folder, a pipe, a device, a link to one) is refused as "NAME is not
// a regular file" without being read, and a pipe never makes the call wait.
// The pixel block comes from reservePixels. depth says what files of 16-bit
// samples become: EightBit halves their pixel memory and spares a pass over
// it. 0 on success, -1 after reporting; on -1 the image holds no pixel
// memory.
int loadImage(StackImage& image, const char* name, SampleDepth depth = SampleDepth::Stored);
int loadImageAs(int format, StackImage& image, const char* name, SampleDepth depth = SampleDepth::Stored);
// loadImage with the settings a camera raw file is developed with (other
// formats ignore them).
int loadImageWith(StackImage& image, const char* name, SampleDepth depth, const RawDecoding& raw);
// True when saveImage writes format (camera raw formats are only read).
bool canWriteImageFormat(int format);
// True when the name's extension is one of a camera raw format: its frames
// hold linear light, not codes.
bool isRawImageName(const char* name);
// Writes JPEG at jpegQuality (1..100), TIFF, PNG or BMP, beside the target
// and renamed into place when complete (PendingOutput). A 48- or 64-bit image
// going to a format without 16-bit samples (JPEG, BMP) is reduced to 24 or
// 32 bits in place first. When the bytes do not all reach the file, the
// format's fixed line is followed by the system's reason ("No space left on
// device"). 0 or -1 after reporting.
int saveImage(StackImage& image, const char* name, int jpegQuality);
int saveImageAs(int format, StackImage& image, const char* name, int jpegQuality);
// saveImage with metadata written into the file (JPEG, TIFF and PNG; BMP
// holds none): when it cannot be put in, the file is written without it
// after a message.
int saveImageWith(StackImage& image, const char* name, int jpegQuality, const ResultMetadata& metadata);
// The pixel size of an image file, from its header alone (BMP headers, the
// JPEG header, the first TIFF directory, the PNG IHDR chunk): no pixel
// memory is taken, nothing is reported, and only a regular file is opened.
// 0 with width and height set, or -1 with both 0 when the name has no known
// extension or the header cannot be read or gives no usable size. A file
// whose size is known may still be refused by its reader (a greyscale JPEG,
// damaged pixel data).
int readImageSize(const char* name, int& width, int& height);
