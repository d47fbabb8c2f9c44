/*
 * Turns the table of formats into the extension lists the header exports, all at compile time: a
 * count function sizes each array and a list function fills it in row order. Writable rows go into
 * kImageExtensions and the read-only raw row into kReadOnlyExtensions. imageFormatRows and
 * imageFormatRow give the dispatch the rows themselves, looked up by scanning the table.
 */
#include "imageio/formats.h"

#include <array>

#include "imageio/bmp.h"
#include "imageio/jpeg.h"
#include "imageio/png.h"
#include "imageio/raw.h"
#include "imageio/tiff.h"

namespace {

// Adding a format is a codec file and a row here. The words are the ones
// each codec has always used, pinned by the tests.
constexpr ImageFormatRow kRows[] = {
    {kFormatJPEG, {"jpg", "jpeg"}, false, decodeJPEG, readJPEGSize, encodeJPEG,
     {"can't get full path", "", "can't open {name}", "can't open {name}", "can't write {name}"}},
    {kFormatTIFF, {"tif", "tiff"}, true, decodeTIFF, readTIFFSize, encodeTIFF,
     {"Could not get filename", "Could not get filename", "TIFFOpen: {name}: {reason}.\nCould not open tiff-file",
      "TIFFOpen: {name}: {reason}.\nCould not create TIFF-file", "Could not write TIFF-file"}},
    {kFormatPNG, {"png", nullptr}, true, decodePNG, readPNGSize, encodePNG,
     {"Could not get filename", "Could not get filename", "Could not open PNG file {name}",
      "Could not create PNG file {name}: {reason}", "Could not write PNG file {name}"}},
    {kFormatBMP, {"bmp", nullptr}, false, decodeBMP, readBMPSize, encodeBMP,
     {nullptr, nullptr, "readBMP, could not open file", "writeBMP, could not open file",
      "writeBMP, could not write image data"}},
    // Camera raw files, read only: the formats of the cameras most used for
    // the night sky, by their usual extensions.
    {kFormatRaw,
     {"dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2", "pef", "srw", "nrw", "crw", "sr2", "3fr", "rwl", "iiq"},
     true, decodeRaw, readRawSize, nullptr,
     {"Could not get filename", "", "Could not open raw file {name}: {reason}", "", ""}, true},
};

// The formats that are both read and written: those of the file dialogs.
constexpr std::size_t countExtensions() {
    std::size_t count = 0;
    // nullptr slots end a row's spellings and are skipped; the table gives 2 + 2 + 1 + 1 = 6.
    for (const ImageFormatRow& row : kRows)
        for (const char* extension : row.extensions) count += extension && !row.readOnly ? 1 : 0;
    return count;
}

// Must test the same condition as countExtensions, since that count sizes the array this fills and
// next would otherwise step past its end.
constexpr std::array<ImageExtension, countExtensions()> listExtensions() {
    std::array<ImageExtension, countExtensions()> list{};
    std::size_t next = 0;
    for (const ImageFormatRow& row : kRows)
        for (const char* extension : row.extensions)
            if (extension && !row.readOnly) list[next++] = {extension, row.format};
    return list;
}

// Built in kRows order, so the list reads jpg, jpeg, tif, tiff, png, bmp, with the usual spelling
// of each format before its others.
constexpr std::array<ImageExtension, countExtensions()> kExtensionList = listExtensions();

// Only the raw row is read only; its sixteen spellings give 16.
constexpr std::size_t countReadOnly() {
    std::size_t count = 0;
    for (const ImageFormatRow& row : kRows)
        for (const char* extension : row.extensions) count += extension && row.readOnly ? 1 : 0;
    return count;
}

constexpr std::array<ImageExtension, countReadOnly()> listReadOnly() {
    std::array<ImageExtension, countReadOnly()> list{};
    std::size_t next = 0;
    for (const ImageFormatRow& row : kRows)
        for (const char* extension : row.extensions)
            if (extension && row.readOnly) list[next++] = {extension, row.format};
    return list;
}

constexpr std::array<ImageExtension, countReadOnly()> kReadOnlyList = listReadOnly();

}  // namespace

// Views of the namespace-scope arrays, which last the whole program.
const std::span<const ImageExtension> kImageExtensions{kExtensionList};
const std::span<const ImageExtension> kReadOnlyExtensions{kReadOnlyList};

std::span<const ImageFormatRow> imageFormatRows() { return kRows; }

const ImageFormatRow* imageFormatRow(int format) {
    // The first row of format wins; kFormatNone or any unlisted value gives nullptr.
    for (const ImageFormatRow& row : kRows)
        if (row.format == format) return &row;
    return nullptr;
}
