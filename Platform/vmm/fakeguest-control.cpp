// The fake guest's guest-control service. One worker thread connects to "QuilGuestControlSvc",
// waits for messages (peek, then fetch) and runs built-in tools:
//   quil_cat   --output=P | --output P [--size=N]: standard input to the file P (with a size,
//              into a hidden file beside P that takes P's name only when N bytes came)
//   quil_mkdir [--parents] [--mode <octal>] D
//   quil_rm    F...: removes the files F
//   quil_echo  [--stderr] words: the words to standard output (or error)
//   %TEMP%\QuilWindowsAdditions.exe, once copied there: records its arguments, exits with
//   "InstallerExitCode".
// Guest paths: '\' and '/' separate, "X:" and "%NAME%" become folders, and every file is
// opened beneath the root folder without following symbolic links (openat2): a path that would
// leave the root makes the tool exit with code 1 and write nothing.
//
// Linux notes:
// - Guest paths resolve under a host folder with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, so a
//   link planted in the guest's folder can never reach the host's files.
#include "fakeguest-control.h"
#include "fakeguest-hgcm.h"

#include <hgsvc/guest-control-svc.h>

#include <rt/cmdline.h>
#include <rt/err.h>
#include <rt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace {

/** A request of the control service and its completion. */
struct GcRequest
{
    PDMHGCMCOMMAND cmd;
    std::mutex lock;
    std::condition_variable cv;
    bool fDone = false;
    bool fAbandoned = false;        ///< its requester gave up: the completion frees it
    const void *pOwner = nullptr;   ///< the service that made it
    int rc = VINF_SUCCESS;
    /** The call's parameters live with the request: a wait the host answers late writes here. */
    QUILHGCMSVCPARM aParms[11]{};
};

// Requests in flight, by command: completions of others are not ours.
std::mutex g_gcRequestsLock;
std::map<PDMHGCMCOMMAND *, GcRequest *> g_gcRequests;

/** One guest process: its output and, for quil_cat, the file its input goes to. */
struct GcProcess
{
    std::string tool;
    int fdOut = -1;                 ///< quil_cat's file (-1: its path was refused)
    std::string rel, partRel;       ///< its target and, with a size, the file written first
    bool fSized = false;
    uint64_t cbExpected = 0, cbWritten = 0;
    bool fRunning = true;
    std::string stdOut, stdErr;
};

/** The host path (relative to the root) of a guest path. */
std::string gcHostRelative(const std::string &guestPath)
{
    std::string rel;
    for (size_t i = 0; i < guestPath.size(); i++)
    {
        char ch = guestPath[i];
        if (ch == '\\')
            ch = '/';
        if (ch == ':' && i == 1)
            continue;           // "C:" becomes the folder "C"
        if (ch == '%')
            continue;           // "%TEMP%" becomes the folder "TEMP"
        rel += ch;
    }
    size_t const off = rel.find_first_not_of('/');
    return off == std::string::npos ? std::string() : rel.substr(off);
}

int gcOpenBeneath(int fdRoot, const std::string &rel, uint64_t fFlags, uint64_t fMode)
{
    open_how how{};
    how.flags = fFlags | O_CLOEXEC;
    how.mode = fMode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return int(syscall(SYS_openat2, fdRoot, rel.empty() ? "." : rel.c_str(), &how, sizeof(how)));
}

/** fn(parent, name) on the last component, its parent opened beneath the root. */
template <class Fn>
bool gcAtBeneath(int fdRoot, const std::string &rel, Fn &&fn)
{
    size_t const offSlash = rel.find_last_of('/');
    std::string const parent = offSlash == std::string::npos ? std::string() : rel.substr(0, offSlash);
    std::string const name = offSlash == std::string::npos ? rel : rel.substr(offSlash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    int const fdParent = gcOpenBeneath(fdRoot, parent, O_PATH | O_DIRECTORY, 0);
    if (fdParent < 0)
        return false;
    bool const fOk = fn(fdParent, name.c_str()) == 0;
    close(fdParent);
    return fOk;
}

bool gcMkdirBeneath(int fdRoot, const std::string &rel, mode_t fMode)
{
    return gcAtBeneath(fdRoot, rel, [fMode](int fd, const char *pszName) { return mkdirat(fd, pszName, fMode); });
}

/** Removes a file (or a link, never its target) beneath the root; folders stay. */
bool gcUnlinkBeneath(int fdRoot, const std::string &rel)
{
    return gcAtBeneath(fdRoot, rel, [](int fd, const char *pszName) { return unlinkat(fd, pszName, 0); });
}

} // namespace

