// QuilDrvInst in processes of its own, programs of a guest machine: the provider order and the
// list values it edits, value writes, driver packages through the test framework, services,
// and what it answers to wrong command lines.
#include "../QuilDrvInst.h"

#include <guest-machine-run.h>

#include <setupapi/setupapi.h>

#include <winreg/winreg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quildrvinst_test {

constexpr char kszOrderKey[] = "System\\CurrentControlSet\\Control\\NetworkProvider\\Order";
constexpr char kszListKey[] = "System\\CurrentControlSet\\Control\\Class\\Filters";

class QuilDrvInstTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_machine.Up());
        setenv("QUIL_GUEST_MACHINE", m_machine.Socket().c_str(), 1);
        char szDir[] = "/tmp/quildrvinst-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_dir = szDir;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    guestprog::RunResult Run(const std::vector<std::string> &args, const std::string &libraryDir = QUIL_DIFX_DIR,
                             const char *pszProgram = QUIL_DRVINST_PROGRAM)
    {
        // In the test's folder, where relative INF paths lie.
        std::vector<std::string> shell{"-c", "cd \"$0\" && exec \"$@\"", m_dir, pszProgram};
        shell.insert(shell.end(), args.begin(), args.end());
        return guestprog::RunProgram("/bin/sh", shell,
                                     {m_machine.Env(), "QUIL_GUEST_LIBRARY_DIR=" + libraryDir,
                                      "QUIL_DIFX_RECORD=" + m_dir + "/difx.record"});
    }
    static void Set(const char *pszKey, const char *pszValue, uint32_t uType, const std::string &data)
    {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszKey, KEY_WRITE, &hKey), 0);
        ASSERT_EQ(RegSetValueExA(hKey, pszValue, 0, uType, data.data(), uint32_t(data.size())), 0);
        RegCloseKey(hKey);
    }
    static void SetText(const char *pszKey, const char *pszValue, const std::string &text)
    {
        Set(pszKey, pszValue, REG_SZ, std::string(text.c_str(), text.size() + 1));
    }
    /** The value's type and bytes ("" and type 0 when there is none). */
    static std::string Get(const char *pszKey, const char *pszValue, uint32_t *puType = nullptr)
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey))
            return {};
        char ab[4096];
        uint32_t cb = sizeof(ab), uType = 0;
        long const lErr = RegQueryValueExA(hKey, pszValue, nullptr, &uType, ab, &cb);
        RegCloseKey(hKey);
        if (puType)
            *puType = lErr ? 0 : uType;
        return lErr ? std::string() : std::string(ab, cb);
    }
    static std::string Text(const char *pszKey, const char *pszValue)
    {
        std::string const data = Get(pszKey, pszValue);
        return data.empty() ? data : data.substr(0, data.size() - 1);
    }

    guestprog::GuestMachineProcess m_machine{QUIL_GUEST_MACHINE_PROGRAM};
    std::string m_dir;
};

