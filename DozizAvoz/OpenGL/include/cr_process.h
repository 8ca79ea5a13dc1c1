// Process helpers: sleeping, spawning and killing programs, the program's name and directory.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** A process designation: the process id. 0 stands for none. */
typedef unsigned long CRpid;

void crSleep(unsigned int seconds);
void crMsleep(unsigned int msec);
/**
 * Starts argv[0] with the elements joined by blanks and split again at blanks (nothing is
 * quoted). command is not used. Returns 0 after a warning when the program cannot start.
 */
CRpid crSpawn(const char *command, const char *argv[]);
/** Ends the process started by crSpawn and reaps it. */
void crKill(CRpid pid);
/** The executable's file name without its directories; empty when it cannot be read. */
void crGetProcName(char *name, int maxLen);
/** The current directory and its length, or an empty string and 0. */
int crGetCurrentDir(char *dir, int maxLen);
CRpid crGetPID(void);

#ifdef __cplusplus
}
#endif
