// lumacomb-makeframes: writes a series of synthetic night-sky frames and the
// matching dark frame, to try the stacker on without a camera.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/dispatch.h"
#include "support/diagnostics.h"
#include "support/numbers.h"
#include "tools/dngwriter.h"
#include "tools/skygen.h"

namespace {

const char* const helpText =
    "Usage: lumacomb-makeframes [options]\n"
    "\n"
    "Writes FOLDER/frame_001.EXT ... and FOLDER/dark.EXT: a night sky turning\n"
    "about its pole, with light pollution, a hill, sensor noise and hot pixels,\n"
    "and a dark frame with the same noise level and hot pixels.\n"
    "\n"
    "  -n, --count N       number of frames (default 10)\n"
    "  -W, --width N       frame width in pixels (default 1920)\n"
    "  -H, --height N      frame height in pixels (default 1280)\n"
    "  -f, --format EXT    jpg, tif, bmp or dng (default jpg)\n"
    "  -o, --output FOLDER where to write (default: the current folder)\n"
    "  -s, --seed N        seed of the sky, the noise and the hot pixels (default 1)\n"
    "  -r, --rotation DEG  rotation of the sky per frame in degrees (default 0.5)\n"
    "  -q, --quality N     JPEG quality 1-100 (default 96)\n"
    "      --pole X,Y      the pole the sky turns about, in pixels from the top-left\n"
    "                      pixel's centre, inside or outside the frame\n"
    "                      (default: in the upper part of the frame)\n"
    "      --dead-time F   share of each frame's time not exposed, 0 to below 1:\n"
    "                      the stars' arcs are that much shorter (default 0)\n"
    "      --plane A-B     a plane crosses the sky in frames A to B (counted from 1):\n"
    "                      two steady wing-tip lines and a dashed line of flashes\n"
    "      --meteor N[,N]  a meteor in each frame named (counted from 1)\n"
    "      --satellite N[,N]\n"
    "                      a satellite in each frame named: a thin, faint line\n"
    "                      across the whole sky\n"
    "      --headlights N[,N]\n"
    "                      passing headlights light each frame named from one side\n"
    "      --no-dark       do not write the dark frame\n"
    "DNG frames (camera raw, RGGB mosaic):\n"
    "      --bits N        bits of the sensor, 12 or 14 (default 14)\n"
    "      --exposure S    exposure time in seconds (default 30: code 255 fills the sensor)\n"
    "  -h, --help          show this text\n";

// A whole argument must be a number; trailing characters are a mistake here.
bool readNumber(const char* text, double low, double high, double& out) {
    // parseDecimal reports in used how many characters it read, so an empty text or one with
    // trailing characters fails. The range test is written negated so that a NaN, which compares
    // false both ways, is rejected too.
    std::size_t used = 0;
    double value = parseDecimal(text, &used);
    if (used == 0 || used != std::strlen(text) || !(value >= low && value <= high)) return false;
    out = value;
    return true;
}

bool readWhole(const char* text, double low, double high, long long& out) {
    double value = 0;
    // The value must come back unchanged through long long, so "12" or "12.0" passes and "12.5"
    // fails. The range is checked first, so the cast never sees a value beyond the given bounds.
    if (!readNumber(text, low, high, value) || value != static_cast<double>(static_cast<long long>(value))) return false;
    out = static_cast<long long>(value);
    return true;
}

// Frame numbers from 1 separated by separator ("7", "3-9", "4,12,30"), each
// 1 to 99999, into indices from 0.
bool readFrameNumbers(const std::string& text, char separator, std::vector<int>& indices) {
    // Pieces are read left to right. Any piece that is empty or not a whole number from 1 to 99999
    // fails the whole text, so "3,,4" or a trailing separator is refused. For example, "3-9" with
    // '-' gives {2, 8}. A text with more pieces, such as "3-9-12", still succeeds, and the caller
    // checks the count.
    indices.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = text.find(separator, start);
        const std::string piece = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        long long number = 0;
        if (!readWhole(piece.c_str(), 1, 99999, number)) return false;
        indices.push_back(static_cast<int>(number - 1));
        if (stop == std::string::npos) return true;
        start = stop + 1;
    }
}