TEST_F(QuilDrvInstTool, InsertsMovesAndRemovesNetworkProviders)
{
    struct Case
    {
        const char *pszBefore;
        std::vector<std::string> args;
        const char *pszAfter;
    };
    Case const aCases[] = {
        {"A,B", {"netprovider", "add", "QuilMRXNP", "1"}, "A,QuilMRXNP,B"},
        {"A,B", {"netprovider", "add", "QuilMRXNP", "0"}, "QuilMRXNP,A,B"},
        {"A,B", {"netprovider", "add", "QuilMRXNP"}, "QuilMRXNP,A,B"},
        {"A,B", {"netprovider", "add", "QuilMRXNP", "2"}, "A,B,QuilMRXNP"},
        {"A,B", {"netprovider", "add", "QuilMRXNP", "7"}, "A,B,QuilMRXNP"},
        {"QuilMRXNP,A,B", {"netprovider", "add", "quilmrxnp", "2"}, "A,B,quilmrxnp"},
        {"A,QuilMRXNP,B", {"NetProvider", "ADD", "QuilMRXNP", "0"}, "QuilMRXNP,A,B"},
        {"", {"netprovider", "add", "QuilMRXNP", "3"}, "QuilMRXNP"},
        {"A,QuilMRXNP,B", {"netprovider", "remove", "quilmrxnp"}, "A,B"},
        {"A,B", {"netprovider", "remove", "C"}, "A,B"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(std::string(c.pszBefore) + " " + c.args[1] + " " + c.args[2]);
        SetText(kszOrderKey, "ProviderOrder", c.pszBefore);
        guestprog::RunResult const r = Run(c.args);
        EXPECT_EQ(r.iExit, 0) << r.out;
        EXPECT_EQ(Text(kszOrderKey, "ProviderOrder"), c.pszAfter);
    }
    guestprog::RunResult r = Run({"netprovider", "add", "QuilMRXNP", "1"});
    EXPECT_EQ(r.out, "Adding network provider \"QuilMRXNP\" (Order = 1) ...\nNetwork provider successfully added!\n");
    r = Run({"netprovider", "remove", "QuilMRXNP"});
    EXPECT_EQ(r.out, "Removing network provider \"QuilMRXNP\" ...\nNetwork provider successfully removed!\n");

    // No order yet: the read fails.
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kszOrderKey, 0, KEY_WRITE, &hKey), 0);
    ASSERT_EQ(RegDeleteValueA(hKey, "ProviderOrder"), 0);
    RegCloseKey(hKey);
    r = Run({"netprovider", "add", "QuilMRXNP"});
    EXPECT_EQ(r.iExit, 2);
    EXPECT_NE(r.out.find("RegistryAddStringToList: RegQueryValueEx failed with 2, key type = 0x0!\n"), std::string::npos)
        << r.out;

    // An insert that would pass the list's limit changes nothing.
    std::string const full = "A," + std::string(kcwcDrvInstListMax - 8, 'p');
    SetText(kszOrderKey, "ProviderOrder", full);
    r = Run({"netprovider", "add", "QuilMRXNP", "1"});
    EXPECT_EQ(r.iExit, 2) << r.out;
    EXPECT_EQ(Text(kszOrderKey, "ProviderOrder"), full);
}

TEST_F(QuilDrvInstTool, EditsMultiStringValuesRemovingOnlyTheStringNamed)
{
    using namespace std::string_literals;
    Set(kszListKey, "UpperFilters", REG_MULTI_SZ, "flt\0fltx\0myflt\0other\0\0"s);
    EXPECT_EQ(Run({"registry", "delmultisz", kszListKey, "UpperFilters", "flt"}).iExit, 0);
    uint32_t uType = 0;
    EXPECT_EQ(Get(kszListKey, "UpperFilters", &uType), "fltx\0myflt\0other\0\0"s) << "longer names stay";
    EXPECT_EQ(uType, REG_MULTI_SZ);
    EXPECT_EQ(Run({"registry", "delmultisz", kszListKey, "UpperFilters", "OTHER"}).iExit, 0);
    EXPECT_EQ(Get(kszListKey, "UpperFilters"), "fltx\0myflt\0other\0\0"s) << "the match is case-sensitive";

    EXPECT_EQ(Run({"registry", "addmultisz", kszListKey, "UpperFilters", "QuilMouse", "1"}).iExit, 0);
    EXPECT_EQ(Get(kszListKey, "UpperFilters"), "fltx\0QuilMouse\0myflt\0other\0\0"s);
    EXPECT_EQ(Run({"registry", "addmultisz", kszListKey, "UpperFilters", "quilmouse", "9"}).iExit, 0);
    EXPECT_EQ(Get(kszListKey, "UpperFilters"), "fltx\0myflt\0other\0quilmouse\0\0"s);

    // Another type stays as it is; a value that is not there fails.
    SetText(kszListKey, "Text", "flt");
    guestprog::RunResult r = Run({"registry", "addmultisz", kszListKey, "Text", "QuilMouse", "0"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "AddStringToMultiSZ: RegQueryValueEx failed with error 0, key type = 0x1!\n");
    EXPECT_EQ(Text(kszListKey, "Text"), "flt");
    r = Run({"registry", "delmultisz", kszListKey, "Missing", "flt"});
    EXPECT_EQ(r.iExit, 2);
    EXPECT_EQ(r.out, "RemoveStringFromMultiSZ: RegQueryValueEx failed with 2, key type = 0x0!\n");
}

TEST_F(QuilDrvInstTool, WritesValuesAsBytesWithTheTextsTerminator)
{
    using namespace std::string_literals;
    constexpr char kszKey[] = "SOFTWARE\\Quillstone\\Settings";
    struct Case
    {
        std::vector<std::string> extra;
        const char *pszValue;
        std::string data;
    };
    Case const aCases[] = {
        {{}, "hello", "hello\0"s},
        {{"dword"}, "0x10", "\x10\0\0\0"s},
        {{"DWORD", "2"}, "258", "\x02\x01"s},
        {{"text", "8"}, "abc", "abc\0\0\0\0\0"s},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszValue);
        std::vector<std::string> args{"registry", "write", "HKLM", kszKey, "Value", "REG_BINARY", c.pszValue};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(Run(args).iExit, 0);
        uint32_t uType = 0;
        EXPECT_EQ(Get(kszKey, "Value", &uType), c.data);
        EXPECT_EQ(uType, REG_BINARY);
    }
}

