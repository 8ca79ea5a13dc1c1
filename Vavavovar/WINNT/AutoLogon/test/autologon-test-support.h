// Test support for the automatic-logon components: one guest machine for the test process (its
// host side sets credentials, its registry holds the setting, its log port takes the lines),
// the test account table, the process's thread count, and the search for secrets.
#pragma once

#include <guest-machine-run.h>

#include <logon/logon-system.h>
#include <winreg/winreg.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

namespace autologontest {

/** The machine the test process's guest programs use, up for the whole process. */
inline guestprog::GuestMachineProcess &machine()
{
    static guestprog::GuestMachineProcess *s_pMachine = [] {
        auto *pMachine = new guestprog::GuestMachineProcess(QUIL_GUEST_MACHINE_PROGRAM);
        setenv("QUIL_GUEST_MACHINE", pMachine->Socket().c_str(), 1);
        std::atexit([] { delete s_pMachine; });
        return pMachine;
    }();
    return *s_pMachine;
}

/** The host hands the guest a set (user, password, domain: one a line on standard input). */
inline void hostCredentials(const std::string &user, const std::string &password, const std::string &domain)
{
    guestprog::RunResult const r = machine().Host({"credentials"}, user + "\n" + password + "\n" + domain + "\n");
    EXPECT_EQ(r.iExit, 0) << r.err;
}

/** What guest programs wrote to the host's log since the last call. */
inline std::string hostLog()
{
    return machine().Host({"log"}).out;
}

/** The test account table (0600) in a private folder, named by QUIL_LOGON_ACCOUNTS. */
class AccountTable
{
public:
    explicit AccountTable(const std::string &lines)
    {
        char szDir[] = "/tmp/autologon-XXXXXX";
        if (!mkdtemp(szDir))
            return;
        m_dir = szDir;
        m_path = m_dir + "/accounts";
        std::ofstream(m_path) << lines;
        chmod(m_path.c_str(), 0600);
        setenv("QUIL_LOGON_ACCOUNTS", m_path.c_str(), 1);
    }
    ~AccountTable()
    {
        unsetenv("QUIL_LOGON_ACCOUNTS");
        unlink(m_path.c_str());
        rmdir(m_dir.c_str());
    }
    const std::string &Path() const { return m_path; }

private:
    std::string m_dir;
    std::string m_path;
};

/** Threads of the process now. The first call starts and joins one thread first: a sanitizer
 *  runtime starts a helper thread of its own with the process's first thread, which would
 *  otherwise count as a thread left behind. */
inline int threadCount()
{
    static bool const s_fWarmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)s_fWarmedUp;
    int c = 0;
    if (DIR *pDir = opendir("/proc/self/task"))
    {
        while (dirent *pEntry = readdir(pDir))
            c += pEntry->d_name[0] != '.';
        closedir(pDir);
    }
    return c;
}

/** Waits (at most 10 s) until the condition holds. */
inline bool waitUntil(const std::function<bool()> &fnDone, int cMsMax = 10000)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cMsMax);
    while (!fnDone())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/** The setting "HandleRemoteSessions" in the machine's registry: absent (type 0), a DWORD or a string. */
inline void setHandleRemoteSessions(uint32_t uType, const std::string &value)
{
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessel\\Quillstone Duver Edorazuvi\\AutoLogon", KEY_WRITE,
                              &hKey), 0);
    RegDeleteValueA(hKey, "HandleRemoteSessions");
    if (uType == REG_DWORD)
    {
        uint32_t const u = static_cast<uint32_t>(std::stoul(value));
        EXPECT_EQ(RegSetValueExA(hKey, "HandleRemoteSessions", 0, REG_DWORD, &u, sizeof(u)), 0);
    }
    else if (uType == REG_SZ)
    {
        EXPECT_EQ(RegSetValueExA(hKey, "HandleRemoteSessions", 0, REG_SZ, value.c_str(),
                                 static_cast<uint32_t>(value.size() + 1)), 0);
    }
    RegCloseKey(hKey);
}

} // namespace autologontest
