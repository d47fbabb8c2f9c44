/*
 * Saves a finished stack either bare or with metadata gathered from the first input that was
 * actually merged. The merged list is rebuilt by taking each skipped entry out of the job's
 * inputs.
 */
#include "pipeline/resultfile.h"

#include <unordered_map>

#include "imageio/dispatch.h"
#include "imageio/metadata.h"

namespace {

// The inputs merged: every input but those skipped, in input order.
std::vector<std::string> mergedInputs(const StackJob& job, const RunResult& result) {
    // Skips are counted per path, so an input listed twice but skipped once still merges once.
    // Each skip cancels one occurrence, earliest first.
    std::unordered_map<std::string, int> skipped;
    for (const SkippedInput& input : result.skipped) ++skipped[input.path];
    std::vector<std::string> merged;
    for (const std::string& input : job.inputs) {
        auto found = skipped.find(input);
        if (found != skipped.end() && found->second > 0) {
            --found->second;
            continue;
        }
        merged.push_back(input);
    }
    return merged;
}

}  // namespace

int saveResult(StackImage& image, const std::string& path, const StackJob& job, const RunResult& result) {
    if (job.stripMetadata) return saveImage(image, path.c_str(), job.jpegQuality);
    ResultFacts facts;
    facts.merged = mergedInputs(job, result);
    // When every input was skipped there is no source for metadata, so the image is written plain.
    if (facts.merged.empty()) return saveImage(image, path.c_str(), job.jpegQuality);
    facts.source = facts.merged.front();
    facts.sumExposures = job.mode == CombineMode::Stack;
    facts.inputs = static_cast<int>(job.inputs.size());
    // 96 bits per pixel marks three floats of linear values rather than 8-bit codes.
    facts.linearFloats = image.bitsPerPixel == 96;
    facts.width = image.width;
    facts.height = image.height;
    const ResultMetadata metadata = gatherResultMetadata(facts);
    return saveImageWith(image, path.c_str(), job.jpegQuality, metadata);
}
