// The install helper program: the command line, the rights it needs, and the command.
#pragma once

/**
 * Runs the helper (after the runtime's initialisation): on failure a message on the standard
 * error and 1; on success the marker "rcExit=RTEXITCODE_SUCCESS" and 0. When it may not write
 * into the base folder and is not root, it runs itself again elevated and passes that copy's
 * exit status on.
 */
int extPackHelperMain(int argc, char **argv);
