// Smaller copies of finished images: area averaging in linear light.
//
// Each pixel of the copy is the mean, in linear intensity, of the part of
// the source it covers, every source pixel weighted by the share of its
// area inside (so edges that cut a pixel count it in part). Averaging codes
// instead of light would darken every star and thin every trail; averaging
// light keeps their brightness as the eye sees it when stepping back.
#pragma once

#include "engine/transfer.h"
#include "image/image.h"

// The size, rounded to whole pixels, of the largest picture of the source's
// shape that fits in boxWidth x boxHeight without being larger than the
// source: the source's own size when it fits already. A box side of 0 or
// less leaves that side free. Both at least 1 for a source with pixels;
// both 0 for an empty source.
void fitInside(int width, int height, int boxWidth, int boxHeight, int& fitWidth, int& fitHeight);

// Makes target a width x height 32-bit image (fill byte 255) of the 32-bit
// source by area averaging: codes become linear values through curve, are
// averaged and go back through the same curve (TransferCurve::toCode, as
// every finished image). The same size copies the pixels unchanged. Rows of
// the target are shared among up to threads threads (threads < 1 counts as
// 1). Returns 0, or -1 after reporting when the source is not a 32-bit
// image with pixels, the size is 0 or less, or memory is short (target then
// holds no pixels). target may keep its pixel block for the next call
// (reservePixels).
int resampleArea(const StackImage& source, StackImage& target, int width, int height, const TransferCurve& curve,
                 int threads = 1);

// The same from a run's accumulator before it is finalised, so that a
// smaller copy of the result so far costs no finalisation at full size:
// resampleTotals from totals (192 bits per pixel), each divided by divisor
// where finalisation divides (divisorApplies); resampleHeld from a held
// accumulator of the brightest rule, with the dark frame its merges
// subtracted (nullptr, or one of another size, for none). The copy differs
// from a copy of the finished image only where the finished image rounds
// a value to its code before averaging. 0, or -1 after reporting.
int resampleTotals(const StackImage& totals, double divisor, StackImage& target, int width, int height,
                   const TransferCurve& curve, int threads = 1);
int resampleHeld(const StackImage& held, const StackImage* darkFrame, StackImage& target, int width, int height,
                 const TransferCurve& curve, int threads = 1);
