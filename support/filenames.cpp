/*
 * Builds and tests names of files that sit beside the running executable, whose path is read from
 * the /proc/self/exe link. It also edits names in place at their last '/' or '.'. programFilePath
 * and programFileExists share the one global buffer, so each call overwrites the previous result.
 */
#include "support/filenames.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

char programFileBuffer[kPathSize];

namespace {

// The running program's full path (at most kPathSize - 2 characters), or an
// empty text when it cannot be read.
void executablePath(char* buffer) {
    ssize_t n = readlink("/proc/self/exe", buffer, kPathSize - 1);
    // A result that fills kPathSize - 1 bytes may have been cut, so it counts as unknown and the
    // text stays empty.
    if (n < 0 || static_cast<std::size_t>(n) >= kPathSize - 1) n = 0;  // unknown or too long
    buffer[n] = '\0';
}

}  // namespace

bool moduleDirectory(char* buffer) {
    executablePath(buffer);
    char* slash = std::strrchr(buffer, '/');
    if (!slash) return false;
    slash[1] = '\0';
    return true;
}

char* programFilePath(const char* name) {
    char path[kPathSize];
    executablePath(path);
    char* slash = std::strrchr(path, '/');
    // With an unknown path there is no slash, and the result is name alone; snprintf cuts a long
    // name to fit the remaining room.
    char* tail = slash ? slash + 1 : path;
    std::size_t room = kPathSize - static_cast<std::size_t>(tail - path);
    std::snprintf(tail, room, "%s", name);
    std::memcpy(programFileBuffer, path, kPathSize);
    return programFileBuffer;
}

int programFileExists(const char* name) {
    programFilePath(name);
    struct stat info;
    return stat(programFileBuffer, &info) == 0 ? 1 : 0;
}

void stripDirectory(char* path) {
    char* slash = std::strrchr(path, '/');
    if (slash) std::memmove(path, slash + 1, std::strlen(slash + 1) + 1);
}

void splitExtension(char* path, char* extension) {
    char* dot = std::strrchr(path, '.');
    if (!dot) return;
    std::memmove(extension, dot + 1, std::strlen(dot + 1) + 1);
    *dot = '\0';
}

int compareNames(const void* a, const void* b) {
    const char* first = *static_cast<char* const*>(a);
    const char* second = *static_cast<char* const*>(b);
    std::printf("Comparing: %s | %s\n", first, second);
    return std::strcmp(first, second);
}

void sortStringArray(char** names, int count) {
    std::printf("In sortStringArray\n");
    if (count > 1) std::qsort(names, static_cast<std::size_t>(count), sizeof(char*), compareNames);
    std::fflush(stdout);
}

int getFullPath(const char* name, char* path, std::size_t capacity) {
    std::size_t length = std::strlen(name);
    // A name of exactly capacity - 1 characters still fits with its terminator.
    if (length >= capacity) return 1;
    std::memcpy(path, name, length + 1);
    return 0;
}
