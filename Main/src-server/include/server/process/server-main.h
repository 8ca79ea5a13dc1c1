// The API server program's entry: options, registration, the release log and serving.
#pragma once

class ClassObjectTable;

/** The process's table of class objects served to other processes. */
ClassObjectTable &serverClassObjectTable();

/**
 * Runs the server program on its command line and returns its exit status: 0 for serving,
 * usage and version; 1 when the last registration step failed or for a helper request.
 */
int quilSvcMain(int argc, char **argv);
