// The rights of the tests' build of the install helper, never linked into the program: the
// base folder counts as writable only in the "elevated" copy, which the fake launcher starts as
// a plain child with QUIL_EXTPACK_HELPER_ELEVATED set; with QUIL_EXTPACK_HELPER_REFUSE set the
// prompt is dismissed instead. QUIL_EXTPACK_HELPER_RECORD names a file that gets each launch's
// arguments, one line.
#include "helper-rights.h"

#include <win/process-launcher.h>

#include <rt/err.h>

#include <cstdlib>
#include <fstream>

namespace {

class FakeElevation final : public win::ProcessLauncher
{
public:
    int launch(const char *pszProgram, const std::vector<std::string> &args, bool fElevated,
               std::unique_ptr<win::ChildProcess> &pChild) override
    {
        if (const char *pszRecord = std::getenv("QUIL_EXTPACK_HELPER_RECORD"))
        {
            std::ofstream Record(pszRecord, std::ios::app);
            Record << (fElevated ? "elevated" : "plain");
            for (std::string const &strArg : args)
                Record << " " << strArg;
            Record << "\n";
        }
        if (std::getenv("QUIL_EXTPACK_HELPER_REFUSE"))
            // The prompt's own status for a dismissal.
            return win::ChildProcess::start("/bin/sh", {"sh", "-c", "exit 126"}, true, pChild);
        ::setenv("QUIL_EXTPACK_HELPER_ELEVATED", "1", 1);
        std::vector<std::string> aArgs{pszProgram};
        aArgs.insert(aArgs.end(), args.begin(), args.end());
        return win::ChildProcess::start(pszProgram, aArgs, false, pChild);
    }
};

} // namespace

bool extPackHelperIsRoot() noexcept
{
    return false;
}

bool extPackHelperCanWrite(const char *) noexcept
{
    return std::getenv("QUIL_EXTPACK_HELPER_ELEVATED") != nullptr;
}

win::ProcessLauncher &extPackHelperLauncher() noexcept
{
    static FakeElevation s_Launcher;
    return s_Launcher;
}
