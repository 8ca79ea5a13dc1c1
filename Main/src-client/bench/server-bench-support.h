// What the benchmarks through QuilSVC share: the programs of the build started with their
// output in files, polling with a limit, and a server in a temporary home of its own with the
// console library registered, whose machines are made and opened through the API.
#pragma once

#include <com/activation.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace serverbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const fs::path &programsFolder()
{
    static fs::path const s_programs = QUIL_PROGRAMS_DIR;
    return s_programs;
}

/** Runs a program of the build to its end, its output in out.out and out.err; its wait status. */
inline int runProgram(const char *pszName, std::vector<std::string> args, const fs::path &out)
{
    std::string const strPath = (programsFolder() / pszName).string();
    args.insert(args.begin(), strPath);
    std::vector<char *> argv;
    for (std::string &rArg : args)
        argv.push_back(rArg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (out.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int iStatus = -1;
    if (posix_spawn(&pid, strPath.c_str(), &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &iStatus, 0);
    posix_spawn_file_actions_destroy(&actions);
    return iStatus;
}

template <class Fn>
bool waitUntil(Fn fnDone, std::chrono::milliseconds wait = std::chrono::seconds(60))
{
    auto const tsEnd = Clock::now() + wait;
    while (!fnDone())
    {
        if (Clock::now() > tsEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline HRESULT waitProgress(IProgress *pProgress)
{
    LONG lResult = E_FAIL;
    if (pProgress && SUCCEEDED(pProgress->WaitForCompletion(-1)))
        pProgress->get_ResultCode(&lResult);
    return lResult;
}

inline MachineState stateOf(IMachine *pMachine)
{
    MachineState enmState = MachineState_Null;
    pMachine->get_State(&enmState);
    return enmState;
}

inline SessionState sessionStateOf(IMachine *pMachine)
{
    SessionState enmState = SessionState_Null;
    pMachine->get_SessionState(&enmState);
    return enmState;
}

/** A server in a temporary home folder; removed with everything in it at the end. */
class ServerHome
{
public:
    explicit ServerHome(const char *pszTemplate)
    {
        registerQuilAPIProxies();
        std::string strTemplate = std::string("/tmp/") + pszTemplate + "-XXXXXX";
        m_folder = ::mkdtemp(strTemplate.data());
        ::setenv("QUIL_USER_HOME", (m_folder / "home").c_str(), 1);
        ::setenv("QUIL_COM_REGISTRY", (m_folder / "registry").c_str(), 1);
        if (runProgram("QuilSVC", {"--regserver"}, m_folder / "regserver") != 0
            || runProgram("quil-regsvr", {(programsFolder() / "QuilC.so").string()}, m_folder / "regsvr") != 0
            || FAILED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                       reinterpret_cast<void **>(m_pRoot.asOutParam()))))
            m_pRoot.setNull();
    }
    ~ServerHome()
    {
        m_pRoot.setNull();
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    IQuillstone *root() const { return m_pRoot; }
    const fs::path &folder() const { return m_folder; }

    /** A registered machine, its settings written by fnSettings under a write lock; null on failure. */
    ComPtr<IMachine> createMachine(const char *pszName, std::function<HRESULT(IMachine *)> const &fnSettings)
    {
        if (!m_pRoot)
            return {};
        fs::path const settings = m_folder / "vms" / pszName / (std::string(pszName) + ".quil");
        ComPtr<IMachine> pMachine, pSettings;
        ComPtr<ISession> pWriter;
        if (FAILED(m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr(pszName).raw(), nullptr,
                                          nullptr, FALSE, pMachine.asOutParam()))
            || FAILED(m_pRoot->RegisterMachine(pMachine))
            || FAILED(CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                       reinterpret_cast<void **>(pWriter.asOutParam())))
            || FAILED(pMachine->LockMachine(pWriter, LockType_Write))
            || FAILED(pWriter->get_Machine(pSettings.asOutParam())))
            return {};
        HRESULT hrc = fnSettings(pSettings);
        if (SUCCEEDED(hrc))
            hrc = pSettings->SaveSettings();
        pWriter->UnlockMachine();
        return SUCCEEDED(hrc) ? pMachine : ComPtr<IMachine>();
    }

    /** A shared lock on the machine, or (fLaunch) its VM process started headless. */
    static bool lockShared(IMachine *pMachine, ComPtr<ISession> &rpSession, bool fLaunch,
                           ComPtr<IProgress> &rpProgress)
    {
        if (FAILED(CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                    reinterpret_cast<void **>(rpSession.asOutParam()))))
            return false;
        if (fLaunch)
            return SUCCEEDED(pMachine->LaunchVMProcess(rpSession, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                       rpProgress.asOutParam()));
        return SUCCEEDED(pMachine->LockMachine(rpSession, LockType_Shared));
    }

private:
    fs::path m_folder;
    ComPtr<IQuillstone> m_pRoot;
};

} // namespace serverbench
