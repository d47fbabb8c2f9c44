// libFuzzer entry for the desktop program's settings file. Each input is the
// text of a settings file:
//  - readProfileString looks up every key the program stores, and a few odd
//    section and key names, with small and full-sized value buffers;
//  - applySettingsText applies it to the defaults, and the text saveSettings
//    would then write is checked: one "[General]" line, the twelve keys in
//    order, CRLF line ends, numbers in their written form;
//  - that text, applied to the defaults again, writes the same numbers;
//  - applied to a record that holds other values, the input sets the fields
//    whose keys it holds to the same values and leaves every other alone.
// No file is touched. A broken promise ends the process with a trap so that
// libFuzzer keeps the input.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gui/settings.h"
#include "gui/stackoptions.h"
#include "support/numbers.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;
constexpr std::size_t kValueSize = 511;  // what loadSettings reads a value into

void require(bool condition) {
    if (!condition) __builtin_trap();
}

enum class Kind { Decimal, Integer, Text };

struct Key {
    const char* name;
    Kind kind;
};

// The file's keys, in the order the program writes them.
const Key kKeys[] = {
    {"Divisor", Kind::Decimal},
    {"Gamma", Kind::Decimal},
    {"presetGammaCurve", Kind::Integer},
    {"jpeg_quality", Kind::Integer},
    {"combine_mode", Kind::Integer},
    {"low_pass_threshold", Kind::Integer},
    {"high_pass_threshold", Kind::Integer},
    {"launch_after_processing", Kind::Integer},
    {"autosuggest_output_name", Kind::Integer},
    {"useNoiseReduction", Kind::Integer},
    {"darkFrameFile", Kind::Text},
    {"darkFrameOpacity", Kind::Decimal},
};
constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

struct Lookup {
    const char* section;
    const char* key;
    const char* defaultValue;
    std::size_t capacity;
};

// Names that differ in case, blanks and empty names, and buffers too small
// for the value.
const Lookup kOddLookups[] = {
    {"general", "DIVISOR", "$$$$", 1},
    {"GENERAL", "gamma", "", 2},
    {"General", "", "x", 8},
    {"", "Divisor", "default", 8},
    {"Other", "Gamma", "$$$$", kValueSize},
    {" General", "darkFrameFile ", "", kValueSize},
};

// The value found, after checking the promises of the lookup.
std::string checkLookup(const std::string& text, const Lookup& lookup) {
    std::vector<char> value(lookup.capacity + 1, '\x7f');
    std::size_t length =
        readProfileString(text, lookup.section, lookup.key, lookup.defaultValue, value.data(), lookup.capacity);
    require(length < lookup.capacity);
    require(value[length] == '\0');
    require(value[lookup.capacity] == '\x7f');  // nothing written past the buffer
    for (std::size_t i = 0; i < length; ++i) require(value[i] != '\r' && value[i] != '\n');
    // The value is the default (cut to the buffer) or a piece of the text.
    const std::size_t defaultLength = std::strlen(lookup.defaultValue);
    bool isDefault = length == std::min(defaultLength, lookup.capacity - 1) &&
                     std::memcmp(value.data(), lookup.defaultValue, length) == 0;
    if (!isDefault && length > 0) require(memmem(text.data(), text.size(), value.data(), length) != nullptr);
    return std::string(value.data(), length);
}

// A record in which every field differs from the defaults.
StackOptions otherOptions() {
    StackOptions options;
    setDefaultOptions(options);
    options.divisor = 3.25;
    options.presetGammaCurve = 1;
    options.gamma = 1.75;
    options.jpeg_quality = 50;
    options.combine_mode = findMergeMode(CombineMode::Mix)->number;
    options.low_pass_threshold = 5;
    options.high_pass_threshold = 200;
    options.launch_after_processing = 0;
    options.autosuggest_output_name = 0;
    options.darkFrameFile = "dark.tif";
    options.darkFrameOpacity = 0.5;
    options.useNoiseReduction = 1;
    return options;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "-12", "7": what "%d" writes.
bool isInteger(const std::string& value) {
    std::size_t i = value.size() > 1 && value[0] == '-' ? 1 : 0;
    if (i == value.size()) return false;
    for (; i < value.size(); ++i)
        if (!isDigit(value[i])) return false;
    return true;
}

// "-1.500000": six decimals (a number too large for a double, "1e999", is
// never taken, so "inf" is never written).
bool isDecimal(const std::string& value) {
    std::size_t stop = value.find('.');
    if (stop == std::string::npos || value.size() - stop != 7) return false;
    if (!isInteger(value.substr(0, stop))) return false;
    for (std::size_t i = stop + 1; i < value.size(); ++i)
        if (!isDigit(value[i])) return false;
    return true;
}

// Splits a saved text into its values, checking its shape on the way.
std::vector<std::string> savedValues(const std::string& saved) {
    const std::string header = "[General]\r\n";
    require(saved.compare(0, header.size(), header) == 0);
    std::vector<std::string> values;
    std::size_t at = header.size();
    for (const Key& key : kKeys) {
        std::size_t lineEnd = saved.find("\r\n", at);
        require(lineEnd != std::string::npos);
        std::string line = saved.substr(at, lineEnd - at);
        for (char c : line) require(c != '\r' && c != '\n' && c != '\0');
        const std::size_t nameLength = std::strlen(key.name);
        require(line.size() > nameLength && line.compare(0, nameLength, key.name) == 0 && line[nameLength] == '=');
        std::string value = line.substr(nameLength + 1);
        switch (key.kind) {
        case Kind::Decimal:
            require(isDecimal(value));
            break;
        case Kind::Integer:
            require(isInteger(value));
            break;
        case Kind::Text:
            require(value.size() < kValueSize);
            break;
        }
        values.push_back(value);
        at = lineEnd + 2;
    }
    require(at == saved.size());
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    // What applySettingsText takes: a value that is neither empty nor "$$$$"
    // (compared as C text: a NUL byte in the file ends the value), and for
    // a decimal field a finite number.
    bool taken[kKeyCount];
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const std::string value = checkLookup(text, {"General", kKeys[i].name, "$$$$", kValueSize});
        taken[i] = !value.empty() && std::strcmp(value.c_str(), "$$$$") != 0;
        if (taken[i] && kKeys[i].kind == Kind::Decimal) taken[i] = std::isfinite(parseDecimal(value.c_str()));
    }
    for (const Lookup& lookup : kOddLookups) checkLookup(text, lookup);

    setDefaultOptions(stackOptions);
    applySettingsText(text, stackOptions);
    const std::string saved = settingsText();
    const std::vector<std::string> first = savedValues(saved);

    // Read back, the saved text gives the same numbers. The dark frame name
    // may lose blanks or a pair of quotes at its ends, never gain anything.
    setDefaultOptions(stackOptions);
    applySettingsText(saved, stackOptions);
    const std::vector<std::string> second = savedValues(settingsText());
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        if (kKeys[i].kind == Kind::Text) {
            require(second[i].size() <= first[i].size());
        } else {
            require(second[i] == first[i]);
        }
    }

    static const std::vector<std::string> defaults = [] {
        setDefaultOptions(stackOptions);
        return savedValues(settingsText());
    }();
    static const std::vector<std::string> others = [] {
        stackOptions = otherOptions();
        return savedValues(settingsText());
    }();
    stackOptions = otherOptions();
    applySettingsText(text, stackOptions);
    const std::vector<std::string> over = savedValues(settingsText());
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        if (taken[i]) {
            require(over[i] == first[i]);
        } else {
            require(first[i] == defaults[i]);
            require(over[i] == others[i]);
        }
    }
    return 0;
}
