#include "engine/run.h"

#include <cstdio>
#include <cstring>

#include "engine/combine.h"
#include "engine/darkframe.h"
#include "engine/image.h"
#include "engine/options.h"
#include "engine/transfer.h"
#include "imageio/dispatch.h"
#include "imageio/jpeg.h"
#include "support/diagnostics.h"

namespace {

// The console program runs its job on stackOptions itself, whose
// useNoiseReduction the desktop program's dialogs may also write; every
// access to that field of the shared record goes through the atomic helpers.
int noiseReductionOn(const StackOptions& options) {
    if (&options == &stackOptions) return sharedUseNoiseReduction();
    return options.useNoiseReduction;
}

// An unusable dark frame turns noise reduction off for this job and for the
// jobs after it, so the desktop program shows (and saves) it switched off.
void turnOffNoiseReduction(StackOptions& options) {
    if (&options != &stackOptions) options.useNoiseReduction = 0;
    setSharedUseNoiseReduction(0);
}

// Names travel in 512-byte buffers through the codecs; a longer name would be
// cut into a different file name, so it is refused instead.
bool nameFits(const char* name) { return std::strlen(name) <= kMaxNameLength; }

// The engine addresses every image at four bytes per pixel. 16-bit files
// (64 bits per pixel) keep the high byte of each sample; any other layout is
// refused.
int makeWorkingLayout(StackImage& image, const char* name) {
    if (image.bitsPerPixel == 64) reduceToEightBit(image);
    if (image.bitsPerPixel != 32) {
        reportError("%s has %d bits per pixel and cannot be combined", name, image.bitsPerPixel);
        return -1;
    }
    return 0;
}

// Loads one file into image in the 32-bit working layout. On failure every
// pixel block is released and -1 returned after the messages of the layer
// that found the problem.
int loadWorkingImage(StackImage& image, const char* name) {
    initImage(image);
    if (!nameFits(name)) {
        reportError("File name longer than %zu characters: %.60s...", kMaxNameLength, name);
        return -1;
    }
    if (loadImage(image, name) != 0 || makeWorkingLayout(image, name) != 0) {
        releasePixels(image);
        return -1;
    }
    return 0;
}

void loadDarkFrame(StackOptions& options, StackImage& darkFrame) {
    setStatusMessage("Reading dark-frame: %s\n", options.darkFrameFile);
    if (loadWorkingImage(darkFrame, options.darkFrameFile) != 0) {
        reportError("Problem loading dark-frame: %s\n", options.darkFrameFile);
        darkFrame.fileName[0] = '\0';
        turnOffNoiseReduction(options);
        return;
    }
    // Longer names were refused before loading, so this always copies.
    const std::size_t length = std::strlen(options.darkFrameFile);
    if (length < sizeof darkFrame.fileName) std::memcpy(darkFrame.fileName, options.darkFrameFile, length + 1);
    scaleDarkFrame(darkFrame);
}

void writeOutput(const StackOptions& options, StackImage& accumulator) {
    setStatusMessage("Writing output image: %s\n", options.outputName);
    if (!nameFits(options.outputName)) {
        reportError("Output file name longer than %zu characters; no file written", kMaxNameLength);
        return;
    }
    saveImage(accumulator, options.outputName);  // the writer reports its own failures
}

}  // namespace

int runSelectedMode(int argc, char** argv) {
    StackOptions& options = jobOptions();
    options.combineFunc = options.combine_mode == kModeBrighten ? combineBrightest : combineAdd;
    buildTransferCurve(options.presetGammaCurve, options.gamma);
    return runStacking(argc, argv);
}

int runStacking(int argc, char** argv) {
    StackOptions& options = jobOptions();
    imagesProcessed = 0;
    processingActive = 1;

    StackImage accumulator;
    StackImage darkFrame;
    StackImage image;
    initImage(accumulator);
    initImage(darkFrame);
    initImage(image);

    if (noiseReductionOn(options) && options.darkFrameFile[0] != '\0') loadDarkFrame(options, darkFrame);

    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        if (name == nullptr || name[0] == '-') continue;

        setStatusMessage("Loading image %d: %s\n", imagesProcessed.load() + 1, name);
        if (loadWorkingImage(image, name) != 0) {
            reportError("Problem loading %s...ignoring\n", name);
            continue;
        }

        if (imagesProcessed == 0) {
            // A first image whose merge failed may have shaped an accumulator already.
            releasePixels(accumulator);
            copyImageHeader(image, accumulator);
            if (makeAccumulator(accumulator) != 0) {
                // Every later input must have this size, so none could be merged either.
                reportError("Not enough memory to combine images of %d x %d pixels", image.width,
                            image.height);
                releasePixels(image);
                break;
            }
            setStatusMessage("Setting output image dimensions: %d x %d\n", accumulator.width,
                             accumulator.height);
            if (noiseReductionOn(options) && !compareImages(&darkFrame, &image)) {
                turnOffNoiseReduction(options);
                reportError("Dark frame image can not be combined with input images -- Turning off noise reduction\n");
            }
        } else if (!compareImages(&image, &accumulator)) {
            reportError("Cannot combine %s...\nNote: all input images must have the same dimensions.", name);
            releasePixels(image);
            continue;
        }

        if (stopRequested != 0) {
            releasePixels(image);
            releasePixels(accumulator);
            releasePixels(darkFrame);
            stopRequested = 0;
            processingActive = 0;
            return -1;
        }

        setStatusMessage("Combining data...\n");
        if (mergeImage(accumulator, image, darkFrame) == 0) ++imagesProcessed;
        releasePixels(image);
    }

    setStatusMessage("Finalizing...\n");
    if (finaliseImage(accumulator) != 0) {
        reportError("Could not create final image.");
    } else {
        writeOutput(options, accumulator);
    }

    releasePixels(accumulator);
    releasePixels(darkFrame);
    processingActive = 0;
    printText("Finished.\n");
    storeStatusMessage(" ");
    return 0;
}
