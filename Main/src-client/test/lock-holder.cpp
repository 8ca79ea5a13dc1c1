// A client that holds a machine's write lock until it is killed, for the tests of what a client
// that dies leaves: `quil-lock-holder <machine> [change]` locks the machine through an in-process
// session of the console library, with "change" also turns its remote display on without saving
// that (as a settings dialog does; a Saved machine takes this change), prints "locked" and waits. A failure prints the API's text and
// ends it with 1. SIGTERM keeps its default action: it ends the process as a kill does.
// `quil-lock-holder <machine> delete <snapshot> <us>` deletes the snapshot through the console of
// its write lock and kills itself (SIGKILL) the given microseconds after the call returned, as
// the snapshot pane of a manager that dies would.
// `quil-lock-holder <machine> unregister [<us>]` unregisters the machine for a deletion with all
// its files (its hard disks handed back), prints "unregistered <count>" and waits, as a manager
// that dies before its Delete would; with <us> it kills itself (SIGKILL) the given microseconds
// after it began the call, during the call or after it.
#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-init.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <rt/initterm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <signal.h>

#include <unistd.h>

namespace {

int fail(const char *pszWhat)
{
    com::ErrorInfo info;
    info.initFromCurrentThread();
    std::fprintf(stderr, "%s: %s\n", pszWhat, com::Utf8Str(info.getText()).c_str());
    return 1;
}

/** The client object and the named machine of its server; the step that failed, or null. */
const char *clientAndMachine(const char *pszMachine, ComPtr<IQuillstoneClient> &pClient, ComPtr<IMachine> &pMachine)
{
    if (FAILED(CoCreateInstance(CLSID_QuillstoneClient, nullptr, CLSCTX_INPROC_SERVER, comIIDOf<IQuillstoneClient>(),
                                reinterpret_cast<void **>(pClient.asOutParam()))))
        return "client";
    ComPtr<IQuillstone> pRoot;
    if (FAILED(pClient->get_Quillstone(pRoot.asOutParam())) || !pRoot
        || FAILED(pRoot->FindMachine(com::Bstr(pszMachine).raw(), pMachine.asOutParam())))
        return "machine";
    return nullptr;
}

int hold(const char *pszMachine, bool fChange, const char *pszDelete, long cUsDelete)
{
    ComPtr<IQuillstoneClient> pClient;
    ComPtr<IMachine> pMachine;
    if (const char *pszFailed = clientAndMachine(pszMachine, pClient, pMachine))
        return fail(pszFailed);
    ComPtr<ISession> pSession;
    if (FAILED(pClient->get_Session(pSession.asOutParam())))
        return fail("machine");
    if (FAILED(pMachine->LockMachine(pSession, LockType_Write)))
        return fail("lock");
    ComPtr<IMachine> pSettings;
    ComPtr<IQRDEServer> pDisplay;
    if (fChange
        && (FAILED(pSession->get_Machine(pSettings.asOutParam()))
            || FAILED(pSettings->get_QRDEServer(pDisplay.asOutParam())) || FAILED(pDisplay->put_Enabled(TRUE))))
        return fail("change");
    if (pszDelete)
    {
        ComPtr<ISnapshot> pSnapshot;
        com::Bstr bstrId;
        ComPtr<IConsole> pConsole;
        ComPtr<IProgress> pProgress;
        if (FAILED(pMachine->FindSnapshot(com::Bstr(pszDelete).raw(), pSnapshot.asOutParam()))
            || FAILED(pSnapshot->get_Id(bstrId.asOutParam())) || FAILED(pSession->get_Console(pConsole.asOutParam()))
            || FAILED(pConsole->DeleteSnapshot(bstrId.raw(), pProgress.asOutParam())))
            return fail("delete");
        timespec const ts = {cUsDelete / 1000000, (cUsDelete % 1000000) * 1000};
        ::nanosleep(&ts, nullptr);
        ::kill(::getpid(), SIGKILL);
    }
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int unregisterAndWait(const char *pszMachine, long cUsKill)
{
    ComPtr<IQuillstoneClient> pClient;
    ComPtr<IMachine> pMachine;
    if (const char *pszFailed = clientAndMachine(pszMachine, pClient, pMachine))
        return fail(pszFailed);
    com::SafeIfaceArray<IMedium> aMedia;
    if (cUsKill >= 0)
        std::thread([cUsKill] {
            timespec const ts = {cUsKill / 1000000, (cUsKill % 1000000) * 1000};
            ::nanosleep(&ts, nullptr);
            ::kill(::getpid(), SIGKILL);
        }).detach();
    if (FAILED(pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam())))
        return fail("unregister");
    std::printf("unregistered %zu\n", aMedia.size());
    std::fflush(stdout);
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char **argv)
{
    bool const fDelete = argc == 5 && !std::strcmp(argv[2], "delete");
    bool const fUnregister = (argc == 3 || argc == 4) && !std::strcmp(argv[2], "unregister");
    if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "change") && !fUnregister) || (argc == 4 && !fUnregister)
        || (argc == 5 && !fDelete) || argc > 5)
    {
        std::fprintf(stderr, "Usage: quil-lock-holder <machine> [change | delete <snapshot> <us> | unregister [<us>]]\n");
        return 2;
    }
    RTR3Init();
    if (FAILED(com::initializeCom(false)))
        return 1;
    if (fUnregister)
        return unregisterAndWait(argv[1], argc == 4 ? std::strtol(argv[3], nullptr, 10) : -1);
    return hold(argv[1], argc == 3, fDelete ? argv[3] : nullptr, fDelete ? std::strtol(argv[4], nullptr, 10) : 0);
}
