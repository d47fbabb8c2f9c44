// Small renditions of a run's image for a live preview.
#pragma once

#include "engine/transfer.h"
#include "image/image.h"
#include "pipeline/stackrun.h"

// The largest size of the image's aspect that fits maxWidth x maxHeight (never
// larger than the image itself). False when nothing fits.
bool previewSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight);

// The running totals of an accumulator (three doubles per pixel) shown as they
// would come out if the run ended now: each preview pixel is the mean of a
// few samples spread over its block, divided by divisor and converted
// through curve. Reads a few samples a pixel, not the whole accumulator, so
// it costs little however large the image.
PreviewImage previewOfTotals(const StackImage& accumulator, double divisor, const TransferCurve& curve,
                             int maxWidth, int maxHeight);

// A held accumulator of the brightest rule shown the same way; darkFrame is
// the dark frame its merges subtract, or nullptr.
PreviewImage previewOfHeld(const StackImage& held, const StackImage* darkFrame, const TransferCurve& curve,
                           int maxWidth, int maxHeight);

// A finished 32-bit image, scaled down the same way.
PreviewImage previewOfImage(const StackImage& image, int maxWidth, int maxHeight);
