// The setup loader, the older kernel's video installer and the registry clean-up, each in a
// process of its own; the installers as programs of a guest machine of the kernel they check.
#include <guest-machine-run.h>

#include <setupapi/setupapi.h>

#include <winreg/winreg.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/utsname.h>

namespace quilsetup_test {

namespace fs = std::filesystem;

class QuilSetupFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/quilsetup-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_dir = szDir;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    /** A copy of a program in the test's folder under another name. */
    std::string Copy(const char *pszProgram, const std::string &name)
    {
        fs::path const to = m_dir / name;
        fs::create_directories(to.parent_path());
        fs::copy_file(pszProgram, to, fs::copy_options::overwrite_existing);
        return to.string();
    }
    /** A script that writes its arguments, one a line, to "<its path>.args". */
    void Script(const std::string &name)
    {
        fs::path const path = m_dir / name;
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.new\"\n"
                               "mv \"$0.args.new\" \"$0.args\"\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    static std::string WaitForFile(const fs::path &path)
    {
        for (int i = 0; i < 1000 && !fs::exists(path); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return guestprog::ReadWhole(path.string());
    }

    fs::path m_dir;
};

TEST_F(QuilSetupFolder, TheLoaderStartsTheSetupOfTheMachinesArchitectureWithItsArgumentsUnchanged)
{
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    std::string const arch = std::string(name.machine) == "x86_64" ? "-amd64" : "-x86";

    struct Case
    {
        const char *pszLoader;
        const char *pszTarget;
    };
    std::vector<std::pair<const char *, Case>> aCases = {
        {QUIL_SETUP_LOADER, {"setup", "setup"}},
        {QUIL_SETUP_LOADER, {"inst.v2", "inst"}},
        {QUIL_SETUP_LOADER, {"a.b/setup", "a.b/setup"}},
    };
#ifdef QUIL_SETUP_LOADER_X86
    // The 32-bit loader on this 64-bit machine picks the 64-bit setup too.
    aCases.push_back({QUIL_SETUP_LOADER_X86, {"x86/setup", "x86/setup"}});
#endif
    for (auto const &[pszProgram, c] : aCases)
    {
        SCOPED_TRACE(c.pszLoader);
        std::string const loader = Copy(pszProgram, c.pszLoader);
        Script(c.pszTarget + arch);
        guestprog::RunResult const r = guestprog::RunProgram(loader, {"/S", "two words", "", "/D=C:\\Program Files"});
        EXPECT_EQ(r.iExit, 0) << r.out;
        EXPECT_EQ(WaitForFile(m_dir / (c.pszTarget + arch + ".args")), "/S\ntwo words\n\n/D=C:\\Program Files\n");
    }

    // Nothing to start.
    std::string const loader = Copy(QUIL_SETUP_LOADER, "lonely");
    guestprog::RunResult const r = guestprog::RunProgram(loader, {"/S"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "ERROR: Could not launch program! Code: 2\n");
}

/** A guest machine of one kernel version, the test acting as one of its programs. */
class QuilSetupMachine : public QuilSetupFolder
{
protected:
    void Start(const char *pszVersion)
    {
        m_pMachine = std::make_unique<guestprog::GuestMachineProcess>(QUIL_GUEST_MACHINE_PROGRAM,
                                                                      std::vector<std::string>{"--kernel-version", pszVersion});
        ASSERT_TRUE(m_pMachine->Up());
        setenv("QUIL_GUEST_MACHINE", m_pMachine->Socket().c_str(), 1);
    }
    guestprog::RunResult Run(const std::string &program, const std::vector<std::string> &args)
    {
        return guestprog::RunProgram(program, args, {m_pMachine->Env()});
    }
    static bool KeyExists(const char *pszKey)
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey))
            return false;
        RegCloseKey(hKey);
        return true;
    }
    static std::string Text(const char *pszKey, const char *pszValue)
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey))
            return "(no key)";
        char sz[512] = {};
        uint32_t cb = sizeof(sz) - 1, uType = 0;
        long const lErr = RegQueryValueExA(hKey, pszValue, nullptr, &uType, sz, &cb);
        RegCloseKey(hKey);
        if (lErr)
            return "(none)";
        if (uType == REG_DWORD)
            return std::to_string(*reinterpret_cast<uint32_t *>(sz));
        return sz;
    }

    std::unique_ptr<guestprog::GuestMachineProcess> m_pMachine;
};

constexpr char kszInvalidDisplay[] = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\InvalidDisplay";
constexpr char kszNewDisplay[] = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\NewDisplay";

TEST_F(QuilSetupMachine, TheCleanUpRemovesTheMarkerKeysOnNt4Only)
{
    Start("4.0");
    for (const char *pszKey : {kszInvalidDisplay, kszNewDisplay})
    {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszKey, KEY_WRITE, &hKey), 0);
        RegCloseKey(hKey);
    }
    EXPECT_EQ(Run(QUIL_REG_CLEANUP, {}).iExit, 0);
    EXPECT_FALSE(KeyExists(kszInvalidDisplay));
    EXPECT_FALSE(KeyExists(kszNewDisplay));
    EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers"));
    EXPECT_EQ(Run(QUIL_REG_CLEANUP, {}).iExit, 0) << "missing keys are fine";
