// The program Quillstone itself: the usage text, the end without a display, its one exported
// entry, and, on an X server of the test's own, the manager window against the API server and
// the runtime's error box.
#include "child-wait.h"
#include "quilsvc-home.h"
#include "x11-test-support.h"
#include "xvfb-display.h"

#include <rt/buildconfig.h>

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

extern char **environ;

namespace {

/** Environment changes for a program: a value sets, none removes. */
using ProgramEnv = std::map<std::string, std::optional<std::string>>;

/** The environment of the test with the changes; programs never get the children's offscreen platform. */
std::vector<std::string> programEnvironment(ProgramEnv changes)
{
    if (!changes.count("QT_QPA_PLATFORM"))
        changes["QT_QPA_PLATFORM"] = std::nullopt;
    std::vector<std::string> env;
    for (char **ppsz = environ; *ppsz; ++ppsz)
    {
        std::string const str = *ppsz;
        if (!changes.count(str.substr(0, str.find('='))))
            env.push_back(str);
    }
    for (const auto &[strName, value] : changes)
        if (value)
            env.push_back(strName + '=' + *value);
    return env;
}

struct ProgramRun
{
    int iExitCode = -1; ///< -1: ended by a signal (or still running at the deadline)
    int iSignal = 0;
    std::string strOut;
    std::string strErr;
};

/** Starts the program; the caller waits for it with finishProgram. */
pid_t startProgram(const std::vector<std::string> &args, const ProgramEnv &changes, int *pfdOut = nullptr,
                   int *pfdErr = nullptr)
{
    int aOut[2] = {-1, -1}, aErr[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pfdOut && pfdErr && pipe2(aOut, O_CLOEXEC) == 0 && pipe2(aErr, O_CLOEXEC) == 0)
    {
        posix_spawn_file_actions_adddup2(&actions, aOut[1], 1);
        posix_spawn_file_actions_adddup2(&actions, aErr[1], 2);
    }
    std::vector<std::string> env = programEnvironment(changes);
    std::vector<char *> argv, envp;
    std::vector<std::string> argCopies = args;
    for (std::string &str : argCopies)
        argv.push_back(str.data());
    argv.push_back(nullptr);
    for (std::string &str : env)
        envp.push_back(str.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, QUIL_PROGRAM_PATH, &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (aOut[1] >= 0)
    {
        close(aOut[1]);
        close(aErr[1]);
        *pfdOut = aOut[0];
        *pfdErr = aErr[0];
    }
    return pid;
}

/** Waits for the program's end; collects its output when pipes were given. */
ProgramRun finishProgram(pid_t pid, int fdOut = -1, int fdErr = -1)
{
    ProgramRun run;
    auto const deadline = std::chrono::steady_clock::now() + kTestWaitGuard;
    pollfd aFds[2] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}};
    while ((aFds[0].fd >= 0 || aFds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline)
    {
        if (poll(aFds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
            if (aFds[i].fd >= 0 && aFds[i].revents)
            {
                char ach[4096];
                ssize_t const cb = read(aFds[i].fd, ach, sizeof(ach));
                if (cb > 0)
                    (i ? run.strErr : run.strOut).append(ach, size_t(cb));
                else
                {
                    close(aFds[i].fd);
                    aFds[i].fd = -1;
                }
            }
    }
    int const iStatus = waitForChild(pid, deadline);
    if (WIFEXITED(iStatus))
        run.iExitCode = WEXITSTATUS(iStatus);
    else if (WIFSIGNALED(iStatus))
        run.iSignal = WTERMSIG(iStatus);
    for (pollfd &pfd : aFds)
        if (pfd.fd >= 0)
            close(pfd.fd);
    return run;
}

ProgramRun runProgram(const std::vector<std::string> &args, const ProgramEnv &changes)
{
    int fdOut = -1, fdErr = -1;
    pid_t const pid = startProgram(args, changes, &fdOut, &fdErr);
    if (pid < 0)
        return {};
    return finishProgram(pid, fdOut, fdErr);
}

/**
 * Starts the program on the test's display, waits for its top-level window with the title and
 * closes it as a window manager would; the program's exit code (-1 without the window: then it
 * is ended).
 */
int closeProgramWindow(const std::vector<std::string> &args, ProgramEnv changes, const std::string &strTitle)
{
    /*
     * Qt's X platform and the session-bus library it loads keep allocations until exit, some
     * from modules unloaded by then; the leak checks of the program's own code run offscreen.
     */
    const char *pszAsan = std::getenv("ASAN_OPTIONS");
    changes["ASAN_OPTIONS"] = std::string(pszAsan ? pszAsan : "") + ":detect_leaks=0";
    pid_t const pid = startProgram(args, changes);
    if (pid < 0)
        return -1;
    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    xcb_window_t const window = x11test::waitForWindow(pConn, strTitle);
    if (window)
        x11test::closeWindow(pConn, window);
    else
        kill(pid, SIGTERM);
    ProgramRun const run = finishProgram(pid);
    xcb_disconnect(pConn);
    return window ? run.iExitCode : -1;
}

/** No display, no server: what the usage text and the start-up errors must do without. */
ProgramEnv const g_nothingThere = {{"DISPLAY", std::nullopt},
                                   {"QUIL_COM_REGISTRY", "/nonexistent/quil-registry"},
                                   {"QUIL_USER_HOME", "/nonexistent/quil-home"}};

TEST(ProgramTest, UsageTextForEveryHelpSwitch)
{
    QFile file(QUIL_USAGE_FILE);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string const strExpected = QString::fromUtf8(file.readAll()).replace("@VERSION@", RTBldCfgVersion()).toStdString();
    std::vector<std::string> const aArgLists[] = {
        {QUIL_PROGRAM_PATH, "--help"},
        {QUIL_PROGRAM_PATH, "-h"},
        {QUIL_PROGRAM_PATH, "-?"},
        {QUIL_PROGRAM_PATH, "-help"},
        {QUIL_PROGRAM_PATH, "--startvm", "x", "--help"},
        {"--help"}, /* the program name counts too */
    };
    for (const std::vector<std::string> &args : aArgLists)
    {
        ProgramRun const run = runProgram(args, g_nothingThere);
        EXPECT_EQ(run.iExitCode, 0) << args.back();
        EXPECT_EQ(run.strOut, strExpected) << args.back();
        EXPECT_EQ(run.strErr, "") << args.back();
    }
}

TEST(ProgramTest, WithoutADisplayItSaysSoAndEndsWith1)
{
    struct Row
    {
        std::vector<std::string> args;
        ProgramEnv env;
        const char *pszErr;
    } const aRows[] = {
        {{}, {}, "Quillstone: cannot open a window: no X display is available (DISPLAY is not set)\n"},
        {{}, {{"DISPLAY", ""}}, "Quillstone: cannot open a window: no X display is available (DISPLAY is not set)\n"},
        {{}, {{"DISPLAY", ":7913"}}, "Quillstone: cannot open a window: could not connect to display ':7913'\n"},
        {{"-platform", "xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}},
         "Quillstone: cannot open a window: no X display is available (DISPLAY is not set)\n"},
        /* The runtime's error box says its text there too. */
        {{"--startvm", "x"}, {{"QUIL_TEST_SUPLIB_STATUS", "-1908"}},
         "Quillstone - Runtime Error: Cannot access the kernel driver!\n\nMake sure the kernel module has been loaded "
         "successfully.\nQuillstone: cannot open a window: no X display is available (DISPLAY is not set)\n"},
    };
    for (const Row &row : aRows)
    {
        ProgramEnv env = g_nothingThere;
        for (const auto &[strName, value] : row.env)
            env[strName] = value;
        std::vector<std::string> args{QUIL_PROGRAM_PATH};
        args.insert(args.end(), row.args.begin(), row.args.end());
        ProgramRun const run = runProgram(args, env);
        EXPECT_EQ(run.iSignal, 0) << row.pszErr;
        EXPECT_EQ(run.iExitCode, 1) << row.pszErr;
        EXPECT_EQ(run.strErr, row.pszErr);
        EXPECT_EQ(run.strOut, "");
    }
}

/** The functions a program exports ("T" entries of its dynamic symbol table). */
std::vector<std::string> exportedFunctions(const char *pszProgram)
{
    std::vector<std::string> functions;
    FILE *pPipe = popen((std::string("nm -D --defined-only '") + pszProgram + "'").c_str(), "r");
    EXPECT_NE(pPipe, nullptr);
    if (!pPipe)
        return functions;
    char szLine[1024];
    while (fgets(szLine, sizeof(szLine), pPipe))
    {
        std::string const strLine = szLine;
        size_t const off = strLine.find(" T ");
        if (off != std::string::npos)
            functions.push_back(strLine.substr(off + 3, strLine.find_last_not_of('\n') - off - 2));
    }
    EXPECT_EQ(pclose(pPipe), 0);
    return functions;
}

TEST(ProgramTest, ExportsTrustedMainAndNoOtherFunction)
{
    // Whatever the toolchain exports from every program (a sanitizer runtime's entry points)
    // is not the program's own.
    std::vector<std::string> const toolchain = exportedFunctions(QUIL_EMPTY_PROGRAM_PATH);
    std::vector<std::string> own;
    for (const std::string &strName : exportedFunctions(QUIL_PROGRAM_PATH))
        if (std::find(toolchain.begin(), toolchain.end(), strName) == toolchain.end())
            own.push_back(strName);
    EXPECT_EQ(own, std::vector<std::string>{"TrustedMain"});
}

TEST(ProgramTest, ManagerWindowOnXAgainstTheServer)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    QuilSvcHome home;
    ASSERT_TRUE(home.ok());
    EXPECT_EQ(closeProgramWindow({QUIL_PROGRAM_PATH}, {}, "Zelt Manager"), 0);

    QFile log(QString::fromStdString((home.home() / "QuilSVC.log").string()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Quillstone: root object created"));
}

TEST(ProgramTest, AMachineFileThatIsNotThereIsReported)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    QuilSvcHome home;
    ASSERT_TRUE(home.ok());
    const char *pszAsan = std::getenv("ASAN_OPTIONS");
    pid_t const pid = startProgram({QUIL_PROGRAM_PATH, "/nonexistent/machine.quil"},
                                   {{"ASAN_OPTIONS", std::string(pszAsan ? pszAsan : "") + ":detect_leaks=0"}});
    ASSERT_GT(pid, 0);
    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    /* The box takes no close from the window manager; the program is ended once it is seen. */
    EXPECT_NE(x11test::waitForWindow(pConn, "Quillstone - Error"), 0u) << "no message about the missing file";
    kill(pid, SIGTERM);
    finishProgram(pid);
    xcb_disconnect(pConn);
}

TEST(ProgramTest, RuntimeErrorBoxOnX)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    EXPECT_EQ(closeProgramWindow({QUIL_PROGRAM_PATH, "--startvm", "x", "--help"},
                                 {{"QUIL_TEST_SUPLIB_STATUS", "-1911"}}, "Quillstone - Runtime Error"),
              1);
}

} // namespace
