// The fixture of the programs tests that run a machine whose guest is the guest machine through
// QuilSVC and QuilHeadless and drive its guest through the API: the machine's launch and
// relaunch, its processes, the guest's facilities, run level, programs and copies, and the
// test's hostile machine program.
#pragma once

#include "guest-machine-programs.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <gtest/gtest.h>

#include <rt/sha256.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <future>
#include <initializer_list>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

/** A /proc file's text ("" once its process is gone). */
std::string procText(pid_t pid, const char *pszFile)
{
    return machineprocess::readProcFile(fs::path("/proc") / std::to_string(pid) / pszFile);
}

/** The process's state letter ('\0' when it is gone). */
char procState(pid_t pid)
{
    std::string const stat = procText(pid, "stat");
    size_t const off = stat.rfind(") ");
    return off == std::string::npos || off + 2 >= stat.size() ? '\0' : stat[off + 2];
}

/** The children of a process, of all its threads. */
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto &task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec))
    {
        std::istringstream in(machineprocess::readProcFile(task.path() / "children"));
        for (pid_t child; in >> child;)
            pids.push_back(child);
    }
    return pids;
}

/** The child of pid whose command line holds the word ("" words: any child), or -1. */
pid_t childRunning(pid_t pid, const std::string &word)
{
    for (pid_t child : childrenOf(pid))
        if (procText(child, "cmdline").find(word) != std::string::npos)
            return child;
    return -1;
}

/** A number of the process's status file ("VmRSS:", "Threads:"); 0 once it is gone. */
unsigned long procStatus(pid_t pid, const char *pszField)
{
    std::string const status = procText(pid, "status");
    size_t const off = status.find(pszField);
    return off == std::string::npos ? 0ul : std::strtoul(status.c_str() + off + std::strlen(pszField), nullptr, 10);
}

/** The guest machine's wire as any program of its guest may speak it: a frame is its payload's
 *  size, its operation and its request id (little-endian words), then the payload. */
