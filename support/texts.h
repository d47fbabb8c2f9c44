// Texts shared by the console and the desktop program.
#pragma once

extern const char* const programBanner;   // three lines, no line end after the third
extern const char* const programHelpText; // help text, no line end after the last line
extern const char* const programVersion;  // project()'s VERSION in CMakeLists.txt