class FakeGuestControlImpl
{
public:
    FakeGuestControlImpl(PDMIHGCMCONNECTOR *pConn, FakeGuestControlConfig config)
        : m_pConn(pConn), m_config(std::move(config))
    {
        m_fdRoot = open(m_config.root.empty() ? "/nonexistent" : m_config.root.c_str(),
                        O_PATH | O_DIRECTORY | O_CLOEXEC);
        m_thread = std::thread([this] { worker(); });
    }

    ~FakeGuestControlImpl()
    {
        m_fStop = true;
        if (m_idClient)
        {
            QUILHGCMSVCPARM none{};
            call(QUIL_GC_GUEST_FN_CANCEL_WAITS, 0, &none, 1000);
        }
        abandonWaits();
        m_thread.join();
        // The VM goes after its host-guest manager: what that never answered, nobody will.
        {
            std::lock_guard<std::mutex> guard(g_gcRequestsLock);
            for (auto it = g_gcRequests.begin(); it != g_gcRequests.end();)
            {
                GcRequest *pReq = it->second;
                if (pReq->pOwner == this)
                {
                    it = g_gcRequests.erase(it);
                    delete pReq;
                }
                else
                    ++it;
            }
        }
        for (auto &[pid, proc] : m_processes)
            if (proc.fdOut >= 0)
                close(proc.fdOut);
        if (m_fdRoot >= 0)
            close(m_fdRoot);
    }

    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> guard(m_logLock);
        return m_log;
    }

