/*
 * Holds the texts that the console and desktop programs share: a three-line banner, the help text
 * and the version string, each a constant pointer to one string. Adjacent literals are joined by
 * the compiler into a single string, so each text is one C string that callers print as it is. The
 * version is whatever LUMACOMB_VERSION from support/version.h expands to.
 */
#include "support/texts.h"

#include "support/version.h"

// Title line: 30 blanks, the name, 30 blanks; the two lines below are centred
// on the same 68 columns.
const char* const programBanner =
    "                              Lumacomb                              \n"
    "                   The Lumacomb developers, 2026                    \n"
    "                      (https://lumacomb.org/)                       ";

// Each source line holds one output line of under 80 columns, ending in a blank before its "\n". A
// blank line in the text is a lone "\n" literal, and the last literal has no line end, so the
// caller decides what follows it.
const char* const programHelpText =
    "Lumacomb combines multiple digital images into a single image.  It does this \n"
    "by combining corresponding pixels in each image together using one of these \n"
    "blending modes:\n"
    "\n"
    "1. Stack.  Adds the value of pixels together.  This is useful for \n"
    "synthesizing very long exposures, or to increase the brightness of individual \n"
    "images.\n"
    "2. Average.  Averages the value of pixels.  This is most useful for reducing \n"
    "noise in digital images, by averaging random fluctuations.\n"
    "3. Brighten.  This mode uses the value of the brightest pixel from each source \n"
    "image.  This is useful for stacking images without increasing the overall \n"
    "intensity of the image.  Veru useful for taking pictures of star trails in \n"
    "light-polluted areas.\n"
    "4. Stack/Average Mix.  A combination of stacking and blending.  Using a divisor \n"
    "of 1.0 is equivalent to the \"Stack\" Mode.  Using a divisor equal to the number \n"
    "of input images is equivalent to the \"Average\" mode.  Useful for stacking \n"
    "images and reducing noise simultaneously.\n"
    "\n"
    "Notes: All images must have exactly the same dimensions in order to be \n"
    "combined.  Lumacomb reads and writes JPEG, BMP and TIFF files.  Use a \n"
    "file extenstion of \"jpg\", \"bmp\" or \"tif\" to specify an output format.";

// LUMACOMB_VERSION must expand to something a const char* can point to, such as a string literal;
// the pointer is fixed once the program is built.
const char* const programVersion = LUMACOMB_VERSION;
