// The guest programs a machine starts with itself (its guest service, the tray) and what they
// start in turn: the machine reaps and logs them, and none outlives it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace guestmachine {

class MachinePrograms
{
public:
    /** The machine becomes the reaper of its programs' orphans (they stay its children). */
    MachinePrograms();
    /** Stops every program that is left. */
    ~MachinePrograms();
    MachinePrograms(const MachinePrograms &) = delete;
    MachinePrograms &operator=(const MachinePrograms &) = delete;

    /** Starts a guest program (its words split at spaces) with the machine's socket in its
     *  environment; -1 with errno if not. */
    pid_t Start(const std::string &command, const std::string &socketPath);
    /** The process is one of the programs it started (and has not reaped): one of the guest's
     *  services, not what they or others started. */
    bool IsStarted(pid_t pid);
    /** Ends every child: asked first, killed after a few seconds; returns once none is left. */
    void StopAll();

private:
    void Reap();
    /** Sends the signal to every child of the machine's threads not in *pDone (then added). */
    static void SignalChildren(int iSignal, std::set<pid_t> *pDone);

    std::mutex m_Lock;
    std::condition_variable m_Cv;
    std::map<pid_t, std::string> m_Started;   ///< the programs started, by pid, until reaped
    bool m_fNone = true;   ///< the reaper's last look found no child
    bool m_fStop = false;
    uint64_t m_cStarts = 0;
    std::thread m_Reaper;
};

} // namespace guestmachine
