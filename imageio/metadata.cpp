#include "imageio/metadata.h"

#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numeric>

#include "imageio/codec.h"
#include "imageio/dispatch.h"
#include "imageio/raw.h"
#include "support/diagnostics.h"
#include "support/version.h"

struct ResultMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::vector<unsigned char> icc;
};

ResultMetadata::ResultMetadata() = default;
ResultMetadata::ResultMetadata(std::unique_ptr<Data> data) : data_(std::move(data)) {}
ResultMetadata::~ResultMetadata() = default;
ResultMetadata::ResultMetadata(ResultMetadata&&) noexcept = default;
ResultMetadata& ResultMetadata::operator=(ResultMetadata&&) noexcept = default;

bool ResultMetadata::empty() const {
    return !data_ || (data_->exif.empty() && data_->xmp.empty() && data_->iptc.empty() && data_->icc.empty());
}

const std::vector<unsigned char>& ResultMetadata::iccProfile() const {
    static const std::vector<unsigned char> none;
    return data_ ? data_->icc : none;
}

namespace {

// The library speaks only through its exceptions, never on the error stream.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
    });
}

// What one input's metadata holds; empty when it cannot be read.
struct SourceMetadata {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::vector<unsigned char> icc;
};

bool readSource(const std::string& name, SourceMetadata& source) {
    initialiseLibrary();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(name, false);
        if (image.get() == nullptr) return false;
        image->readMetadata();
        source.exif = image->exifData();
        source.xmp = image->xmpData();
        source.iptc = image->iptcData();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            source.icc.assign(icc->pData_, icc->pData_ + icc->size_);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

constexpr std::uint16_t kMakerNote = 0x927c, kInteroperability = 0xa005, kOrientation = 0x0112;
// EXIF 2.32: what kind of composite an image is, and of how many images.
constexpr std::uint16_t kCompositeImage = 0xa460, kCompositeImageCount = 0xa461;

// Tags of the first directory that describe the shot rather than the
// source's layout.
bool describesTheShot(std::uint16_t tag) {
    switch (tag) {
    case 0x010e:  // ImageDescription
    case 0x010f:  // Make
    case 0x0110:  // Model
    case kOrientation:
    case 0x011a:  // XResolution
    case 0x011b:  // YResolution
    case 0x0128:  // ResolutionUnit
    case 0x0132:  // DateTime
    case 0x013b:  // Artist
    case 0x8298:  // Copyright
        return true;
    default:
        return false;
    }
}

bool keptTag(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    if (group == "Photo") return datum.tag() != kMakerNote && datum.tag() != kInteroperability;
    if (group == "GPSInfo") return true;
    if (group == "Image") return describesTheShot(datum.tag());
    return false;  // maker notes, thumbnails, further images of the source
}

bool tellsOfThePhotograph(const Exiv2::Exifdatum& datum) {
    if (!keptTag(datum)) return false;
    if (datum.groupName() != "Image") return true;
    switch (datum.tag()) {
    case kOrientation:
    case 0x011a:  // XResolution
    case 0x011b:  // YResolution
    case 0x0128:  // ResolutionUnit
        return false;
    default:
        return true;
    }
}

// The EXIF of a camera raw file exiv2 cannot read, from LibRaw's reading.
void exifFromRawHeader(const std::string& name, Exiv2::ExifData& exif) {
    RawShotInfo info;
    if (readRawShotInfo(name.c_str(), info) != 0) return;
    if (!info.make.empty()) exif["Exif.Image.Make"] = info.make;
    if (!info.model.empty()) exif["Exif.Image.Model"] = info.model;
    if (!info.lens.empty()) exif["Exif.Photo.LensModel"] = info.lens;
    if (info.isoSpeed > 0) exif["Exif.Photo.ISOSpeedRatings"] = static_cast<std::uint16_t>(std::min(info.isoSpeed, 65535.0));
    if (info.aperture > 0) exif["Exif.Photo.FNumber"] = Exiv2::floatToRationalCast(static_cast<float>(info.aperture));
    if (info.focalLength > 0)
        exif["Exif.Photo.FocalLength"] = Exiv2::floatToRationalCast(static_cast<float>(info.focalLength));
    if (info.timestamp > 0) {
        const std::time_t time = static_cast<std::time_t>(info.timestamp);
        std::tm local{};
        if (::localtime_r(&time, &local)) {
            char text[32];
            std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
            exif["Exif.Photo.DateTimeOriginal"] = std::string(text);
        }
    }
}

double exposureOf(const Exiv2::ExifData& exif) {
    for (const char* key : {"Exif.Photo.ExposureTime", "Exif.Image.ExposureTime"}) {
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        if (found != exif.end() && found->count() > 0) {
            const Exiv2::Rational value = found->toRational(0);
            if (value.second > 0 && value.first > 0) return static_cast<double>(value.first) / value.second;
        }
    }
    return 0.0;
}

// An exposure time as EXIF writes it: whole seconds, tenths or hundredths
// from a second up, a fraction of a second below.
Exiv2::URational exposureRational(double seconds) {
    if (seconds >= 1.0) {
        std::uint32_t hundredths = static_cast<std::uint32_t>(std::min(std::lround(seconds * 100.0), 4000000000L));
        std::uint32_t divisor = std::gcd(hundredths, 100u);
        return {hundredths / divisor, 100 / divisor};
    }
    const double inverse = 1.0 / seconds;
    if (std::fabs(inverse - std::round(inverse)) < 1e-6 * inverse) return {1, static_cast<std::uint32_t>(std::lround(inverse))};
    const std::uint32_t millionths = static_cast<std::uint32_t>(std::lround(seconds * 1e6));
    const std::uint32_t divisor = std::gcd(millionths, 1000000u);
    return {millionths / divisor, 1000000 / divisor};
}

std::string rationalText(const Exiv2::URational& value) {
    return std::to_string(value.first) + "/" + std::to_string(value.second);
}

// True when the TIFF reader turns this source upright (every layout but
// contiguous RGB strips of 8- or 16-bit unsigned samples goes through the
// library's RGBA reader; see readTIFFData).
bool tiffReadUpright(const Exiv2::ExifData& exif) {
    const auto number = [&exif](const char* key, long fallback) {
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        return found != exif.end() && found->count() > 0 ? found->toLong(0) : fallback;
    };
    const long bits = number("Exif.Image.BitsPerSample", 1);
    const long samples = number("Exif.Image.SamplesPerPixel", 1);
    const bool direct = number("Exif.Image.PhotometricInterpretation", -1) == 2 &&
                        number("Exif.Image.PlanarConfiguration", 1) == 1 && (bits == 8 || bits == 16) &&
                        number("Exif.Image.SampleFormat", 1) == 1 && (samples == 3 || samples == 4) &&
                        exif.findKey(Exiv2::ExifKey("Exif.Image.TileWidth")) == exif.end();
    return !direct;
}

// A profile as the file holds it. The library stamps a profile it makes with
// the time it is saved; a fixed date keeps the same run's output the same.
std::vector<unsigned char> savedProfile(cmsHPROFILE profile, bool made) {
    std::vector<unsigned char> bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (made && bytes.size() >= 128) {
        // Header bytes 24-35: year, month, day, hours, minutes, seconds,
        // 16 bits each, big-endian: 2024-01-01 00:00:00. Bytes 84-99: the
        // profile's digest, left unset (zeros).
        const unsigned char date[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
        std::copy(date, date + 12, bytes.begin() + 24);
        std::fill(bytes.begin() + 84, bytes.begin() + 100, 0);
    }
    return bytes;
}

// The profile with straight tone curves: linear light on the same
// primaries. Empty when the profile is not made of a matrix and three
// curves (or cannot be read).
std::vector<unsigned char> linearProfile(const std::vector<unsigned char>& icc) {
    cmsHPROFILE profile = icc.empty() ? cmsCreate_sRGBProfile()
                                      : cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!profile) return {};
    std::vector<unsigned char> bytes;
    const bool matrixShaper = cmsGetColorSpace(profile) == cmsSigRgbData && cmsIsTag(profile, cmsSigRedTRCTag) &&
                              cmsIsTag(profile, cmsSigRedColorantTag) && !cmsIsTag(profile, cmsSigAToB0Tag) &&
                              !cmsIsTag(profile, cmsSigBToA0Tag);
    if (matrixShaper) {
        cmsToneCurve* straight = cmsBuildGamma(nullptr, 1.0);
        if (straight && cmsWriteTag(profile, cmsSigRedTRCTag, straight) &&
            cmsWriteTag(profile, cmsSigGreenTRCTag, straight) && cmsWriteTag(profile, cmsSigBlueTRCTag, straight))
            bytes = savedProfile(profile, icc.empty());
        if (straight) cmsFreeToneCurve(straight);
    }
    cmsCloseProfile(profile);
    return bytes;
}

std::vector<unsigned char> srgbProfile() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    std::vector<unsigned char> bytes = savedProfile(profile, true);
    if (profile) cmsCloseProfile(profile);
    return bytes;
}

