/*
 * Reads a --files-from list line by line into a local vector and appends it to names only when the
 * whole list was read without error. Because of this, a failure leaves names untouched. Trailing
 * line ends are removed, lines holding nothing but blanks are dropped, and a line holding a NUL
 * byte ends the reading with an error.
 */
#include "console/filelist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.h"

namespace {

// Blanks only: a line a person left empty, perhaps with spaces or the
// carriage return of a list written on another system.
bool isBlank(const char* line, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r') return false;
    return true;
}

}  // namespace

int readFileList(const std::string& list, std::vector<std::string>& names, std::string& error) {
    // When the list is "-", standard input is read, and it is not closed afterwards.
    const bool standardInput = list == "-";
    std::FILE* file = standardInput ? stdin : std::fopen(list.c_str(), "r");
    if (!file) {
        error = formatString("Cannot read the file list %s: %s\n", list.c_str(), std::strerror(errno));
        return -1;
    }
    std::vector<std::string> read;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t lineNumber = 0;
    std::size_t nulLine = 0;  // the first line holding a NUL character, which no name can
    // errno is cleared first, so a value left over from earlier calls is not reported as the cause
    // of a read error.
    errno = 0;
    for (;;) {
        const ssize_t length = ::getline(&buffer, &capacity, file);
        if (length < 0) break;
        ++lineNumber;
        std::size_t size = static_cast<std::size_t>(length);
        // Only the '\n' is removed, so a name keeps a trailing '\r' unless the line is otherwise
        // blank.
        if (size > 0 && buffer[size - 1] == '\n') --size;
        // getline counts bytes past an embedded NUL, so memchr over the full length finds a NUL
        // that a C string would hide.
        if (std::memchr(buffer, '\0', size) != nullptr) {
            nulLine = lineNumber;
            break;
        }
        if (!isBlank(buffer, size)) read.emplace_back(buffer, size);
    }
    std::free(buffer);
    // getline returns -1 both at end of file and on error, and ferror tells the two apart. EIO
    // stands in when the error left errno at zero.
    const int readError = std::ferror(file) ? (errno ? errno : EIO) : 0;
    if (!standardInput) std::fclose(file);
    if (readError) {
        error = formatString("Cannot read the file list %s: %s\n", list.c_str(), std::strerror(readError));
        return -1;
    }
    if (nulLine) {
        error = formatString("Cannot read the file list %s: line %zu holds a NUL character\n", list.c_str(), nulLine);
        return -1;
    }
    names.insert(names.end(), read.begin(), read.end());
    return 0;
}
