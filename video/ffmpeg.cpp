#include <dlfcn.h>

#include <mutex>
#include <string>

#include "video/ffmpeg.h"

namespace {

#define LUMACOMB_TEXT(x) #x
#define LUMACOMB_SONAME(name, major) "lib" name ".so." LUMACOMB_TEXT(major)

// In the order they depend on each other; the handles stay open for the
// life of the process.
const char* const kLibraries[] = {
    LUMACOMB_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    LUMACOMB_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    LUMACOMB_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    LUMACOMB_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};

FFmpegLibraries libraries;
std::string loadProblem;
bool loaded = false;

void load() {
    void* handles[std::size(kLibraries)] = {};
    for (std::size_t i = 0; i < std::size(kLibraries); ++i) {
        handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (handles[i] == nullptr) {
            const char* why = ::dlerror();
            loadProblem = why != nullptr ? why : std::string(kLibraries[i]) + " cannot be loaded";
            return;
        }
    }
    // Each function from whichever library has it.
    const auto find = [&](const char* name) -> void* {
        for (void* handle : handles) {
            if (void* symbol = ::dlsym(handle, name)) return symbol;
        }
        loadProblem = std::string("FFmpeg's function ") + name + " is missing";
        return nullptr;
    };
#define LUMACOMB_FFMPEG_FIND(name)                                                          \
    libraries.name = reinterpret_cast<decltype(libraries.name)>(find(#name));              \
    if (libraries.name == nullptr) return;
    LUMACOMB_FFMPEG_FUNCTIONS(LUMACOMB_FFMPEG_FIND)
#undef LUMACOMB_FFMPEG_FIND
    // The libraries print notes (the encoder's settings and statistics) on
    // the error stream, which belongs to the program: failures come back as
    // codes, and the video writer words them.
    libraries.av_log_set_level(AV_LOG_QUIET);
    loaded = true;
}

}  // namespace

const FFmpegLibraries* loadFFmpeg(std::string& problem) {
    static std::once_flag once;
    std::call_once(once, load);
    problem = loadProblem;
    return loaded ? &libraries : nullptr;
}
