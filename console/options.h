// The table of the console program's options. Every switch and long option
// is one row: the parser, the option summary of --help and the bash
// completion (which asks --help) all read it. A job setting is one row here
// and one field of StackJob.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/cmdline.h"

// The headings of the option summary, in the order it shows them.
enum class OptionGroup { Mode, Rejection, Curve, DarkFrame, Output, Trails, Inputs, Program };

struct ConsoleOption {
    char letter = 0;             // the switch letter in lower case; 0: long form only
    std::string name;  // the long form without "--"; empty: switch only
    // What the value is called in the summary ("N", "NAME"); nullptr when the
    // option takes none. A switch's value is the rest of its argument; a
    // switch without a value ignores that rest ("-ain.bmp" is -a).
    const char* value = nullptr;
    OptionGroup group = OptionGroup::Program;
    std::string summary;  // one line of the --help summary
    // Applies the option with its value ("" when it takes none or none was
    // written). Run to go on; any other outcome ends the parsing.
    std::function<ParseOutcome(CommandLine&, const char* value)> apply;
};

// Appends the rows of camera raw inputs and deep results (deepoptions.cpp).
void appendDeepOptions(std::vector<ConsoleOption>& table);
// Appends the rows of the sky's motion (skyoptions.cpp), and refuses a pole
// or turn given without anything that uses it: Run, or BadValue with the
// message in options.error.
void appendSkyOptions(std::vector<ConsoleOption>& table);
ParseOutcome checkSkyOptions(CommandLine& options);
// Appends the rows of planes, satellites and meteors (streakoptions.cpp),
// and refuses those that need another not given: Run, or BadValue with the
// message in options.error.
void appendStreakOptions(std::vector<ConsoleOption>& table);
ParseOutcome checkStreakOptions(CommandLine& options);

// Appends the rows of the ground merged apart (groundoptions.cpp), and
// refuses a mask without a rule: Run, or BadValue with the message in
// options.error.
void appendGroundOptions(std::vector<ConsoleOption>& table);
ParseOutcome checkGroundOptions(CommandLine& options);
// Keeps a file name an option gives in field, or refuses one longer than a
// run takes (NameTooLong, the message in options.error; what names it).
ParseOutcome storeName(std::string& field, const char* value, const char* what, CommandLine& options);

// Every option, in the order of the summary within each group.
const std::vector<ConsoleOption>& consoleOptions();

// Refuses options given together that do not go together (--comet outside
// Brighten mode): Run, or BadValue with the message in options.error.
ParseOutcome checkOptionsTogether(CommandLine& options);

// The row of a switch letter (either case) or a long name; nullptr when none.
const ConsoleOption* findSwitch(char letter);
const ConsoleOption* findLongOption(const std::string& name);
