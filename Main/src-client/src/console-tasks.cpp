// The common head of the console's worker-thread records.
#include "console-tasks.h"

Console::WorkerTask::WorkerTask(Console *aConsole, Progress *aProgress, IProgress *aServerProgress, bool aUsesVMPtr)
    : mConsole(aConsole), mConsoleCaller(aConsole), mProgress(aProgress), mServerProgress(aServerProgress)
{
    mRC = mConsoleCaller.rc();
    if (FAILED(mRC) || !aUsesVMPtr)
        return;
    mpSafeVMPtr = std::make_unique<SafeVMPointer>(aConsole);
    if (mpSafeVMPtr->isOk())
        mpVM = mpSafeVMPtr->vm();
    else
        mRC = mpSafeVMPtr->rc();
}

Console::WorkerTask::~WorkerTask()
{
    releaseVMCaller();
}

void Console::WorkerTask::releaseVMCaller()
{
    if (mpSafeVMPtr && mpSafeVMPtr->isOk())
        mpSafeVMPtr->release();
}
