// The console program's command line: what it asks for, and the parser that
// applies the rows of the option table (console/options.h) in order.
#pragma once

#include <string>

#include "pipeline/stackrun.h"

// How the progress of a run is shown on the error stream.
enum class ProgressFormat {
    Terminal,  // a bar when the error stream is a terminal, else nothing
    Json,      // one JSON object a line
};

// What the command line asks for: the job and how the program talks.
struct CommandLine {
    StackJob job;
    bool verbose = false;
    bool quiet = false;  // nothing on standard output but what an option asks to show
    ProgressFormat progress = ProgressFormat::Terminal;
    bool cometGiven = false;  // --comet was given (even --comet=inf)
    std::string printed;  // what the switches print on standard output, in order
    std::string error;    // the message of a refused option, with its line end
};

enum class ParseOutcome {
    Run,            // run the job
    Usage,          // -?: show the usage text (status 0)
    Version,        // -v: show the version (status 0)
    Help,           // --help: show the option summary (status 0)
    LongVersion,    // --version: "lumacomb 1.03" (status 0)
    UnknownSwitch,  // error holds the message (status 1)
    NameTooLong,    // an -o or -s name over 511 characters (status 1)
    BadValue,       // a long option without its value, or with one it does not take (status 1)
    ListUnreadable, // a --files-from list could not be read (status 2)
};

// Applies every option from argv[1] on, in order, to options, and collects
// every other argument as an input name; after "--" every argument is an
// input name. A switch is '-' and a letter of either case with its value
// directly after it ("-d2"); a long option is "--name", with its value after
// '=' or as the next argument. Stops at the first option that ends the
// program (-?, -v, --help, --version, a refused option). Prints nothing and
// never ends the process: what the options say is left in options.printed
// and options.error.
ParseOutcome parseCommandLine(int argc, const char* const* argv, CommandLine& options);

// Prints the banner, the help text and the usage text.
void printUsage();

// Prints the summary of every option, grouped, made from the option table.
void printOptionSummary();
