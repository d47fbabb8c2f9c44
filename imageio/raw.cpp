#include "imageio/raw.h"

#include <libraw/libraw.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "imageio/memorylimit.h"
#include "support/diagnostics.h"

namespace {

// The library reads the file through the stream the dispatch opened (a
// regular file, already checked), never by its name.
class StreamSource : public LibRaw_abstract_datastream {
public:
    StreamSource(std::FILE* stream, const char* name) : stream_(stream), name_(name) {}

    int valid() override { return stream_ != nullptr; }
    int read(void* buffer, size_t size, size_t count) override {
        return static_cast<int>(std::fread(buffer, size, count, stream_));
    }
    int seek(INT64 offset, int whence) override { return ::fseeko(stream_, static_cast<off_t>(offset), whence); }
    INT64 tell() override { return ::ftello(stream_); }
    INT64 size() override {
        struct stat status {};
        return ::fstat(::fileno(stream_), &status) == 0 ? static_cast<INT64>(status.st_size) : 0;
    }
    int get_char() override { return std::getc(stream_); }
    char* gets(char* buffer, int size) override { return std::fgets(buffer, size, stream_); }
    int scanf_one(const char* format, void* value) override {
        // Numbers in a header are written the C way, whatever the user's locale.
        CLocaleScope c;
        return std::fscanf(stream_, format, value);
    }
    int eof() override { return std::feof(stream_); }
    void* make_jas_stream() override { return nullptr; }
    const char* fname() override { return name_; }
    // Decoders that read from several threads at once (some compressed
    // formats) hold the stream between a seek and its reads.
    int lock() override {
        mutex_.lock();
        return 1;
    }
    void unlock() override { mutex_.unlock(); }

private:
    std::FILE* stream_;
    const char* name_;
    std::mutex mutex_;
};

// What the library reported through its callbacks while it read one file.
struct LibraryTrouble {
    int damage = 0;     // places where the data ended early or were corrupt
    INT64 firstOffset = 0;
    bool memory = false;
};

void onDataError(void* data, const char*, const int offset) {
    auto* trouble = static_cast<LibraryTrouble*>(data);
    if (trouble->damage++ == 0) trouble->firstOffset = offset;
}

void onMemoryError(void* data, const char*, const char*) { static_cast<LibraryTrouble*>(data)->memory = true; }

struct Processor {
    std::unique_ptr<LibRaw> raw;
    LibraryTrouble trouble;
};

// A processor for one file: linear 16-bit output on the sRGB primaries, no
// brightening, white level as 65535, the settings' balance and demosaic.
bool makeProcessor(Processor& processor, const RawDecoding& settings) {
    try {
        processor.raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    } catch (const std::bad_alloc&) {
        reportError("Not enough memory");
        return false;
    }
    LibRaw& raw = *processor.raw;
    raw.set_dataerror_handler(onDataError, &processor.trouble);
    raw.set_memerror_handler(onMemoryError, &processor.trouble);
    libraw_output_params_t& params = raw.imgdata.params;
    params.output_bps = 16;
    params.gamm[0] = 1.0;
    params.gamm[1] = 1.0;
    params.no_auto_bright = 1;
    params.no_auto_scale = 0;
    params.adjust_maximum_thr = 0.0f;  // the sensor's white level, not the brightest pixel's
    params.highlight = 0;              // clip: white stays white
    params.output_color = 1;           // sRGB primaries
    params.half_size = settings.halfSize ? 1 : 0;
    params.use_camera_wb = settings.whiteBalance == WhiteBalance::Camera ? 1 : 0;
    params.use_auto_wb = 0;
    if (settings.whiteBalance == WhiteBalance::None) {
        for (float& multiplier : params.user_mul) multiplier = 1.0f;
    }
    switch (settings.demosaic) {
    case Demosaic::Bilinear: params.user_qual = 0; break;
    case Demosaic::Vng: params.user_qual = 1; break;
    case Demosaic::Ppg: params.user_qual = 2; break;
    case Demosaic::Ahd: params.user_qual = 3; break;
    }
    const long limitMB = readerMemoryLimit() >> 20;
    params.max_raw_memory_mb = static_cast<unsigned>(std::clamp<long>(limitMB, 1, LIBRAW_MAX_ALLOC_MB_DEFAULT));
    return true;
}

void reportLibrary(const char* name, int code) {
    reportError("Could not read raw file %s: %s", name, libraw_strerror(code));
}

// True, after reporting, when the library met damaged data.
bool damaged(const Processor& processor, const char* name) {
    if (processor.trouble.memory) {
        reportError("Not enough memory");
        return true;
    }
    if (processor.trouble.damage == 0) return false;
    if (processor.trouble.firstOffset < 0) {
        reportError("%s: Unexpected end of file", name);
    } else {
        reportError("%s: data corrupted at %lld", name, static_cast<long long>(processor.trouble.firstOffset));
    }
    reportError("Could not read raw file %s", name);
    return true;
}

// The black level of the visible sensor site (row, col), as the library adds
// its parts: the common level, the level of the site's colour and the
// repeating pattern.
unsigned blackAt(LibRaw& raw, int row, int col) {
    const libraw_colordata_t& color = raw.imgdata.color;
    unsigned black = color.black;
    const int colour = raw.COLOR(row, col);
    if (colour >= 0 && colour < 4) black += color.cblack[colour];
    const unsigned patternRows = color.cblack[4], patternCols = color.cblack[5];
    if (patternRows > 0 && patternCols > 0 && patternRows * patternCols <= 4096 - 6)
        black += color.cblack[6 + (static_cast<unsigned>(row) % patternRows) * patternCols +
                              static_cast<unsigned>(col) % patternCols];
    return black;
}

bool hasMosaic(LibRaw& raw) { return raw.imgdata.rawdata.raw_image != nullptr && raw.imgdata.idata.filters != 0; }

bool sameLayout(const RawSensorData& dark, LibRaw& raw) {
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    return hasMosaic(raw) && dark.rawWidth == sizes.raw_width && dark.rawHeight == sizes.raw_height &&
           dark.left == sizes.left_margin && dark.top == sizes.top_margin && dark.width == sizes.width &&
           dark.height == sizes.height && dark.filters == raw.imgdata.idata.filters &&
           dark.signal.size() == static_cast<std::size_t>(dark.width) * dark.height;
}

// Keeps the sensor signal of a dark frame: each visible site's count above
// its black level.
int keepSensor(LibRaw& raw, RawSensorData& sensor, const char* name) {
    if (!hasMosaic(raw)) {
        reportError("Dark frame %s holds no sensor mosaic", name);
        return -1;
    }
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    sensor = RawSensorData();
    sensor.rawWidth = sizes.raw_width;
    sensor.rawHeight = sizes.raw_height;
    sensor.left = sizes.left_margin;
    sensor.top = sizes.top_margin;
    sensor.width = sizes.width;
    sensor.height = sizes.height;
    sensor.filters = raw.imgdata.idata.filters;
    if (sensor.left + sensor.width > sensor.rawWidth || sensor.top + sensor.height > sensor.rawHeight) {
        reportError("Could not read raw file %s", name);
        return -1;
    }
    try {
        sensor.signal.resize(static_cast<std::size_t>(sensor.width) * sensor.height);
    } catch (const std::bad_alloc&) {
        reportError("Not enough memory");
        return -1;
    }
    const std::uint16_t* sites = raw.imgdata.rawdata.raw_image;
    const std::size_t pitch = static_cast<std::size_t>(sensor.rawWidth);
    for (int row = 0; row < sensor.height; ++row) {
        const std::uint16_t* in = sites + (static_cast<std::size_t>(row) + sensor.top) * pitch + sensor.left;
        std::uint16_t* out = sensor.signal.data() + static_cast<std::size_t>(row) * sensor.width;
        for (int col = 0; col < sensor.width; ++col) {
            const unsigned black = blackAt(raw, row, col);
            out[col] = in[col] > black ? static_cast<std::uint16_t>(in[col] - black) : 0;
        }
    }
    return 0;
}

// Lowers every visible site by the dark frame's signal there, times opacity:
// hot pixels are taken out where they arise, before demosaicing spreads them.
void subtractDark(LibRaw& raw, const RawSensorData& dark, double opacity) {
    if (!sameLayout(dark, raw) || !(opacity > 0.0)) return;
    const double weight = std::min(opacity, 1.0);
    std::uint16_t* sites = raw.imgdata.rawdata.raw_image;
    const std::size_t pitch = static_cast<std::size_t>(dark.rawWidth);
    for (int row = 0; row < dark.height; ++row) {
        std::uint16_t* site = sites + (static_cast<std::size_t>(row) + dark.top) * pitch + dark.left;
        const std::uint16_t* signal = dark.signal.data() + static_cast<std::size_t>(row) * dark.width;
        for (int col = 0; col < dark.width; ++col) {
            const long lowered = static_cast<long>(site[col]) - std::lround(weight * signal[col]);
            site[col] = static_cast<std::uint16_t>(lowered > 0 ? lowered : 0);
        }
    }
}

// sRGB codes of linear 16-bit samples, for showing a developed frame.
const std::array<unsigned char, 65536>& encodedCodes() {
    static const std::array<unsigned char, 65536> codes = [] {
        std::array<unsigned char, 65536> table{};
        for (std::size_t s = 0; s < table.size(); ++s) {
            const double linear = static_cast<double>(s) / 65535.0;
            const double encoded =
                linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
            table[s] = static_cast<unsigned char>(std::lround(std::clamp(encoded, 0.0, 1.0) * 255.0));
        }
        return table;
    }();
    return codes;
}

// In place, forwards (each 4-byte result lands at or before its 6-byte
// source): linear 16-bit red, green, blue into fill-first sRGB codes.
void toEncodedPixels(StackImage& image) {
    const std::array<unsigned char, 65536>& codes = encodedCodes();
    unsigned char* pixels = image.data();
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t rgb[3];
        std::memcpy(rgb, pixels + 6 * i, sizeof rgb);
        unsigned char* out = pixels + 4 * i;
        out[0] = 255;
        out[1] = codes[rgb[0]];
        out[2] = codes[rgb[1]];
        out[3] = codes[rgb[2]];
    }
}

