/*
 * Checks, before a run, that its output file can be written, returning the first reason it cannot,
 * or an empty string when it can. The order is: a writable format from the name; the folder where
 * links at the name lead exists, is a folder and is writable; the name fits that folder's length
 * limit; an existing output is a regular file; and the output is neither an input, nor the dark
 * frame in use, nor write-protected.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "imageio/dispatch.h"
#include "pipeline/paths.h"
#include "pipeline/stackrun.h"
#include "support/diagnostics.h"
#include "support/outputfile.h"

std::string checkOutput(const StackJob& job) {
    const std::string& output = job.outputFile;
    int format = kFormatNone;
    {
        // The check words its own line for a name no writer takes.
        QuietSink quiet;
        format = imageFormatFromName(output.c_str());
    }
    if (!canWriteImageFormat(format)) {
        return formatString("Output format of %s is not supported: use .jpg, .tif, .png or .bmp", output.c_str());
    }
    // The file is made where a link at the name points, so that is the
    // folder that must take it.
    const std::string target = followOutputLinks(output);
    const std::string folder = folderOf(target);
    struct stat status;
    if (::stat(folder.c_str(), &status) != 0) {
        return formatString("Output folder %s does not exist", folder.c_str());
    }
    if (!S_ISDIR(status.st_mode)) return formatString("Output folder %s is not a folder", folder.c_str());
    // Creating a file in a folder needs both write and search permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return formatString("Output folder %s is not writable", folder.c_str());
    }
    // pathconf gives -1 when there is no limit or it cannot be found, and the length is then not
    // checked.
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest > 0 && static_cast<long>(baseOf(target).size()) > longest) {
        return formatString("Output file %s has a name longer than %ld characters; choose another name",
                            output.c_str(), longest);
    }
    // stat follows links from the name itself; a missing file passes these checks.
    if (::stat(output.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return formatString("Output file %s is a folder; choose another name", output.c_str());
        }
        // Writing would put a regular file in place of a pipe or a device.
        if (!S_ISREG(status.st_mode)) {
            return formatString("Output file %s is not a regular file; choose another name", output.c_str());
        }
    }
    for (std::size_t i = 0; i < job.inputs.size(); ++i) {
        // Inputs are compared as files, so another path or a link to an input is caught; the
        // message counts inputs from 1.
        if (sameFile(output, job.inputs[i])) {
            return formatString("Output file %s is also input %zu; choose another name", output.c_str(), i + 1);
        }
    }
    if (job.useDarkFrame && !job.darkFrameFile.empty() && sameFile(output, job.darkFrameFile)) {
        return formatString("Output file %s is also the dark frame; choose another name", output.c_str());
    }
    if (isWriteProtected(output.c_str())) {
        return formatString("Output file %s is write-protected; choose another name", output.c_str());
    }
    return std::string();
}
