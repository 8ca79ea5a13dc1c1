// The tray program in a process of its own, in a session of a guest machine in another: its
// statuses, a second tray in the session, the end on SIGTERM, and a remote session's effects.
#include <guest-machine-run.h>

#include <mpr/mpr-kernel.h>
#include <mpr/winnetwk.h>

#include <winreg/winreg.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quiltray_machine_test {

/** The tray's status report in the machine's request list (facility 101, flags 0). */
std::string statusLine(uint32_t uStatus)
{
    char sz[64];
    std::snprintf(sz, sizeof(sz), "59 65000000%02x%02x000000000000\n", uStatus & 0xff, (uStatus >> 8) & 0xff);
    return sz;
}

class QuilTrayProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_machine.Up());
        char szDir[] = "/tmp/quiltray-session-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_session = szDir;
        chmod(szDir, 0700);
        // The test acts as a program of the machine for the registry and the drive links.
        setenv("QUIL_GUEST_MACHINE", m_machine.Socket().c_str(), 1);
    }
    void TearDown() override
    {
        for (pid_t pid : { m_pid })
            if (pid > 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        std::string const cmd = "rm -rf '" + m_session + "'";
        if (std::system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << m_session;
    }
    pid_t Spawn()
    {
        pid_t const pid = fork();
        if (pid == 0)
        {
            setenv("QUIL_GUEST_MACHINE", m_machine.Socket().c_str(), 1);
            setenv("XDG_RUNTIME_DIR", m_session.c_str(), 1);
            setenv(kszMprLibraryDirEnv, QUIL_MRXNP_DIR, 1);
            execl(QUIL_QUILTRAY_PROGRAM, QUIL_QUILTRAY_PROGRAM, static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    }
    /** Waits until the machine saw the line among the requests since the last call. */
    bool WaitForRequest(const std::string &line)
    {
        for (int i = 0; i < 1000; i++)
        {
            m_seen += m_machine.Host({ "requests" }).out;
            if (m_seen.find(line) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static int WaitExit(pid_t pid)
    {
        int iStatus = 0;
        for (int i = 0; i < 3000; i++)
        {
            if (waitpid(pid, &iStatus, WNOHANG) == pid)
                return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -2;
    }

    guestprog::GuestMachineProcess m_machine{ QUIL_GUEST_MACHINE_PROGRAM,
                                              { "--service", "QuilSharedClipboard", "--service", "QuilSharedFolders",
                                                "--driver", QUIL_SF_IMAGE } };
    std::string m_session;
    std::string m_seen;
    pid_t m_pid = -1;
};

TEST_F(QuilTrayProcess, RunsOncePerSessionAndEndsOnSigterm)
{
    m_pid = Spawn();
    ASSERT_TRUE(WaitForRequest(statusLine(30)));
    ASSERT_TRUE(WaitForRequest(statusLine(50)));

    // A second tray in the session ends at once with 0 and reports nothing.
    pid_t const second = Spawn();
    EXPECT_EQ(WaitExit(second), 0);

    // A remote session comes and goes; the tray asks the machine for it each time.
    for (const char *pszState : { "on", "off" })
    {
        SCOPED_TRACE(pszState);
        m_seen += m_machine.Host({ "requests" }).out;
        std::string const before = m_seen;
        m_seen = "\n";   // every request starts a line
        EXPECT_EQ(m_machine.Host({ "remote-session", pszState, "0" }).iExit, 0);
        EXPECT_TRUE(WaitForRequest("\n150 "));
        m_seen = before + m_seen;
    }

    ASSERT_EQ(kill(m_pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(m_pid), 0);
    m_pid = -1;
    EXPECT_TRUE(WaitForRequest(statusLine(100)));
    EXPECT_TRUE(WaitForRequest(statusLine(101)));
    EXPECT_EQ(m_seen.find(statusLine(30), m_seen.find(statusLine(50))), std::string::npos)
        << "the second tray reported nothing";
    EXPECT_EQ(m_machine.Host({ "remote-session", "on", "5" }).iExit, 1);
}

/** The tray's start maps the host's automatic shares through the shared folders' provider. */
class QuilTrayAutoMount : public QuilTrayProcess
{
protected:
    void SetUp() override
    {
        QuilTrayProcess::SetUp();
        // The provider listed by the installer tool and named as its installation leaves it; a
        // provider the guest does not have stays listed before it.
        SetValue(kszMprOrderKey, kszMprOrderValue, "LanmanWorkstation");
        guestprog::RunResult const add
            = guestprog::RunProgram(QUIL_DRVINST_PROGRAM, { "netprovider", "add", "QuilMRXNP", "1" }, { m_machine.Env() });
        ASSERT_EQ(add.iExit, 0) << add.out;
        SetValue("System\\CurrentControlSet\\Services\\QuilMRXNP\\NetworkProvider", "Name", "Quillstone Shared Folders");
        m_shares = m_session + "/shares";
    }
    static void SetValue(const char *pszKey, const char *pszValue, const std::string &text)
    {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszKey, KEY_WRITE, &hKey), 0);
        ASSERT_EQ(RegSetValueExA(hKey, pszValue, 0, REG_SZ, text.c_str(), uint32_t(text.size() + 1)), 0);
        RegCloseKey(hKey);
    }
    void AddShare(const std::string &name, bool fAutoMount, const std::string &text = {})
    {
        std::filesystem::create_directories(m_shares + "/" + name);
        std::ofstream(m_shares + "/" + name + "/hello.txt") << text;
        std::vector<std::string> verb{ "sf-add", name, m_shares + "/" + name };
        if (fAutoMount)
            verb.push_back("--automount");
        ASSERT_EQ(m_machine.Host(verb).iExit, 0);
    }
    static void TakeLetters(char chFirst, char chLast)
    {
        for (char ch = chFirst; ch <= chLast; ch++)
        {
            char16_t const awcDrive[3] = { char16_t(ch), u':', u'\0' };
            ASSERT_TRUE(mpr::DefineDosDeviceW(mpr::DDD_RAW_TARGET_PATH, awcDrive, u"\\Device\\Elsewhere")) << ch;
        }
    }
    static std::string Link(char ch)
    {
        char16_t const awcDrive[3] = { char16_t(ch), u':', u'\0' };
        char16_t awc[300];
        if (!mpr::QueryDosDeviceW(awcDrive, awc, 300))
            return {};
        std::u16string const target(awc);
        return std::string(target.begin(), target.end());
    }
    /** The guest's log since the start. */
    std::string Log()
    {
        m_log += m_machine.Host({ "log" }).out;
        return m_log;
    }
    /** Starts the tray and waits until it reports itself active. */
    void StartTray()
    {
        m_pid = Spawn();
        ASSERT_TRUE(WaitForRequest(statusLine(50)));
    }

    std::string m_shares;
    std::string m_log;
};

TEST_F(QuilTrayAutoMount, SharesFillTheFreeLettersInListOrder)
{
    AddShare("a", true, "share a\n");
    AddShare("b", true, "share b\n");
    AddShare("manual", false);
    AddShare("c", true, "share c\n");
    TakeLetters('D', 'E');
    StartTray();

    std::string const log = Log();
    EXPECT_NE(log.find("QuilTray: Mounting \"a\" to \"D:\" resulted in dwErr = 85\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("QuilTray: Error while mounting"), std::string::npos) << "a taken letter is logged once";
    for (auto const &[pszName, chLetter] : { std::pair{ "a", 'F' }, std::pair{ "b", 'G' }, std::pair{ "c", 'H' } })
    {
        SCOPED_TRACE(pszName);
        std::string const line = std::string("QuilTray: Shared folder \"") + pszName + "\" was mounted to drive \""
                               + chLetter + ":\"\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(Link(chLetter), std::string("\\Device\\QuilMiniRdr\\;") + chLetter + ":\\quilsrv\\" + pszName);
    }
    EXPECT_EQ(Link('I'), "") << "the share not marked for automatic mounting stays unmapped";

    guestprog::RunResult const read
        = guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, { "guest-read", "G:\\hello.txt" }, { m_machine.Env() });
    EXPECT_EQ(read.iExit, 0) << read.err;
    EXPECT_EQ(read.out, "share b\n");
}

TEST_F(QuilTrayAutoMount, NoLetterLeftEndsTheMountingAndTheTrayStillStarts)
{
    AddShare("a", true);
    AddShare("b", true);
    AddShare("c", true);
    TakeLetters('D', 'Y');
    StartTray();

    std::string const log = Log();
    EXPECT_NE(log.find("QuilTray: Shared folder \"a\" was mounted to drive \"Z:\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("QuilTray: No free driver letter found to assign shared folder \"b\", aborting\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\"c\""), std::string::npos) << "the share after the one without a letter is not tried";
}

} // namespace quiltray_machine_test