namespace wire {

constexpr uint32_t kOpHost = 4, kOpVersion = 7;

/** A connection to the socket (answers waited for a minute); -1 when nobody takes it. */
int connectTo(const std::string &path)
{
    int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
    {
        timeval const tv{60, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        return fd;
    }
    if (fd >= 0)
        close(fd);
    return -1;
}

std::string frame(uint32_t uOp, uint32_t idRequest, const std::string &payload = {})
{
    uint32_t const au32[3] = {uint32_t(payload.size()), uOp, idRequest};
    return std::string(reinterpret_cast<const char *>(au32), sizeof(au32)) + payload;
}

/** Sends all of it, each stall of a send at most cSecsStall long: the bytes that went. */
size_t sendAll(int fd, const std::string &bytes, int cSecsStall = 60)
{
    timeval const tv{cSecsStall, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    size_t off = 0;
    while (off < bytes.size())
    {
        ssize_t const cb = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            break;
        off += size_t(cb);
    }
    return off;
}

/** The next reply's payload; false when the connection ends (or says nothing for a minute). */
bool reply(int fd, std::string *pPayload)
{
    auto const readAll = [fd](char *pch, size_t cb) {
        while (cb)
        {
            ssize_t const cbRead = read(fd, pch, cb);
            if (cbRead < 0 && errno == EINTR)
                continue;
            if (cbRead <= 0)
                return false;
            pch += cbRead;
            cb -= size_t(cbRead);
        }
        return true;
    };
    uint32_t au32[3] = {};
    if (!readAll(reinterpret_cast<char *>(au32), sizeof(au32)) || au32[0] > (64u << 20))
        return false;
    pPayload->resize(au32[0]);
    return readAll(pPayload->data(), pPayload->size());
}

/** A host verb's words as a frame carries them, each ended by a zero byte. */
std::string verbPayload(std::initializer_list<const char *> words)
{
    std::string payload;
    for (const char *psz : words)
        payload += std::string(psz) + '\0';
    return payload;
}

/** Whether a connection of the caller's own is served: the machine's version is asked for and
 *  comes back. */
bool versionServed(const std::string &socket)
{
    int const fd = connectTo(socket);
    std::string payload;
    bool const fServed = fd >= 0 && sendAll(fd, frame(kOpVersion, 1)) == 12 && reply(fd, &payload) && payload.size() == 8;
    if (fd >= 0)
        close(fd);
    return fServed;
}

} // namespace wire

/** The descriptors the process holds at rest: the fewest over a second (one that a connection's
 *  end frees may not be free yet). */
size_t descriptorsAtRest(pid_t pid)
{
    size_t cfd = openDescriptors(pid);
    for (int i = 0; i < 20; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cfd = std::min(cfd, openDescriptors(pid));
    }
    return cfd;
}

/** A progress's end: its result and its error text. */
HRESULT progressText(IProgress *pProgress, std::string *pText)
{
    LONG lResult = progressEnd(pProgress);
    ComPtr<IQuillstoneErrorInfo> pInfo;
    com::Bstr bstrText;
    if (SUCCEEDED(pProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo)
        pInfo->get_Text(bstrText.asOutParam());
    *pText = com::Utf8Str(bstrText).c_str();
    return lResult;
}

/** A call of the API that must not block: its end within the time, or else the VM process is
 *  killed (which ends the call) and the test fails. */
template <class T>
T withinOrKill(std::future<T> &rFuture, std::chrono::seconds wait, pid_t pidVM, const char *pszWhat)
{
    if (rFuture.wait_for(wait) != std::future_status::ready)
    {
        ADD_FAILURE() << pszWhat << " did not end within " << wait.count() << " s";
        kill(pidVM, SIGKILL);
    }
    return rFuture.get();
}

class GuestMachineFaultsTest : public ProgramsTest
{
protected:
    void TearDown() override
    {
        // A hostile machine may ignore the VM's end: it goes with the test. Its VM has
        // normally reaped it long before, and its id may be another process's by now.
        for (const RememberedProcess &hostile : m_hostile)
            hostile.signal(SIGKILL);
        ProgramsTest::TearDown();
        if (m_oldHome)
            m_oldHome->empty() ? ::unsetenv("HOME") : ::setenv("HOME", m_oldHome->c_str(), 1);
    }

    /** The user's home folder for this test's server, VM and guest machine alike, until its end
     *  (the server's endpoint is found under it too). */
    void useHome(const fs::path &home)
    {
        const char *pszHome = std::getenv("HOME");
        m_oldHome = pszHome ? pszHome : "";
        ::setenv("HOME", home.c_str(), 1);
    }
    std::optional<std::string> m_oldHome;

    /** Alpha with the guest machine kind (its socket in the test's folder unless fDefaultSocket)
     *  and the values given, running in QuilHeadless with the environment given. */
    void launchMachine(std::initializer_list<std::pair<const char *, std::string>> values, const std::string &env = {},
                       bool fDefaultSocket = false)
    {
        createAlpha();
        if (!fDefaultSocket)
            m_socket = privateSocket(m_folder / "gm");
        changeAlpha([&](IMachine *pSettings) {
            setFakeGuestValues(pSettings, {{"Kind", "machine"}});
            if (!fDefaultSocket)
                setFakeGuestValues(pSettings, {{"MachineSocket", m_socket}});
            for (auto const &[pszKey, value] : values)
                setFakeGuestValues(pSettings, {{pszKey, value}});
        });
        ASSERT_FALSE(HasFatalFailure());
        relaunch(env);
    }
    void relaunch(const std::string &env)
    {
        launchRunning(m_states, m_pLaunch, env);
        ComPtr<ISession> pSession;
        lockShared(pSession, m_pConsole);
        m_pShared = pSession;
        ULONG uPid = 0;
        ASSERT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
        m_pidVM = pid_t(uPid);
    }
    /** The guest machine the VM process runs (its program's name), once it is there. */
    pid_t machinePid(const char *pszProgram = "QuilGuestMachine")
    {
        pid_t pid = -1;
        EXPECT_TRUE(waitUntil([&] { return (pid = childRunning(m_pidVM, pszProgram)) > 0; }));
        return pid;
    }
    /** The socket the VM's machine serves (its command line's). */
    std::string machineSocket(pid_t pidMachine)
    {
        std::string const cmdline = procText(pidMachine, "cmdline");
        size_t const off = cmdline.find(std::string("--socket") + '\0');
        if (off == std::string::npos)
            return {};
        size_t const offPath = off + sizeof("--socket");
        return cmdline.substr(offPath, cmdline.find('\0', offPath) - offPath);
    }
    std::string releaseLog()
    {
        return readText(m_folder / "vms" / "Alpha" / "Logs" / "Quil.log");
    }
    MachineState state()
    {
        MachineState enmState = MachineState_Null;
        m_pMachine->get_State(&enmState);
        return enmState;
    }
    ComPtr<IGuest> guest()
    {
        ComPtr<IGuest> pGuest;
        EXPECT_EQ(S_OK, m_pConsole->get_Guest(pGuest.asOutParam()));
        return pGuest;
    }
    AdditionsFacilityStatus facility(AdditionsFacilityType enmType)
    {
        LONG64 ms = 0;
        AdditionsFacilityStatus enmStatus = AdditionsFacilityStatus_Unknown;
        guest()->GetFacilityStatus(enmType, &ms, &enmStatus);
        return enmStatus;
    }
    AdditionsRunLevelType runLevel()
    {
        AdditionsRunLevelType enmLevel = AdditionsRunLevelType_None;
        guest()->get_AdditionsRunLevel(&enmLevel);
        return enmLevel;
    }

    /** Guest programs may run as this test's user with the password "s3cret": the environment
     *  for QuilHeadless that makes the guest's logon ask a PAM service of the test's. */
    std::string guestLogonEnv()
    {
        passwd const *pPwd = getpwuid(getuid());
        EXPECT_NE(nullptr, pPwd);
        m_user = pPwd ? pPwd->pw_name : "";
        fs::path const pam = m_folder / "pam";
        fs::create_directories(pam);
        std::ofstream(pam / "quillstone") << "auth required " << QUIL_PAM_QUILTEST_MODULE
                                          << " table=" << (m_folder / "users").string() << "\n"
                                          << "account required " << QUIL_PAM_QUILTEST_MODULE << "\n";
        std::string const salted = "NaCls3cret";
        uint8_t abHash[RTSHA256_HASH_SIZE];
        RTSha256(salted.data(), salted.size(), abHash);
        char szHex[RTSHA256_DIGEST_LEN + 1];
        RTSha256ToString(abHash, szHex, sizeof(szHex));
        std::ofstream(m_folder / "users") << m_user << " NaCl " << szHex << "\n";
        return "QUIL_PROC_PAM_CONFDIR=" + pam.string() + "\n";
    }

    /** A guest program started through the API: the call's result and text, and its pid. */
    struct Start
    {
        HRESULT hrc = E_FAIL;
        std::string text;
        ULONG uPid = 0;
        ComPtr<IProgress> pProgress;
    };
    Start execute(const char *pszProgram, std::initializer_list<const char *> args, ULONG fFlags = 0,
                  ULONG cMsTimeout = 30000)
    {
        com::SafeArray<BSTR> argv(args.size());
        size_t i = 0;
        for (const char *psz : args)
            com::Bstr(psz).cloneTo(&argv[i++]);
        Start start;
        start.hrc = guest()->ExecuteProcess(com::Bstr(pszProgram).raw(), fFlags, argv.array(), nullptr,
                                            com::Bstr(m_user.c_str()).raw(), com::Bstr("s3cret").raw(), cMsTimeout,
                                            &start.uPid, start.pProgress.asOutParam());
        if (FAILED(start.hrc))
            start.text = lastErrorText();
        return start;
    }
    /** Waits until the guest's service runs programs: /bin/echo's output. */
    std::string untilGuestControlAnswers()
    {
        std::string out;
        EXPECT_TRUE(waitUntil([&] {
            Start start = execute("/bin/echo", {"up"});
            if (FAILED(start.hrc))
                return false;
            std::string text;
            progressText(start.pProgress, &text);
            com::SafeArray<BYTE> bytes;
            if (SUCCEEDED(guest()->GetProcessOutput(start.uPid, 0, 10000, 65536, bytes.outParam())) && bytes.size())
                out.assign(reinterpret_cast<const char *>(bytes.raw()), bytes.size());
            return true;
        }));
        return out;
    }
    /** A copy to the guest: the progress's result and text. */
    HRESULT copyToGuest(const fs::path &source, const std::string &target, std::string *pText)
    {
        ComPtr<IProgress> pProgress;
        HRESULT const hrc = guest()->CopyToGuest(com::Bstr(source.c_str()).raw(), com::Bstr(target.c_str()).raw(),
                                                 com::Bstr(m_user.c_str()).raw(), com::Bstr("s3cret").raw(), 0,
                                                 pProgress.asOutParam());
        if (FAILED(hrc))
        {
            *pText = lastErrorText();
            return hrc;
        }
        return progressText(pProgress, pText);
    }

    /** The hostile machine as the machine program, doing what mode says; its report file. */
    std::string hostileEnv(const char *pszMode)
    {
        m_report = m_folder / "hostile-report";
        return std::string("QUIL_HOSTILE_MACHINE=") + pszMode + "\nQUIL_HOSTILE_MACHINE_REPORT=" + m_report.string()
             + "\n";
    }
    std::string hostileReport()
    {
        std::string line;
        EXPECT_TRUE(waitUntil([&] { return !(line = readText(m_report)).empty(); }))
            << "the hostile machine said nothing; the VM's log:\n" << releaseLog();
        if (pid_t const pid = childRunning(m_pidVM, QUIL_HOSTILE_MACHINE_PROGRAM); pid > 0)
            m_hostile.emplace_back(pid);
        return line;
    }

    /** For the VM's environment: the address sanitizer keeps what is freed for a while (256 MiB
     *  by default); little here, so that what a process holds is what it is measured to hold. */
    static std::string smallQuarantineEnv()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature) && __has_feature(address_sanitizer)
        const char *pszAsan = std::getenv("ASAN_OPTIONS");
        return std::string("ASAN_OPTIONS=") + (pszAsan ? pszAsan : "") + ":quarantine_size_mb=8\n";
#else
        return {};
#endif
    }

    StateLog m_states;
    ComPtr<ISession> m_pLaunch;
    ComPtr<ISession> m_pShared;
    ComPtr<IConsole> m_pConsole;
    pid_t m_pidVM = -1;
    std::string m_socket, m_user;
    fs::path m_report;
    std::vector<RememberedProcess> m_hostile;
};

/** Scan codes through the console's keyboard, on a thread of their own. */
std::future<HRESULT> putScancodes(IConsole *pConsole, size_t cCodes)
{
    return std::async(std::launch::async, [pConsole, cCodes] {
        ComPtr<IKeyboard> pKeyboard;
        if (FAILED(pConsole->get_Keyboard(pKeyboard.asOutParam())))
            return E_FAIL;
        com::SafeArray<LONG> codes(cCodes);
        for (size_t i = 0; i < codes.size(); i++)
            codes[i] = i % 2 ? 0x9e : 0x1e;
        ULONG cStored = 0;
        return pKeyboard->PutScancodes(codes.array(), &cStored);
    });
}
} // namespace