// Grey samples (a monochrome sensor) widened to equal red, green and blue,
// in place from the back.
void greyToRgb(StackImage& image) {
    unsigned char* pixels = image.data();
    for (std::size_t i = static_cast<std::size_t>(image.width) * image.height; i-- > 0;) {
        std::uint16_t grey;
        std::memcpy(&grey, pixels + 2 * i, sizeof grey);
        const std::uint16_t rgb[3] = {grey, grey, grey};
        std::memcpy(pixels + 6 * i, rgb, sizeof rgb);
    }
}

// Copies the developed picture into image: 48-bit linear, or 32-bit codes.
int takePicture(LibRaw& raw, StackImage& image, SampleDepth depth) {
    int width = 0, height = 0, colours = 0, bits = 0;
    raw.get_mem_image_format(&width, &height, &colours, &bits);
    if ((colours != 1 && colours != 3) || bits != 16 || width <= 0 || height <= 0) {
        reportError("Raw picture of %d colours is not supported", colours);
        return -1;
    }
    clearImageHeader(image);
    if (shapeDecodedImage(image, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 48, 48) !=
            0 ||
        reserveDecodedPixels(image) != 0)
        return -1;
    const int stride = width * colours * 2;
    if (raw.copy_mem_image(image.data(), stride, 0) != LIBRAW_SUCCESS) {
        reportError("Could not read raw picture");
        return -1;
    }
    if (colours == 1) greyToRgb(image);
    if (depth == SampleDepth::EightBit) {
        toEncodedPixels(image);
        return setImageGeometry(image, width, height, 32);
    }
    return 0;
}

