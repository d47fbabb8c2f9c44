// File-name helpers. '/' is the only directory separator; an extension is
// whatever follows the last dot of the whole name.
#pragma once

#include <cstddef>

constexpr std::size_t kPathSize = 512;  // names up to 511 characters

// Fills buffer (at least kPathSize bytes) with the program's directory,
// including its trailing '/'. Returns true when the program's full path
// contained a '/'; otherwise the buffer keeps the whole path.
bool moduleDirectory(char* buffer);

// The program's directory followed by name, held in programFileBuffer.
char* programFilePath(const char* name);
extern char programFileBuffer[kPathSize];

// 1 when anything called name exists in the program's directory, else 0.
// Leaves the tested path in programFileBuffer.
int programFileExists(const char* name);

// In place: keeps only what follows the last '/'.
void stripDirectory(char* path);

// Cuts path at its last dot and copies what followed (without the dot) into
// extension, which must hold at least as many bytes as path. Without a dot
// neither buffer changes.
void splitExtension(char* path, char* extension);

// Sorts count names byte-wise ascending (strcmp order) in place.
void sortStringArray(char** names, int count);
// qsort comparison over two elements of a char* array; traces both names.
int compareNames(const void* a, const void* b);

// Copies name into path (capacity bytes). Returns 0, or non-zero when the
// name does not fit (capacity characters or more); path is then unchanged.
int getFullPath(const char* name, char* path, std::size_t capacity);
