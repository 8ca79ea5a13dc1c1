// The guest machine's process as the VM runs it: its private folder, its start on a thread that
// lasts and its end. Internal to the monitor stand-in.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <sys/types.h>

/**
 * A private folder (0700) for a machine's socket and session, locked while this process holds
 * pfdLock open; private folders of VM processes that are gone (killed, so they could not remove
 * theirs) are removed first. Empty, with *pError, when none can be made.
 */
std::string fakeGuestMachineFolder(int *pfdLock, std::string *pError);
/** Removes a folder made above (links inside are removed, not followed) and closes its lock. */
void fakeGuestMachineFolderRemove(const std::string &folder, int fdLock);

/** The folder the machine and its programs work in: the home folder of this process's user. */
std::string fakeGuestMachineWorkFolder();

/**
 * Runs fnFork on a thread that lives as long as this process and hands back its result: the
 * parent-death signal a child asks for follows the thread that forked it, and the VM's own
 * threads end before the VM does.
 */
pid_t fakeGuestMachineFork(const std::function<pid_t()> &fnFork);

/**
 * Ends the machine (pid, leading a process group of its own): it has until the deadline to stop
 * by itself (the caller ended its link), then it is killed; what is left of its group goes with it.
 */
void fakeGuestMachineEnd(pid_t pid, std::chrono::steady_clock::time_point deadline);