// The exposure of the result: the total of the merged frames' when asked
// and every one has one, else the source's (0: none).
double resultExposure(const ResultFacts& facts, double sourceExposure) {
    if (!facts.sumExposures || sourceExposure <= 0.0) return sourceExposure;
    double total = 0.0;
    for (std::size_t i = 0; i < facts.merged.size(); ++i) {
        const double exposure = facts.merged[i] == facts.source ? sourceExposure : exposureSecondsOf(facts.merged[i]);
        if (exposure <= 0.0) return sourceExposure;
        total += exposure;
    }
    return total;
}

void composeExif(const ResultFacts& facts, const SourceMetadata& source, bool raw, double exposure,
                 Exiv2::ExifData& exif) {
    for (const Exiv2::Exifdatum& datum : source.exif)
        if (keptTag(datum)) exif.add(datum);
    if (raw || (imageFormatFromName(facts.source.c_str()) == kFormatTIFF && tiffReadUpright(source.exif))) {
        if (raw || exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")) != exif.end())
            exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
    }
    exif["Exif.Image.Software"] = std::string("Lumacomb ") + LUMACOMB_VERSION;
    if (exposure > 0.0) exif["Exif.Photo.ExposureTime"] = exposureRational(exposure);
    exif["Exif.Photo.ExifVersion"] = Exiv2::DataValue(reinterpret_cast<const Exiv2::byte*>("0232"), 4);
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(facts.width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(facts.height);
    Exiv2::UShortValue composite;
    composite.value_.push_back(2);  // a composite of images captured for it
    exif.add(Exiv2::ExifKey(kCompositeImage, "Photo"), &composite);
    Exiv2::UShortValue count;
    const auto clamp16 = [](std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535)); };
    count.value_.push_back(clamp16(static_cast<std::size_t>(facts.inputs)));  // the images taken
    count.value_.push_back(clamp16(facts.merged.size()));                     // the images used
    exif.add(Exiv2::ExifKey(kCompositeImageCount, "Photo"), &count);
}

