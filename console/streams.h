// The console program's standard streams: progress lines are secondary to
// the result, so a reader that goes away never ends a run.
#pragma once

// Opens /dev/null on any of the three standard descriptors that is closed,
// so no file the run opens later can take the number of one and receive
// progress lines; and ignores SIGPIPE, so a write to a pipe whose reader
// has quit fails instead of ending the process. Call first in main.
void guardStandardStreams();

// True once a write to standard output has failed (its reader quit, its disk
// is full): from then on standard output goes to /dev/null and the run goes
// on without its lines. Checks the stream's error flag; cheap to call after
// every line.
bool standardOutputLost();