// The memory the library and the picture take for a file: refused before
// the library unpacks anything when it passes the readers' limit.
int checkSizes(LibRaw& raw, StackImage& image) {
    int width = 0, height = 0, colours = 0, bits = 0;
    raw.get_mem_image_format(&width, &height, &colours, &bits);
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    if (width <= 0 || height <= 0) {
        reportError("Image size %d x %d is not supported", width, height);
        return -1;
    }
    // The picture (6 bytes a pixel), the library's sensor copy (2 bytes a
    // site) and its working image (8 bytes a pixel).
    const long pixels = static_cast<long>(width) * height;
    const long sites = static_cast<long>(sizes.raw_width) * sizes.raw_height;
    const long bytes = pixels * 14 + sites * 2;
    if (shapeDecodedImage(image, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 48, 48) != 0)
        return -1;
    return checkReaderMemory(bytes, width, height);
}

}  // namespace

int decodeRaw(StackImage& image, const CodecFile& file, SampleDepth depth) {
    static const RawDecoding defaults;
    const RawDecoding& settings = file.raw ? *file.raw : defaults;
    // The stream outlives the library's use of it.
    StreamSource source(file.stream, file.name);
    Processor processor;
    if (!makeProcessor(processor, settings)) return -1;
    LibRaw& raw = *processor.raw;
    int code = raw.open_datastream(&source);
    if (code != LIBRAW_SUCCESS) {
        reportLibrary(file.name, code);
        return -1;
    }
    if (checkSizes(raw, image) != 0) return -1;
    code = raw.unpack();
    if (code != LIBRAW_SUCCESS) {
        reportLibrary(file.name, code);
        return -1;
    }
    if (damaged(processor, file.name)) return -1;
    if (settings.keepSensor && keepSensor(raw, *settings.keepSensor, file.name) != 0) return -1;
    if (settings.dark) subtractDark(raw, *settings.dark, settings.darkOpacity);
    code = raw.dcraw_process();
    if (code != LIBRAW_SUCCESS) {
        reportLibrary(file.name, code);
        return -1;
    }
    if (damaged(processor, file.name)) return -1;
    return takePicture(raw, image, depth);
}

