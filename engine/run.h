// A whole stacking job, started from an argument vector: entry 0 is not an
// input, entries beginning with '-' are skipped, every other entry is an
// input file name.
#pragma once

// Picks the job's combineFunc, builds the transfer curve and runs the job.
int runSelectedMode(int argc, char** argv);
// Loads, checks, merges, finalises and writes. Returns 0 when the job reached
// its end (with or without an output file), -1 when it stopped on request.
int runStacking(int argc, char** argv);
