// The records handed to the console's worker threads ("VMPowerUp", "VMPowerDown"): each keeps
// its console alive and admitted as a caller for as long as the thread works, and the thread
// owns and deletes it.
#pragma once

#include <client/console.h>
#include <client/vm-users.h>

#include <main/auto-caller.h>
#include <main/progress.h>

#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <vmm/vm.h>

#include <map>
#include <memory>
#include <vector>

struct Console::WorkerTask
{
    /**
     * Takes a caller on the console and, for a task that uses the running VM, a VM user with
     * the VM's handles. rc() tells whether both held; a task that failed here is deleted by its
     * creator and no thread is started.
     */
    WorkerTask(Console *aConsole, Progress *aProgress, IProgress *aServerProgress, bool aUsesVMPtr);
    virtual ~WorkerTask();
    WorkerTask(const WorkerTask &) = delete;
    WorkerTask &operator=(const WorkerTask &) = delete;

    HRESULT rc() const noexcept { return mRC; }
    bool isOk() const noexcept { return SUCCEEDED(mRC); }
    /**
     * Gives the VM user and the handles back before the task ends, so that a power-down run by
     * the thread does not wait for the thread's own user. A second call does nothing.
     */
    void releaseVMCaller();

    // Released in reverse order: the VM user first, the console last.
    ComObjPtr<Console> mConsole;
    AutoCaller mConsoleCaller;
    ComObjPtr<Progress> mProgress;
    com::Utf8Str mErrorMsg;          ///< what the monitor's error callback collected
    ComPtr<IProgress> mServerProgress;
    VM *mpVM = nullptr;
    HRESULT mRC = E_FAIL;
    std::unique_ptr<SafeVMPointer> mpSafeVMPtr;
};

struct Console::PowerUpTask : Console::WorkerTask
{
    PowerUpTask(Console *aConsole, Progress *aProgress) : WorkerTask(aConsole, aProgress, nullptr, false) {}

    PFNCFGMCONSTRUCTOR mConfigConstructor = nullptr;
    com::Utf8Str mSavedStateFile;                    ///< empty unless the machine was Saved
    std::map<com::Utf8Str, SharedFolderSpec> mSharedFolders;
    bool mStartPaused = false;
    BOOL mTeleporterEnabled = FALSE;
    FaultToleranceState mEnmFaultToleranceState = FaultToleranceState_Inactive;
    std::vector<ComPtr<IProgress>> hardDiskProgresses; ///< auto-reset disks being reset
};

struct Console::PowerDownTask : Console::WorkerTask
{
    PowerDownTask(Console *aConsole, IProgress *aServerProgress) : WorkerTask(aConsole, nullptr, aServerProgress, true)
    {
    }
};
