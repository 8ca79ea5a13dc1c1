// Test support for the guest service in processes of its own: a guest machine, runs of the
// service and its tools with the machine's environment, a service left running in the
// background, and the statuses the machine recorded for the service's facility.
#pragma once

#include "guest-machine-run.h"

#include <win/named-mutex.h>

#include <rt/err.h>
#include <rt/sha256.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quilsvctest {

using guestprog::GuestMachineProcess;
using guestprog::RunResult;

/** Every service these tests start inherits a fake clock (a file of this process, removed at
 *  exit): the time synchronisation never reaches the real clock, whoever runs the tests. */
inline const bool g_fQuilSvcFakeClock = [] {
    static std::string const s_path = "/tmp/quilsvc-clock-" + std::to_string(getpid());
    setenv("QUIL_GUEST_FAKE_CLOCK", s_path.c_str(), 1);
    atexit([] { unlink(s_path.c_str()); });
    return true;
}();

/** A program started in the background with its output in files, stopped by a signal. */
class Background
{
public:
    Background(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env)
    {
        char szDir[] = "/tmp/quilsvc-bg-XXXXXX";
        if (!mkdtemp(szDir))
            return;
        m_dir = szDir;
        m_pid = fork();
        if (m_pid == 0)
        {
            int const fdIn = open("/dev/null", O_RDONLY);
            int const fdOut = open((m_dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int const fdErr = open((m_dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fdIn, 0);
            dup2(fdOut, 1);
            dup2(fdErr, 2);
            for (const std::string &entry : env)
            {
                size_t const off = entry.find('=');
                setenv(entry.substr(0, off).c_str(), entry.substr(off + 1).c_str(), 1);
            }
            std::vector<char *> argv{const_cast<char *>(program.c_str())};
            for (const std::string &arg : args)
                argv.push_back(const_cast<char *>(arg.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Background()
    {
        if (m_pid > 0 && m_iExit == -2)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        unlink((m_dir + "/out").c_str());
        unlink((m_dir + "/err").c_str());
        rmdir(m_dir.c_str());
    }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    /** Sends the signal (0: none) and waits (bounded) for the exit code; -1 when it did not exit
     *  normally. */
    int Stop(int iSignal)
    {
        if (iSignal)
            kill(m_pid, iSignal);
        int iStatus = 0;
        for (int i = 0; i < 3000 && waitpid(m_pid, &iStatus, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kill(m_pid, 0) == 0 && waitpid(m_pid, &iStatus, WNOHANG) == 0)
            return -1;
        m_iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
        return m_iExit;
    }
    pid_t Pid() const { return m_pid; }
    std::string Out() const { return guestprog::ReadWhole(m_dir + "/out"); }
    std::string Err() const { return guestprog::ReadWhole(m_dir + "/err"); }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_iExit = -2;
};

/** How often the text holds the other. */
inline size_t CountOf(const std::string &text, const std::string &what)
{
    size_t c = 0;
    for (size_t off = text.find(what); off != std::string::npos; off = text.find(what, off + 1))
        c++;
    return c;
}

/** Waits (a minute at most: a loaded machine starts a service slowly) until the program's
 *  output holds the text n times. */
inline bool WaitForOutput(const Background &program, const std::string &what, size_t n = 1)
{
    auto const tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do
    {
        if (CountOf(program.Out(), what) >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < tEnd);
    return CountOf(program.Out(), what) >= n;
}

/** The statuses the machine recorded for the service's facility (100) since the last call. */
inline std::vector<uint32_t> TakeServiceStatuses(const GuestMachineProcess &machine)
{
    std::vector<uint32_t> statuses;
    std::string const text = machine.Host({"requests"}).out;
    size_t off = 0;
    // "59 " then the facility, status and flags as little-endian hex words.
    while ((off = text.find("59 64000000", off)) != std::string::npos)
    {
        std::string const word = text.substr(off + 11, 8);
        uint32_t u = 0;
        for (int i = 3; i >= 0; i--)
            u = u << 8 | static_cast<uint32_t>(std::stoul(word.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
        statuses.push_back(u);
        off += 11;
    }
    return statuses;
}

/** Waits (bounded) until the recorded statuses end with the given one, reported that many
 *  times in all (a status may come twice, the second time later); all of them. */
inline std::vector<uint32_t> WaitForStatus(const GuestMachineProcess &machine, uint32_t uStatus, size_t cTimes = 1)
{
    std::vector<uint32_t> seen;
    auto const fDone = [&] {
        return !seen.empty() && seen.back() == uStatus
            && size_t(std::count(seen.begin(), seen.end(), uStatus)) >= cTimes;
    };
    for (int i = 0; i < 1500 && !fDone(); i++)
    {
        std::vector<uint32_t> const more = TakeServiceStatuses(machine);
        seen.insert(seen.end(), more.begin(), more.end());
        if (!fDone())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
}

/** Removes the service's single-instance lock file of a machine once its services ended: each
 *  test machine names its own, and the shared lock folder would keep them all. */
inline void RemoveServiceLock(const GuestMachineProcess &machine)
{
    std::string folder;
    if (RT_FAILURE(win::namedMutexFolder(folder)))
        return;
    std::string const name = machine.Socket() + "|Global\\QuilService";
    uint8_t abHash[RTSHA256_HASH_SIZE];
    RTSha256(name.data(), name.size(), abHash);
    char szHex[RTSHA256_DIGEST_LEN + 1];
    RTSha256ToString(abHash, szHex, sizeof(szHex));
    unlink((folder + "/" + szHex + ".lock").c_str());
}

} // namespace quilsvctest
