// The guest programs a machine starts with itself (its guest service), and their end.
//
// Linux notes:
// - Each program is a child process with the machine's socket in QUIL_GUEST_MACHINE; the
//   kernel kills it when the machine's main thread goes (also when the machine is killed).
#include "machine-impl.h"

#include <guestdev/machine-protocol.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace guestmachine {

pid_t MachineStartProgram(const std::string &command, const std::string &socketPath)
{
    // The command's words, split at spaces; the environment ours with the machine's socket.
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.empty())
    {
        errno = EINVAL;
        return -1;
    }
    std::string const prefix = std::string(guestdev::machine::kszMachineEnv) + "=";
    std::vector<std::string> env{prefix + socketPath};
    for (char **ppsz = environ; *ppsz; ppsz++)
        if (std::string(*ppsz).rfind(prefix, 0) != 0)
            env.emplace_back(*ppsz);
    std::vector<char *> argv, envp;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string &var : env)
        envp.push_back(var.data());
    envp.push_back(nullptr);
    pid_t const pid = fork();
    if (pid == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            _exit(127);   // the machine went before the child could follow it
        // The program starts with the signals a guest's would: none blocked, SIGPIPE (which
        // the machine ignores for itself) at its default.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

void MachineStopPrograms(std::vector<pid_t> &pids)
{
    for (pid_t pid : pids)
        kill(pid, SIGTERM);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t pid : pids)
    {
        int iStatus = 0;
        while (waitpid(pid, &iStatus, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                kill(pid, SIGKILL);
                waitpid(pid, &iStatus, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    pids.clear();
}

} // namespace guestmachine
