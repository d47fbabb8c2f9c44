// The photograph's own metadata carried into a result: the first merged
// input's EXIF, XMP and IPTC data and its colour profile, with what the run
// adds (through exiv2 and, for colour profiles it makes, lcms2).
//
// An input without any metadata gives a result without any: its bytes are
// those the writers have always made.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imageio/codec.h"

// What the run tells about a result.
struct ResultFacts {
    std::string source;                // the first merged input
    std::vector<std::string> merged;   // every merged input, in input order
    bool sumExposures = false;         // Stack mode: the exposure is the total of the merged frames'
    int inputs = 0;                    // inputs of the job
    bool linearFloats = false;         // the result holds linear 32-bit floats, not codes
    int width = 0;
    int height = 0;
};

// Metadata ready for a result file. Empty when there is nothing to write.
class ResultMetadata {
public:
    struct Data;
    ResultMetadata();
    explicit ResultMetadata(std::unique_ptr<Data> data);
    ~ResultMetadata();
    ResultMetadata(ResultMetadata&&) noexcept;
    ResultMetadata& operator=(ResultMetadata&&) noexcept;

    bool empty() const;
    // The colour profile the result gets (empty: none).
    const std::vector<unsigned char>& iccProfile() const;

    const Data* data() const { return data_.get(); }

private:
    std::unique_ptr<Data> data_;
};

// Reads the source's metadata and makes the result's from it:
// - EXIF: the camera's, lens's and shot's tags (the TIFF layout tags of the
//   source, its maker notes and its thumbnail left out); ExposureTime the
//   total of the merged frames' exposure times when facts say to sum them
//   and every frame has one, else the source's; CompositeImage 2 (a
//   composite of captured images), CompositeImageCount the inputs and the
//   merged frames; Software "Lumacomb VERSION"; PixelXDimension and
//   PixelYDimension the result's size; Orientation 1 where the reader turned
//   the pixels upright (camera raw files, TIFF files read through the
//   library's RGBA reader), else the source's;
// - XMP and IPTC as they are, the XMP's orientation, exposure time and
//   creator tool made to agree with the EXIF;
// - the colour profile: the source's (for camera raw files an sRGB
//   profile), its tone curves made straight for linear floats (no profile
//   when the source's cannot be made linear).
// Camera raw files exiv2 cannot read take the shot's tags LibRaw reads.
// Reports nothing: a source whose metadata cannot be read gives none.
ResultMetadata gatherResultMetadata(const ResultFacts& facts);

// The exposure time of an input in seconds from its metadata; 0 when it has
// none.
double exposureSecondsOf(const std::string& name);

// Encodes image through encode (a JPEG, TIFF or PNG encoder of the format
// table) into memory, puts the metadata into the encoded file and writes it
// to out. When the metadata cannot be put in, the message says so and the
// file goes out as the encoder made it. What encode returns (0, -1 or
// kWriteFailed), or kWriteFailed with errno set when memory or out fail.
int encodeWithMetadata(EncodeFunction encode, const StackImage& image, const char* name, int quality,
                       std::FILE* out, const ResultMetadata& metadata);
