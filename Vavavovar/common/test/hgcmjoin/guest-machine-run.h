// Test support for guest programs in processes of their own: a guest machine (QuilGuestMachine
// serve) in a private temporary folder for as long as the object lives, its host verbs (over
// the host side's socket beside the programs' one), and the environment that points programs
// at it.
#pragma once

#include "guest-program-run.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace guestprog {

class GuestMachineProcess
{
public:
    explicit GuestMachineProcess(const std::string &program, const std::vector<std::string> &extraArgs = {})
        : m_program(program)
    {
        char szDir[] = "/tmp/guest-machine-XXXXXX";
        if (!mkdtemp(szDir))
            return;
        m_dir = szDir;
        chmod(szDir, 0700);
        m_socket = m_dir + "/machine";
        m_hostSocket = m_dir + "/host";
        m_pid = fork();
        if (m_pid == 0)
        {
            // A test process that dies or is aborted takes its machine with it, so no machine
            // outlives it holding the test runner's output open.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<std::string> args{program, "serve", "--socket", m_socket, "--host-socket", m_hostSocket};
            args.insert(args.end(), extraArgs.begin(), extraArgs.end());
            std::vector<char *> argv;
            for (std::string &arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        // Up once its socket is there (a minute at most: a loaded machine starts slowly).
        auto const tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_pid > 0 && !Up() && waitpid(m_pid, nullptr, WNOHANG) == 0
               && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~GuestMachineProcess()
    {
        if (m_pid > 0)
        {
            Host({"stop"});
            int iStatus = 0;
            for (int i = 0; i < 500 && waitpid(m_pid, &iStatus, WNOHANG) == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(m_pid, &iStatus, WNOHANG) == 0)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &iStatus, 0);
            }
        }
        if (!m_dir.empty())
        {
            unlink(m_socket.c_str());
            unlink(m_hostSocket.c_str());
            rmdir(m_dir.c_str());
        }
    }
    GuestMachineProcess(const GuestMachineProcess &) = delete;
    GuestMachineProcess &operator=(const GuestMachineProcess &) = delete;

    bool Up() const
    {
        struct stat st;
        return !m_socket.empty() && stat(m_socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    /** The guest programs' socket (their QUIL_GUEST_MACHINE) and the host side's. */
    const std::string &Socket() const { return m_socket; }
    const std::string &HostSocket() const { return m_hostSocket; }
    /** The environment entry that makes guest programs use this machine. */
    std::string Env() const { return "QUIL_GUEST_MACHINE=" + m_socket; }
    /** The machine's process. */
    pid_t Pid() const { return m_pid; }

    /** One host verb, with its standard input. */
    RunResult Host(const std::vector<std::string> &verb, const std::string &input = {}) const
    {
        std::vector<std::string> args{"host", "--socket", m_hostSocket};
        args.insert(args.end(), verb.begin(), verb.end());
        return RunProgram(m_program, args, {}, input);
    }

private:
    std::string m_program;
    std::string m_dir;
    std::string m_socket;
    std::string m_hostSocket;
    pid_t m_pid = -1;
};

} // namespace guestprog