int readRawSize(const CodecFile& file, std::uint32_t& width, std::uint32_t& height) {
    StreamSource source(file.stream, file.name);
    Processor processor;
    if (!makeProcessor(processor, RawDecoding())) return -1;
    const int code = processor.raw->open_datastream(&source);
    if (code != LIBRAW_SUCCESS) {
        reportLibrary(file.name, code);
        return -1;
    }
    int w = 0, h = 0, colours = 0, bits = 0;
    processor.raw->get_mem_image_format(&w, &h, &colours, &bits);
    if (w <= 0 || h <= 0) return -1;
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    return 0;
}

int readRawShotInfo(const char* name, RawShotInfo& info) {
    info = RawShotInfo();
    std::FILE* stream = std::fopen(name, "rb");
    if (!stream) return -1;
    Processor processor;
    int result = -1;
    {
        QuietSink quiet;
        if (makeProcessor(processor, RawDecoding())) {
            StreamSource source(stream, name);
            if (processor.raw->open_datastream(&source) == LIBRAW_SUCCESS) {
                const libraw_data_t& data = processor.raw->imgdata;
                info.make = data.idata.make;
                info.model = data.idata.model;
                info.lens = data.lens.Lens[0] ? data.lens.Lens : data.lens.makernotes.Lens;
                info.exposureSeconds = data.other.shutter;
                info.isoSpeed = data.other.iso_speed;
                info.aperture = data.other.aperture;
                info.focalLength = data.other.focal_len;
                info.timestamp = static_cast<long long>(data.other.timestamp);
                result = 0;
            }
        }
        processor.raw.reset();
    }
    std::fclose(stream);
    return result;
}
