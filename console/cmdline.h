// The console program's switches.
#pragma once

#include <string>

#include "pipeline/stackrun.h"

// What the command line asks for: the job and the verbose switch.
struct CommandLine {
    StackJob job;
    bool verbose = false;
    std::string printed;  // what the switches print on standard output, in order
    std::string error;    // the message of a refused switch, with its line end
};

enum class ParseOutcome {
    Run,            // run the job
    Usage,          // -?: show the usage text (status 0)
    Version,        // -v: show the version (status 0)
    UnknownSwitch,  // error holds the message (status 1)
    NameTooLong,    // an -o or -s name over 511 characters (status 1)
};

// Applies every switch from argv[1] on, in order, to options, and collects
// every other argument as an input name; after "--" every argument is an
// input name. Stops at the first switch that ends the program (-?, -v, an
// unknown switch, a name too long). Prints nothing and never ends the
// process: what the switches say is left in options.printed and
// options.error.
ParseOutcome parseCommandLine(int argc, const char* const* argv, CommandLine& options);

// Prints the banner, the help text and the usage text.
void printUsage();
