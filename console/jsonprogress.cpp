/*
 * Writes the JSON progress events, each built as one complete object. Strings go through
 * jsonString, and numbers through formatString. Every object is handed to line, which adds the
 * line end and flushes, so a reader of the stream gets exactly one whole object per line.
 */
#include "console/jsonprogress.h"

#include "console/jsontext.h"
#include "support/diagnostics.h"

void JsonProgress::merged(int index, int total, int mergedSoFar, const std::string& file) {
    line(formatString("{\"event\":\"merged\",\"index\":%d,\"total\":%d,\"merged\":%d,\"file\":", index, total,
                      mergedSoFar) +
         jsonString(file) + "}");
}

void JsonProgress::problem(const char* about, int index, const std::string& file, const std::string& text) {
    std::string object = "{\"event\":\"problem\",\"about\":" + jsonString(about);
    // An index below zero and an empty file name leave their keys out of the object altogether
    // rather than writing a placeholder.
    if (index >= 0) object += formatString(",\"index\":%d", index);
    if (!file.empty()) object += ",\"file\":" + jsonString(file);
    object += ",\"text\":" + jsonString(text) + "}";
    line(object);
}

void JsonProgress::frameChecked(const FrameCheck& check) {
    std::string object = formatString("{\"event\":\"frame\",\"index\":%zu,\"file\":", check.index) +
                         jsonString(check.name) + formatString(",\"loaded\":%s", check.loaded ? "true" : "false");
    // A frame that failed to load carries only index, file and loaded:false. Its measurements, and
    // "why" for a flagged frame, appear only when it loaded.
    if (check.loaded) {
        object += formatString(",\"level\":%.6g,\"spread\":%.6g,\"saturated\":%.6g,\"flagged\":%s", check.level,
                               check.spread, check.saturated, check.flagged ? "true" : "false");
        if (check.flagged) object += ",\"why\":" + jsonString(check.why);
    }
    line(object + "}");
}

void JsonProgress::rejected(const RejectShare& share) {
    line(formatString("{\"event\":\"rejected\",\"all\":%.6g,\"red\":%.6g,\"green\":%.6g,\"blue\":%.6g}", share.all,
                      share.channel[0], share.channel[1], share.channel[2]));
}

void JsonProgress::finished(const RunResult& result, const std::vector<int>& skippedIndexes, int status) {
    std::string object = formatString("{\"event\":\"finished\",\"written\":%s,\"output\":",
                                      result.written ? "true" : "false") +
                         jsonString(result.outputPath) +
                         formatString(",\"inputs\":%d,\"merged\":%d,\"skipped\":[", result.inputs, result.merged);
    for (std::size_t i = 0; i < result.skipped.size(); ++i) {
        const SkippedInput& skipped = result.skipped[i];
        if (i > 0) object += ",";
        // When skippedIndexes is shorter than result.skipped, the entries with no index get -1.
        const int index = i < skippedIndexes.size() ? skippedIndexes[i] : -1;
        object += formatString("{\"index\":%d,\"file\":", index) + jsonString(skipped.path) +
                  ",\"reason\":" + jsonString(skipped.reason) + "}";
    }
    object += formatString("],\"status\":%d}", status);
    line(object);
}

void JsonProgress::line(const std::string& object) {
    // The line end is joined to the object before the single fputs, so each object and its line
    // end go out in one call.
    std::fputs((object + "\n").c_str(), stream_);
    std::fflush(stream_);
}
