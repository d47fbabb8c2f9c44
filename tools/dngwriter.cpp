/*
 * Turns a 32-bit frame into an uncompressed, single-channel, 16-bit CFA DNG through libtiff.
 * writeDng checks the frame and bit depth and opens the file. setSensorTags then fills the main
 * directory. Each row is mosaicked from a 256-entry table of linear light and written as a
 * scanline. Finally the main directory is written, and writeExif appends an EXIF directory and
 * rewrites directory 0 to link it. The colour matrix tag is kCameraFromSRGB multiplied by the
 * inverse of kXyzFromSRGB.
 */
#include "tools/dngwriter.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// Rows are indexed by mosaic colour (red, green, blue) and columns by the frame's bytes 1 to 3, so
// a row gives what one site sees of a pixel's linear light.
const double kCameraFromSRGB[3][3] = {
    {0.80, 0.15, 0.05},
    {0.10, 0.80, 0.10},
    {0.05, 0.15, 0.80},
};

namespace {

// Linear sRGB (D65) to XYZ.
constexpr double kXyzFromSRGB[3][3] = {
    {0.412453, 0.357580, 0.180423},
    {0.212671, 0.715160, 0.072169},
    {0.019334, 0.119193, 0.950227},
};

// This deleter lets unique_ptr close the TIFF on each return from writeDng, failures included.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The inverse comes from cofactors over det: r1 and r2 taken from c, and c1 and c2 taken from r,
// transpose the cofactors and carry their signs. For example, out[0][1] = (m[2][1]·m[0][2] −
// m[2][2]·m[0][1]) / det.
void invert(const double m[3][3], double out[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
}

// XYZ to the camera's primaries: what ColorMatrix1 holds.
void cameraFromXyz(float out[9]) {
    double srgbFromXyz[3][3];
    // Camera-from-sRGB times sRGB-from-XYZ gives camera-from-XYZ, stored row by row in the nine
    // floats.
    invert(kXyzFromSRGB, srgbFromXyz);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += kCameraFromSRGB[r][k] * srgbFromXyz[k][c];
            out[3 * r + c] = static_cast<float>(sum);
        }
}

// This is the sRGB decoding curve: codes up to 10 are linear and the rest follow the 2.4 power, so
// 0 gives 0, 128 about 0.216 and 255 exactly 1.
double linearOf(unsigned char code) {
    const double encoded = code / 255.0;
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// The main directory's tags: the sensor's layout, levels and colours.
void setSensorTags(TIFF* tiff, const StackImage& frame, const DngSettings& settings) {
    // 14 bits give white 16383 and black 512, while 12 bits give 4095 and 128; samples stay 16-bit
    // either way.
    const std::uint32_t white = (1u << settings.bits) - 1;
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(frame.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(frame.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // One strip holds every row, matching the scanline writes in writeDng.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(frame.height));
    TIFFSetField(tiff, TIFFTAG_MAKE, settings.make.c_str());
    TIFFSetField(tiff, TIFFTAG_MODEL, settings.model.c_str());
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "lumacomb-makeframes");
    TIFFSetField(tiff, TIFFTAG_DATETIME, settings.dateTime.c_str());
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, version);
    const std::string unique = settings.make + " " + settings.model;
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, unique.c_str());
    const std::uint16_t repeat[2] = {2, 2};
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    const std::uint8_t pattern[4] = {0, 1, 1, 2};  // red, green / green, blue
    // The count of 4 matches the 2 × 2 repeat set just above.
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, static_cast<std::uint16_t>(4), pattern);
    TIFFSetField(tiff, TIFFTAG_CFALAYOUT, static_cast<std::uint16_t>(1));
    const float black[1] = {static_cast<float>(dngBlackLevel(settings.bits))};
    TIFFSetField(tiff, TIFFTAG_BLACKLEVEL, static_cast<std::uint16_t>(1), black);
    const std::uint32_t whiteLevel[1] = {white};
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, static_cast<std::uint16_t>(1), whiteLevel);
    float matrix[9];
    cameraFromXyz(matrix);
    // These are the nine floats from cameraFromXyz, row-major.
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, static_cast<std::uint16_t>(9), matrix);
    TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, static_cast<std::uint16_t>(21));  // D65
    const float neutral[3] = {static_cast<float>(settings.neutral[0]), static_cast<float>(settings.neutral[1]),
                              static_cast<float>(settings.neutral[2])};
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, static_cast<std::uint16_t>(3), neutral);
}

