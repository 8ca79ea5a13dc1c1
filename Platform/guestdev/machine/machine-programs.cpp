// The guest programs a machine starts with itself (its guest service), and their end.
//
// Linux notes:
// - Each program is a child process with the machine's socket in QUIL_GUEST_MACHINE; the
//   kernel kills it when the machine's main thread goes (also when the machine is killed).
// - The machine is a child subreaper: what a program starts and leaves behind (a guest
//   service that was killed leaves the processes it ran for the host) becomes the machine's
//   child, so it ends when the machine stops instead of running on without a guest.
// - One thread reaps every child, polling: a program that ends is logged (on standard error,
//   with its exit code or signal) and leaves no zombie.
#include "machine-programs.h"

#include <guestdev/machine-protocol.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace guestmachine {

namespace {

/** How long programs asked to end have before they are killed. */
constexpr std::chrono::seconds kStopGrace(3);
/** How often the reaper looks. */
constexpr std::chrono::milliseconds kReapPeriod(50);

} // namespace

MachinePrograms::MachinePrograms()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    m_Reaper = std::thread([this] { Reap(); });
}

MachinePrograms::~MachinePrograms()
{
    StopAll();
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_fStop = true;
    }
    m_Cv.notify_all();
    m_Reaper.join();
}

pid_t MachinePrograms::Start(const std::string &command, const std::string &socketPath)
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
    std::lock_guard<std::mutex> guard(m_Lock);   // the reaper sees it only once it is listed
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
    if (pid > 0)
    {
        m_Started[pid] = command;
        m_fNone = false;
        m_cStarts++;
        m_Cv.notify_all();
    }
    return pid;
}

bool MachinePrograms::IsStarted(pid_t pid)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Started.count(pid) != 0;
}

void MachinePrograms::Reap()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    while (!m_fStop)
    {
        siginfo_t info{};
        lock.unlock();
        int const rc = waitid(P_ALL, 0, &info, WEXITED | WNOHANG);
        int const iErr = errno;
        lock.lock();
        if (rc == 0 && info.si_pid > 0)
        {
            if (auto it = m_Started.find(info.si_pid); it != m_Started.end())
            {
                if (info.si_code == CLD_EXITED)
                    std::fprintf(stderr, "QuilGuestMachine: the guest program %s (process %d) ended with exit code %d\n",
                                 it->second.c_str(), int(info.si_pid), info.si_status);
                else
                    std::fprintf(stderr, "QuilGuestMachine: the guest program %s (process %d) was ended by signal %d\n",
                                 it->second.c_str(), int(info.si_pid), info.si_status);
                m_Started.erase(it);
            }
            continue;   // more may have ended
        }
        bool const fNone = rc != 0 && iErr == ECHILD;
        if (fNone != m_fNone)
        {
            m_fNone = fNone;
            m_Cv.notify_all();
        }
        uint64_t const cStarts = m_cStarts;
        m_Cv.wait_for(lock, kReapPeriod, [&] { return m_fStop || m_cStarts != cStarts; });
    }
}

void MachinePrograms::SignalChildren(int iSignal, std::set<pid_t> *pDone)
{
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec))
    {
        std::ifstream children(task.path() / "children");
        for (pid_t pid; children >> pid;)
            if (pDone->insert(pid).second)
            {
                // The reaper may reap a listed child meanwhile and its pid go to another
                // process: the signal goes through a descriptor of the process, once that is
                // seen to be still a child of this one (a later process of the pid is not).
                int const fdPid = int(syscall(SYS_pidfd_open, pid, 0));
                if (fdPid < 0)
                    continue;
                std::ifstream stat(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
                std::string const text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                size_t const off = text.rfind(") ");
                pid_t pidParent = -1;
                if (off != std::string::npos)
                {
                    std::istringstream fields(text.substr(off + 2));
                    char chState = 0;
                    fields >> chState >> pidParent;
                }
                if (pidParent == getpid())
                    syscall(SYS_pidfd_send_signal, fdPid, iSignal, nullptr, 0);
                close(fdPid);
            }
    }
}

void MachinePrograms::StopAll()
{
    // Each child asked once, also one that a program that ended leaves to the machine; those
    // left after the grace are killed the same way.
    std::unique_lock<std::mutex> lock(m_Lock);
    m_fNone = false;   // what the reaper finds after the signals counts
    auto const deadline = std::chrono::steady_clock::now() + kStopGrace;
    for (int iSignal : {SIGTERM, SIGKILL})
    {
        std::set<pid_t> signalled;
        for (;;)
        {
            lock.unlock();
            SignalChildren(iSignal, &signalled);
            lock.lock();
            auto const next = std::chrono::steady_clock::now() + kReapPeriod * 4;
            if (m_Cv.wait_until(lock, iSignal == SIGTERM ? std::min(next, deadline) : next, [&] { return m_fNone; }))
                return;
            if (iSignal == SIGTERM && std::chrono::steady_clock::now() >= deadline)
                break;
        }
    }
}

} // namespace guestmachine
