// A stand-in for the VM front ends that the server launches, built under their three names
// beside the programs that launch it. Driven by its environment:
//   QUIL_FAKE_RECORD=<file>  writes its argument vector and environment there
//                            ("A <length>\n<text>\n" per argument, "E <length>\n<text>\n" per
//                            variable); what it did later goes to "<file>.log", a line each
//   QUIL_FAKE_MODE           exit: ends at once (the default); hold: waits until it is killed;
//                            run: locks the machine named by "--startvm" with a fake session of
//                            its own and powers it up; on SIGTERM powers it down, unlocks and
//                            logs the closing progress's result ("closing 0x%08X");
//                            crash: aborts after locking (after SetRemoveSavedStateFile(false)
//                            with QUIL_FAKE_KEEP_SAV=1); save: powers up, pauses, saves the
//                            state into the file the server names (a saved-state file with the
//                            display units of a 640 x 480 test card and a second screen of
//                            800 x 600), unlocks; slowstart: powers
//                            up with a progress of its own (two operations, the first
//                            "Starting the fake machine" at 50%), logs "starting", and on SIGTERM fails it ("The fake machine
//                            did not start"), ends the power-up with that failure and unlocks;
//                            snapcrash: powers up with the machine's media locked, begins an
//                            online snapshot "Crash", saves the state into the file the server
//                            names (logging "snapshot 0x%08X <path>"), and aborts
//   QUIL_FAKE_BUSY=1         run: one thread spins while the machine runs
//   QUIL_FAKE_USB=1          run: asks for its USB devices after the power-up
//                            (AutoCaptureUSBDevices, logged "autocapture 0x%08X"); the
//                            server's attach and detach notices are logged as calls
//   QUIL_FAKE_GUEST_STATS    the 13 comma-separated figures the console's guest reports
//                            (none: its statistics call fails); every call the server makes
//                            into the session, its console and guest is logged ("call <name>")
#include "fake-session.h"
#include "saved-display-fixture.h"

#include <main/progress.h>

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/utf8str.h>
#include <QuilAPIProxies.h>

#include <rt/err.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

extern char **environ;

