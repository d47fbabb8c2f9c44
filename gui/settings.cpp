/*
 * Keeps stackOptions and sessionState in an INI-style text file and reads them back. A table of
 * member pointers drives section General, telling formatValue and storeValue how to write and
 * parse each field. The Trails, Rejection, Output, Sky and Desktop sections each have a reader
 * that range-checks values and a writer that emits only keys differing from their defaults. Every
 * reader goes through readProfileString, which rescans the whole text for each key. Loading picks
 * an existing path, reads a bounded regular file and applies it; saving picks a writable path
 * (creating folders when needed) and replaces the file with settingsText, with the folder
 * depending on overrideDirectory.
 */
#include "gui/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gui/stackoptions.h"
#include "support/diagnostics.h"
#include "support/filenames.h"
#include "support/numbers.h"
#include "support/outputfile.h"

namespace {

// The file name is the same in every location; only the folder it is joined to changes.
const char* const kSettingsName = "lumacomb.ini";
// The section whose keys kSettings lists; applySettingsText looks each one up here.
const char* const kSection = "General";
// Stands for "no such key": a value nobody types on purpose.
const char* const kAbsent = "$$$$";
// Values are read into 511 characters, so at most 510 survive.
constexpr std::size_t kValueSize = 511;
// Longest text written for one value.
constexpr std::size_t kWrittenValueLength = 515;

// One persistent field of the record: exactly one of the member pointers is set.
struct Setting {
    // Matched against the file's names with sameName, so case in the file does not matter.
    const char* key;
    double StackOptions::*decimal = nullptr;
    int StackOptions::*integer = nullptr;
    int StackOptions::*truncated = nullptr;  // read as a decimal number, fraction dropped
    std::string StackOptions::*text = nullptr;
};

// Each maker fills the aggregate by position, so the pointer it sets is the only non-null one;
// formatValue and storeValue pick the kind by testing the pointers in order.
Setting decimalSetting(const char* key, double StackOptions::*field) { return {key, field}; }
Setting integerSetting(const char* key, int StackOptions::*field) { return {key, nullptr, field}; }
Setting truncatedSetting(const char* key, int StackOptions::*field) { return {key, nullptr, nullptr, field}; }
Setting textSetting(const char* key, std::string StackOptions::*field) {
    return {key, nullptr, nullptr, nullptr, field};
}

// Table order is file order.
const Setting kSettings[] = {
    decimalSetting("Divisor", &StackOptions::divisor),
    decimalSetting("Gamma", &StackOptions::gamma),
    integerSetting("presetGammaCurve", &StackOptions::presetGammaCurve),
    integerSetting("jpeg_quality", &StackOptions::jpeg_quality),
    integerSetting("combine_mode", &StackOptions::combine_mode),
    integerSetting("low_pass_threshold", &StackOptions::low_pass_threshold),
    integerSetting("high_pass_threshold", &StackOptions::high_pass_threshold),
    truncatedSetting("launch_after_processing", &StackOptions::launch_after_processing),
    truncatedSetting("autosuggest_output_name", &StackOptions::autosuggest_output_name),
    integerSetting("useNoiseReduction", &StackOptions::useNoiseReduction),
    textSetting("darkFrameFile", &StackOptions::darkFrameFile),
    decimalSetting("darkFrameOpacity", &StackOptions::darkFrameOpacity),
};

// The desktop section: what the program keeps of a session besides the
// options. It follows section General and is written only when it holds a
// key, so a session that changed none of it leaves the file as the classic
// program wrote it.
const char* const kDesktopSection = "Desktop";
const char* const kImageFolderKey = "imageFolder";
const char* const kGeometryKey = "windowGeometry";

// A settings file is a few hundred bytes; more than this is not one, and
// only its beginning is read.
constexpr std::size_t kMaxSettingsFileSize = 1 << 20;

// Empty means the usual choice of folder; it is set only through setSettingsDirectory.
std::string overrideDirectory;

// The blanks the profile rules drop around names and values (0x1a is the
// old end-of-file mark some editors leave behind).
bool isProfileBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

// Narrows [begin, end) from both ends past profile blanks; an all-blank range ends empty with
// begin == end.
void trim(const char*& begin, const char*& end) {
    while (begin < end && isProfileBlank(*begin)) ++begin;
    while (end > begin && isProfileBlank(end[-1])) --end;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive in ASCII only, so the user's locale cannot change a match.
bool sameName(const char* begin, const char* end, const char* name) {
    // Lengths are compared first, so a name that is a prefix of the other never matches, e.g. the
    // range "GammaX" against "Gamma".
    std::size_t length = std::strlen(name);
    if (static_cast<std::size_t>(end - begin) != length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (asciiLower(begin[i]) != asciiLower(name[i])) return false;
    return true;
}

// Copies at most capacity - 1 characters, always terminates and returns how many were kept; with
// kValueSize (511) a 600-character value comes back as its first 510. capacity must be at least 1.
std::size_t copyValue(const char* begin, const char* end, char* value, std::size_t capacity) {
    std::size_t length = static_cast<std::size_t>(end - begin);
    if (length > capacity - 1) length = capacity - 1;
    std::memcpy(value, begin, length);
    value[length] = '\0';
    return length;
}

// Adds a slash only when directory lacks a trailing one, and fails rather than cut the path when
// it would not fit both kPathSize and capacity with its NUL.
bool joinPath(char* path, std::size_t capacity, const std::string& directory, const char* name) {
    std::string joined = directory;
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += name;
    if (joined.size() >= kPathSize || joined.size() >= capacity) return false;
    std::memcpy(path, joined.c_str(), joined.size() + 1);
    return true;
}

bool fileExists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

// The settings path for reading; false when there is no file to read.
bool existingSettingsPath(char* path) {
    // The order of choice is the test folder, then the program's folder when writable, then the
    // user's config folder. A writable program folder without the file means no file at all, even
    // if the user's folder has one.
    if (!overrideDirectory.empty()) {
        return joinPath(path, kPathSize, overrideDirectory, kSettingsName) && fileExists(path);
    }
    if (programDirectoryWritable()) {
        if (!programFileExists(kSettingsName)) return false;
        // The full path is taken from programFileBuffer after the check succeeds.
        std::snprintf(path, kPathSize, "%s", programFileBuffer);
        return true;
    }
    return userSettingsPath(path, kPathSize) && fileExists(path);
}

// Creates every missing folder of directory (private, as XDG asks).
void makeDirectories(const std::string& directory) {
    // The search starts at index 1 so the leading slash of an absolute path makes no empty part:
    // for "/a/b/c" it creates "/a", "/a/b", then "/a/b/c" when find returns npos. mkdir failures,
    // such as for folders that exist, are ignored.
    for (std::size_t slash = directory.find('/', 1); ; slash = directory.find('/', slash + 1)) {
        std::string part = directory.substr(0, slash);
        if (!part.empty()) mkdir(part.c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

// The settings path for writing, with its folder created when needed.
bool writableSettingsPath(char* path) {
    // Unlike reading, there is no existence check here, because the file may be created in this
    // place.
    if (!overrideDirectory.empty()) return joinPath(path, kPathSize, overrideDirectory, kSettingsName);
    if (programDirectoryWritable()) {
        programFilePath(kSettingsName);
        std::snprintf(path, kPathSize, "%s", programFileBuffer);
        // An empty buffer after programFilePath counts as no path.
        return path[0] != '\0';
    }
    if (!userSettingsPath(path, kPathSize)) return false;
    // userSettingsPath always joins with a slash, so strrchr finds the one before the file name
    // and directory is the folder alone.
    std::string directory(path, std::strrchr(path, '/'));
    makeDirectories(directory);
    return true;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads at most kMaxSettingsFileSize bytes of a regular file. A fifo, a
// device or a folder in the settings file's place is not read (opening a
// fifo without O_NONBLOCK would wait for a writer forever).
bool readSettingsFile(const char* path, std::string& text) {
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // From here the FILE owns fd and closes it on every return; only when fdopen fails does fd
    // need closing by hand.
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return false;
    }
    struct stat info;
    // The type is checked on the open descriptor, so the file checked is the one that is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    char chunk[4096];
    std::size_t n;
    // Each chunk is cut to what is left below the limit: at 1,048,000 bytes a full 4096-byte chunk
    // adds only 576 and the loop stops. A read error fails the whole read, so no partial text is
    // applied.
    while (text.size() < kMaxSettingsFileSize && (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        text.append(chunk, std::min(n, kMaxSettingsFileSize - text.size()));
    return !std::ferror(file.get());
}

// Writes text to a fresh file beside path, then renames it over path, so a
// failed write leaves the previous settings intact.
void replaceFile(const char* path, const std::string& text) {
    PendingOutput pending;
    // When no stream can be created nothing is written and the old file stays.
    std::FILE* file = pending.createStream(path);
    if (!file) return;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (finishStream(file) != 0) ok = false;
    // commit happens only when every byte was written and finishStream reported success.
    if (ok) pending.commit();
}

void formatValue(const Setting& setting, const StackOptions& options, char* text, std::size_t capacity) {
    // Decimal fields print with six fractional digits through formatFixed; integer and truncated
    // fields share %d; text is cut by snprintf to capacity - 1 characters.
    if (setting.decimal) {
        formatFixed(options.*setting.decimal, 6, text, capacity);
    } else if (setting.integer || setting.truncated) {
        std::snprintf(text, capacity, "%d", options.*(setting.integer ? setting.integer : setting.truncated));
    } else {
        std::snprintf(text, capacity, "%s", (options.*setting.text).c_str());
    }
}

void storeValue(const Setting& setting, const char* value, StackOptions& options) {
    if (setting.decimal) {
        // A value too large for a double ("9" five hundred times) is no
        // setting; it could not be written back as a number either.
        const double number = parseDecimal(value);
        if (std::isfinite(number)) options.*setting.decimal = number;
    } else if (setting.integer) {
        options.*setting.integer = parseInteger(value);
    } else if (setting.truncated) {
        // The truncated kind goes through parseSaturatedInt while the integer kind uses
        // parseInteger; both are written back the same way by formatValue.
        options.*setting.truncated = parseSaturatedInt(value);
    } else {
        options.*setting.text = value;  // up to a NUL the file may hold
    }
}

// The value of key in the desktop section, or false when it is absent or empty.
bool desktopValue(const std::string& text, const char* key, char* value, std::size_t capacity) {
    // kAbsent as the default separates a missing key from a present one; an empty value also
    // yields false because its length is 0.
    const std::size_t length = readProfileString(text, kDesktopSection, key, kAbsent, value, capacity);
    return length > 0 && std::strcmp(value, kAbsent) != 0;
}

void applyDesktopText(const std::string& text, SessionState& state) {
    char value[kValueSize];
    // One buffer serves both keys; the folder is copied out before the geometry lookup overwrites
    // it.
    if (desktopValue(text, kImageFolderKey, value, sizeof value)) state.imageFolder = value;
    if (desktopValue(text, kGeometryKey, value, sizeof value)) {
        int numbers[4];
        const char* p = value;
        int found = 0;
        // Takes up to four numbers, skipping any run of commas and spaces after each: "10,
        // 20,800,600" gives x 10, y 20, width 800, height 600. A missing or out-of-range number
        // stops the loop with found below 4.
        for (; found < 4; ++found) {
            char* end = nullptr;
            const long number = std::strtol(p, &end, 10);
            if (end == p || number < -100000 || number > 100000) break;
            numbers[found] = static_cast<int>(number);
            p = end;
            while (*p == ' ' || *p == ',') ++p;
        }
        // All or nothing: a partial list or a non-positive size leaves hasGeometry and the fields
        // as they were.
        if (found == 4 && numbers[2] > 0 && numbers[3] > 0) {
            state.hasGeometry = true;
            state.x = numbers[0];
            state.y = numbers[1];
            state.width = numbers[2];
            state.height = numbers[3];
        }
    }
}

std::string desktopText(const SessionState& state) {
    std::string lines;
    // A folder whose name holds a line end could not be read back.
    if (!state.imageFolder.empty() && state.imageFolder.size() < kValueSize &&
        state.imageFolder.find_first_of("\r\n") == std::string::npos)
        lines += std::string(kImageFolderKey) + "=" + state.imageFolder + "\r\n";
    // Geometry is written whenever hasGeometry is set, e.g. "windowGeometry=10,20,800,600".
    if (state.hasGeometry)
        lines += formatString("%s=%d,%d,%d,%d\r\n", kGeometryKey, state.x, state.y, state.width, state.height);
    // The header goes on only when a line was made, so an empty state adds nothing to the file.
    return lines.empty() ? lines : std::string("[") + kDesktopSection + "]\r\n" + lines;
}

// The Trails section: comet trails and the growing stack (TrailOptions).
// Each key is written only when its value differs from the default, and the
// section only when a key is, so the file of a user who never touched the
// Trails group stays exactly as before.
const char* const kTrailsSection = "Trails";

// "1920x1080" into two numbers from 0 to 65535.
bool readSize(const char* text, int& width, int& height) {
    // Both numbers must be present, with only x or X between them and nothing after, so "1920x"
    // and "1920x1080px" fail. width and height change only on success.
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X')) return false;
    const char* second = end + 1;
    const long h = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || w < 0 || h < 0 || w > 65535 || h > 65535) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

void applyTrailsText(const std::string& text, TrailOptions& trails) {
    char value[kValueSize];
    // read fills the shared value buffer that the later statements parse; a missing or empty key
    // returns false.
    const auto read = [&](const char* key) {
        const std::size_t length = readProfileString(text, kTrailsSection, key, kAbsent, value, sizeof value);
        return length > 0 && std::strcmp(value, kAbsent) != 0;
    };
    // whole stores a key's integer only inside [low, high]; outside it the field keeps its value,
    // e.g. cometFrames=0 is ignored.
    const auto whole = [&](const char* key, int low, int high, int& field) {
        if (!read(key)) return;
        const int number = parseInteger(value);
        if (number >= low && number <= high) field = number;
    };
    // Flags become true for any non-zero number.
    if (read("comet")) trails.comet = parseInteger(value) != 0;
    whole("cometFrames", 1, 100000, trails.cometFrames);
    if (read("sequence")) trails.sequence = parseInteger(value) != 0;
    if (read("sequenceFolder")) trails.sequenceFolder = value;
    if (read("sequenceFormat")) {
        const std::string format = value;
        // Compared with ==, so "JPG" is not accepted.
        if (format == "jpg" || format == "png" || format == "tif") trails.sequenceFormat = format;
    }
    // readSize writes the two fields only when the size parses, and it accepts 0.
    if (read("sequenceSize")) readSize(value, trails.sequenceWidth, trails.sequenceHeight);
    if (read("video")) trails.video = parseInteger(value) != 0;
    if (read("videoFile")) trails.videoFile = value;
    whole("videoFps", 1, 240, trails.videoFps);
    int width = 0, height = 0;
    // The size goes into locals first so the video size can also demand both sides at least 2.
    if (read("videoSize") && readSize(value, width, height) && width >= 2 && height >= 2) {
        trails.videoWidth = width;
        trails.videoHeight = height;
    }
}

// A name written as a value must come back as it went: one line, within
// what a value holds.
bool writableText(const std::string& text) {
    // A length below kValueSize keeps the whole text within the 510 characters a read keeps.
    return text.size() < kValueSize && text.find_first_of("\r\n") == std::string::npos;
}

std::string trailsText(const TrailOptions& trails) {
    // A default-built TrailOptions is the reference for what counts as changed.
    const TrailOptions defaults;
    std::string lines;
    const auto line = [&lines](const char* key, const std::string& value) {
        lines += std::string(key) + "=" + value + "\r\n";
    };
    if (trails.comet != defaults.comet) line("comet", trails.comet ? "1" : "0");
    if (trails.cometFrames != defaults.cometFrames) line("cometFrames", std::to_string(trails.cometFrames));
    if (trails.sequence != defaults.sequence) line("sequence", trails.sequence ? "1" : "0");
    // A name that fails writableText is left out, so after the next load the field keeps the value
    // it had before loading.
    if (trails.sequenceFolder != defaults.sequenceFolder && writableText(trails.sequenceFolder)) {
        line("sequenceFolder", trails.sequenceFolder);
    }
    if (trails.sequenceFormat != defaults.sequenceFormat) line("sequenceFormat", trails.sequenceFormat);
    // Width and height go out together when either differs, as one "WxH" value that readSize takes
    // back.
    if (trails.sequenceWidth != defaults.sequenceWidth || trails.sequenceHeight != defaults.sequenceHeight) {
        line("sequenceSize", formatString("%dx%d", trails.sequenceWidth, trails.sequenceHeight));
    }
    if (trails.video != defaults.video) line("video", trails.video ? "1" : "0");
    if (trails.videoFile != defaults.videoFile && writableText(trails.videoFile)) line("videoFile", trails.videoFile);
    if (trails.videoFps != defaults.videoFps) line("videoFps", std::to_string(trails.videoFps));
    if (trails.videoWidth != defaults.videoWidth || trails.videoHeight != defaults.videoHeight) {
        line("videoSize", formatString("%dx%d", trails.videoWidth, trails.videoHeight));
    }
    return lines.empty() ? lines : std::string("[") + kTrailsSection + "]\r\n" + lines;
}

// The Rejection section (RejectionSettings) and the Output section (the
// depth of the result): like Trails, each key only when it differs from its
// default and each section only when it holds a key.
const char* const kRejectionSection = "Rejection";
const char* const kOutputSection = "Output";

struct MethodName {
    const char* name;
    RejectMethod method;
};
// Names are compared with strcmp, so unlike keys they must match case exactly; an unknown name
// leaves the method unchanged.
constexpr MethodName kMethodNames[] = {{"none", RejectMethod::None},
                                       {"sigma", RejectMethod::Sigma},
                                       {"winsor", RejectMethod::Winsor},
                                       {"median", RejectMethod::Median}};

// The lookup behind the Rejection, Output and Sky readers, with the same absent-or-empty test as
// desktopValue.
bool sectionValue(const std::string& text, const char* section, const char* key, char* value, std::size_t capacity) {
    const std::size_t length = readProfileString(text, section, key, kAbsent, value, capacity);
    return length > 0 && std::strcmp(value, kAbsent) != 0;
}

void applyRejectionText(const std::string& text, StackOptions& options) {
    RejectionSettings& rejection = options.rejection;
    char value[kValueSize];
    const auto read = [&](const char* key) { return sectionValue(text, kRejectionSection, key, value, sizeof value); };
    if (read("method")) {
        for (const MethodName& entry : kMethodNames)
            if (std::strcmp(value, entry.name) == 0) rejection.method = entry.method;
    }
    if (read("k")) {
        std::size_t used = 0;
        // used must reach the terminating NUL, so "2.5x" is refused even though it starts with a
        // number; k must also lie within kLeastRejectK and kMostRejectK.
        const double k = parseDecimal(value, &used);
        if (used > 0 && value[used] == '\0' && k >= kLeastRejectK && k <= kMostRejectK) rejection.k = k;
    }
    if (read("iterations")) {
        const int iterations = parseInteger(value);
        if (iterations >= 1 && iterations <= kMostRejectIterations) rejection.iterations = iterations;
    }
    if (read("memoryMB")) {
        std::size_t used = 0;
        const double mb = parseDecimal(value, &used);
        // Only whole numbers count: "256" and "256.0" give 256, while "256.5" is refused.
        if (used > 0 && value[used] == '\0' && mb >= 1 && mb <= kMostMedianMemoryMB &&
            mb == static_cast<int>(mb))
            rejection.memoryMB = static_cast<int>(mb);
    }
    if (read("checkFrames")) rejection.checkFrames = parseInteger(value) != 0;
    if (read("dropOutliers")) rejection.dropOutliers = parseInteger(value) != 0;
    // depth lives in section Output but is read here with the rejection keys, and only 8, 16 or 32
    // are taken.
    if (sectionValue(text, kOutputSection, "depth", value, sizeof value)) {
        const int depth = parseInteger(value);
        if (depth == 8 || depth == 16 || depth == 32) options.depth = depth;
    }
}

std::string rejectionText(const StackOptions& options) {
    const RejectionSettings& rejection = options.rejection;
    const RejectionSettings defaults;
    std::string lines;
    const auto line = [&lines](const char* key, const std::string& value) {
        lines += std::string(key) + "=" + value + "\r\n";
    };
    if (rejection.method != defaults.method) line("method", rejectMethodName(rejection.method));
    // %.6g keeps up to six significant digits, so 2.5 is written as "2.5" and 3 as "3"; the
    // comparison with the default is exact.
    if (rejection.k != defaults.k) line("k", formatString("%.6g", rejection.k));
    if (rejection.iterations != defaults.iterations) line("iterations", std::to_string(rejection.iterations));
    if (rejection.memoryMB != defaults.memoryMB) line("memoryMB", std::to_string(rejection.memoryMB));
    if (rejection.checkFrames != defaults.checkFrames) line("checkFrames", rejection.checkFrames ? "1" : "0");
    if (rejection.dropOutliers != defaults.dropOutliers) line("dropOutliers", rejection.dropOutliers ? "1" : "0");
    std::string text = lines.empty() ? lines : std::string("[") + kRejectionSection + "]\r\n" + lines;
    // Output is checked apart from Rejection, so it can appear even when Rejection holds no key;
    // the reference is a value-initialised StackOptions.
    if (options.depth != StackOptions{}.depth) {
        text += std::string("[") + kOutputSection + "]\r\n" + formatString("depth=%d\r\n", options.depth);
    }
    return text;
}

// The Sky section (SkyOptions): like Trails, each key only when it differs
// from its default, and the section only when it holds a key.
const char* const kSkySection = "Sky";

struct GroundName {
    const char* name;
    GroundRule rule;
};
constexpr GroundName kGroundNames[] = {{"none", GroundRule::None},
                                       {"average", GroundRule::Average},
                                       {"median", GroundRule::Median},
                                       {"sigma", GroundRule::Sigma}};

// Same lookup as the Rejection reader: gapPercent is taken only from 1 to 99, and ground names
// match kGroundNames case-exactly, an unknown one leaving ground unchanged.
void applySkyText(const std::string& text, SkyOptions& sky) {
    char value[kValueSize];
    const auto read = [&](const char* key) { return sectionValue(text, kSkySection, key, value, sizeof value); };
    if (read("fillGaps")) sky.fillGaps = parseInteger(value) != 0;
    if (read("gapPercent")) {
        const int percent = parseInteger(value);
        if (percent >= 1 && percent <= 99) sky.gapPercent = percent;
    }
    if (read("ground")) {
        for (const GroundName& entry : kGroundNames)
            if (std::strcmp(value, entry.name) == 0) sky.ground = entry.rule;
    }
    // The mask and meteor folder are taken as read, up to 510 characters.
    if (read("groundMask")) sky.groundMask = value;
    if (read("removePlanes")) sky.removePlanes = parseInteger(value) != 0;
    if (read("keepMeteors")) sky.keepMeteors = parseInteger(value) != 0;
    if (read("meteorFolder")) sky.meteorFolder = value;
}

std::string skyText(const SkyOptions& sky) {
    const SkyOptions defaults;
    std::string lines;
    const auto line = [&lines](const char* key, const std::string& value) {
        lines += std::string(key) + "=" + value + "\r\n";
    };
    if (sky.fillGaps != defaults.fillGaps) line("fillGaps", sky.fillGaps ? "1" : "0");
    if (sky.gapPercent != defaults.gapPercent) line("gapPercent", std::to_string(sky.gapPercent));
    // The name comes from kGroundNames, so a rule missing from the table writes no line.
    if (sky.ground != defaults.ground) {
        for (const GroundName& entry : kGroundNames)
            if (entry.rule == sky.ground) line("ground", entry.name);
    }
    if (sky.groundMask != defaults.groundMask && writableText(sky.groundMask)) line("groundMask", sky.groundMask);
    if (sky.removePlanes != defaults.removePlanes) line("removePlanes", sky.removePlanes ? "1" : "0");
    if (sky.keepMeteors != defaults.keepMeteors) line("keepMeteors", sky.keepMeteors ? "1" : "0");
    if (sky.meteorFolder != defaults.meteorFolder && writableText(sky.meteorFolder))
        line("meteorFolder", sky.meteorFolder);
    return lines.empty() ? lines : std::string("[") + kSkySection + "]\r\n" + lines;
}

}  // namespace

// Filled by loadSettings and read by settingsText when saving.
SessionState sessionState;

bool programDirectoryWritable() {
    char directory[kPathSize];
    // An unknown program directory counts as not writable, which sends the settings to the user's
    // folder.
    if (!moduleDirectory(directory)) return false;
    return access(directory, W_OK) == 0;
}

bool userSettingsPath(char* path, std::size_t capacity) {
    if (capacity == 0) return false;
    path[0] = '\0';
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; a relative or empty one falls back to HOME, which
    // must be absolute too, else there is no path.
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return false;
        base = std::string(home) + "/.config";
    }
    // One trailing slash is dropped so the join makes no double slash: "/home/u/.config/" becomes
    // "/home/u/.config".
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!joinPath(path, capacity, base + "/lumacomb", kSettingsName)) {
        // path is emptied on failure as well, so no partial path is left behind.
        path[0] = '\0';
        return false;
    }
    return true;
}

// A null pointer clears the override, which restores the usual choice.
void setSettingsDirectory(const char* directory) { overrideDirectory = directory ? directory : ""; }

std::size_t readProfileString(const std::string& text, const char* section, const char* key,
                              const char* defaultValue, char* value, std::size_t capacity) {
    const char* p = text.data();
    const char* end = p + text.size();
    // A leading UTF-8 byte-order mark is skipped so it cannot become part of the first line's
    // name.
    if (text.size() >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    bool inSection = false;
    // Each pass takes one line; a CR LF pair, a lone CR and a lone LF each end one, so files from
    // any platform split the same way.
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
        const char* next = lineEnd;
        if (next < end && *next == '\r') {
            ++next;
            if (next < end && *next == '\n') ++next;
        } else if (next < end) {
            ++next;
        }

        const char* begin = p;
        const char* stop = lineEnd;
        p = next;
        trim(begin, stop);
        if (begin == stop) continue;
        // A header needs a ']' somewhere after the '[': "[ Trails ]" names Trails, while "[Trails"
        // has none and is skipped without changing the current section.
        if (*begin == '[') {
            const char* close = stop;
            while (close > begin && close[-1] != ']') --close;
            if (close == begin) continue;  // no closing bracket: not a header
            const char* nameBegin = begin + 1;
            const char* nameEnd = close - 1;
            trim(nameBegin, nameEnd);
            // Each header sets inSection afresh, so a repeated header of the wanted section turns
            // the search back on.
            inSection = sameName(nameBegin, nameEnd, section);
            continue;
        }
        if (!inSection) continue;
        // A line without '=' is a key with an empty value, which callers treat as absent.
        const char* equals = static_cast<const char*>(std::memchr(begin, '=', static_cast<std::size_t>(stop - begin)));
        const char* nameEnd = equals ? equals : stop;
        const char* nameBegin = begin;
        trim(nameBegin, nameEnd);
        // The search returns at the first matching line, so a repeated key keeps its first value.
        if (!sameName(nameBegin, nameEnd, key)) continue;
        const char* valueBegin = equals ? equals + 1 : stop;
        const char* valueEnd = stop;
        trim(valueBegin, valueEnd);
        // One pair of matching quotes is removed, so a value a b inside double quotes gives a b; a
        // lone quote character, or quotes of two kinds, stay as written.
        if (valueEnd - valueBegin >= 2 && (*valueBegin == '"' || *valueBegin == '\'') &&
            valueEnd[-1] == *valueBegin) {
            ++valueBegin;
            --valueEnd;
        }
        return copyValue(valueBegin, valueEnd, value, capacity);
    }
    // Reached when the text ends without the key in the section; defaultValue is copied with the
    // same cut.
    return copyValue(defaultValue, defaultValue + std::strlen(defaultValue), value, capacity);
}

std::string settingsText() {
    // Every General key is written each time, in kSettings order, whatever its value.
    std::string text = "[General]\r\n";
    // Room for kWrittenValueLength characters and the NUL, so a longer text setting is cut by
    // snprintf.
    char value[kWrittenValueLength + 1];
    for (const Setting& setting : kSettings) {
        formatValue(setting, stackOptions, value, sizeof value);
        text += setting.key;
        text += '=';
        text += value;
        text += "\r\n";
    }
    // Section order is General, Trails, Rejection, Output, Sky, Desktop; each later part is empty
    // when it holds no key.
    return text + trailsText(stackOptions.trails) + rejectionText(stackOptions) + skyText(stackOptions.sky) +
           desktopText(sessionState);
}

void applySettingsText(const std::string& text, StackOptions& options) {
    for (const Setting& setting : kSettings) {
        char value[kValueSize];
        // Each key rescans the whole text; a missing key and an empty value both leave the field
        // as it was.
        const std::size_t length = readProfileString(text, kSection, setting.key, kAbsent, value, sizeof value);
        if (length == 0 || std::strcmp(value, kAbsent) == 0) continue;
        storeValue(setting, value, options);
    }
    // Desktop is not read here; loadSettings applies it to sessionState separately.
    applyTrailsText(text, options.trails);
    applyRejectionText(text, options);
    applySkyText(text, options.sky);
}

void loadSettings() {
    char path[kPathSize];
    // No file, or one that cannot be read as a regular file, leaves both records untouched.
    if (!existingSettingsPath(path)) return;
    std::string text;
    if (!readSettingsFile(path, text)) return;
    applySettingsText(text, stackOptions);
    applyDesktopText(text, sessionState);
}

void saveSettings() {
    char path[kPathSize];
    // Without a writable path nothing is saved; the text is built only once the path is settled.
    if (!writableSettingsPath(path)) return;
    replaceFile(path, settingsText());
}