void agreeXmp(Exiv2::XmpData& xmp, const Exiv2::ExifData& exif, double exposure) {
    if (xmp.empty()) return;
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != exif.end() && xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end())
        xmp["Xmp.tiff.Orientation"] = std::to_string(orientation->toLong(0));
    if (exposure > 0.0 && xmp.findKey(Exiv2::XmpKey("Xmp.exif.ExposureTime")) != xmp.end())
        xmp["Xmp.exif.ExposureTime"] = rationalText(exposureRational(exposure));
    xmp["Xmp.xmp.CreatorTool"] = std::string("Lumacomb ") + LUMACOMB_VERSION;
}

}  // namespace

double exposureSecondsOf(const std::string& name) {
    SourceMetadata source;
    if (readSource(name, source)) {
        if (const double exposure = exposureOf(source.exif); exposure > 0.0) return exposure;
    }
    if (!isRawImageName(name.c_str())) return 0.0;
    RawShotInfo info;
    return readRawShotInfo(name.c_str(), info) == 0 && info.exposureSeconds > 0 ? info.exposureSeconds : 0.0;
}

ResultMetadata gatherResultMetadata(const ResultFacts& facts) {
    ResultMetadata result;
    QuietSink quiet;
    const bool raw = isRawImageName(facts.source.c_str());
    SourceMetadata source;
    const bool read = readSource(facts.source, source);
    try {
        if (raw && (!read || exposureOf(source.exif) <= 0.0)) exifFromRawHeader(facts.source, source.exif);
        // The layout tags of a TIFF file (its orientation and resolution
        // included, which every TIFF writer sets) are not metadata of the
        // photograph.
        const bool ownExif = std::any_of(source.exif.begin(), source.exif.end(), tellsOfThePhotograph);
        if (!raw && !ownExif && source.xmp.empty() && source.iptc.empty() && source.icc.empty()) return result;
        auto data = std::make_unique<ResultMetadata::Data>();
        const double exposure = resultExposure(facts, exposureOf(source.exif));
        composeExif(facts, source, raw, exposure, data->exif);
        data->xmp = source.xmp;
        agreeXmp(data->xmp, data->exif, exposure);
        data->iptc = source.iptc;
        // Camera raw frames are developed onto the sRGB primaries; other
        // pixels stay in their source's colour space.
        const std::vector<unsigned char>& icc = raw ? std::vector<unsigned char>() : source.icc;
        if (facts.linearFloats) {
            data->icc = linearProfile(icc);
        } else {
            data->icc = raw ? srgbProfile() : icc;
        }
        result = ResultMetadata(std::move(data));
    } catch (const std::exception&) {
        return ResultMetadata();
    }
    return result;
}