// One row of the mosaic: each site keeps its colour's count.
void mosaicRow(const StackImage& frame, int y, const DngSettings& settings, const double linear[256],
               std::vector<std::uint16_t>& row) {
    const int black = dngBlackLevel(settings.bits);
    // The count span above black is 15871 for 14 bits.
    const double range = static_cast<double>((1 << settings.bits) - 1 - black);
    // The default of 30 s gives scale 1; 15 s would halve every count before clamping.
    const double scale = settings.exposureSeconds / kReferenceSeconds;
    const unsigned char* pixels = frame.data() + static_cast<long>(y) * frame.bytesPerLine;
    for (int x = 0; x < frame.width; ++x) {
        const unsigned char* pixel = pixels + 4L * x;
        // Even rows alternate red and green, and odd rows green and blue, matching the CFA pattern
        // tag.
        const int colour = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
        double light = 0.0;
        for (int k = 0; k < 3; ++k) light += kCameraFromSRGB[colour][k] * linear[pixel[1 + k]];
        // Example at 14 bits and 30 s: a white pixel has light 1 at every site. Red with neutral
        // 0.5 then counts 512 + lround(7935.5) = 8448, green reaches 16383, and brighter light
        // clamps at white.
        const double counted = std::clamp(light * settings.neutral[colour] * scale, 0.0, 1.0);
        row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(black + std::lround(counted * range));
    }
}

// The EXIF directory, written after the main one and linked from it.
bool writeExif(TIFF* tiff, const DngSettings& settings) {
    // This libtiff call returns 0 on success, unlike the later calls here.
    if (TIFFCreateEXIFDirectory(tiff) != 0) return false;
    TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, settings.exposureSeconds);
    TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, settings.dateTime.c_str());
    const std::uint16_t iso[1] = {static_cast<std::uint16_t>(settings.isoSpeed)};
    TIFFSetField(tiff, EXIFTAG_ISOSPEEDRATINGS, static_cast<std::uint16_t>(1), iso);
    std::uint64_t offset = 0;
    // The custom directory is written and its file offset returned for the link.
    if (!TIFFWriteCustomDirectory(tiff, &offset)) return false;
    // This returns to the main directory, which must already be written before writeExif runs.
    if (!TIFFSetDirectory(tiff, 0)) return false;
    TIFFSetField(tiff, TIFFTAG_EXIFIFD, offset);
    // The main directory is rewritten so that its EXIFIFD tag points at the EXIF directory.
    return TIFFRewriteDirectory(tiff) == 1;
}

}  // namespace

// 14 bits give 512 and 12 bits give 128; this is only meaningful for 5 or more bits.
int dngBlackLevel(int bits) { return 1 << (bits - 5); }

int writeDng(const StackImage& frame, const char* name, const DngSettings& settings, std::string& error) {
    // Both checks come before the file is opened, so a refused call creates nothing.
    if (frame.bitsPerPixel != 32 || !holdsRows(frame)) {
        error = "the frame is not a 32-bit image";
        return -1;
    }
    // The depth drives the black and white shifts, so only the two supported depths pass.
    if (settings.bits != 12 && settings.bits != 14) {
        error = "a sensor has 12 or 14 bits here";
        return -1;
    }
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(name, "w"));
    if (!tiff) {
        error = "cannot create the file";
        return -1;
    }
    setSensorTags(tiff.get(), frame, settings);
    double linear[256];
    // Each code is decoded once into a table, so pixels look up values instead of calling pow.
    for (int code = 0; code < 256; ++code) linear[code] = linearOf(static_cast<unsigned char>(code));
    // One row buffer is reused for every scanline.
    std::vector<std::uint16_t> row(static_cast<std::size_t>(frame.width));
    for (int y = 0; y < frame.height; ++y) {
        mosaicRow(frame, y, settings, linear, row);
        // Rows go out in order with sample plane 0, and the first failed write returns at once.
        if (TIFFWriteScanline(tiff.get(), row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
            error = "cannot write the file";
            return -1;
        }
    }
    // The main directory has to be written first because writeExif returns to directory 0 to link
    // the EXIF directory; || stops at the first failure.
    if (!TIFFWriteDirectory(tiff.get()) || !writeExif(tiff.get(), settings)) {
        error = "cannot write the file's directories";
        return -1;
    }
    return 0;
}
