// Ending the sessions of running machines before the server ends (a stop signal): each VM is
// powered down through its VM process's console, as a client would do it, and the server waits
// until those sessions have ended, so that no VM process runs on with a server that is gone.
//
// Linux notes:
// - The calls go to the VM processes from a thread of their own: one that does not answer
//   holds the server's end no longer than kcMsSessionsEnd, after which its session is torn down
//   as before (Aborted) and its VM process finds its server gone and powers off by itself.
// - A session whose machine does not run (a client that edits settings) is not waited for: the
//   teardown ends it without changing the machine's state.
#include <server/root/quillstone.h>
#include <server/session/session-machine.h>

#include <glue/result-codes.h>

#include <rt/log.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/** How long the server waits at most for the sessions to end. */
constexpr std::chrono::milliseconds kcMsSessionsEnd{30000};

bool isRunningOrTransient(MachineState enmState)
{
    return enmState >= MachineState_FirstOnline && enmState <= MachineState_LastTransient;
}

bool takesPowerDown(MachineState enmState)
{
    return enmState == MachineState_Running || enmState == MachineState_Paused || enmState == MachineState_Stuck;
}

struct EndingSession
{
    ComObjPtr<SessionMachine> pMachine;
    ComPtr<IInternalSessionControl> pControl;
    bool fPowerDownAsked = false;
};

/** What the server's main thread and the thread that ends the sessions share. */
struct SessionsEnd
{
    std::mutex lock;
    std::condition_variable changed;
    bool fDone = false; ///< every session ended
    bool fStop = false; ///< the server waits no longer
};

/**
 * One look at a session: asks a running machine's console for its power-down (once; a save,
 * a snapshot or another operation under way ends first). True when the session has ended.
 */
bool lookAt(EndingSession &rSession)
{
    MachineState enmState = MachineState_Null;
    if (FAILED(rSession.pMachine->get_State(&enmState)))
        return true; // the session machine is gone
    if (rSession.fPowerDownAsked || !takesPowerDown(enmState))
        return false;
    ComPtr<IConsole> pConsole;
    ComPtr<IProgress> pProgress;
    HRESULT hrc = rSession.pControl->GetRemoteConsole(pConsole.asOutParam());
    if (SUCCEEDED(hrc) && pConsole)
        hrc = pConsole->PowerDown(pProgress.asOutParam());
    // Refused for a state that moved on since it was read: asked again at the next look.
    rSession.fPowerDownAsked = hrc != QUIL_E_INVALID_VM_STATE;
    return false;
}

} // namespace

void Quillstone::endOpenSessions()
{
    std::vector<ComObjPtr<SessionMachine>> machines;
    std::vector<ComPtr<IInternalSessionControl>> controls;
    getOpenedMachines(machines, &controls);
    std::vector<EndingSession> sessions;
    for (size_t i = 0; i < machines.size(); i++)
    {
        MachineState enmState = MachineState_Null;
        if (controls[i] && SUCCEEDED(machines[i]->get_State(&enmState)) && isRunningOrTransient(enmState))
            sessions.push_back(EndingSession{machines[i], controls[i]});
    }
    if (sessions.empty())
        return;
    RTLogRelPrintf("Quillstone: powering down %u running machines before the server ends\n", unsigned(sessions.size()));

    auto pEnd = std::make_shared<SessionsEnd>();
    std::thread worker([pEnd, sessions = std::move(sessions)]() mutable {
        for (;;)
        {
            bool fAllEnded = true;
            for (EndingSession &rSession : sessions)
                if (rSession.pMachine && lookAt(rSession))
                    rSession.pMachine.setNull();
                else if (rSession.pMachine)
                    fAllEnded = false;
            std::unique_lock<std::mutex> guard(pEnd->lock);
            if (fAllEnded || pEnd->fStop)
            {
                pEnd->fDone = fAllEnded;
                pEnd->changed.notify_all();
                return;
            }
            pEnd->changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return pEnd->fStop; });
        }
    });
    bool fDone;
    {
        std::unique_lock<std::mutex> guard(pEnd->lock);
        fDone = pEnd->changed.wait_for(guard, kcMsSessionsEnd, [&] { return pEnd->fDone; });
        pEnd->fStop = true;
        pEnd->changed.notify_all();
    }
    if (fDone)
        worker.join();
    else
    {
        // A VM process that does not answer keeps its call; its session is torn down below.
        RTLogRelPrintf("Quillstone: not every running machine was powered down in time; their sessions are aborted\n");
        worker.detach();
    }
}
