// The console program's switches.
#pragma once

// Applies every switch from argv[1] on, in order, to stackOptions and skips
// input names (anything not beginning with '-'). Returns 0. Ends the process
// for -? and -v (status 0), for a switch it does not know and for an -o or -s
// name longer than 511 characters (status 1).
int parseCommandLine(int argc, char** argv);

// Prints the banner, the help text and the usage text, then ends the process
// with status 0.
[[noreturn]] void printUsage();