namespace {

void writeItem(FILE *pFile, char chKind, const char *psz)
{
    std::fprintf(pFile, "%c %zu\n", chKind, std::strlen(psz));
    std::fwrite(psz, 1, std::strlen(psz), pFile);
    std::fputc('\n', pFile);
}

void logLine(const std::string &strLine)
{
    if (const char *pszRecord = std::getenv("QUIL_FAKE_RECORD"))
        std::ofstream(std::string(pszRecord) + ".log", std::ios::app) << strLine << std::endl;
}

std::string hex(HRESULT hrc)
{
    char sz[16];
    std::snprintf(sz, sizeof(sz), "0x%08X", static_cast<unsigned>(hrc));
    return sz;
}

/** Locks the machine and plays the VM process's part for the mode; the process's exit code. */
int runMachine(const char *pszMode, const char *pszMachineId)
{
    registerQuilAPIProxies();
    logLine("pid " + std::to_string(getpid()));
    // SIGTERM is taken with sigwait below; blocked before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    ComPtr<IQuillstone> pRoot;
    HRESULT hrc = CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                   reinterpret_cast<void **>(pRoot.asOutParam()));
    ComPtr<IMachine> pMachine;
    if (SUCCEEDED(hrc))
        hrc = pRoot->FindMachine(com::Bstr(pszMachineId).raw(), pMachine.asOutParam());
    ComPtr<FakeSession> pSession = FakeSession::create();
    pSession->onCall([](const std::string &strName) { logLine("call " + strName); });
    if (const char *pszStats = std::getenv("QUIL_FAKE_GUEST_STATS"))
    {
        std::array<ULONG, 13> aStats{};
        std::istringstream in(pszStats);
        std::string strValue;
        for (size_t i = 0; i < aStats.size() && std::getline(in, strValue, ','); ++i)
            aStats[i] = static_cast<ULONG>(std::stoul(strValue));
        pSession->scriptGuestStats(aStats);
    }
    if (SUCCEEDED(hrc))
        hrc = pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write);
    logLine("lock " + hex(hrc));
    if (FAILED(hrc))
        return 1;
    ComPtr<IMachine> pSessionMachine;
    pSession->get_Machine(pSessionMachine.asOutParam());
    ComPtr<IInternalMachineControl> pControl;
    pSessionMachine->QueryInterface(IID_IInternalMachineControl, reinterpret_cast<void **>(pControl.asOutParam()));
    if (!pControl)
        return 1;

    if (!std::strcmp(pszMode, "crash"))
    {
        if (const char *pszKeep = std::getenv("QUIL_FAKE_KEEP_SAV"); pszKeep && !std::strcmp(pszKeep, "1"))
            pControl->SetRemoveSavedStateFile(FALSE);
        logLine("crashing");
        std::abort();
    }

    if (!std::strcmp(pszMode, "slowstart"))
    {
        // The power-up's own progress: the launch progress the server handed out follows it.
        ComObjPtr<Progress> pPowerUp;
        pPowerUp.createObject();
        pPowerUp->init(FALSE, 2, com::Bstr("Starting the fake machine").raw());
        hrc = pControl->BeginPowerUp(pPowerUp);
        pControl->UpdateState(MachineState_Starting);
        pPowerUp->SetCurrentOperationProgress(50);
        logLine("starting " + hex(hrc));
        int iSignal = 0;
        sigwait(&set, &iSignal);
        pPowerUp->notifyComplete(E_FAIL, IID_IConsole, "Console", "The fake machine did not start");
        pControl->UpdateState(MachineState_PoweredOff);
        pControl->EndPowerUp(E_FAIL);
        pControl.setNull();
        pSessionMachine.setNull();
        hrc = pSession->UnlockMachine();
        logLine("unlock " + hex(hrc));
        return 0;
    }

    pControl->BeginPowerUp(nullptr);
    pControl->UpdateState(MachineState_Starting);
    if (!std::strcmp(pszMode, "snapcrash"))
        pControl->LockMedia(); // an online snapshot moves the running VM's locks
    pControl->UpdateState(MachineState_Running);
    pControl->EndPowerUp(S_OK);
    if (const char *pszUsb = std::getenv("QUIL_FAKE_USB"); pszUsb && !std::strcmp(pszUsb, "1"))
        logLine("autocapture " + hex(pControl->AutoCaptureUSBDevices()));
    logLine("running");

    if (!std::strcmp(pszMode, "snapcrash"))
    {
        ComObjPtr<Progress> pProgress;
        pProgress.createObject();
        pProgress->init(FALSE, 2, com::Bstr("Taking a snapshot").raw());
        ComPtr<IConsole> pConsole;
        pSession->get_Console(pConsole.asOutParam());
        com::Bstr bstrPath;
        hrc = pControl->BeginTakingSnapshot(pConsole, com::Bstr("Crash").raw(), nullptr, pProgress, TRUE,
                                            bstrPath.asOutParam());
        std::string const strPath(com::Utf8Str(bstrPath).c_str());
        if (SUCCEEDED(hrc))
            savedfix::writeSavedDisplay(strPath, savedfix::testCardDisplay());
        logLine("snapshot " + hex(hrc) + " " + strPath);
        logLine("crashing");
        std::abort();
    }

    if (!std::strcmp(pszMode, "save"))
    {
        pControl->UpdateState(MachineState_Paused);
        ComPtr<IProgress> pProgress;
        com::Bstr bstrPath;
        hrc = pControl->BeginSavingState(pProgress.asOutParam(), bstrPath.asOutParam());
        if (SUCCEEDED(hrc))
        {
            std::filesystem::path const path(com::Utf8Str(bstrPath).c_str());
            std::filesystem::create_directories(path.parent_path());
            int const vrc = savedfix::writeSavedDisplay(path.string(), savedfix::testCardDisplay());
            if (RT_SUCCESS(vrc))
            {
                pControl->UpdateState(MachineState_Saved);
                hrc = pControl->EndSavingState(S_OK, nullptr);
            }
            else
            {
                logLine("write " + std::to_string(vrc));
                pControl->UpdateState(MachineState_Paused);
                hrc = pControl->EndSavingState(E_FAIL, nullptr);
            }
        }
        logLine("save " + hex(hrc));
    }
    else
    {
        // A busy machine: one thread spinning until the process ends.
        if (const char *pszBusy = std::getenv("QUIL_FAKE_BUSY"); pszBusy && !std::strcmp(pszBusy, "1"))
            std::thread([] {
                volatile uint64_t u = 0;
                for (;;)
                    u = u + 1;
            }).detach();
        int iSignal = 0;
        sigwait(&set, &iSignal);
        ComPtr<IProgress> pProgress;
        hrc = pControl->BeginPoweringDown(pProgress.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pControl->UpdateState(MachineState_PoweredOff);
        if (SUCCEEDED(hrc))
            hrc = pControl->EndPoweringDown(S_OK, nullptr);
        logLine("powerdown " + hex(hrc));
    }
    pControl.setNull();
    pSessionMachine.setNull();
    hrc = pSession->UnlockMachine();
    logLine("unlock " + hex(hrc));
    logLine("closing " + hex(pSession->closingResult()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *pszRecord = std::getenv("QUIL_FAKE_RECORD"))
    {
        if (FILE *pFile = std::fopen(pszRecord, "w"))
        {
            for (int i = 0; i < argc; i++)
                writeItem(pFile, 'A', argv[i]);
            for (char **ppsz = environ; *ppsz; ppsz++)
                writeItem(pFile, 'E', *ppsz);
            std::fclose(pFile);
        }
    }
    const char *pszMode = std::getenv("QUIL_FAKE_MODE");
    if (!pszMode || !std::strcmp(pszMode, "exit"))
        return 0;
    if (!std::strcmp(pszMode, "hold"))
        for (;;)
            pause();
    const char *pszMachineId = nullptr;
    for (int i = 1; i + 1 < argc; i++)
        if (!std::strcmp(argv[i], "--startvm"))
            pszMachineId = argv[i + 1];
    return pszMachineId ? runMachine(pszMode, pszMachineId) : 2;
}