private:
    /** Issues a request and waits for it; requests still open when the guest goes are left to
     *  the registry (the host completes them when it drops the client). */
    int request(PDMHGCMCOMMAND::Kind enmKind, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms,
                uint32_t cMsWait = UINT32_MAX)
    {
        auto *pReq = new GcRequest;
        pReq->cmd.enmKind = enmKind;
        pReq->pOwner = this;
        {
            std::lock_guard<std::mutex> guard(g_gcRequestsLock);
            g_gcRequests[&pReq->cmd] = pReq;
        }
        int rc = VINF_SUCCESS;
        switch (enmKind)
        {
            case PDMHGCMCOMMAND::Connect:
                pReq->cmd.loc.type = HGCMLOC_LOCALHOST_EXISTING;
                std::strcpy(pReq->cmd.loc.achName, "QuilGuestControlSvc");
                rc = m_pConn->pfnConnect(m_pConn, &pReq->cmd, &pReq->cmd.loc, &pReq->cmd.uClientId);
                break;
            case PDMHGCMCOMMAND::Call:
                std::copy(paParms, paParms + std::min<uint32_t>(cParms, 11), pReq->aParms);
                rc = m_pConn->pfnCall(m_pConn, &pReq->cmd, m_idClient, uFunction, cParms, pReq->aParms);
                break;
            case PDMHGCMCOMMAND::Disconnect:
                rc = m_pConn->pfnDisconnect(m_pConn, &pReq->cmd, m_idClient);
                break;
        }
        if (RT_FAILURE(rc))
        {
            std::lock_guard<std::mutex> guard(g_gcRequestsLock);
            g_gcRequests.erase(&pReq->cmd);
            delete pReq;
            return rc;
        }
        std::unique_lock<std::mutex> lock(pReq->lock);
        auto const fnDone = [&] { return pReq->fDone || (m_fAbandon && cMsWait == UINT32_MAX); };
        if (cMsWait == UINT32_MAX)
            pReq->cv.wait(lock, fnDone);
        else
            pReq->cv.wait_for(lock, std::chrono::milliseconds(cMsWait), fnDone);
        if (!pReq->fDone)
        {
            // Not answered: the registry keeps it, and frees it if the host ever completes it.
            pReq->fAbandoned = true;
            return VERR_TIMEOUT;
        }
        rc = pReq->rc;
        if (enmKind == PDMHGCMCOMMAND::Call)
            std::copy(pReq->aParms, pReq->aParms + std::min<uint32_t>(cParms, 11), paParms);
        if (enmKind == PDMHGCMCOMMAND::Connect && RT_SUCCESS(rc))
            m_idClient = pReq->cmd.uClientId;
        lock.unlock();
        delete pReq;
        return rc;
    }

    int call(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms, uint32_t cMsWait = UINT32_MAX)
    {
        return request(PDMHGCMCOMMAND::Call, uFunction, cParms, paParms, cMsWait);
    }

    /** Wakes the worker out of a wait the host will never answer (the VM is going). */
    void abandonWaits()
    {
        m_fAbandon = true;
        std::lock_guard<std::mutex> guard(g_gcRequestsLock);
        for (auto &[pCmd, pReq] : g_gcRequests)
        {
            std::lock_guard<std::mutex> reqGuard(pReq->lock);
            pReq->cv.notify_all();
        }
    }

    void worker()
    {
        if (RT_FAILURE(request(PDMHGCMCOMMAND::Connect, 0, 0, nullptr)))
            return;
        while (!m_fStop)
        {
            QUILHGCMSVCPARM aPeek[2]{};
            aPeek[0].type = aPeek[1].type = QUIL_HGCM_SVC_PARM_32BIT;
            int rc = call(QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, 2, aPeek);
            if (RT_FAILURE(rc) && rc != VERR_TOO_MUCH_DATA)
            {
                if (m_fStop)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            uint32_t const uMsg = aPeek[0].u.uint32, cParms = aPeek[1].u.uint32;
            if (uMsg == QUIL_GC_MSG_QUIT)
                break;
            if (uMsg == QUIL_GC_MSG_EXEC_START && cParms == 11)
                handleStart();
            else if (uMsg == QUIL_GC_MSG_EXEC_INPUT && cParms == 5)
                handleInput();
            else if (uMsg == QUIL_GC_MSG_EXEC_OUTPUT && cParms == 4)
                handleOutput();
        }
        if (!m_fAbandon)
            request(PDMHGCMCOMMAND::Disconnect, 0, 0, nullptr, 1000);
    }

    static void setU32(QUILHGCMSVCPARM &p, uint32_t u)
    {
        p.type = QUIL_HGCM_SVC_PARM_32BIT;
        p.u.uint64 = 0;
        p.u.uint32 = u;
    }
    static void setPtr(QUILHGCMSVCPARM &p, void *pv, uint32_t cb)
    {
        p.type = QUIL_HGCM_SVC_PARM_PTR;
        p.u.pointer.size = cb;
        p.u.pointer.addr = pv;
    }

    void reportStatus(uint32_t idContext, uint32_t uPid, uint32_t uStatus, uint32_t fFlags)
    {
        QUILHGCMSVCPARM a[5];
        setU32(a[0], idContext), setU32(a[1], uPid), setU32(a[2], uStatus), setU32(a[3], fFlags);
        setPtr(a[4], nullptr, 0);
        call(QUIL_GC_GUEST_FN_EXEC_STATUS, 5, a);
    }

    void handleStart()
    {
        std::vector<char> cmd(QUIL_GC_MAX_CMD), args(QUIL_GC_MAX_ARGS), env(QUIL_GC_MAX_ENV),
            user(QUIL_GC_MAX_USER), password(QUIL_GC_MAX_USER);
        QUILHGCMSVCPARM a[11];
        setU32(a[0], 0), setPtr(a[1], cmd.data(), QUIL_GC_MAX_CMD), setU32(a[2], 0), setU32(a[3], 0);
        setPtr(a[4], args.data(), QUIL_GC_MAX_ARGS), setU32(a[5], 0), setU32(a[6], QUIL_GC_MAX_ENV);
        setPtr(a[7], env.data(), QUIL_GC_MAX_ENV), setPtr(a[8], user.data(), QUIL_GC_MAX_USER);
        setPtr(a[9], password.data(), QUIL_GC_MAX_USER), setU32(a[10], 0);
        if (RT_FAILURE(call(QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, 11, a)))
            return;
        uint32_t const idContext = a[0].u.uint32;
        cmd.back() = args.back() = user.back() = password.back() = '\0';
        std::string const command(cmd.data()), userName(user.data());
        bool const fPasswordOk = m_config.password == password.data();
        std::fill(password.begin(), password.end(), '\0');
        {
            std::lock_guard<std::mutex> guard(m_logLock);
            m_log.push_back(command + " " + args.data());
        }
        // The service's own account (no user) may run anything; others must log on.
        if (!userName.empty() && userName != m_config.user)
            return reportStatus(idContext, 0, QUIL_GC_PROC_STATUS_ERROR, uint32_t(VERR_AUTHENTICATION_FAILURE));
        if (!userName.empty() && !fPasswordOk)
            return reportStatus(idContext, 0, QUIL_GC_PROC_STATUS_ERROR, uint32_t(VERR_PERMISSION_DENIED));

        std::vector<std::string> argv;
        char **papszArgv = nullptr;
        int cArgs = 0;
        if (args[0] && RT_SUCCESS(RTGetOptArgvFromString(&papszArgv, &cArgs, args.data(), nullptr)))
        {
            for (int i = 0; i < cArgs; i++)
                argv.emplace_back(papszArgv[i]);
            RTGetOptArgvFree(papszArgv);
        }
        if (!argv.empty() && argv[0] == command)
            argv.erase(argv.begin());   // callers may pass the program as its first argument

        std::string tool = command;
        if (tool != "quil_cat" && tool != "quil_mkdir" && tool != "quil_echo" && tool != "quil_rm")
        {
            std::string const rel = gcHostRelative(command);
            int const fd = rel.size() >= 24 && rel.compare(rel.size() - 24, 24, "QuilWindowsAdditions.exe") == 0
                             ? gcOpenBeneath(m_fdRoot, rel, O_RDONLY, 0)
                             : -1;
            if (fd < 0)
                return reportStatus(idContext, 0, QUIL_GC_PROC_STATUS_ERROR, uint32_t(VERR_FILE_NOT_FOUND));
            close(fd);
            tool = "installer";
        }
        uint32_t const uPid = ++m_uLastPid;
        GcProcess &proc = m_processes[uPid];
        proc.tool = tool;
        reportStatus(idContext, uPid, QUIL_GC_PROC_STATUS_STARTED, 0);
        m_startContexts[uPid] = idContext;
        if (tool == "quil_echo")
        {
            bool fStdErr = false;
            std::string text;
            for (const std::string &arg : argv)
                if (arg == "--stderr")
                    fStdErr = true;
                else
                    text += (text.empty() ? "" : " ") + arg;
            (fStdErr ? proc.stdErr : proc.stdOut) = text + "\n";
            return exitProcess(uPid, 0);
        }
        if (tool == "quil_mkdir")
            return exitProcess(uPid, runMkdir(argv));
        if (tool == "quil_rm")
        {
            uint32_t uExit = argv.empty() ? 2 : 0;
            for (const std::string &file : argv)
                if (!gcUnlinkBeneath(m_fdRoot, gcHostRelative(file)))
                    uExit = 1;
            return exitProcess(uPid, uExit);
        }
        if (tool == "installer")
        {
            std::string line = "installer";
            for (const std::string &arg : argv)
                line += " " + arg;
            {
                std::lock_guard<std::mutex> guard(m_logLock);
                m_log.push_back(line);
            }
            return exitProcess(uPid, m_config.uInstallerExitCode);
        }
        // quil_cat: runs until its input ends.
        std::string output;
        for (size_t i = 0; i < argv.size(); i++)
            if (argv[i].rfind("--output=", 0) == 0)
                output = argv[i].substr(9);
            else if (argv[i] == "--output" && i + 1 < argv.size())
                output = argv[++i];
        for (const std::string &arg : argv)
            if (arg.rfind("--size=", 0) == 0)
            {
                proc.fSized = true;
                proc.cbExpected = std::strtoull(arg.c_str() + 7, nullptr, 10);
            }
        std::string const rel = gcHostRelative(output);
        proc.rel = rel;
        if (proc.fSized && !rel.empty())
        {
            size_t const offSlash = rel.find_last_of('/');
            proc.partRel = (offSlash == std::string::npos ? std::string() : rel.substr(0, offSlash + 1)) + "."
                         + rel.substr(offSlash == std::string::npos ? 0 : offSlash + 1) + ".quilcat-part";
        }
        proc.fdOut = rel.empty() ? -1
                                 : gcOpenBeneath(m_fdRoot, proc.fSized ? proc.partRel : rel,
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (proc.fdOut < 0)
        {
            // As the guest's own tool says it: a missing folder, or a path refused (one that
            // leaves the root, or goes through a link).
            int const rc = !rel.empty() && errno == ENOENT ? VERR_PATH_NOT_FOUND
                         : !rel.empty() && errno != EXDEV && errno != ELOOP ? RTErrConvertFromErrno(unsigned(errno))
                                                                            : VERR_ACCESS_DENIED;
            char szLine[512];
            RTStrPrintf(szLine, sizeof(szLine), "Could not create output file '%s', rc=%Rrc\n", output.c_str(), rc);
            proc.stdErr = szLine;
        }
    }

    int runMkdir(const std::vector<std::string> &argv)
    {
        bool fParents = false;
        mode_t fMode = 0755;
        std::string dir;
        for (size_t i = 0; i < argv.size(); i++)
            if (argv[i] == "--parents")
                fParents = true;
            else if (argv[i] == "--mode" && i + 1 < argv.size())
                fMode = mode_t(std::strtoul(argv[++i].c_str(), nullptr, 8));
            else
                dir = argv[i];
        std::string const rel = gcHostRelative(dir);
        if (rel.empty())
            return 1;
        if (!fParents)
            return gcMkdirBeneath(m_fdRoot, rel, fMode) ? 0 : 1;
        for (size_t off = rel.find('/'); ; off = rel.find('/', off + 1))
        {
            std::string const prefix = rel.substr(0, off);
            if (!gcMkdirBeneath(m_fdRoot, prefix, fMode) && errno != EEXIST)
                return 1;
            if (off == std::string::npos)
                break;
        }
        return 0;
    }

    void exitProcess(uint32_t uPid, uint32_t uExitCode)
    {
        GcProcess &proc = m_processes[uPid];
        proc.fRunning = false;
        if (proc.fdOut >= 0)
        {
            close(proc.fdOut);
            proc.fdOut = -1;
            // A sized copy's file takes its name when whole, else it goes.
            if (proc.fSized)
            {
                std::string const partLeaf = proc.partRel.substr(proc.partRel.find_last_of('/') + 1);
                if (uExitCode == 0)
                    gcAtBeneath(m_fdRoot, proc.rel, [&](int fdParent, const char *pszName) {
                        return renameat(fdParent, partLeaf.c_str(), fdParent, pszName);
                    });
                else
                    gcAtBeneath(m_fdRoot, proc.partRel,
                                [](int fdParent, const char *pszName) { return unlinkat(fdParent, pszName, 0); });
            }
        }
        uint32_t const idContext = m_startContexts[uPid];
        m_startContexts.erase(uPid);
        reportStatus(idContext, uPid, QUIL_GC_PROC_STATUS_TERMINATED_NORMALLY, uExitCode);
    }

    void handleInput()
    {
        std::vector<uint8_t> &data = m_inputBuffer;   // kept: a fresh megabyte per block costs more than the copy
        data.resize(QUIL_GC_MAX_INPUT);
        QUILHGCMSVCPARM a[5];
        setU32(a[0], 0), setU32(a[1], 0), setU32(a[2], 0), setPtr(a[3], data.data(), QUIL_GC_MAX_INPUT);
        setU32(a[4], 0);
        if (RT_FAILURE(call(QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, 5, a)))
            return;
        uint32_t const idContext = a[0].u.uint32, uPid = a[1].u.uint32, fFlags = a[2].u.uint32;
        uint32_t const cb = std::min<uint32_t>(a[4].u.uint32, QUIL_GC_MAX_INPUT);
        auto it = m_processes.find(uPid);
        bool const fRunning = it != m_processes.end() && it->second.fRunning && it->second.tool == "quil_cat";
        bool fWriteOk = true;
        if (fRunning && it->second.fdOut >= 0)
            for (uint32_t off = 0; off < cb;)
            {
                ssize_t const cbDone = write(it->second.fdOut, data.data() + off, cb - off);
                if (cbDone <= 0)
                {
                    fWriteOk = false;
                    break;
                }
                off += uint32_t(cbDone);
                it->second.cbWritten += uint64_t(cbDone);
            }
        // The tool ends with its last block, before the block's answer: whoever got the answer
        // finds the process ended.
        if (fRunning && (fFlags & QUIL_GC_INPUT_FLAG_END_OF_FILE))
        {
            GcProcess &proc = it->second;
            bool const fShort = proc.fSized && proc.fdOut >= 0 && proc.cbWritten != proc.cbExpected;
            if (fShort)
                proc.stdErr = "The input ended after " + std::to_string(proc.cbWritten) + " of "
                            + std::to_string(proc.cbExpected) + " bytes\n";
            exitProcess(uPid, proc.fdOut >= 0 && fWriteOk && !fShort ? 0 : 1);
        }
        QUILHGCMSVCPARM r[5];
        setU32(r[0], idContext), setU32(r[1], uPid);
        setU32(r[2], fRunning ? QUIL_GC_INPUT_STATUS_WRITTEN : QUIL_GC_INPUT_STATUS_TERMINATED);
        setU32(r[3], 0), setU32(r[4], fRunning ? cb : 0);
        call(QUIL_GC_GUEST_FN_EXEC_IN_STATUS, 5, r);
    }

    void handleOutput()
    {
        QUILHGCMSVCPARM a[4];
        setU32(a[0], 0), setU32(a[1], 0), setU32(a[2], 0), setU32(a[3], 0);
        if (RT_FAILURE(call(QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, 4, a)))
            return;
        uint32_t const idContext = a[0].u.uint32, uPid = a[1].u.uint32, uHandle = a[2].u.uint32;
        std::string text;
        auto it = m_processes.find(uPid);
        if (it != m_processes.end())
            text = std::exchange(uHandle == 2 ? it->second.stdErr : it->second.stdOut, std::string());
        QUILHGCMSVCPARM r[5];
        setU32(r[0], idContext), setU32(r[1], uPid), setU32(r[2], uHandle), setU32(r[3], 0);
        setPtr(r[4], text.empty() ? nullptr : text.data(), uint32_t(text.size()));
        call(QUIL_GC_GUEST_FN_EXEC_OUTPUT, 5, r);
    }

    PDMIHGCMCONNECTOR *m_pConn;
    FakeGuestControlConfig m_config;
    int m_fdRoot = -1;
    std::atomic<bool> m_fStop{false};
    std::atomic<bool> m_fAbandon{false};
    std::atomic<uint32_t> m_idClient{0};
    uint32_t m_uLastPid = 0;
    std::map<uint32_t, GcProcess> m_processes;
    std::map<uint32_t, uint32_t> m_startContexts;   ///< PID to the context of its start
    std::vector<uint8_t> m_inputBuffer;
    std::mutex m_logLock;
    std::vector<std::string> m_log;
    std::thread m_thread;
};

FakeGuestControl::FakeGuestControl(PDMIHGCMCONNECTOR *pConn, FakeGuestControlConfig config)
    : m_pImpl(std::make_unique<FakeGuestControlImpl>(pConn, std::move(config)))
{
}

FakeGuestControl::~FakeGuestControl() = default;

std::vector<std::string> FakeGuestControl::log()
{
    return m_pImpl->log();
}

bool fakeGuestControlCompleted(int32_t rc, PPDMHGCMCOMMAND pCmd)
{
    std::lock_guard<std::mutex> guard(g_gcRequestsLock);
    auto const it = g_gcRequests.find(pCmd);
    if (it == g_gcRequests.end())
        return false;
    GcRequest *pReq = it->second;
    g_gcRequests.erase(it);
    std::unique_lock<std::mutex> reqLock(pReq->lock);
    if (pReq->fAbandoned)
    {
        reqLock.unlock();
        delete pReq;
        return true;
    }
    pReq->rc = rc;
    pReq->fDone = true;
    pReq->cv.notify_all();
    return true;
}
