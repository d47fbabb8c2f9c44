// The streak finder's front: hands the frames to the sky's module.

#include "sky/skystreaks.h"

#include <cmath>

#include "sky/skymodule.h"

double SkyStreak::length() const { return std::hypot(to.x - from.x, to.y - from.y); }

// Module stays null when loading or creating failed; problem then holds the reason, and every
// later call falls back on it.
struct StreakFinder::State {
    const StreakModule* module = nullptr;
    void* finder = nullptr;
    std::string problem;
};

StreakFinder::StreakFinder(const StreakSettings& settings) : state_(std::make_unique<State>()) {
    const SkyModule* module = loadedSkyModule(state_->problem);
    if (module == nullptr) return;
    state_->finder = module->streaks->create(settings);
    // Module is set only once a finder exists, so the destructor never destroys a null finder.
    if (state_->finder != nullptr) {
        state_->module = module->streaks;
    } else {
        state_->problem = "no memory for the streak search";
    }
}

StreakFinder::~StreakFinder() {
    if (state_->module != nullptr) state_->module->destroy(state_->finder);
}

bool StreakFinder::addFrame(const StackImage* frame, std::vector<SkyStreak>& found) {
    found.clear();
    if (state_->module == nullptr) return false;
    // The module takes 32-bit frames with their rows held; any other is missing.
    const bool takes = frame != nullptr && frame->bitsPerPixel == 32 && holdsRows(*frame);
    // An unusable frame is passed as nullptr, so it still takes its place in the sequence as an
    // unread frame.
    return state_->module->addFrame(state_->finder, takes ? frame : nullptr, found);
}

// A null frame searches the last held frame with no neighbour after it.
bool StreakFinder::finish(std::vector<SkyStreak>& found) { return addFrame(nullptr, found); }

std::string StreakFinder::failure() const {
    // Without a module the stored reason is returned, otherwise the module's first error.
    if (state_->module == nullptr) return state_->problem;
    std::string failure;
    state_->module->failure(state_->finder, failure);
    return failure;
}
