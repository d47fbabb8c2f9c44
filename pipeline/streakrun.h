// Planes, satellites and meteors (StackJob::removePlanes, meteorFolder):
// streaks the sky's motion does not explain, searched for before the run
// in a pass over the inputs with three frames' reduced copies at most
// (sky/skystreaks.h), told one line each, meteors' frames copied out with a
// list, and the streaks to remove handed to the run as a plan: each
// replaced in its frame by the neighbouring frames turned with the sky
// before the frame is merged (mergeloop.cpp), and drawn over a copy of the
// result when asked for.
#pragma once

#include <string>
#include <vector>

#include "pipeline/stackrun.h"
#include "sky/skystreaks.h"

// One streak of one input.
struct PlannedStreak {
    std::string input;     // the input it is in
    std::string before;    // the usable inputs either side, "" where none
    std::string after;
    SkyStreak streak;
    bool meteor = false;   // in this frame only, neither a plane's nor a satellite's
    bool remove = false;   // replaced in its frame before the merge
};

// What the search found, and the sky's motion the frames are turned with.
struct StreakPlan {
    double poleX = 0.0;
    double poleY = 0.0;
    double degreesPerFrame = 0.0;
    std::vector<PlannedStreak> streaks;
};

// True when the job wants the search before its run.
inline bool wantsStreaks(const StackJob& job) { return job.removePlanes || !job.meteorFolder.empty(); }

// Why the job's streak options cannot run ("" when they can): the options
// that need others, 8-bit runs only (as the gaps are filled), no rejection,
// an overlay picture the output writer takes and a meteor folder that is
// one or can be made.
std::string checkStreaks(const StackJob& job);

// runStack of a job that wants the search: the sky's motion (given, or
// looked at first and told), the search and its lines, the meteors' files,
// then the run with the plan.
RunResult runFindingStreaks(const StackJob& job, RunObserver& observer, const RunControl& control);

// Replaces each streak of plan to remove from input (job's inputs[index])
// in frame, from its neighbours loaded through load and turned onto it. 0,
// or -1 when a neighbour's memory could not be had (the frame is left).
int removeStreaks(const StreakPlan& plan, const std::string& input, StackImage& frame,
                  const std::function<int(StackImage&, const std::string&)>& load);

// Draws the removed streaks of plan over a copy of result and writes it
// to file. 0, or -1 after reporting.
int writeRemovedOverlay(const StreakPlan& plan, const StackImage& result, const std::string& file, int quality);
