// The photograph's own metadata in the results, read back with exiv2
// independently of the program.

#include <exiv2/exiv2.hpp>
#include <lcms2.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/console/consoletest.h"

using namespace consoletest;

namespace {

const char* const kProgram = LUMACOMB_PROGRAM;
const char* const kMakeFrames = MAKEFRAMES_PROGRAM;

// Holds copies of what exiv2 finds in one file; icc stays empty when the file has no profile.
struct Metadata {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::vector<unsigned char> icc;
};

// The file is opened and parsed by exiv2 itself, so the checks do not rely on the program's own
// reader; the four kinds of data are copied out before the image is released at return.
Metadata readMetadata(const std::string& name) {
    Metadata metadata;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(name);
    image->readMetadata();
    metadata.exif = image->exifData();
    metadata.xmp = image->xmpData();
    metadata.iptc = image->iptcData();
    if (image->iccProfileDefined())
        metadata.icc.assign(image->iccProfile()->pData_, image->iccProfile()->pData_ + image->iccProfile()->size_);
    return metadata;
}

// An absent key yields "(none)", so a test can assert a tag's absence with the same string
// comparison it uses for values.
std::string text(const Metadata& metadata, const std::string& key) {
    const auto found = metadata.exif.findKey(Exiv2::ExifKey(key));
    return found == metadata.exif.end() ? std::string("(none)") : found->toString();
}

// An Adobe RGB (1998) profile: its primaries, D65, gamma 563/256.
std::vector<unsigned char> adobeRgbProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    // One curve of gamma 563/256 = 2.19921875 serves all three channels.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the size; the second writes that many
    // bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<unsigned char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    // The shared curve is freed once, after the profile has been saved and closed.
    cmsFreeToneCurve(gamma);
    return bytes;
}

// Each test gets a fresh scratch folder; exiv2's log is muted once for the whole suite, so its
// warnings do not reach the test output.
class ResultMetadata : public ::testing::Test {
protected:
    ScratchFolder folder;
    static void SetUpTestSuite() { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); }
    RunResult stack(const std::vector<std::string>& arguments) { return runProgram(kProgram, arguments); }
};

