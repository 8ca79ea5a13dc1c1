// Booting and shutting down the support driver on the simulated kernel.
#include <sup/SUPDrvSim.h>

#include <chrono>
#include <thread>

namespace supsim {

void Boot(Machine &machine, const char *pszImage, const ntsim::Config &cfg, NTSTATUS *prcDriver)
{
    ntsim::Start(cfg);
    NTSTATUS rc = STATUS_SUCCESS;
    machine.pDriver = ntsim::LoadDriver(pszImage, u"\\Driver\\QuilDrv", &rc);
    if (prcDriver)
        *prcDriver = rc;
    machine.pProcess = ntsim::CreateProcess();
    ntsim::TakeDbgPrint();
}

std::vector<std::string> Shutdown(Machine &machine)
{
    std::vector<std::string> findings;
    if (machine.pProcess)
        machine.pProcess->End();
    if (machine.pDriver)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        NTSTATUS rc;
        while ((rc = ntsim::UnloadDriver(machine.pDriver)) == STATUS_DEVICE_BUSY
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (rc != STATUS_SUCCESS)
            findings.push_back("the driver did not unload: status " + std::to_string(rc));
        machine.pDriver = nullptr;
    }
    machine.pProcess.reset();
    ntsim::Stop();
    for (std::string &s : ntsim::TakeFailures())
        findings.push_back(std::move(s));
    return findings;
}

} // namespace supsim