namespace {

// The whole file behind fd, mapped read-only: no copy of a large result is
// made in fresh memory, which is slow to come by. Unmapped when it goes.
class MappedFile {
public:
    explicit MappedFile(int fd) {
        struct stat status {};
        if (::fstat(fd, &status) != 0 || status.st_size <= 0) return;
        void* at = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (at == MAP_FAILED) return;
        data_ = static_cast<const unsigned char*>(at);
        size_ = static_cast<std::size_t>(status.st_size);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The encoded file with the metadata in it; false after reporting.
// Written to out from the library's own memory: true when out was written
// to (written: in full); false, after reporting, when the metadata could not
// be embedded and nothing was written.
bool withMetadata(const MappedFile& encoded, const char* name, const ResultMetadata& metadata, std::FILE* out,
                  bool& written) {
    initialiseLibrary();
    written = false;
    bool writing = false;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        const ResultMetadata::Data& data = *metadata.data();
        image->setExifData(data.exif);
        image->setXmpData(data.xmp);
        image->setIptcData(data.iptc);
        if (!data.icc.empty()) {
            Exiv2::DataBuf icc(data.icc.data(), static_cast<long>(data.icc.size()));
            image->setIccProfile(icc, true);
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, name);
        const std::size_t size = io.size();
        const Exiv2::byte* bytes = io.mmap(false);
        errno = 0;
        writing = bytes != nullptr;
        written = writing && std::fwrite(bytes, 1, size, out) == size;
        io.munmap();
        io.close();
        return writing;
    } catch (const std::exception& error) {
        if (writing) return true;
        reportError("Could not write the metadata of %s: %s", name, error.what());
        return false;
    }
}

}  // namespace

int encodeWithMetadata(EncodeFunction encode, const StackImage& image, const char* name, int quality,
                       std::FILE* out, const ResultMetadata& metadata) {
    if (metadata.empty()) return encode(image, CodecFile{name, out}, quality);
    // A file in memory with a descriptor of its own: the encoders may hand
    // it to their libraries as they do the output.
    const int memory = ::memfd_create("lumacomb-result", MFD_CLOEXEC);
    if (memory < 0) return kWriteFailed;
    std::FILE* scratch = ::fdopen(memory, "w+b");
    if (!scratch) {
        ::close(memory);
        return kWriteFailed;
    }
    const int encoded = encode(image, CodecFile{name, scratch}, quality);
    const bool flushed = encoded == 0 && std::fflush(scratch) == 0;
    if (!flushed) {
        std::fclose(scratch);
        return encoded != 0 ? encoded : kWriteFailed;
    }
    const MappedFile bytes(memory);
    if (!bytes.data()) {
        std::fclose(scratch);
        return kWriteFailed;
    }
    bool written = false;
    if (!withMetadata(bytes, name, metadata, out, written)) {
        // The result without the metadata rather than none.
        errno = 0;
        written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    }
    std::fclose(scratch);
    return written ? 0 : kWriteFailed;
}
