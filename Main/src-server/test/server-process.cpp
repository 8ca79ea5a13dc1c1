// Starting the server program from tests.
#include "server-process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts programs as child processes and waits for what they do. A program is either run to its
// end with its output collected, or left in the background under an object that kills and reaps
// it. Both ways start it through one helper, which merges a test's entries with this process's
// environment. registerServerIn changes that environment itself, so programs started later see the
// same home and registry until endServerIn clears them. Waits poll against a steady-clock
// deadline.
extern char **environ;

namespace fs = std::filesystem;

TestFolder::TestFolder()
{
    std::string templ = (fs::temp_directory_path() / "quilsvc-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ holds the real folder name only after this call.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TestFolder::~TestFolder()
{
    // With an error code, remove_all reports a failure here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

namespace {

// Returns a child that the caller must reap. The program is taken as a path, since posix_spawn
// does not search PATH.
pid_t spawn(const char *pszProgram, const std::vector<std::string> &args, const std::vector<std::string> &env,
            posix_spawn_file_actions_t *pActions, const posix_spawnattr_t *pAttr = nullptr)
{
    std::vector<std::string> all = args;
    all.insert(all.begin(), pszProgram);
    // The pointers lead into the strings of all, which must therefore be complete before the first
    // is taken and outlive the posix_spawn call.
    std::vector<char *> argv;
    for (std::string &rArg : all)
        argv.push_back(rArg.data());
    argv.push_back(nullptr);

    // The process's environment with the test's entries in place of those of the same name.
    std::vector<std::string> envAll(env.begin(), env.end());
    for (char **ppsz = environ; *ppsz; ppsz++)
    {
        std::string const strEntry = *ppsz;
        // The name keeps its '=': an entry "HOME=/a" replaces the inherited "HOME=..." but leaves
        // "HOMEPAGE=..." alone.
        std::string const strName = strEntry.substr(0, strEntry.find('=') + 1);
        bool fOverridden = false;
        for (const std::string &rEntry : env)
            fOverridden |= rEntry.compare(0, strName.size(), strName) == 0;
        if (!fOverridden)
            envAll.push_back(strEntry);
    }
    std::vector<char *> envp;
    for (std::string &rEntry : envAll)
        envp.push_back(rEntry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], pActions, pAttr, argv.data(), envp.data()) != 0)
        throw std::runtime_error(std::string("cannot start ") + pszProgram);
    return pid;
}

} // namespace

ProgramResult runServer(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    return runProgram(QUIL_SVC_PATH, args, env);
}

ProgramResult runProgram(const char *pszProgram, const std::vector<std::string> &args,
                         const std::vector<std::string> &env)
{
    // Output goes to files, not pipes, so a program that prints a lot cannot block on a full pipe
    // while waitpid waits for it. The folder goes on return, after both files have been read.
    TestFolder out;
    std::string const strOut = (out.path() / "stdout").string();
    std::string const strErr = (out.path() / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t const pid = spawn(pszProgram, args, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    ProgramResult result;
    // An end by a signal gives -1 here, whereas waitExit gives 128 plus the signal's number.
    result.rcExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    result.strStdout = readFile(strOut);
    result.strStderr = readFile(strErr);
    return result;
}

// If spawn throws, the object was never constructed and its destructor does not run, so the catch
// block must free the attributes and file actions itself. It also means that the destructor's kill
// never gets the initial pid of -1.
ChildProcess::ChildProcess(const char *pszProgram, const std::vector<std::string> &args,
                           const std::vector<std::string> &env, const fs::path &out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A process group of its own: a test may stop it, which must not stop the test's job.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group with the child's own pid as its id; it takes effect only with the
    // flag set above.
    posix_spawnattr_setpgroup(&attr, 0);
    try
    {
        m_pid = spawn(pszProgram, args, env, &actions, &attr);
    }
    catch (...)
    {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

ServerProcess::ServerProcess(const std::vector<std::string> &args, const std::vector<std::string> &env)
    : ChildProcess(QUIL_SVC_PATH, args, env)
{
}

ChildProcess::~ChildProcess()
{
    // Once reaped, the pid may belong to another process, so it must not be signalled again. Until
    // then the system keeps it reserved, even if the child has ended.
    if (!m_fReaped)
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

// Checks at least once, even with a wait of zero. The status can be collected only once, so keep
// the result of the first successful call.
int ChildProcess::waitExit(std::chrono::milliseconds wait)
{
    auto const tsEnd = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        int iStatus = 0;
        if (waitpid(m_pid, &iStatus, WNOHANG) == m_pid)
        {
            m_fReaped = true;
            // A server ended by SIGTERM's default action gives 128 + 15 = 143, which a test can
            // tell from a clean exit with 0.
            return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
        }
        if (std::chrono::steady_clock::now() >= tsEnd)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChildProcess::terminate()
{
    kill(m_pid, SIGTERM);
}

std::string readFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The condition is tested before the deadline, and once more after the last sleep. The time fnDone
// itself takes is not limited.
bool waitFor(const std::function<bool()> &fnDone, std::chrono::milliseconds wait)
{
    auto const tsEnd = std::chrono::steady_clock::now() + wait;
    while (!fnDone())
    {
        if (std::chrono::steady_clock::now() >= tsEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A lock file that cannot be opened counts as ended, so a call made before the server has created
// it returns true at once.
bool waitForServerEnd(const std::filesystem::path &home)
{
    return waitFor(
        [&] {
            int fd = ::open((home / "QuilSVC.lock").c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                return true;
            // The attempt must not block, or waitFor's deadline would have no effect. If it
            // succeeds, the probe holds the lock itself until the close below.
            bool const fFree = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            return fFree;
        });
}

// The variables must be set before runProgram, which gets no entries of its own and passes them on
// through environ.
int registerServerIn(const std::filesystem::path &folder, const char *pszProgram)
{
    setenv("QUIL_USER_HOME", (folder / "home").c_str(), 1);
    setenv("QUIL_COM_REGISTRY", (folder / "registry").c_str(), 1);
    setenv("QUIL_TEST_SVC_QUIET_MS", QUIL_TEST_SVC_QUIET_MS, 1);
    return runProgram(pszProgram ? pszProgram : QUIL_SVC_PATH, {"--regserver"}, {}).rcExit;
}

bool endServerIn(const std::filesystem::path &home)
{
    // The variables are cleared after the wait whether or not the server ended, so a failure does
    // not carry over into the next test.
    bool const fEnded = waitForServerEnd(home);
    unsetenv("QUIL_USER_HOME");
    unsetenv("QUIL_COM_REGISTRY");
    unsetenv("QUIL_TEST_SVC_QUIET_MS");
    return fEnded;
}
