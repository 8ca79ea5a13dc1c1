// Starting the API server program from the GUI's tests.
#include "quilsvc-home.h"

#include "QuilAPI.h"
#include "QuilAPIProxies.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

// posix_spawn takes the child's environment as an argument, so the process's own list is named
// here and handed on unchanged.
extern char **environ;

namespace fs = std::filesystem;

namespace {

/** Runs the server with one argument and waits for it; its exit code, -1 when it did not run. */
int runServer(std::string strProgram, const char *pszArg)
{
    // The argument is copied into a string of its own because argv holds pointers to writable
    // characters.
    std::string strArg = pszArg;
    char *apszArgs[] = {strProgram.data(), strArg.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno; anything but 0 means there is
    // no child to wait for.
    if (posix_spawn(&pid, strProgram.c_str(), nullptr, nullptr, apszArgs, environ) != 0)
        return -1;
    int iStatus = 0;
    if (waitpid(pid, &iStatus, 0) != pid)
        return -1;
    // A server ended by a signal has no exit code and gives -1, which the constructor's comparison
    // with 0 counts as a failed registration.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

// Whether the variable was set is kept apart from its text, so that one set to empty text comes
// back empty instead of being removed.
void saveEnv(const char *pszName, std::string &rstrOld, bool &rfHad)
{
    const char *psz = getenv(pszName);
    rfHad = psz != nullptr;
    if (psz)
        rstrOld = psz;
}

void restoreEnv(const char *pszName, const std::string &strOld, bool fHad)
{
    if (fHad)
        setenv(pszName, strOld.c_str(), 1);
    else
        unsetenv(pszName);
}

} // namespace

QuilSvcHome::QuilSvcHome(const std::string &strProgram)
    : m_strProgram(strProgram.empty() ? std::string(QUIL_SVC_PATH) : strProgram)
{
    registerQuilAPIProxies();
    // mkdtemp writes the final name over the X's in place, so the folder is taken from the string
    // only afterwards. If it fails, m_folder stays empty, which tells the destructor that there is
    // nothing to undo.
    std::string strTemplate = (fs::temp_directory_path() / "quilgui-svc-XXXXXX").string();
    if (!mkdtemp(strTemplate.data()))
        return;
    m_folder = strTemplate;
    m_home = m_folder / "home";
    saveEnv("QUIL_USER_HOME", m_strOldHome, m_fHadHome);
    saveEnv("QUIL_COM_REGISTRY", m_strOldRegistry, m_fHadRegistry);
    setenv("QUIL_USER_HOME", m_home.c_str(), 1);
    setenv("QUIL_COM_REGISTRY", (m_folder / "registry").c_str(), 1);
    // The test's server ends half a second after its last client instead of five.
    setenv("QUIL_TEST_SVC_QUIET_MS", "500", 1);
    // Registering comes last because the child inherits the environment as it stands at the spawn;
    // earlier, it would use the user's own home and registry.
    m_fOk = runServer(m_strProgram, "--regserver") == 0;
}

QuilSvcHome::~QuilSvcHome()
{
    if (m_folder.empty())
        return;
    // The server has to be gone before its folder is. The result is not used: when the wait runs
    // out, the cleanup goes on.
    waitForServerEnd();
    restoreEnv("QUIL_USER_HOME", m_strOldHome, m_fHadHome);
    restoreEnv("QUIL_COM_REGISTRY", m_strOldRegistry, m_fHadRegistry);
    unsetenv("QUIL_TEST_SVC_QUIET_MS");
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

CQuillstone QuilSvcHome::activate() const
{
    CQuillstone root;
    root.instantiate(CLSID_Quillstone);
    return root;
}

CMachine QuilSvcHome::registerMachine(CQuillstone &root, const QString &strName, bool fSave) const
{
    // %2 is used twice: the name "vm" gives "vms/vm/vm.quil" below the home folder.
    const QString strFile = QString("%1/vms/%2/%2.quil").arg(QString::fromStdString(m_home.string()), strName);
    CMachine machine = root.CreateMachine(strFile, strName, "Other", QString(), FALSE);
    if (!root.succeeded())
        return machine;
    if (fSave)
        machine.SaveSettings();
    root.RegisterMachine(machine);
    return machine;
}

int QuilSvcHome::serverPid() const
{
    // The links in /proc show resolved paths, so links in the lock's own path are resolved before
    // comparing.
    std::error_code ec;
    fs::path const lock = fs::weakly_canonical(m_home / "QuilSVC.lock", ec);
    for (const fs::directory_entry &process : fs::directory_iterator("/proc", ec))
    {
        const std::string strPid = process.path().filename().string();
        if (strPid.find_first_not_of("0123456789") != std::string::npos || strPid == std::to_string(::getpid()))
            continue;
        // A process may end during the scan or refuse to show its descriptors; the error code then
        // leaves the inner loop empty instead of throwing.
        std::error_code ecFds;
        for (const fs::directory_entry &fd : fs::directory_iterator(process.path() / "fd", ecFds))
        {
            std::error_code ecLink;
            if (fs::read_symlink(fd.path(), ecLink) == lock)
                return std::stoi(strPid);
        }
    }
    return -1;
}

bool QuilSvcHome::waitForServerEnd(std::chrono::seconds wait) const
{
    auto const tsEnd = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        int fd = ::open((m_home / "QuilSVC.lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return true;
        // LOCK_NB makes the attempt return at once. A lock gained here is dropped again by the
        // close, so probing does not keep a new server out.
        bool const fFree = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (fFree)
            return true;
        // The time is checked after an attempt, so even a wait of zero seconds looks once.
        if (std::chrono::steady_clock::now() >= tsEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
