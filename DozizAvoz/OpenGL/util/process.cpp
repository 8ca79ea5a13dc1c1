// Process helpers: sleeping, spawning and killing programs, the program's name and directory.
//
// Linux notes:
// - crSpawn joins the elements with blanks and splits that line again at blanks, so an
//   element holding a blank arrives as several words, as the command line did. The program is
//   found on PATH (posix_spawnp); the child keeps only standard input, output and error.
// - A process is named by its id: crSpawn answers the child's pid, crGetPID getpid().
// - crKill ends the child with SIGKILL and reaps it, so no zombie stays behind.
// - crGetProcName takes the part after the last '/' of /proc/self/exe.
#include "cr_error.h"
#include "cr_process.h"
#include "cr_string.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

void sleepNanoseconds(unsigned long long ns)
{
    timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

/** The words of argv joined by blanks, split again at blanks. */
std::vector<std::string> commandWords(const char *argv[])
{
    std::string line = argv[0] ? argv[0] : "";
    for (size_t i = 1; argv[0] && argv[i]; i++)
    {
        line += ' ';
        line += argv[i];
    }
    std::vector<std::string> words;
    size_t off = 0;
    while (off <= line.size())
    {
        size_t const offBlank = std::min(line.find(' ', off), line.size());
        if (offBlank > off)
            words.emplace_back(line, off, offBlank - off);
        off = offBlank + 1;
    }
    return words;
}

} // namespace

extern "C" void crSleep(unsigned int seconds)
{
    sleepNanoseconds(seconds * 1000000000ull);
}

extern "C" void crMsleep(unsigned int msec)
{
    sleepNanoseconds(msec * 1000000ull);
}

extern "C" CRpid crSpawn(const char *, const char *argv[])
{
    std::vector<std::string> words = commandWords(argv);
    if (words.empty())
    {
        crWarning("crSpawn failed, %d", EINVAL);
        return 0;
    }
    std::vector<char *> args;
    for (std::string &word : words)
        args.push_back(word.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int const rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
    {
        crWarning("crSpawn failed, %d", rc);
        return 0;
    }
    return static_cast<CRpid>(pid);
}

extern "C" void crKill(CRpid pid)
{
    if (pid == 0)
        return;
    if (kill(static_cast<pid_t>(pid), SIGKILL) == 0)
        while (waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR)
        {
        }
}

extern "C" void crGetProcName(char *name, int maxLen)
{
    if (maxLen <= 0)
        return;
    name[0] = '\0';
    char szPath[1000];
    ssize_t const cch = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (cch <= 0)
        return;
    szPath[cch] = '\0';
    if (const char *pszSlash = crStrrchr(szPath, '/'))
        crStrncpy(name, pszSlash + 1, static_cast<unsigned int>(maxLen));
}

extern "C" int crGetCurrentDir(char *dir, int maxLen)
{
    if (maxLen <= 0)
        return 0;
    if (!getcwd(dir, static_cast<size_t>(maxLen)))
    {
        dir[0] = '\0';
        return 0;
    }
    return crStrlen(dir);
}

extern "C" CRpid crGetPID(void)
{
    return static_cast<CRpid>(getpid());
}
