// The machine-readable progress of --progress=json: one JSON object a line
// on the error stream, written whole and flushed at once.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/stackrun.h"

class JsonProgress {
public:
    explicit JsonProgress(std::FILE* stream) : stream_(stream) {}

    // {"event":"merged","index":11,"total":500,"merged":12,"file":"..."}
    void merged(int index, int total, int mergedSoFar, const std::string& file);
    // {"event":"problem","about":"input","index":3,"file":"...","text":"..."};
    // index below 0 and an empty file are left out.
    void problem(const char* about, int index, const std::string& file, const std::string& text);
    // {"event":"frame","index":3,"file":"...","loaded":true,"level":0.0221,
    // "spread":0.0344,"saturated":0.36,"flagged":true,"why":"..."}: a frame
    // looked at before the run (--check-frames); "why" only when flagged.
    void frameChecked(const FrameCheck& check);
    // {"event":"rejected","all":0.8,"red":0.7,"green":0.8,"blue":0.9}: the
    // percent of samples a rejection left out.
    void rejected(const RejectShare& share);
    // {"event":"finished","written":true,"output":"...","inputs":500,
    // "merged":499,"skipped":[{"index":3,"file":"...","reason":"..."}],"status":0};
    // skippedIndexes: the place among the inputs of each of result.skipped.
    void finished(const RunResult& result, const std::vector<int>& skippedIndexes, int status);

private:
    void line(const std::string& object);

    std::FILE* stream_;
};
