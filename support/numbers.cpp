/*
 * Converts between text and numbers without consulting the process locale. Parsing scans the text
 * by hand to find where a number ends, then hands only the unsigned digits to std::from_chars.
 * Formatting uses std::to_chars, with a C-locale printf fallback. The integer helpers clamp rather
 * than overflow, and parseByteSize builds on the count of characters parseDecimal used.
 */
#include "support/numbers.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "support/diagnostics.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// For a number too large or too small for a double, whether it is too
// large: the power of ten of its first significant digit plus its exponent
// is above zero. mantissa..end holds digits, at most one point, and perhaps
// an exponent, with at least one digit other than 0.
bool tooLarge(const char* mantissa, const char* end) {
    // Counts the power of ten of the first significant digit. For 123.4e5, power ends at 2 and the
    // exponent adds 5, giving 7, so the number is too large. For 0.001e-400, power ends at -3 and
    // the sum is -403, so it is too small.
    long long power = 0;
    bool significant = false;
    bool fraction = false;
    const char* p = mantissa;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            fraction = true;
        } else if (!significant) {
            if (fraction) --power;
            if (*p != '0') significant = true;
        } else if (!fraction) {
            ++power;
        }
    }
    long long exponent = 0;
    if (p < end) {
        ++p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        // Exponent digits are capped at 10^9 so the accumulation cannot overflow.
        for (; p < end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1000000000LL);
        if (negative) exponent = -exponent;
    }
    return power + exponent > 0;
}

}  // namespace

double parseDecimal(const char* text, std::size_t* endUsed) {
    if (endUsed) *endUsed = 0;
    if (!text) return 0.0;
    const char* p = text;
    while (isBlank(*p)) ++p;
    const char* start = p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const char* mantissa = p;
    std::size_t digits = 0;
    while (isDigit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) ++p, ++digits;
    }
    // Text with no digits, even after a sign or a lone point, consumes nothing, so endUsed stays
    // 0.
    if (digits == 0) return 0.0;
    const char* end = p;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        // An 'e' without a digit after it, as in "2e+", is left out of the number, which then ends
        // before the 'e'.
        if (isDigit(*q)) {
            while (isDigit(*q)) ++q;
            end = q;
        }
    }
    // from_chars takes no leading '+'; the sign is applied here.
    double value = 0.0;
    auto result = std::from_chars(mantissa, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow gives infinity, underflow zero, as strtod does.
        value = tooLarge(mantissa, end) ? HUGE_VAL : 0.0;
    } else if (result.ec != std::errc()) {
        return 0.0;
    }
    if (endUsed) *endUsed = static_cast<std::size_t>(end - text);
    (void)start;
    return negative ? -value : value;
}

int parseInteger(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    while (isDigit(*p)) {
        value = value * 10 + (*p - '0');
        // Clamping at INT_MAX + 1 keeps the accumulation from overflowing while still letting
        // "-2147483648" reach INT_MIN; "3000000000" stops at 2147483648 and becomes INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
        ++p;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

bool truncateToInt(double value, int& out) {
    if (std::isnan(value)) return false;
    // Truncating before the range test admits values such as -2147483648.7, whose whole part is
    // INT_MIN; infinities fail the test.
    double t = std::trunc(value);
    if (t < static_cast<double>(INT_MIN) || t > static_cast<double>(INT_MAX)) return false;
    out = static_cast<int>(t);
    return true;
}

int saturateToInt(double value) {
    if (std::isnan(value)) return 0;
    int whole = 0;
    if (truncateToInt(value, whole)) return whole;
    return value < 0 ? INT_MIN : INT_MAX;
}

int parseSaturatedInt(const char* text) { return saturateToInt(parseDecimal(text)); }

int formatFixed(double value, int decimals, char* buffer, std::size_t capacity) {
    if (capacity == 0) return 0;
    char text[400];
    auto result = decimals >= 0
                      ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals)
                      : std::to_chars_result{text, std::errc::invalid_argument};
    // Texts beyond the local buffer (huge values with many decimals) and
    // negative precisions take the C-locale printf path.
    if (result.ec != std::errc()) return formatText(buffer, capacity, "%.*f", decimals, value);
    std::size_t length = static_cast<std::size_t>(result.ptr - text);
    // The returned length is the cut one: 3.14159 with two decimals and capacity 4 gives "3.1" and
    // 3.
    if (length >= capacity) length = capacity - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

bool parseByteSize(const char* text, long& bytes) {
    std::size_t used = 0;
    const double number = parseDecimal(text, &used);
    // Rejects text without a leading number, and any zero or negative value.
    if (used == 0 || !(number > 0.0)) return false;
    const char* rest = text + used;
    double unit = 1.0;
    switch (*rest) {
    case 'k':
    case 'K':
        unit = 1024.0;
        break;
    case 'm':
    case 'M':
        unit = 1024.0 * 1024.0;
        break;
    case 'g':
    case 'G':
        unit = 1024.0 * 1024.0 * 1024.0;
        break;
    case 't':
    case 'T':
        unit = 1024.0 * 1024.0 * 1024.0 * 1024.0;
        break;
    default:
        break;
    }
    if (unit > 1.0) ++rest;
    // One optional B may follow the unit or the bare number, so "512Mb" and "5B" pass.
    if (*rest == 'b' || *rest == 'B') ++rest;
    if (*rest != '\0') return false;
    // For 1.5G, 1.5 times 1024^3 floored is 1610612736 bytes; 0.5 floors to 0 and is refused
    // below.
    const double size = std::floor(number * unit);
    // 2^63 is the first double beyond long.
    if (!(size >= 1.0) || size >= 9223372036854775808.0) return false;
    bytes = static_cast<long>(size);
    return true;
}
