// The console program's switches.
#pragma once

#include "pipeline/stackrun.h"

// What the command line asks for: the job and the verbose switch.
struct CommandLine {
    StackJob job;
    bool verbose = false;
};

// Applies every switch from argv[1] on, in order, to options, and collects
// every other argument as an input name; after "--" every argument is an
// input name. Returns 0. Ends the process for -?
// and -v (status 0), for a switch it does not know and for an -o or -s name
// longer than 511 characters (status 1).
int parseCommandLine(int argc, char** argv, CommandLine& options);

// Prints the banner, the help text and the usage text, then ends the process
// with status 0.
[[noreturn]] void printUsage();
