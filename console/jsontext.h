// JSON text for the machine-readable progress (--progress=json).
#pragma once

#include <string>
#include <string_view>

// text as a JSON string, quotation marks included: '"' and '\' escaped,
// control characters as \n, \t, ... or \u00XX, well-formed UTF-8 kept as
// it is, and every byte that is not part of a well-formed UTF-8 sequence
// (a file name may hold any byte) as \u00XX of its value.
std::string jsonString(std::string_view text);