TEST_F(QuilDrvInstTool, InstallsAndUninstallsDriverPackagesThroughTheFramework)
{
    std::ofstream(m_dir + "/x.inf") << "[Version]\n";
    guestprog::RunResult r = Run({"driver", "install", "x.inf", "install.log"});
    EXPECT_EQ(r.iExit, 0);
    std::string const inf = m_dir + "/x.inf";
    EXPECT_EQ(r.out, "Installing driver ...\nINF-File: " + inf + "\n(1) driver package handled\n"
                     "Driver was installed successfully!\n");
    EXPECT_EQ(guestprog::ReadWhole(m_dir + "/install.log"), "(1) 0 - driver package handled\n");

    // A package another application uses stays.
    std::ofstream(m_dir + "/x.inf.apps") << "other\n";
    r = Run({"driver", "uninstall", "x.inf"});
    EXPECT_EQ(r.iExit, 2);
    EXPECT_NE(r.out.find("ERROR: DriverPackageUninstall removed an association between the driver package and the "
                         "specified application but the function did not uninstall the driver package because other "
                         "applications are associated with the driver package!\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(guestprog::ReadWhole(m_dir + "/difx.record"),
              "install 0x4 " + inf + " Quillstone Duver Edorazuvi Install Helper\n"
              "uninstall 0x24 " + inf + " Quillstone Duver Edorazuvi Install Helper\n");

    r = Run({"driver", "install", "missing.inf"});
    EXPECT_EQ(r.iExit, 2);
    EXPECT_NE(r.out.find("ERROR: File not found! File = " + m_dir + "/missing.inf\n"), std::string::npos) << r.out;
    r = Run({"driver", "install", "x.inf"}, m_dir);
    EXPECT_EQ(r.iExit, 2);
    EXPECT_EQ(r.out, "ERROR: Unable to locate DIFxAPI.dll!\n");

    r = Run({"driver", "executeinf", "x.inf"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "Executing INF-File: x.inf (Section: DefaultInstall) ...\n");
    EXPECT_EQ(setupapi::RecordedSetupCalls(), "InstallHinfSection DefaultInstall 132 x.inf (show 5)\n");
}

/** On machines of the older kernels: legacy mode below 6, nothing below 5. */
TEST_F(QuilDrvInstTool, InstallsInLegacyModeBelowSixAndNotAtAllBelowFive)
{
    std::ofstream(m_dir + "/x.inf") << "[Version]\n";
    for (const char *pszVersion : {"5.1", "4.0"})
    {
        SCOPED_TRACE(pszVersion);
        guestprog::GuestMachineProcess machine(QUIL_GUEST_MACHINE_PROGRAM, {"--kernel-version", pszVersion});
        ASSERT_TRUE(machine.Up());
        std::vector<std::string> shell{"-c", "cd \"$0\" && exec \"$@\"", m_dir, QUIL_DRVINST_PROGRAM,
                                       "driver", "install", "x.inf"};
        guestprog::RunResult const r = guestprog::RunProgram(
            "/bin/sh", shell,
            {machine.Env(), std::string("QUIL_GUEST_LIBRARY_DIR=") + QUIL_DIFX_DIR, "QUIL_DIFX_RECORD=" + m_dir + "/difx.record"});
        if (pszVersion[0] == '5')
        {
            EXPECT_EQ(r.iExit, 0);
            EXPECT_NE(r.out.find("Using legacy mode for install ...\n"), std::string::npos) << r.out;
            EXPECT_EQ(guestprog::ReadWhole(m_dir + "/difx.record"),
                      "install 0x14 " + m_dir + "/x.inf Quillstone Duver Edorazuvi Install Helper\n");
        }
        else
        {
            EXPECT_EQ(r.iExit, 2);
            EXPECT_EQ(r.out, "ERROR: Platform not supported for driver (un)installation!\n");
        }
    }
}

TEST_F(QuilDrvInstTool, CreatesUpdatesAndDeletesServices)
{
    constexpr char kszKey[] = "SYSTEM\\CurrentControlSet\\Services\\QuilSF";
    guestprog::RunResult r = Run({"service", "create", "QuilSF", "Shared Folders", "2", "1", "/a/QuilSF.sys"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "Installing service Shared Folders (QuilSF) ...\nInstallation of service successful!\n");
    EXPECT_EQ(Text(kszKey, "ImagePath"), "/a/QuilSF.sys");

    r = Run({"service", "create", "QuilSF", "Shared Folders 2", "2", "3", "/b/QuilSF.sys", "Network"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "Installing service Shared Folders 2 (QuilSF) ...\n"
                     "Service already exists. No installation required. Updating the service config.\n"
                     "The service config has been successfully updated.\n");
    EXPECT_EQ(Text(kszKey, "ImagePath"), "/b/QuilSF.sys");
    EXPECT_EQ(Text(kszKey, "DisplayName"), "Shared Folders 2");

    r = Run({"service", "delete", "QuilSF"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "Deleting service 'QuilSF' ...\nService 'QuilSF' successfully removed!\n");
    r = Run({"service", "delete", "QuilSF"});
    EXPECT_EQ(r.iExit, 2);
    EXPECT_EQ(r.out, "Deleting service 'QuilSF' ...\nCould not open service 'QuilSF'! Error: 1060\n");
}

TEST_F(QuilDrvInstTool, AnswersItsVersionHelpAndWrongCommandLines)
{
    guestprog::RunResult r = Run({"--version"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "4.1.0.547\n");
    r = Run({"/?"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out.rfind("Quillstone Duver Edorazuvi Installation Helper for Windows\nVersion: 4.1.0.547\n\nSyntax:\n", 0), 0u);
    EXPECT_EQ(r.out.find("service"), std::string::npos) << "the service commands are not listed";

    std::vector<std::vector<std::string>> const aWrong = {
        {},
        {"driver"},
        {"driver", "install"},
        {"driver", "executeinf", "a.inf", "more"},
        {"netprovider", "add"},
        {"netprovider", "add", "X", "first"},
        {"service", "create", "a", "b", "1", "2"},
        {"service", "delete"},
        {"registry", "addmultisz", "k", "v", "s"},
        {"registry", "delmultisz", "k", "v"},
        {"registry", "write", "HKLM", "k", "v", "t"},
        {"bogus", "x"},
    };
    for (const std::vector<std::string> &args : aWrong)
    {
        SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0] + " " + (args.size() > 1 ? args[1] : ""));
        r = Run(args);
        EXPECT_EQ(r.iExit, 3);
        EXPECT_EQ(r.out, "No or wrong parameters given! Please consult the help (\"--help\" or \"/?\") for more "
                         "information.\n");
    }
}

#ifdef QUIL_DRVINST_X86_PROGRAM
TEST_F(QuilDrvInstTool, TheThirtyTwoBitProgramEditsTheOrderAlike)
{
    SetText(kszOrderKey, "ProviderOrder", "A,B");
    guestprog::RunResult const r = Run({"netprovider", "add", "QuilMRXNP", "1"}, QUIL_DIFX_DIR, QUIL_DRVINST_X86_PROGRAM);
    EXPECT_EQ(r.iExit, 0) << r.out;
    EXPECT_EQ(Text(kszOrderKey, "ProviderOrder"), "A,QuilMRXNP,B");
}
#endif

} // namespace quildrvinst_test
