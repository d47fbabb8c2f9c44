#include "gui/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gui/stackoptions.h"
#include "support/filenames.h"
#include "support/numbers.h"
#include "support/outputfile.h"

namespace {

const char* const kSettingsName = "lumacomb.ini";
const char* const kSection = "General";
// Stands for "no such key": a value nobody types on purpose.
const char* const kAbsent = "$$$$";
// Values are read into 511 characters, so at most 510 survive.
constexpr std::size_t kValueSize = 511;
// Longest text written for one value.
constexpr std::size_t kWrittenValueLength = 515;

enum class Kind { Decimal, Integer, Truncated, Text };

struct Setting {
    const char* key;
    Kind kind;
    void* field;
};

// Table order is file order.
const Setting* settingsTable() {
    static const Setting table[] = {
        {"Divisor", Kind::Decimal, &stackOptions.divisor},
        {"Gamma", Kind::Decimal, &stackOptions.gamma},
        {"presetGammaCurve", Kind::Integer, &stackOptions.presetGammaCurve},
        {"jpeg_quality", Kind::Integer, &stackOptions.jpeg_quality},
        {"combine_mode", Kind::Integer, &stackOptions.combine_mode},
        {"low_pass_threshold", Kind::Integer, &stackOptions.low_pass_threshold},
        {"high_pass_threshold", Kind::Integer, &stackOptions.high_pass_threshold},
        {"launch_after_processing", Kind::Truncated, &stackOptions.launch_after_processing},
        {"autosuggest_output_name", Kind::Truncated, &stackOptions.autosuggest_output_name},
        {"useNoiseReduction", Kind::Integer, &stackOptions.useNoiseReduction},
        {"darkFrameFile", Kind::Text, stackOptions.darkFrameFile},
        {"darkFrameOpacity", Kind::Decimal, &stackOptions.darkFrameOpacity},
        {nullptr, Kind::Text, nullptr},
    };
    return table;
}

std::string overrideDirectory;

// The blanks the profile rules drop around names and values (0x1a is the
// old end-of-file mark some editors leave behind).
bool isProfileBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

void trim(const char*& begin, const char*& end) {
    while (begin < end && isProfileBlank(*begin)) ++begin;
    while (end > begin && isProfileBlank(end[-1])) --end;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive in ASCII only, so the user's locale cannot change a match.
bool sameName(const char* begin, const char* end, const char* name) {
    std::size_t length = std::strlen(name);
    if (static_cast<std::size_t>(end - begin) != length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (asciiLower(begin[i]) != asciiLower(name[i])) return false;
    return true;
}

std::size_t copyValue(const char* begin, const char* end, char* value, std::size_t capacity) {
    std::size_t length = static_cast<std::size_t>(end - begin);
    if (length > capacity - 1) length = capacity - 1;
    std::memcpy(value, begin, length);
    value[length] = '\0';
    return length;
}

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
    if (!overrideDirectory.empty()) {
        return joinPath(path, kPathSize, overrideDirectory, kSettingsName) && fileExists(path);
    }
    if (programDirectoryWritable()) {
        if (!programFileExists(kSettingsName)) return false;
        std::snprintf(path, kPathSize, "%s", programFileBuffer);
        return true;
    }
    return userSettingsPath(path, kPathSize) && fileExists(path);
}

// Creates every missing folder of directory (private, as XDG asks).
void makeDirectories(const std::string& directory) {
    for (std::size_t slash = directory.find('/', 1); ; slash = directory.find('/', slash + 1)) {
        std::string part = directory.substr(0, slash);
        if (!part.empty()) mkdir(part.c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

// The settings path for writing, with its folder created when needed.
bool writableSettingsPath(char* path) {
    if (!overrideDirectory.empty()) return joinPath(path, kPathSize, overrideDirectory, kSettingsName);
    if (programDirectoryWritable()) {
        programFilePath(kSettingsName);
        std::snprintf(path, kPathSize, "%s", programFileBuffer);
        return path[0] != '\0';
    }
    if (!userSettingsPath(path, kPathSize)) return false;
    std::string directory(path, std::strrchr(path, '/'));
    makeDirectories(directory);
    return true;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool readWholeFile(const char* path, std::string& text) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return false;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, n);
    return !std::ferror(file.get());
}

// Writes text to a fresh file beside path, then renames it over path, so a
// failed write leaves the previous settings intact.
void replaceFile(const char* path, const std::string& text) {
    PendingOutput pending;
    std::FILE* file = pending.createStream(path);
    if (!file) return;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (finishStream(file) != 0) ok = false;
    if (ok) pending.commit();
}

void formatValue(const Setting& setting, char* text, std::size_t capacity) {
    switch (setting.kind) {
    case Kind::Decimal:
        formatFixed(*static_cast<double*>(setting.field), 6, text, capacity);
        break;
    case Kind::Integer:
    case Kind::Truncated:
        std::snprintf(text, capacity, "%d", *static_cast<int*>(setting.field));
        break;
    case Kind::Text:
        std::snprintf(text, capacity, "%s", static_cast<const char*>(setting.field));
        break;
    }
}

void storeValue(const Setting& setting, const char* value) {
    switch (setting.kind) {
    case Kind::Decimal:
        *static_cast<double*>(setting.field) = parseDecimal(value);
        break;
    case Kind::Integer:
        *static_cast<int*>(setting.field) = parseInteger(value);
        break;
    case Kind::Truncated:
        *static_cast<int*>(setting.field) = parseSaturatedInt(value);
        break;
    case Kind::Text:
        std::snprintf(static_cast<char*>(setting.field), kOptionNameSize, "%s", value);
        break;
    }
}

}  // namespace

bool programDirectoryWritable() {
    char directory[kPathSize];
    if (!moduleDirectory(directory)) return false;
    return access(directory, W_OK) == 0;
}

bool userSettingsPath(char* path, std::size_t capacity) {
    if (capacity == 0) return false;
    path[0] = '\0';
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return false;
        base = std::string(home) + "/.config";
    }
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!joinPath(path, capacity, base + "/lumacomb", kSettingsName)) {
        path[0] = '\0';
        return false;
    }
    return true;
}

void setSettingsDirectory(const char* directory) { overrideDirectory = directory ? directory : ""; }

std::size_t readProfileString(const std::string& text, const char* section, const char* key,
                              const char* defaultValue, char* value, std::size_t capacity) {
    const char* p = text.data();
    const char* end = p + text.size();
    if (text.size() >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    bool inSection = false;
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
        if (*begin == '[') {
            const char* close = stop;
            while (close > begin && close[-1] != ']') --close;
            if (close == begin) continue;  // no closing bracket: not a header
            const char* nameBegin = begin + 1;
            const char* nameEnd = close - 1;
            trim(nameBegin, nameEnd);
            inSection = sameName(nameBegin, nameEnd, section);
            continue;
        }
        if (!inSection) continue;
        const char* equals = static_cast<const char*>(std::memchr(begin, '=', static_cast<std::size_t>(stop - begin)));
        const char* nameEnd = equals ? equals : stop;
        const char* nameBegin = begin;
        trim(nameBegin, nameEnd);
        if (!sameName(nameBegin, nameEnd, key)) continue;
        const char* valueBegin = equals ? equals + 1 : stop;
        const char* valueEnd = stop;
        trim(valueBegin, valueEnd);
        if (valueEnd - valueBegin >= 2 && (*valueBegin == '"' || *valueBegin == '\'') &&
            valueEnd[-1] == *valueBegin) {
            ++valueBegin;
            --valueEnd;
        }
        return copyValue(valueBegin, valueEnd, value, capacity);
    }
    return copyValue(defaultValue, defaultValue + std::strlen(defaultValue), value, capacity);
}

std::string settingsText() {
    std::string text = "[General]\r\n";
    char value[kWrittenValueLength + 1];
    for (const Setting* setting = settingsTable(); setting->key; ++setting) {
        formatValue(*setting, value, sizeof value);
        text += setting->key;
        text += '=';
        text += value;
        text += "\r\n";
    }
    return text;
}

void loadSettings() {
    char path[kPathSize];
    if (!existingSettingsPath(path)) return;
    std::string text;
    if (!readWholeFile(path, text)) return;
    for (const Setting* setting = settingsTable(); setting->key; ++setting) {
        char value[kValueSize];
        std::size_t length = readProfileString(text, kSection, setting->key, kAbsent, value, sizeof value);
        if (length == 0 || std::strcmp(value, kAbsent) == 0) continue;
        storeValue(*setting, value);
    }
}

void saveSettings() {
    char path[kPathSize];
    if (!writableSettingsPath(path)) return;
    replaceFile(path, settingsText());
}
