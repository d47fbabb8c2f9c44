// Every file of the third-party corpus (tests/data/corpus, see its
// SOURCES.md) goes through its reader in this process. A decoded file must
// agree with the values recorded from an independent decoder
// (corpus_reference.tsv, made by make_corpus_reference.py); a refused one
// must say why. What each kind of file must do comes from MANIFEST.tsv;
// kDeviations lists where this reader does otherwise, and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/bmp.h"
#include "imageio/jpeg.h"
#include "imageio/tiff.h"
#include "imageiotest.h"

namespace {

const std::string kCorpus = std::string(LUMACOMB_TEST_DATA) + "/corpus/";

enum class Outcome { Decoded, Refused };

struct Deviation {
    const char* path;
    Outcome outcome;
    bool referenceWrong;  // the reference decoder's pixels are not to be trusted
    const char* reason;
};

// Files whose outcome differs from what MANIFEST.tsv expects of a 24-bit
// RGB reader, and decoded files whose reference decode is itself wrong
// (checked by eye: ImageMagick 6.9.11 mangles subsampled YCbCr, old-style
// JPEG-in-TIFF and planar grey with alpha).
const Deviation kDeviations[] = {
    {"jpeg/malformed/pillow/truncated_app14.jpg", Outcome::Decoded, false,
     "the cut-short APP14 segment costs no pixels: libjpeg skips one stray byte with a warning (reported) "
     "and the picture matches the reference decode"},
    {"tiff/valid/libtiffpic/ycbcr-cat.tif", Outcome::Decoded, true,
     "subsampled YCbCr converted by libtiff; the reference shows green stripes"},
    {"tiff/valid/libtiffpic/smallliz.tif", Outcome::Decoded, true,
     "old-style JPEG converted by libtiff; the reference has wrong colours"},
    {"tiff/valid/libtiff/ojpeg_zackthecat_subsamp22_single_strip.tiff", Outcome::Decoded, true,
     "old-style JPEG converted by libtiff; the reference has wrong colours"},
    {"tiff/valid/libtiff/minisblack-2c-8b-alpha.tiff", Outcome::Decoded, true,
     "planar grey with alpha; the reference comes out green"},
    {"tiff/valid/pillow/hopper.Lab.tif", Outcome::Decoded, true,
     "CIE L*a*b* converted by libtiff's own colour model, which differs from the reference's by up to "
     "about 45 levels in some regions; the picture is right"},
};

struct Reference {
    int width = 0;
    int height = 0;
    std::string hash;
    std::vector<double> cells;  // r, g, b mean per cell, row-major
    // The same for the picture composited over black (pictures with alpha).
    std::string blackHash;
    std::vector<double> blackCells;
    bool decoded = false;
};

struct CorpusFile {
    std::string path;
    std::string expect;
};

void PrintTo(const CorpusFile& file, std::ostream* out) { *out << file.path << " (" << file.expect << ")"; }

std::vector<CorpusFile> manifest() {
    std::vector<CorpusFile> files;
    std::ifstream in(kCorpus + "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        CorpusFile file;
        std::string bytes, sha;
        std::getline(fields, file.path, '\t');
        std::getline(fields, bytes, '\t');
        std::getline(fields, sha, '\t');
        std::getline(fields, file.expect, '\t');
        if (!file.path.empty()) files.push_back(file);
    }
    return files;
}

const std::map<std::string, Reference>& references() {
    static const std::map<std::string, Reference> table = [] {
        std::map<std::string, Reference> result;
        std::ifstream in(LUMACOMB_CORPUS_REFERENCE);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string path, width, height, hash, cells, blackHash, blackCells;
            std::getline(fields, path, '\t');
            std::getline(fields, width, '\t');
            std::getline(fields, height, '\t');
            std::getline(fields, hash, '\t');
            std::getline(fields, cells, '\t');
            std::getline(fields, blackHash, '\t');
            std::getline(fields, blackCells, '\t');
            const auto numbers = [](const std::string& text) {
                std::vector<double> out;
                std::istringstream values(text);
                double v;
                while (values >> v) out.push_back(v);
                return out;
            };
            Reference reference;
            if (width != "-") {
                reference.decoded = true;
                reference.width = std::stoi(width);
                reference.height = std::stoi(height);
                reference.hash = hash;
                reference.cells = numbers(cells);
                if (blackHash != "-") {
                    reference.blackHash = blackHash;
                    reference.blackCells = numbers(blackCells);
                }
            }
            result[path] = reference;
        }
        return result;
    }();
    return table;
}

