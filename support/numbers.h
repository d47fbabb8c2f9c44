// Locale-independent number conversions used wherever text becomes a number:
// switches, the settings file and the dialogs.
#pragma once

#include <cstddef>

// Skips leading blanks, then converts the longest prefix that forms a decimal
// number (optional sign, digits with an optional full stop and fraction,
// optional exponent). Text that does not begin with a number gives 0;
// words such as inf or nan are not numbers. endUsed, when given, receives
// the number of characters consumed (0 when none).
double parseDecimal(const char* text, std::size_t* endUsed = nullptr);

// Skips leading blanks, then converts an optional sign and the decimal digits
// that follow. No digits gives 0; values beyond the int range saturate.
int parseInteger(const char* text);

// Truncates toward zero into an int. Returns false for NaN or a value outside
// the int range (out is then left unchanged).
bool truncateToInt(double value, int& out);

// Truncates toward zero into an int; values beyond the int range saturate at
// INT_MIN or INT_MAX, and NaN gives 0.
int saturateToInt(double value);

// parseDecimal, then saturateToInt: " 42.9x" gives 42, "1e12" INT_MAX,
// "-1e12" INT_MIN, text without a number 0.
int parseSaturatedInt(const char* text);

// Fixed-point text with the given number of decimals and a full stop, like
// "%.*f" in the C locale. Returns the length.
int formatFixed(double value, int decimals, char* buffer, std::size_t capacity);

// A size in bytes as a user writes it: a decimal number (parseDecimal, a
// fraction allowed) and an optional K, M, G or T (either case; 1024, 1024^2,
// 1024^3, 1024^4), optionally followed by B: "512M", "1.5G", "2048". Nothing
// else may follow. False for anything else, for a size below one byte and
// for one beyond the range of long (bytes is then left unchanged).
bool parseByteSize(const char* text, long& bytes);
