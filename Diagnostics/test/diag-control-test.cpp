// diag-control's command lines and what they print: the guest-property commands through the
// stub guest library, this build's command table and usage, and the exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct ControlRun
{
    std::string out;
    std::string err;
    int iExit = -1;
};

std::string readAll(FILE *pFile)
{
    std::string str;
    char szBuf[4096];
    size_t cb;
    while ((cb = fread(szBuf, 1, sizeof(szBuf), pFile)) > 0)
        str.append(szBuf, cb);
    return str;
}

/** The program with the arguments (a shell command line) after -nologo. */
ControlRun runControl(const std::string &strArgs)
{
    ControlRun r;
    FILE *pErr = tmpfile();
    if (!pErr)
        return r;
    std::string const strCmd = std::string("'" DIAG_CONTROL "' -nologo ") + strArgs + " 2>/dev/fd/"
                             + std::to_string(fileno(pErr));
    if (FILE *pPipe = popen(strCmd.c_str(), "r"))
    {
        r.out = readAll(pPipe);
        int const iStatus = pclose(pPipe);
        r.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
        rewind(pErr);
        r.err = readAll(pErr);
    }
    fclose(pErr);
    return r;
}

constexpr char kszUsage[] =
    "Usage:\n\n"
    "diag-control [-v|-version]          print version number and exit\n"
    "diag-control -nologo ...            suppress the logo\n\n"
    "diag-control guestproperty          get <property> [-verbose]\n"
    "diag-control guestproperty          set <property> [<value> [-flags <flags>]]\n"
    "diag-control guestproperty          enumerate [-patterns <patterns>]\n"
    "diag-control guestproperty          wait <patterns>\n"
    "                                     [-timestamp <last timestamp>]\n"
    "                                     [-timeout <timeout in ms>\n"
    "diag-control takesnapshot\n"
    "diag-control savestate\n"
    "diag-control suspend\n"
    "diag-control poweroff\n"
    "diag-control help                   [command]\n"
    "diag-control version\n";

constexpr char kszPropUsage[] =
    "Usage:\n\n"
    "diag-control [-v|-version]          print version number and exit\n"
    "diag-control -nologo ...            suppress the logo\n\n"
    "diag-control guestproperty          get <property> [-verbose]\n"
    "diag-control guestproperty          set <property> [<value> [-flags <flags>]]\n"
    "diag-control guestproperty          enumerate [-patterns <patterns>]\n"
    "diag-control guestproperty          wait <patterns>\n"
    "                                     [-timestamp <last timestamp>]\n"
    "                                     [-timeout <timeout in ms>\n";

constexpr char kszInit[] = "Initialising guest library...\n";
constexpr char kszConnect[] = "Initialising guest library...\nConnect to guest property service...\n";
constexpr char kszDisconnect[] = "Disconnect client 1 from guest property service...\n";

TEST(DiagControl, CommandLinesAndTheirOutput)
{
    struct Case
    {
        const char *pszArgs;
        int iExit;
        std::string strOut; ///< the whole standard output, in order
        const char *pszErr = "";
    };
    Case const aCases[] = {
        {"guestproperty get Foo", 0,
         std::string(kszConnect) + "Called GET_PROP, client 1, name Foo...\nValue: Value\n" + kszDisconnect},
        {"guestproperty get Foo -verbose", 0,
         std::string(kszConnect)
             + "Called GET_PROP, client 1, name Foo...\nValue: Value\nTimestamp: 12345 ns\nFlags: TRANSIENT\n"
             + kszDisconnect},
        {"guestproperty set Foo Bar", 0,
         std::string(kszConnect) + "Called SET_PROP_VALUE, client 1, name Foo, value Bar...\n" + kszDisconnect},
        {"guestproperty set Foo Bar -flags RDONLYGUEST", 0,
         std::string(kszConnect) + "Called SET_PROP, client 1, name Foo, value Bar, flags RDONLYGUEST...\n"
             + kszDisconnect},
        {"guestproperty enumerate", 0,
         std::string(kszConnect)
             + "Called ENUM_PROPS, client 1...\nName: Name, value: Value, timestamp: 12345, flags: TRANSIENT\n"
               "Called enumerate next...\nCalled enumerate free...\n"
             + kszDisconnect},
        {"guestproperty wait 'Foo*'", 0,
         std::string(kszConnect)
             + "Called GET_NOTIFICATION, client 1, patterns Foo*, timestamp 0,\n    timeout RT_INDEFINITE_WAIT...\n"
               "Name: Name\nValue: Value\nTimestamp: 12345 ns\nFlags: TRANSIENT\n"
             + kszDisconnect},
        {"guestproperty wait Foo -timestamp 7 -timeout 4294967294", 0,
         std::string(kszConnect)
             + "Called GET_NOTIFICATION, client 1, patterns Foo, timestamp 7,\n    timeout 4294967294...\n"
               "Name: Name\nValue: Value\nTimestamp: 12345 ns\nFlags: TRANSIENT\n"
             + kszDisconnect},
        {"guestproperty wait Foo -timeout", 1, std::string(kszInit) + kszPropUsage},
        {"guestproperty delete Foo", 1, std::string(kszInit) + kszPropUsage},
        {"pause", 1, kszInit, "diag-control: error: not implemented\n"},
        {"poweroff", 1, kszInit, "diag-control: error: not implemented\n"},
        {"powerdown", 1, kszInit, "diag-control: error: not implemented\n"},
        {"getversion x", 1, kszInit, "diag-control: error: getversion does not take any arguments\n"},
        {"setvideomode 640 480 32 0", 1, std::string(kszInit) + kszUsage},
        {"GuestProperty get Foo", 1, std::string(kszInit) + kszUsage},
        {"help", 0, std::string(kszInit) + kszUsage},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszArgs);
        ControlRun const r = runControl(c.pszArgs);
        EXPECT_EQ(r.iExit, c.iExit);
        EXPECT_EQ(r.out, c.strOut);
        EXPECT_EQ(r.err, c.pszErr);
    }
}

TEST(DiagControl, VersionCarriesTheBuildRevision)
{
    for (const char *pszArgs : {"getversion", "version"})
    {
        SCOPED_TRACE(pszArgs);
        ControlRun const r = runControl(pszArgs);
        EXPECT_EQ(r.iExit, 0);
        EXPECT_TRUE(testing::internal::RE::FullMatch(r.out, "Initialising guest library...\n4\\.1\\.0_Noxr[0-9]+\n"))
            << r.out;
    }
}

} // namespace