const Deviation* deviationFor(const std::string& path) {
    for (const Deviation& d : kDeviations)
        if (path == d.path) return &d;
    return nullptr;
}

// Red, green and blue bytes, top row first; 16-bit samples by their high byte.
std::vector<unsigned char> rgbBytes(const StackImage& image) {
    std::vector<unsigned char> rgb;
    rgb.reserve(3 * static_cast<std::size_t>(image.width) * image.height);
    const unsigned char* pixels = image.data();
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* row = pixels + static_cast<long>(y) * image.bytesPerLine;
        for (int x = 0; x < image.width; ++x) {
            for (int c = 1; c <= 3; ++c) {
                if (image.bitsPerPixel == 64) {
                    std::uint16_t sample;
                    std::memcpy(&sample, row + 8 * x + 2 * c, 2);
                    rgb.push_back(static_cast<unsigned char>(sample >> 8));
                } else {
                    rgb.push_back(row[4 * x + c]);
                }
            }
        }
    }
    return rgb;
}

std::string fnv1a64(const std::vector<unsigned char>& bytes) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Largest difference between the cell means of a decode and the reference.
double worstCellDifference(const std::vector<unsigned char>& rgb, int width, int height,
                           const std::vector<double>& cells) {
    const int columns = std::min(8, width), rows = std::min(8, height);
    if (cells.size() != static_cast<std::size_t>(3 * columns * rows)) return 1e9;
    double worst = 0;
    for (int gy = 0; gy < rows; ++gy) {
        const long y0 = static_cast<long>(gy) * height / rows, y1 = static_cast<long>(gy + 1) * height / rows;
        for (int gx = 0; gx < columns; ++gx) {
            const long x0 = static_cast<long>(gx) * width / columns, x1 = static_cast<long>(gx + 1) * width / columns;
            double sums[3] = {0, 0, 0};
            for (long y = y0; y < y1; ++y)
                for (long x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) sums[c] += rgb[3 * (y * width + x) + c];
            const double count = static_cast<double>((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(sums[c] / count - cells[3 * (gy * columns + gx) + c]));
        }
    }
    return worst;
}

int readCorpusFile(StackImage& image, const std::string& path) {
    const std::string full = kCorpus + path;
    if (path.rfind("bmp/", 0) == 0) return readBMP(image, full.c_str());
    if (path.rfind("jpeg/", 0) == 0) return readJPEG(image, full.c_str());
    return readTIFF(image, full.c_str());
}

std::string testName(const testing::TestParamInfo<CorpusFile>& info) {
    std::string name = info.param.path;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class Corpus : public testing::TestWithParam<CorpusFile> {};

TEST_P(Corpus, DecodesCorrectlyOrRefusesWithAMessage) {
    const CorpusFile& file = GetParam();
    const auto found = references().find(file.path);
    ASSERT_NE(found, references().end()) << "no reference recorded; run make_corpus_reference.py";
    const Reference& reference = found->second;
    const Deviation* deviation = deviationFor(file.path);

    ErrorLog log;
    StackImage image;
    // Whatever the libraries say goes to the message sink, not the stream.
    testing::internal::CaptureStderr();
    const int result = readCorpusFile(image, file.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const Outcome outcome = result == 0 ? Outcome::Decoded : Outcome::Refused;
    std::string messages;
    for (const std::string& m : log.messages()) messages += "\n  " + m;
    RecordProperty("outcome", outcome == Outcome::Decoded ? "decoded" : "refused");

    if (outcome == Outcome::Refused) {
        EXPECT_EQ(result, -1);
        EXPECT_FALSE(image.pixels);
        EXPECT_FALSE(log.messages().empty()) << "refused without a message";
    } else {
        const StackImage& decoded = image;
        ASSERT_TRUE(decoded.pixels);
        ASSERT_TRUE(decoded.bitsPerPixel == 32 || decoded.bitsPerPixel == 64) << decoded.bitsPerPixel;
        EXPECT_EQ(decoded.bytesPerLine, decoded.width * decoded.bitsPerPixel / 8);
        EXPECT_EQ(decoded.dataSize, static_cast<long>(decoded.bytesPerLine) * decoded.height);
        {
            // Again into a block left over from a larger frame: the decoder
            // writes every byte it hands back and relies on none of the rest.
            ErrorLog again;
            StackImage reused;
            fillWithLeftovers(reused, decoded.dataSize + 4096);
            ASSERT_EQ(readCorpusFile(reused, file.path), 0) << "a second decode failed";
            EXPECT_EQ(reused.bitsPerPixel, decoded.bitsPerPixel);
            EXPECT_TRUE(pixelBytes(reused) == pixelBytes(decoded)) << "pixels depend on the block's contents";
        }
        if (file.path.rfind("tiff/", 0) == 0) {
            // Read for the stacking run's layout, the file gives the bytes of
            // reducing the full read to 8 bits.
            ErrorLog again;
            StackImage expected;
            ASSERT_EQ(readCorpusFile(expected, file.path), 0);
            reduceToEightBit(expected);
            StackImage eightBit;
            fillWithLeftovers(eightBit, decoded.dataSize + 4096);
            const std::string full = kCorpus + file.path;
            ASSERT_EQ(readTIFF(eightBit, full.c_str(), SampleDepth::EightBit), 0);
            EXPECT_EQ(eightBit.bitsPerPixel, 32);
            EXPECT_EQ(eightBit.bytesPerLine, eightBit.width * 4);
            EXPECT_TRUE(pixelBytes(eightBit) == pixelBytes(expected)) << "8-bit read differs from reducing";
        }
        ASSERT_TRUE(reference.decoded) << "decoded a file the reference decoder refuses" << messages;
        ASSERT_EQ(decoded.width, reference.width);
        ASSERT_EQ(decoded.height, reference.height);
        const std::vector<unsigned char> rgb = rgbBytes(decoded);
        const std::string hash = fnv1a64(rgb);
        if (deviation && deviation->referenceWrong) {
            // Dimensions only.
        } else if (hash != reference.hash && hash != reference.blackHash) {
            // Lossless 8-bit RGB must match byte for byte; JPEG may differ by
            // the IDCT's rounding, converted samples by a level. Associated
            // alpha stays premultiplied, as if composited over black.
            const bool exact = file.expect == "RGB24" && file.path.rfind("jpeg/", 0) != 0;
            EXPECT_FALSE(exact) << "pixels differ from the reference decode";
            double worst = worstCellDifference(rgb, decoded.width, decoded.height, reference.cells);
            if (!reference.blackCells.empty())
                worst = std::min(worst, worstCellDifference(rgb, decoded.width, decoded.height, reference.blackCells));
            EXPECT_LE(worst, 1.5);
        }
    }

    if (deviation) {
        EXPECT_EQ(outcome, deviation->outcome) << deviation->reason << messages;
    } else if (file.expect == "RGB24") {
        EXPECT_EQ(outcome, Outcome::Decoded) << messages;
    } else if (file.expect == "REJECT") {
        EXPECT_EQ(outcome, Outcome::Refused);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, testing::ValuesIn(manifest()), testName);

TEST(CorpusList, EveryFileIsListedAndEveryDeviationExists) {
    const std::vector<CorpusFile> files = manifest();
    EXPECT_EQ(files.size(), 299u);
    for (const Deviation& d : kDeviations) {
        bool listed = false;
        for (const CorpusFile& f : files) listed = listed || f.path == d.path;
        EXPECT_TRUE(listed) << d.path;
    }
}

}  // namespace