#ifdef QUIL_REG_CLEANUP_X86
    HKEY hNew = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kszNewDisplay, KEY_WRITE, &hNew), 0);
    RegCloseKey(hNew);
    EXPECT_EQ(Run(QUIL_REG_CLEANUP_X86, {}).iExit, 0);
    EXPECT_FALSE(KeyExists(kszNewDisplay)) << "the 32-bit program";
#endif

    Start("6.1");
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kszNewDisplay, KEY_WRITE, &hKey), 0);
    RegCloseKey(hKey);
    guestprog::RunResult const r = Run(QUIL_REG_CLEANUP, {});
    EXPECT_EQ(r.iExit, 255);
    EXPECT_EQ(r.out, "This program only runs on NT4\n");
    EXPECT_TRUE(KeyExists(kszNewDisplay));
}

TEST_F(QuilSetupMachine, TheVideoInstallerRunsOnNt4OnlyAndDoesNotUninstall)
{
    Start("5.0");
    guestprog::RunResult r = Run(QUIL_GUEST_DRVINST, {"/i"});
    EXPECT_EQ(r.iExit, 255);
    EXPECT_EQ(r.out, "This program only runs on NT4\n");

    Start("4.0");
    r = Run(QUIL_GUEST_DRVINST, {"/U"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "Some failure occurred during driver installation.\n");
    for (std::vector<std::string> const &args : {std::vector<std::string>{}, {"/x"}, {"/i", "/u"}})
    {
        r = Run(QUIL_GUEST_DRVINST, args);
        EXPECT_EQ(r.iExit, 1);
        EXPECT_EQ(r.out, std::string("Installs Quillstone Duver Edorazuvi for Windows NT 4.0\n\nSyntax: ") + QUIL_GUEST_DRVINST
                             + " [/i|/u]\n\n\t/i  - perform Duver Edorazuvi installation\n"
                               "\t/u:  - perform Duver Edorazuvi uninstallation\n");
    }
    // No INF beside it: the install fails.
    r = Run(QUIL_GUEST_DRVINST, {"/i"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "Some failure occurred during driver installation.\n");
}

TEST_F(QuilSetupMachine, TheVideoInstallerInstallsTheInfsDriverOnTheLegacyDevice)
{
    Start("4.0");
    std::string const installer = Copy(QUIL_GUEST_DRVINST, "QuilGuestDrvInst");
    std::ofstream(m_dir / "QuilVideo.inf")
        << "; the video driver\n[Version]\nSignature=\"$CHICAGO$\"\nClass=Display\n\n"
           "[Manufacturer]\n%Tessel%=Tessel\n\n[Tessel]\n\"Quillstone Graphics Adapter\" = QuilVideo, PCI\\VEN_80EE&DEV_BEEF\n\n"
           "[QuilVideo]\nCopyFiles=QuilVideo.Miniport\n\n[QuilVideo.Services]\nAddService = QuilVideo, 0x00000002, QuilVideo_Service\n\n"
           "[QuilVideo.SoftwareSettings]\nAddReg = QuilVideo_Reg\n\n"
           "[QuilVideo_Reg]\nHKR,, InstalledDisplayDrivers, 0x00010000, QuilDisp\nHKR,, VgaCompatible, 0x00010001, 0\n";
    guestprog::RunResult const r = Run(installer, {"/i"});
    EXPECT_EQ(r.iExit, 0) << r.out;
    EXPECT_EQ(r.out, "");
    constexpr char kszDevice[] = "SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_QuilVideo\\0000";
    EXPECT_EQ(Text(kszDevice, "Service"), "QuilVideo");
    EXPECT_EQ(Text(kszDevice, "ConfigFlags"), "0");
    constexpr char kszSettings[] = "System\\CurrentControlSet\\Services\\QuilVideo\\Device0";
    EXPECT_EQ(Text(kszSettings, "Device Description"), "Quillstone Graphics Adapter");
    EXPECT_EQ(Text(kszSettings, "InstalledDisplayDrivers"), "QuilDisp");
    EXPECT_EQ(Text(kszSettings, "VgaCompatible"), "0");
    EXPECT_TRUE(KeyExists("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\OpenGLDrivers"));
    EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\RebootNecessary"));
    std::string const calls = setupapi::RecordedSetupCalls();
    EXPECT_NE(calls.find("SetupDiCreateDeviceInfo Root\\LEGACY_QuilVideo\\0000\nSetupDiRegisterDeviceInfo "), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("SetupDiInstallDevice Root\\LEGACY_QuilVideo\\0000\n"), std::string::npos) << calls;
}

} // namespace quilsetup_test