// Raw frames: the camera and the shot carried over, the exposures summed in
// Stack mode (one frame's otherwise), marked as a composite of the merged
// frames out of the inputs, an sRGB profile.
TEST_F(ResultMetadata, RawFramesInEveryFormat) {
    // Three 160 × 120 DNG frames with no dark frame, each given an exposure of 25, are written to
    // folder/raw.
    const RunResult made = runProgram(kMakeFrames, {"-n", "3", "-W", "160", "-H", "120", "-f", "dng", "--no-dark",
                                                    "--exposure", "25", "-o", folder / "raw"});
    ASSERT_EQ(made.status, 0) << made.err;
    // BMP bytes under a .dng name; the run must still succeed with this file among the inputs.
    writeBmp(folder / "raw/broken.dng", uniformPicture(4, 4, 0));  // not a raw file: skipped
    const std::vector<std::string> inputs{folder / "raw/frame_001.dng", folder / "raw/broken.dng",
                                          folder / "raw/frame_002.dng", folder / "raw/frame_003.dng"};
    for (const char* output : {"stack.jpg", "stack.tif", "stack.png"}) {
        SCOPED_TRACE(output);
        // The depth switch is kept last, so back() can swap it: JPEG output at 8 bits, TIFF and
        // PNG at 16.
        std::vector<std::string> arguments{"-o" + folder / output, "--depth=8"};
        if (std::string(output) != "stack.jpg") arguments.back() = "--depth=16";
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const RunResult run = stack(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const Metadata result = readMetadata(folder / output);
        EXPECT_EQ(text(result, "Exif.Image.Make"), "Lumacomb");
        EXPECT_EQ(text(result, "Exif.Image.Model"), "Synthetic Sky");
        // Three valid frames of 25 each give 3 × 25 = 75; the broken file adds nothing.
        EXPECT_EQ(text(result, "Exif.Photo.ExposureTime"), "75/1");
        EXPECT_EQ(text(result, "Exif.Photo.ISOSpeedRatings"), "1600");
        EXPECT_EQ(text(result, "Exif.Photo.DateTimeOriginal"), "2024:08:12 22:30:00");
        EXPECT_EQ(text(result, "Exif.Photo.0xa460"), "2");
        // Four files were given and three were merged, because broken.dng was skipped.
        EXPECT_EQ(text(result, "Exif.Photo.0xa461"), "4 3");
        EXPECT_EQ(text(result, "Exif.Image.Software"), "Lumacomb 1.03");
        EXPECT_EQ(text(result, "Exif.Image.Orientation"), "1");
        EXPECT_EQ(text(result, "Exif.Image.ColorMatrix1"), "(none)");  // the raw file's own layout stays behind
        ASSERT_FALSE(result.icc.empty());
        cmsHPROFILE profile = cmsOpenProfileFromMem(result.icc.data(), static_cast<cmsUInt32Number>(result.icc.size()));
        ASSERT_NE(profile, nullptr);
        // The zero-filled 64-byte buffer gives the search below a terminated string even when the
        // description is cut short.
        char description[64] = {};
        cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
        EXPECT_NE(std::string(description).find("sRGB"), std::string::npos) << description;
        cmsCloseProfile(profile);
    }
    // Average: one frame's exposure; the same run twice gives the same bytes.
    for (const char* output : {"average.jpg", "again.jpg"}) {
        // Only two valid frames are averaged, so the exposure stays one frame's 25; running the
        // same average twice checks that the bytes are deterministic.
        ASSERT_EQ(stack({"-a", "-o" + folder / output, inputs[0], inputs[2]}).status, 0);
    }
    EXPECT_EQ(text(readMetadata(folder / "average.jpg"), "Exif.Photo.ExposureTime"), "25/1");
    EXPECT_EQ(readBytes(folder / "average.jpg"), readBytes(folder / "again.jpg"));
    // Linear floats get a profile of straight curves.
    ASSERT_EQ(stack({"--depth=32", "-o" + folder / "floats.tif", inputs[0]}).status, 0);
    const Metadata floats = readMetadata(folder / "floats.tif");
    ASSERT_FALSE(floats.icc.empty());
    cmsHPROFILE linear = cmsOpenProfileFromMem(floats.icc.data(), static_cast<cmsUInt32Number>(floats.icc.size()));
    ASSERT_NE(linear, nullptr);
    // The red channel's tone curve stands for all three; a linear curve marks the 32-bit floats as
    // linear light.
    const auto* red = static_cast<const cmsToneCurve*>(cmsReadTag(linear, cmsSigRedTRCTag));
    ASSERT_NE(red, nullptr);
    EXPECT_TRUE(cmsIsToneCurveLinear(red));
    cmsCloseProfile(linear);
    // --strip-metadata: none at all.
    ASSERT_EQ(stack({"--strip-metadata", "-o" + folder / "bare.jpg", inputs[0]}).status, 0);
    const Metadata bare = readMetadata(folder / "bare.jpg");
    // Neither EXIF tags nor a profile may survive --strip-metadata.
    EXPECT_TRUE(bare.exif.empty());
    EXPECT_TRUE(bare.icc.empty());
}

// A JPEG in Adobe RGB with EXIF, XMP, IPTC and a thumbnail: the result keeps
// the profile's bytes, the tags and the orientation of its pixels, without
// the thumbnail.
TEST_F(ResultMetadata, CameraJpegKeepsItsProfileAndTags) {
    // The program makes two plain JPEGs: one becomes the tagged camera photo, the other the source
    // of its thumbnail.
    writeBmp(folder / "plain.bmp", patternPicture(64, 48, 3));
    ASSERT_EQ(stack({"-o" + folder / "photo.jpg", folder / "plain.bmp"}).status, 0);
    ASSERT_EQ(stack({"-o" + folder / "thumb.jpg", folder / "plain.bmp"}).status, 0);
    const std::vector<unsigned char> adobe = adobeRgbProfile();
    {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(folder / "photo.jpg");
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Make"] = "Nikon";
        exif["Exif.Image.Model"] = "Z 6";
        // The orientation is stored as a 16-bit value.
        exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 4);
        exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        exif["Exif.Photo.LensModel"] = "NIKKOR Z 20mm f/1.8 S";
        Exiv2::ExifThumb thumb(exif);
        thumb.setJpegThumbnail(folder / "thumb.jpg");
        image->xmpData()["Xmp.dc.subject"] = "Milky Way";
        image->iptcData()["Iptc.Application2.City"] = "Tromso";
        Exiv2::DataBuf icc(adobe.data(), static_cast<long>(adobe.size()));
        image->setIccProfile(icc);
        image->writeMetadata();
    }
    // A second, identical input gives a two-frame stack whose frames carry the same metadata.
    std::filesystem::copy_file(folder / "photo.jpg", folder / "photo2.jpg");
    for (const char* output : {"result.jpg", "result.tif", "result.png"}) {
        SCOPED_TRACE(output);
        const RunResult run = stack({"-o" + folder / output, folder / "photo.jpg", folder / "photo2.jpg"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Metadata result = readMetadata(folder / output);
        EXPECT_EQ(result.icc, adobe);
        EXPECT_EQ(text(result, "Exif.Image.Make"), "Nikon");
        EXPECT_EQ(text(result, "Exif.Photo.LensModel"), "NIKKOR Z 20mm f/1.8 S");
        // Two exposures of 1/4 summed in Stack mode give 1/4 + 1/4 = 1/2.
        EXPECT_EQ(text(result, "Exif.Photo.ExposureTime"), "1/2");
        EXPECT_EQ(text(result, "Exif.Photo.FNumber"), "28/10");
        EXPECT_EQ(text(result, "Exif.Image.Orientation"), "6");  // the pixels are written as stored
        // Two files were given and both were merged.
        EXPECT_EQ(text(result, "Exif.Photo.0xa461"), "2 2");
        // A thumbnail copy of size 0 means the result carries no thumbnail.
        EXPECT_EQ(Exiv2::ExifThumbC(result.exif).copy().size_, 0);
        const auto subject = result.xmp.findKey(Exiv2::XmpKey("Xmp.dc.subject"));
        ASSERT_NE(subject, result.xmp.end());
        EXPECT_EQ(subject->toString(), "Milky Way");
        const auto city = result.iptc.findKey(Exiv2::IptcKey("Iptc.Application2.City"));
        ASSERT_NE(city, result.iptc.end());
        EXPECT_EQ(city->toString(), "Tromso");
    }
}

// Inputs without metadata (BMP, and TIFF files whose only tags are their
// layout, orientation and resolution) give results without any, the bytes
// of before.
TEST_F(ResultMetadata, NoneFromInputsWithoutIt) {
    writeBmp(folder / "a.bmp", patternPicture(32, 24, 5));
    // The TIFF input is written by the program itself from the BMP, so it carries only its layout,
    // orientation and resolution tags.
    ASSERT_EQ(stack({"-o" + folder / "a.tif", folder / "a.bmp"}).status, 0);
    for (const char* output : {"from-bmp.jpg", "from-tif.jpg"}) {
        // The output name chooses the input: the BMP for from-bmp.jpg, the TIFF otherwise.
        const std::string input = std::string(output) == "from-bmp.jpg" ? folder / "a.bmp" : folder / "a.tif";
        ASSERT_EQ(stack({"-o" + folder / output, input}).status, 0);
        const Metadata result = readMetadata(folder / output);
        EXPECT_TRUE(result.exif.empty()) << output;
        EXPECT_TRUE(result.icc.empty()) << output;
    }
    // Identical bytes show that the TIFF's tags leave nothing in the JPEG that the BMP would not.
    EXPECT_EQ(readBytes(folder / "from-bmp.jpg"), readBytes(folder / "from-tif.jpg"));
}

}  // namespace
