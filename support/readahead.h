// Reading a file ahead of its use.
#pragma once

#include <functional>

// Asks the kernel to read the file at path into the page cache in the
// background, so that a later read finds its bytes there instead of waiting
// for the disk. Only regular files are opened (never a pipe or a device);
// a file that cannot be opened is left alone: its later read reports it.
// Large files are asked for in pieces, and stop is asked between pieces.
// Returns the file's size in bytes, or 0 when nothing was asked for.
long long adviseWillRead(const char* path, const std::function<bool()>& stop);
