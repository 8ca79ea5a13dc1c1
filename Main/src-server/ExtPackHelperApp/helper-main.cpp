// The install helper program's course: arguments, rights, command, and the report on its
// standard error that the server reads.
//
// Linux notes:
// - Without the right to write into the base folder, and not root, the helper runs itself
//   again through the platform's elevation ("pkexec"), which asks the user. That copy gets the
//   pack file, opened here with the caller's rights, as its standard input ("--tarball -"),
//   writes to the same standard error, and its exit status is passed on. A dismissed prompt is
//   "Operation canceled by the user".
#include "helper-main.h"

#include "helper-options.h"
#include "helper-rights.h"
#include "pack-folders.h"

#include <win/process-launcher.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/process.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int helperFailure(const std::string &strMessage)
{
    std::fprintf(stderr, "%s\n", strMessage.c_str());
    return 1;
}

std::string helperStatusText(int vrc)
{
    char szStatus[128];
    RTStrPrintf(szStatus, sizeof(szStatus), "%Rrc", vrc);
    return szStatus;
}

/** The pack file, opened with this process's rights, becomes the standard input. */
bool helperTarballToStdin(const std::string &strTarball, std::string &rstrError)
{
    int const fd = ::open(strTarball.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat St;
    bool fOk = fd >= 0 && ::fstat(fd, &St) == 0 && S_ISREG(St.st_mode);
    if (fOk)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        fOk = ::dup2(fd, STDIN_FILENO) == STDIN_FILENO; // without close-on-exec: the copy reads it
    }
    if (fd >= 0)
        ::close(fd);
    if (!fOk)
        rstrError = "Cannot open '" + strTarball + "' as a regular file";
    return fOk;
}

/** Runs this program again elevated with the checked options; its exit status. */
int helperRunElevated(const HelperOptions &rOpts)
{
    std::string strError;
    std::vector<std::string> aArgs;
    switch (rOpts.enmCommand)
    {
        case HelperCommand::Install:
            if (rOpts.strTarball != kszHelperTarballStdin && !helperTarballToStdin(rOpts.strTarball, strError))
                return helperFailure(strError);
            aArgs = {"install", "--base-dir", rOpts.strBaseDir, "--cert-dir", rOpts.strCertDir, "--name", rOpts.strName,
                     "--tarball", kszHelperTarballStdin};
            if (rOpts.fReplace)
                aArgs.emplace_back("--replace");
            break;
        case HelperCommand::Uninstall:
            aArgs = {"uninstall", "--base-dir", rOpts.strBaseDir, "--name", rOpts.strName};
            if (rOpts.fForced)
                aArgs.emplace_back("--forced");
            break;
        case HelperCommand::Cleanup:
            aArgs = {"cleanup", "--base-dir", rOpts.strBaseDir};
            break;
    }

    char szExec[4100];
    if (!RTProcGetExecutablePath(szExec, sizeof(szExec)))
        return helperFailure("Cannot get executable name");
    std::unique_ptr<win::ChildProcess> pChild;
    int vrc = extPackHelperLauncher().launch(szExec, aArgs, true /*fElevated*/, pChild);
    if (RT_SUCCESS(vrc) && !pChild)
        vrc = VERR_INTERNAL_ERROR;
    RTPROCSTATUS Status = {};
    if (RT_SUCCESS(vrc))
        vrc = pChild->wait(RT_INDEFINITE_WAIT, &Status);
    if (RT_SUCCESS(vrc))
        vrc = pChild->launchStatus(Status);
    if (vrc == VERR_CANCELLED)
        return helperFailure("Operation canceled by the user");
    if (RT_FAILURE(vrc))
        return helperFailure(std::string("Could not launch a privileged process '") + szExec + "' ("
                             + helperStatusText(vrc) + ")");
    if (Status.enmReason != RTPROCEXITREASON_NORMAL)
        return helperFailure("The privileged copy of the installer was killed by signal " + std::to_string(Status.iStatus));
    return Status.iStatus;
}

bool helperFolderExists(const std::string &strPath)
{
    struct stat St;
    return ::stat(strPath.c_str(), &St) == 0;
}

} // namespace

int extPackHelperMain(int argc, char **argv)
{
    // Modes are set explicitly; this only keeps what is made in between from being open to others.
    ::umask(022);
    try
    {
        HelperOptions Opts;
        std::string strError;
        if (!parseHelperOptions(argc, argv, Opts, strError) || !checkHelperOptions(Opts, strError))
            return helperFailure(strError);

        // Nothing to remove where there is no base folder, and no rights needed for that.
        if (Opts.enmCommand == HelperCommand::Install || helperFolderExists(Opts.strBaseDir))
        {
            if (!extPackHelperIsRoot() && !extPackHelperCanWrite(Opts.strBaseDir.c_str()))
                return helperRunElevated(Opts);
            int vrc = VINF_SUCCESS;
            switch (Opts.enmCommand)
            {
                case HelperCommand::Install:
                    vrc = extPackHelperInstall(Opts, strError);
                    break;
                case HelperCommand::Uninstall:
                    vrc = extPackHelperUninstall(Opts, strError);
                    break;
                case HelperCommand::Cleanup:
                    vrc = extPackHelperCleanup(Opts, strError);
                    break;
            }
            if (RT_FAILURE(vrc))
                return helperFailure(strError);
        }
        std::fputs("rcExit=RTEXITCODE_SUCCESS\n", stderr);
        return 0;
    }
    catch (const std::bad_alloc &)
    {
        return helperFailure("Out of memory");
    }
}
