// main of a support-driver program: the program's entry runs on a simulated machine whose
// driver image is the QuilDrv.so beside the program.
#include <diag/sup-host.h>

#include <sup/SUPDrvSim.h>

#include <sup/SUPR3.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

int SupHostInitAndSUPLib()
{
    int rc = RTR3InitAndSUPLib();
    return RT_SUCCESS(rc) ? SUPR3Init(nullptr) : rc;
}

int main(int argc, char **argv)
{
    std::error_code ec;
    std::filesystem::path const exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string const image = (exe.parent_path() / "QuilDrv.so").string();

    // Four processors of a 64-bit host (long mode, no-execute pages) and a clock of its own.
    ntsim::Config cfg;
    cfg.cCpus = 4;
    cfg.fManualTime = false;
    supsim::Machine machine;
    bool const fPresent = !ec && std::filesystem::exists(image, ec);
    supsim::Boot(machine, fPresent ? image.c_str() : "", cfg, nullptr);
    ntsim::CpuScenario cpu;
    cpu.cpuid[0x80000001] = {0, 0, 0, (1u << 20) | (1u << 29)};
    ntsim::SetCpuScenario(cpu);
    SUPR3SetClientProcess(machine.pProcess.get());

    int rcExit = SupHostMain(argc, argv);

    // The program's threads that come back from the driver from now on never run its code.
    SUPR3EndClientProcess();
    SUPR3SetClientProcess(nullptr);
    for (const std::string &s : supsim::Shutdown(machine))
    {
        std::fprintf(stderr, "diag-sup-host: %s\n", s.c_str());
        if (rcExit == 0)
            rcExit = 1;
    }
    return rcExit;
}
