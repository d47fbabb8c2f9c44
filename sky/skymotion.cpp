// The estimator's front: loads the OpenCV module once per process and
// hands it the frames it can take.

#include "sky/skymotion.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sky/skymodule.h"

namespace {

struct LoadedModule {
    const SkyModule* module = nullptr;
    std::string problem;  // why it is not there
};

// The module beside the installed program (LIBDIR/lumacomb under the
// program's prefix), or where the build made it for a program of the build
// tree: an installed program never loads code from a build folder, which
// may since belong to anyone.
LoadedModule loadModule() {
    std::vector<std::string> places;
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string program(self, static_cast<std::size_t>(length));
        program.erase(program.find_last_of('/') + 1);
        places.push_back(program + "../" LUMACOMB_SKY_MODULE_INSTALLED);
        if (program.starts_with(LUMACOMB_BUILD_TREE "/")) places.push_back(LUMACOMB_SKY_MODULE_BUILT);
    }
    LoadedModule loaded;
    for (const std::string& place : places) {
        if (::access(place.c_str(), R_OK) != 0) continue;
        void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            loaded.problem = why != nullptr ? why : place + " could not be loaded";
            continue;
        }
        using Entry = const SkyModule* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, "lumacombSkyModule"));
        const SkyModule* module = entry != nullptr ? entry() : nullptr;
        if (module == nullptr || module->version != kSkyModuleVersion) {
            loaded.problem = place + " is not this program's sky module";
            ::dlclose(handle);
            continue;
        }
        // Kept for the life of the process.
        loaded.module = module;
        loaded.problem.clear();
        return loaded;
    }
    if (loaded.problem.empty()) loaded.problem = "the sky module (lumacomb-sky.so, OpenCV) is not installed";
    return loaded;
}

const LoadedModule& skyModule() {
    static const LoadedModule loaded = loadModule();
    return loaded;
}

}  // namespace

const SkyModule* loadedSkyModule(std::string& problem) {
    const LoadedModule& loaded = skyModule();
    problem = loaded.problem;
    return loaded.module;
}

struct SkyMotionEstimator::State {
    const SkyModule* module = nullptr;
    void* estimator = nullptr;
    std::string problem;
    int frames = 0;  // counted here only without the module
};

SkyMotionEstimator::SkyMotionEstimator(const SkyMotionSettings& settings) : state_(std::make_unique<State>()) {
    const LoadedModule& loaded = skyModule();
    state_->problem = loaded.problem;
    if (loaded.module == nullptr) return;
    state_->estimator = loaded.module->create(settings);
    if (state_->estimator != nullptr) {
        state_->module = loaded.module;
    } else {
        state_->problem = "no memory for the sky's estimator";
    }
}

SkyMotionEstimator::~SkyMotionEstimator() {
    if (state_->module != nullptr) state_->module->destroy(state_->estimator);
}

bool SkyMotionEstimator::addFrame(const StackImage& frame) {
    const bool takes = (frame.bitsPerPixel == 32 || frame.bitsPerPixel == 48 || frame.bitsPerPixel == 64) &&
                       holdsRows(frame);
    if (!takes) {
        missingFrame();
        return false;
    }
    if (state_->module == nullptr) {
        ++state_->frames;
        return false;
    }
    return state_->module->addFrame(state_->estimator, frame);
}

void SkyMotionEstimator::missingFrame() {
    if (state_->module == nullptr) {
        ++state_->frames;
        return;
    }
    state_->module->missingFrame(state_->estimator);
}

SkyMotion SkyMotionEstimator::result() const {
    SkyMotion motion;
    if (state_->module != nullptr) {
        state_->module->result(state_->estimator, motion);
        return motion;
    }
    motion.frames = state_->frames;
    motion.pairs = state_->frames > 1 ? state_->frames - 1 : 0;
    motion.failure = state_->problem;
    return motion;
}
