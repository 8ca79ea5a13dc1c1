// main of a support-driver program: the program's entry runs on a simulated machine whose
// driver image is the QuilDrv.so beside the program.
#include <diag/sup-host.h>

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

    suphost::Machine machine;
    bool const fPresent = !ec && std::filesystem::exists(image, ec);
    suphost::Boot(machine, fPresent ? image.c_str() : "", suphost::ProgramSettings(), nullptr);
    SUPR3SetClientProcess(machine.pProcess.get());

    int rcExit = SupHostMain(argc, argv);

    for (const std::string &s : suphost::Shutdown(machine))
    {
        std::fprintf(stderr, "diag-sup-host: %s\n", s.c_str());
        if (rcExit == 0)
            rcExit = 1;
    }
    return rcExit;
}
