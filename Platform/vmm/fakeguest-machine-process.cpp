// The guest machine's process: its folder, its start and its end.
//
// Linux notes:
// - A private folder is "quil-guest-machine-XXXXXX" in /tmp, made 0700, with a file "vm.lock"
//   that the VM process holds locked (flock) as long as its machine runs. A VM process that was
//   killed leaves its folder; the next machine that starts removes every such folder of this
//   user whose lock nobody holds (a folder without the file is left alone: it is being made, or
//   another build's). A lock file removed between its making and its lock (another VM's
//   clean-up) shows no links any more, and a new folder is made.
// - The machine is forked on a thread that lasts as long as the process, so that the
//   parent-death signal it asks for comes when the VM process ends, not when the VM's emulation
//   thread that booted it does.
// - The machine leads a process group; at its end that group is killed too, so guest programs
//   it left (a killed machine cannot stop them) do not outlive it. Its status is read without
//   reaping first, so the group's id cannot be another's when it is killed.
#include "fakeguest-machine-process.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kszFolderPrefix[] = "quil-guest-machine-";
constexpr char kszLockFile[] = "vm.lock";

/** Removes this user's private folders whose lock no VM process holds. */
void removeStaleFolders()
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/tmp", ec))
    {
        std::string const name = entry.path().filename().string();
        if (name.rfind(kszFolderPrefix, 0) != 0)
            continue;
        struct stat st;
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()
            || (st.st_mode & 077))
            continue;
        int const fd = open((entry.path() / kszLockFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        {
            std::error_code ecRemove;
            std::filesystem::remove_all(entry.path(), ecRemove);
        }
        close(fd);
    }
}

} // namespace

std::string fakeGuestMachineFolder(int *pfdLock, std::string *pError)
{
    removeStaleFolders();
    for (int iTry = 0; iTry < 8; iTry++)
    {
        char szFolder[] = "/tmp/quil-guest-machine-XXXXXX";   // 0700 as made
        if (!mkdtemp(szFolder))
        {
            *pError = std::string("no private folder: ") + std::strerror(errno);
            return {};
        }
        std::string const lockFile = std::string(szFolder) + "/" + kszLockFile;
        int const fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st;
        if (fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0)
        {
            *pfdLock = fd;
            return szFolder;
        }
        if (fd >= 0)
            close(fd);   // another VM's clean-up took it away before the lock
    }
    *pError = "no private folder: each new one was removed at once";
    return {};
}

void fakeGuestMachineFolderRemove(const std::string &folder, int fdLock)
{
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (fdLock >= 0)
        close(fdLock);
}

std::string fakeGuestMachineWorkFolder()
{
    struct stat st;
    if (const char *pszHome = std::getenv("HOME"); pszHome && *pszHome && stat(pszHome, &st) == 0 && S_ISDIR(st.st_mode))
        return pszHome;
    if (passwd const *pPwd = getpwuid(getuid()); pPwd && pPwd->pw_dir && stat(pPwd->pw_dir, &st) == 0)
        return pPwd->pw_dir;
    return "/";
}

pid_t fakeGuestMachineFork(const std::function<pid_t()> &fnFork)
{
    struct Launcher
    {
        std::mutex lock;
        std::condition_variable cv;
        std::deque<std::packaged_task<pid_t()>> tasks;
    };
    // Made once and never freed: the thread waits on it until the process ends.
    static Launcher *const s_pLauncher = [] {
        auto *p = new Launcher;
        std::thread([p] {
            std::unique_lock<std::mutex> lock(p->lock);
            for (;;)
            {
                p->cv.wait(lock, [p] { return !p->tasks.empty(); });
                std::packaged_task<pid_t()> task = std::move(p->tasks.front());
                p->tasks.pop_front();
                lock.unlock();
                task();
                lock.lock();
            }
        }).detach();
        return p;
    }();
    std::packaged_task<pid_t()> task([&fnFork] {
        pid_t const pid = fnFork();
        return pid < 0 ? pid_t(-errno) : pid;
    });
    std::future<pid_t> result = task.get_future();
    {
        std::lock_guard<std::mutex> guard(s_pLauncher->lock);
        s_pLauncher->tasks.push_back(std::move(task));
    }
    s_pLauncher->cv.notify_one();
    pid_t const pid = result.get();
    if (pid < 0)
    {
        errno = -pid;
        return -1;
    }
    return pid;
}

void fakeGuestMachineEnd(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    kill(-pid, SIGCONT);   // a frozen machine must run to see its link's end
    auto const exited = [pid] {
        siginfo_t info{};
        return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
    };
    while (!exited())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill(pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);   // its group's leader is not reaped yet: the id is still the group's
    waitpid(pid, nullptr, 0);
}
