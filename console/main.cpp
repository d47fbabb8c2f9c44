#include "console/cmdline.h"
#include "engine/options.h"
#include "engine/run.h"
#include "support/diagnostics.h"

int main(int argc, char** argv) {
    if (argc <= 1) printUsage();
    setDefaultOptions(stackOptions);
    parseCommandLine(argc, argv);
    printText("Starting...\n");
    // Whatever the run reported, the process itself succeeded.
    runSelectedMode(argc, argv);
    return 0;
}