// Exit status 2 marks a bad command line; render and write failures in main return 1 instead.
int fail(const char* message, const char* value) {
    std::fprintf(stderr, "lumacomb-makeframes: %s: %s\n", message, value);
    return 2;
}

// Only writeDng fills error, so only the DNG path prints a reason here. The pixels are released on
// success and failure alike, so no frame's buffer outlives its write.
int writeImage(StackImage& image, const std::string& name, int quality, const DngSettings* dng) {
    std::string error;
    int result = dng ? writeDng(image, name.c_str(), *dng, error) : saveImage(image, name.c_str(), quality);
    if (dng && result != 0) std::fprintf(stderr, "lumacomb-makeframes: %s: %s\n", name.c_str(), error.c_str());
    image.releasePixels();
    if (result != 0) return -1;
    std::printf("Wrote %s\n", name.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SkyParameters sky;
    int quality = 96;
    long long count = 10;
    std::string format = "jpg";
    std::string folder = ".";
    bool dark = true;
    DngSettings dng;

    // Only -h and --no-dark stand alone; every other option takes the next argument. An
    // unrecognised option in last place is therefore reported as "missing value" rather than as
    // unknown.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            std::fputs(helpText, stdout);
            return 0;
        }
        if (option == "--no-dark") {
            dark = false;
            continue;
        }
        if (i + 1 >= argc) return fail("missing value after", argv[i]);
        const char* value = argv[++i];
        long long whole = 0;
        double real = 0;
        if (option == "-n" || option == "--count") {
            // The count is parsed straight into count because count is already long long.
            if (!readWhole(value, 1, 99999, count)) return fail("count must be 1 to 99999", value);
        } else if (option == "-W" || option == "--width") {
            if (!readWhole(value, 8, 65535, whole)) return fail("width must be 8 to 65535", value);
            sky.width = static_cast<int>(whole);
        } else if (option == "-H" || option == "--height") {
            if (!readWhole(value, 8, 65535, whole)) return fail("height must be 8 to 65535", value);
            sky.height = static_cast<int>(whole);
        } else if (option == "-f" || option == "--format") {
            format = value;
            if (format != "jpg" && format != "tif" && format != "bmp" && format != "dng")
                return fail("format must be jpg, tif, bmp or dng", value);
        } else if (option == "-o" || option == "--output") {
            folder = value;
        } else if (option == "-s" || option == "--seed") {
            // 9007199254740992 is 2^53. Up to there every whole number is exact as a double, so
            // the round-trip test in readWhole means what it says.
            if (!readWhole(value, 0, 9007199254740992.0, whole)) return fail("seed must be a whole number from 0", value);
            sky.seed = static_cast<std::uint64_t>(whole);
        } else if (option == "-r" || option == "--rotation") {
            if (!readNumber(value, -45, 45, real)) return fail("rotation must be -45 to 45 degrees", value);
            sky.stepDegrees = real;
        } else if (option == "--pole") {
            // The text is split at the first comma. The X part is copied into its own string; the
            // Y part must be the entire rest, so a second comma makes it fail.
            const char* comma = std::strchr(value, ',');
            double x = 0, y = 0;
            if (comma == nullptr || !readNumber(std::string(value, comma).c_str(), -1e6, 1e6, x) ||
                !readNumber(comma + 1, -1e6, 1e6, y)) {
                return fail("the pole must be X,Y in pixels, each within a million", value);
            }
            sky.poleGiven = true;
            sky.poleX = x;
            sky.poleY = y;
        } else if (option == "--dead-time") {
            // readNumber accepts the upper bound 1 itself, so it is excluded here.
            if (!readNumber(value, 0, 1, real) || real >= 1.0) return fail("the dead time must be 0 to below 1", value);
            sky.deadTime = real;
        } else if (option == "--plane") {
            std::vector<int> range;
            // With '-' as the separator, "5" gives one piece and "9-3" gives a falling range; both
            // are refused. "3-3" gives a one-frame crossing.
            if (!readFrameNumbers(value, '-', range) || range.size() != 2 || range[1] < range[0]) {
                return fail("plane frames must be FIRST-LAST, from 1", value);
            }
            sky.planeFirst = range[0];
            sky.planeLast = range[1];
        } else if (option == "--meteor") {
            std::vector<int> frames;
            if (!readFrameNumbers(value, ',', frames)) return fail("meteor frames must be numbers from 1, separated by commas", value);
            // Repeating --meteor adds frames rather than replacing them; duplicates are kept.
            sky.meteorFrames.insert(sky.meteorFrames.end(), frames.begin(), frames.end());
        } else if (option == "--satellite") {
            std::vector<int> frames;
            if (!readFrameNumbers(value, ',', frames)) return fail("satellite frames must be numbers from 1, separated by commas", value);
            // --satellite adds frames in the same way as --meteor.
            sky.satelliteFrames.insert(sky.satelliteFrames.end(), frames.begin(), frames.end());
        } else if (option == "--headlights") {
            std::vector<int> frames;
            if (!readFrameNumbers(value, ',', frames)) return fail("headlight frames must be numbers from 1, separated by commas", value);
            // --headlights adds frames in the same way as --meteor.
            sky.headlightFrames.insert(sky.headlightFrames.end(), frames.begin(), frames.end());
        } else if (option == "-q" || option == "--quality") {
            if (!readWhole(value, 1, 100, whole)) return fail("quality must be 1 to 100", value);
            quality = static_cast<int>(whole);
        } else if (option == "--bits") {
            // The range 12 to 14 still admits 13, so 13 is excluded explicitly.
            if (!readWhole(value, 12, 14, whole) || (whole != 12 && whole != 14)) return fail("bits must be 12 or 14", value);
            dng.bits = static_cast<int>(whole);
        } else if (option == "--exposure") {
            if (!readNumber(value, 1e-6, 3600, real)) return fail("exposure must be 0.000001 to 3600 seconds", value);
            dng.exposureSeconds = real;
        } else {
            std::fprintf(stderr, "lumacomb-makeframes: unknown option %s (try --help)\n", option.c_str());
            return 2;
        }
    }

    // These checks wait until every option is read, since --count may come after the frame
    // options. The messages turn the 0-based indices back into frame numbers from 1.
    if (sky.planeLast >= count) return fail("the plane's frames go beyond the last frame", std::to_string(sky.planeLast + 1).c_str());
    for (int meteor : sky.meteorFrames) {
        if (meteor >= count) return fail("a meteor's frame goes beyond the last frame", std::to_string(meteor + 1).c_str());
    }
    for (int satellite : sky.satelliteFrames) {
        if (satellite >= count) return fail("a satellite's frame goes beyond the last frame", std::to_string(satellite + 1).c_str());
    }
    for (int headlights : sky.headlightFrames) {
        if (headlights >= count) return fail("a headlight frame goes beyond the last frame", std::to_string(headlights + 1).c_str());
    }

    std::error_code error;
    // With an error_code this call reports failure instead of throwing. A folder that already
    // exists is not an error.
    std::filesystem::create_directories(folder, error);
    if (error) return fail("cannot create the folder", folder.c_str());

    // Frame numbers are padded to at least three digits, and to more when the count needs them. A
    // count of 12 gives frame_001 to frame_012; a count of 1500 gives frame_0001 to frame_1500.
    const int digits = std::max(3, static_cast<int>(std::to_string(count).size()));
    for (long long index = 0; index < count; ++index) {
        std::string number = std::to_string(index + 1);
        // The min keeps the size_t subtraction from wrapping if a number were ever longer than
        // digits. The name starts with '/' and ends with '.', so the folder and the format string
        // complete it.
        std::string name = "/frame_" + std::string(static_cast<std::size_t>(digits) - std::min(number.size(), static_cast<std::size_t>(digits)), '0') + number + ".";
        StackImage image;
        // Frames are passed their 0-based index. A failure stops the run with status 1, and frames
        // already written stay on disk.
        if (renderSkyFrame(sky, static_cast<int>(index), image) != 0) return 1;
        // The format string doubles as the file extension. A DNG settings pointer is passed only
        // for dng, so the other formats go through saveImage with the JPEG quality.
        if (writeImage(image, folder + name + format, quality, format == "dng" ? &dng : nullptr) != 0) return 1;
    }
    // The dark frame is written last, with the same format, quality and DNG settings as the
    // frames.
    if (dark) {
        StackImage image;
        if (renderDarkFrame(sky, image) != 0) return 1;
        if (writeImage(image, folder + "/dark." + format, quality, format == "dng" ? &dng : nullptr) != 0) return 1;
    }
    return 0;
}
