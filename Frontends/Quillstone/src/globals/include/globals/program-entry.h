// The graphical program's entry: the runtime comes up (with the support library when a machine
// is to be started), then TrustedMain makes the application and the global object and runs the
// manager or the window of one machine.
#pragma once

/**
 * The work of the program's main: initialises the runtime and shows its failure in a box (or,
 * without a display, on standard error) with exit code 1; otherwise returns TrustedMain's code.
 */
int QuillstoneMain(int argc, char **argv, char **envp);

/** Everything after the runtime's start; exported by name from the program. */
extern "C" __attribute__((visibility("default"))) int TrustedMain(int argc, char **argv, char **envp);

/** Prints the usage text to standard output. */
void printUsage();
