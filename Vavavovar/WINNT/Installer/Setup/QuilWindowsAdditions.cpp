// QuilWindowsAdditions, the setup loader: starts the setup program for the guest's processor
// architecture, named after the loader's own file with "-amd64" or "-x86" in place of its
// extension, with the loader's arguments, and does not wait for it.
//
// Linux notes:
// - Programs have no extension: the base is the loader's path without the extension of its file
//   name (a dot in a folder's name stays).
// - The architecture is the kernel's (uname): a 64-bit machine runs "-amd64".
// - The arguments are passed unchanged, each as one argument, with no length limit: re-joining
//   them with spaces would split an argument that holds a space.
// - There is no elevation: a program that cannot be started is an error at once.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/utsname.h>
#include <unistd.h>

extern char **environ;

namespace {

/** The loader's own path: its file, else the first argument, else its name. */
std::string setupOwnPath(int argc, char **argv)
{
    char szExe[4096];
    ssize_t const cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (cch > 0)
        return std::string(szExe, size_t(cch));
    return argc > 0 && argv[0] && *argv[0] ? argv[0] : "QuilWindowsAdditions";
}

bool setupOs64()
{
    utsname name{};
    if (uname(&name) != 0)
    {
        std::printf("ERROR: Could not determine process type!\n");
        return false;
    }
    return !std::strcmp(name.machine, "x86_64") || !std::strcmp(name.machine, "aarch64");
}

/** The platform error of a start that failed. */
long setupWinError(int iErrno)
{
    switch (iErrno)
    {
        case ENOENT: return 2;     // ERROR_FILE_NOT_FOUND
        case ENOTDIR: return 3;    // ERROR_PATH_NOT_FOUND
        case EACCES: return 5;     // ERROR_ACCESS_DENIED
        case ENOEXEC: return 193;  // ERROR_BAD_EXE_FORMAT
        case ENOMEM: return 8;     // ERROR_NOT_ENOUGH_MEMORY
        default: return 31;        // ERROR_GEN_FAILURE
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string const own = setupOwnPath(argc, argv);
    size_t const offName = own.rfind('/') == std::string::npos ? 0 : own.rfind('/') + 1;
    size_t const offDot = own.rfind('.');
    std::string const base = offDot != std::string::npos && offDot > offName ? own.substr(0, offDot) : own;
    std::string program = base + (setupOs64() ? "-amd64" : "-x86");

    std::vector<char *> args{program.data()};
    for (int i = 1; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    pid_t pid = 0;
    int const iErr = posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ);
    if (iErr)
    {
        std::printf("ERROR: Could not launch program! Code: %ld\n", setupWinError(iErr));
        return 1;
    }
    return 0;
}
