// HostPowerService::notify: what a host power event does to the running machines.
#include <server/host/host-power-service.h>

#include <QuilAPI.h>

#include <server/pm/performance-collector.h>
#include <server/root/quillstone.h>
#include <server/session/session-machine.h>

namespace {

/** The consoles of the machines with an open direct session, in the root's machine order. */
std::vector<ComPtr<IConsole>> powerOpenedConsoles(Quillstone *pRoot)
{
    std::vector<ComObjPtr<SessionMachine>> machines;
    std::vector<ComPtr<IInternalSessionControl>> controls;
    pRoot->getOpenedMachines(machines, &controls);
    std::vector<ComPtr<IConsole>> consoles;
    for (ComPtr<IInternalSessionControl> &pControl : controls)
    {
        ComPtr<IConsole> pConsole;
        if (SUCCEEDED(pControl->GetRemoteConsole(pConsole.asOutParam())) && pConsole)
            consoles.push_back(pConsole);
    }
    return consoles;
}

} // namespace

HostPowerService::HostPowerService(Quillstone *aParent) : mParent(aParent) {}

HostPowerService::~HostPowerService() = default;

void HostPowerService::notify(HostPowerEvent aEvent)
{
    switch (aEvent)
    {
        case HostPowerEvent_Suspend:
        {
            if (PerformanceCollector *pCollector = mParent->performanceCollector())
                pCollector->pauseSampler();
            for (ComPtr<IConsole> &pConsole : powerOpenedConsoles(mParent))
                // A machine the user paused refuses and stays paused after the resume.
                if (SUCCEEDED(pConsole->Pause()))
                    pausedConsoles.push_back(pConsole);
            break;
        }
        case HostPowerEvent_Resume:
            for (ComPtr<IConsole> &pConsole : pausedConsoles)
                pConsole->Resume();
            if (PerformanceCollector *pCollector = mParent->performanceCollector())
                pCollector->restartSampler();
            pausedConsoles.clear();
            break;
        case HostPowerEvent_BatteryLow:
        {
            // One save after the other; saved machines are not restarted by a later resume.
            for (ComPtr<IConsole> &pConsole : powerOpenedConsoles(mParent))
            {
                ComPtr<IProgress> pProgress;
                if (FAILED(pConsole->SaveState(pProgress.asOutParam())) || !pProgress)
                    continue;
                if (SUCCEEDED(pProgress->WaitForCompletion(-1)))
                {
                    LONG lResult = 0;
                    pProgress->get_ResultCode(&lResult);
                }
            }
            break;
        }
    }
}
