// Reading a file ahead of its use.
#pragma once

#include <functional>

// Asks the kernel to read the file at path into the page cache in the
// background, so that a later read finds its bytes there instead of waiting
// for the disk. Only regular files are opened (never a pipe or a device);
// a file that cannot be opened is left alone: its later read reports it.
// At most the first limit bytes are asked for, in pieces; stop is asked
// between pieces. Returns the bytes asked for (0 when nothing was).
long long adviseWillRead(const char* path, long long limit, const std::function<bool()>& stop);
