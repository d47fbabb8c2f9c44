// Writing a run's result with the photograph's own metadata.
#pragma once

#include <string>

#include "image/image.h"
#include "pipeline/stackrun.h"

// Writes image (the finished result of job, whose inputs merged and skipped
// result tells) to path through the image-file layer, with the metadata of
// the first merged input (gatherResultMetadata): none when the job strips
// metadata or the input has none. 0, or -1 after the writer reported.
int saveResult(StackImage& image, const std::string& path, const StackJob& job, const RunResult& result);
