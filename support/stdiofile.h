// A C stream owned by a std::unique_ptr: closed when the owner goes, unless
// released first (a written stream is handed to finishStream instead).
#pragma once

#include <cstdio>
#include <memory>

struct StdioFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;
