// QuilHeadless: runs a machine without a window. It creates the API client in-process (the
// console library, found through the registry), finds the machine, locks it for writing,
// powers it up (paused with --paused) and waits for the power-up, prints "QuilHeadless: state
// <name>" for every state change of its console and ends with the machine unlocked once the
// machine rests (powered off, saved, aborted, teleported).
//
// SIGTERM, SIGINT and SIGHUP power the machine down through the console, with every state change
// printed up to PoweredOff; during the power-up the first one cancels the power-up where it can
// be canceled (a target waiting for a teleport) and powers the machine down once the power-up
// is over. A save, a snapshot or another operation under way is waited for first (also one a
// client was granted just after the stop looked at the state: the stop's power-down never
// cancels it): a machine that rests by then (saved, say) stays as it is, one that runs again is
// powered down. A second
// signal is ignored while this goes on; a third ends the process at once (the machine is then
// aborted, as when the process is killed).
//
//   QuilHeadless --startvm <name|uuid> [--comment <text>] [--qrde config] [--capture] [--paused]
//
// With the machine's remote display enabled, screen 0 gets a framebuffer of this process (the
// remote display server reads the guest's picture from it); without it the display has none.
//
// Exit status: 0 after a clean end (a power-up canceled by a signal and a machine that ended
// saved included), 1 on a failure ("QuilHeadless: error: <text>"; also when the session was
// ended from outside before the machine rested), 2 for a wrong command line (the usage is
// printed).
//
// Linux notes:
// - The signals are taken by the main thread with sigtimedwait, between reads of the console's
//   events and between waits for a progress: they are blocked in every thread before the
//   first one starts. The third is raised again with its default action.
// - SIGXFSZ is ignored: a write beyond the process's file-size limit fails (VERR_FILE_TOO_BIG,
//   "File too large") as one to a full disk does, and the machine's start or save reports it,
//   instead of the limit ending the process without a word.
#include "headless-framebuffer.h"

#include <client/console-front-end.h>

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-init.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/utf8.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

const char *const g_apszHeadlessStateNames[] = {
    "Null",          "PoweredOff",       "Saved",       "Teleported",          "Aborted",
    "Running",       "Paused",           "Stuck",       "Teleporting",         "LiveSnapshotting",
    "Starting",      "Stopping",         "Saving",      "Restoring",           "TeleportingPausedVM",
    "TeleportingIn", "FaultTolerantSyncing", "DeletingSnapshotOnline", "DeletingSnapshotPaused",
    "RestoringSnapshot", "DeletingSnapshot", "SettingUp",
};

struct HeadlessOptions
{
    std::string strStartVm;
    bool fCapture = false;
    bool fPaused = false;
};

int headlessUsage()
{
    std::fprintf(stderr, "Usage: QuilHeadless --startvm <name|uuid> [--comment <text>] [--qrde config] "
                         "[--capture] [--paused]\n");
    return 2;
}

/** Parses the command line; 0 to run, else the exit status. */
int headlessParse(int argc, char **argv, HeadlessOptions &rOpts)
{
    for (int i = 1; i < argc; i++)
    {
        const char *pszArg = argv[i];
        bool const fHasValue = i + 1 < argc;
        if (!std::strcmp(pszArg, "--startvm") && fHasValue)
            rOpts.strStartVm = argv[++i];
        else if (!std::strcmp(pszArg, "--comment") && fHasValue)
            ++i; // shown by process lists only
        else if (!std::strcmp(pszArg, "--qrde") && fHasValue && !std::strcmp(argv[i + 1], "config"))
            ++i;
        else if (!std::strcmp(pszArg, "--capture"))
            rOpts.fCapture = true;
        else if (!std::strcmp(pszArg, "--paused"))
            rOpts.fPaused = true;
        else
            return headlessUsage();
    }
    if (rOpts.strStartVm.empty())
        return headlessUsage();
    // The API takes text only: a name that is not UTF-8 is refused here, before any call.
    if (RT_FAILURE(RTStrValidateEncoding(rOpts.strStartVm.c_str())))
    {
        std::fprintf(stderr, "QuilHeadless: error: The machine name or UUID given with --startvm is not UTF-8 text "
                             "(E_INVALIDARG)\n");
        return 1;
    }
    return 0;
}

/** Prints the failure with the API's error text when there is one; exit status 1. */
int headlessFail(const char *pszWhat, HRESULT hrc)
{
    com::ErrorInfo info;
    info.initFromCurrentThread();
    if (info.isBasicAvailable() && !com::Utf8Str(info.getText()).isEmpty())
        std::fprintf(stderr, "QuilHeadless: error: %s\n", com::Utf8Str(info.getText()).c_str());
    else
        std::fprintf(stderr, "QuilHeadless: error: %s failed (%#010x)\n", pszWhat, static_cast<unsigned>(hrc));
    return 1;
}

bool headlessIsResting(MachineState enmState)
{
    return enmState == MachineState_PoweredOff || enmState == MachineState_Saved
        || enmState == MachineState_Aborted || enmState == MachineState_Teleported;
}

/** What the console's event source gave. */
enum class HeadlessEvent
{
    None,    ///< nothing queued
    State,   ///< a state, printed
    Resting, ///< a resting state, printed
    Gone,    ///< the console is gone: its session was ended from outside
};

/** Prints the next queued state event, if any. */
HeadlessEvent headlessTakeEvent(IEventSource *pSource, IEventListener *pListener)
{
    ComPtr<IEvent> pEvent;
    if (FAILED(pSource->GetEvent(pListener, 0, pEvent.asOutParam())))
        return HeadlessEvent::Gone;
    if (!pEvent)
        return HeadlessEvent::None;
    ComPtr<IStateChangedEvent> pStateEvent;
    pEvent->QueryInterface(comIIDOf<IStateChangedEvent>(), reinterpret_cast<void **>(pStateEvent.asOutParam()));
    MachineState enmState = MachineState_Null;
    if (pStateEvent && SUCCEEDED(pStateEvent->get_State(&enmState)))
    {
        size_t const iState = static_cast<size_t>(enmState);
        std::printf("QuilHeadless: state %s\n", iState < std::size(g_apszHeadlessStateNames)
                                                    ? g_apszHeadlessStateNames[iState] : "Unknown");
        std::fflush(stdout);
    }
    // A runtime error the machine goes on with (the remote display did not start): a warning.
    ComPtr<IRuntimeErrorEvent> pErrorEvent;
    pEvent->QueryInterface(comIIDOf<IRuntimeErrorEvent>(), reinterpret_cast<void **>(pErrorEvent.asOutParam()));
    com::Bstr bstrMessage;
    if (pErrorEvent && SUCCEEDED(pErrorEvent->get_Message(bstrMessage.asOutParam())))
    {
        BOOL fFatal = FALSE;
        pErrorEvent->get_Fatal(&fFatal);
        std::fprintf(stderr, "QuilHeadless: %s: %s\n", fFatal ? "error" : "warning", com::Utf8Str(bstrMessage).c_str());
        std::fflush(stderr);
    }
    pSource->EventProcessed(pListener, pEvent);
    return pStateEvent && headlessIsResting(enmState) ? HeadlessEvent::Resting : HeadlessEvent::State;
}

/**
 * The stop signals, taken only by the main thread. The first asks for a stop, the second is
 * ignored, the third ends the process at once.
 */
class HeadlessSignals
{
public:
    HeadlessSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGHUP); // a closed terminal or an ended login: a stop like the others
    }
    /** Blocks them in this thread and in every thread it starts. */
    void block() { pthread_sigmask(SIG_BLOCK, &m_set, nullptr); }
    /** Takes a pending signal, waiting at most cMs: true when it was the first one. */
    bool take(long cMs)
    {
        timespec const ts = {cMs / 1000, (cMs % 1000) * 1000 * 1000};
        int const iSignal = sigtimedwait(&m_set, nullptr, &ts);
        if (iSignal <= 0)
            return false;
        if (++m_cTaken < 3)
            return m_cTaken == 1;
        std::signal(iSignal, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &m_set, nullptr);
        std::raise(iSignal);
        std::_Exit(128 + iSignal);
    }
    bool stopAsked() const { return m_cTaken > 0; }

private:
    sigset_t m_set;
    unsigned m_cTaken = 0;
};

/** How a watch of the console's events ended. */
enum class HeadlessWatchEnd
{
    Resting, ///< the machine rests
    Signal,  ///< a first stop signal came
    Gone,    ///< the console went away with its session
};

/**
 * Reads the console's events until the machine rests, or with fUntilSignal until a first stop
 * signal. Events already queued are printed before a signal is taken.
 */
HeadlessWatchEnd headlessWatch(IEventSource *pSource, IEventListener *pListener, HeadlessSignals &rSignals,
                               bool fUntilSignal)
{
    for (;;)
    {
        switch (headlessTakeEvent(pSource, pListener))
        {
            case HeadlessEvent::Resting:
                return HeadlessWatchEnd::Resting;
            case HeadlessEvent::Gone:
                return HeadlessWatchEnd::Gone;
            case HeadlessEvent::State:
                break;
            case HeadlessEvent::None:
                if (rSignals.take(100) && fUntilSignal)
                    return HeadlessWatchEnd::Signal;
                break;
        }
    }
}

/** The session ended without this process (the server ended it or is gone): exit status 1. */
int headlessSessionGone()
{
    std::fprintf(stderr, "QuilHeadless: error: The session of the machine was ended from outside (the server ended "
                         "it or cannot be reached)\n");
    return 1;
}

/** Prints a failed progress's error text (or its result); exit status 1. */
int headlessFailProgress(const char *pszWhat, IProgress *pProgress, HRESULT hrc)
{
    ComPtr<IQuillstoneErrorInfo> pInfo;
    com::Bstr bstrText;
    if (SUCCEEDED(pProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo)
        pInfo->get_Text(bstrText.asOutParam());
    if (!bstrText.isEmpty())
        std::fprintf(stderr, "QuilHeadless: error: %s\n", com::Utf8Str(bstrText).c_str());
    else
        std::fprintf(stderr, "QuilHeadless: error: %s failed (%#010x)\n", pszWhat, static_cast<unsigned>(hrc));
    return 1;
}

/**
 * Waits for a progress, taking signals in between: its result. With fCancelOnSignal the first
 * stop signal cancels it (where it can be canceled).
 */
HRESULT headlessWaitProgress(IProgress *pProgress, HeadlessSignals &rSignals, bool fCancelOnSignal)
{
    for (;;)
    {
        BOOL fCompleted = FALSE;
        HRESULT hrc = pProgress->WaitForCompletion(100);
        if (SUCCEEDED(hrc))
            hrc = pProgress->get_Completed(&fCompleted);
        if (FAILED(hrc))
            return hrc;
        if (fCompleted)
        {
            LONG lResult = S_OK;
            hrc = pProgress->get_ResultCode(&lResult);
            return FAILED(hrc) ? hrc : lResult;
        }
        if (rSignals.take(0) && fCancelOnSignal)
            pProgress->Cancel(); // a power-up that cannot be canceled is powered down after it
    }
}

/** Whether a progress was canceled. */
bool headlessWasCanceled(IProgress *pProgress)
{
    BOOL fCanceled = FALSE;
    return SUCCEEDED(pProgress->get_Canceled(&fCanceled)) && fCanceled;
}

/** The states in which the console takes a power-down at once. */
bool headlessTakesPowerDown(MachineState enmState)
{
    return enmState == MachineState_Running || enmState == MachineState_Paused || enmState == MachineState_Stuck;
}

/**
 * Where a test holds the stop, once, right before its power-down call: with
 * QUIL_TEST_HEADLESS_STOP_GATE naming a FIFO, until the test writes to it or closes it.
 */
void headlessTestGate()
{
    static bool s_fPassed = false;
    const char *const pszGate = std::getenv("QUIL_TEST_HEADLESS_STOP_GATE");
    if (s_fPassed || !pszGate || !*pszGate)
        return;
    s_fPassed = true;
    int const fd = ::open(pszGate, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char ch;
    while (::read(fd, &ch, 1) < 0 && errno == EINTR)
    {
    }
    ::close(fd);
}

/**
 * The stop's power-down: through the console's front-end interface, which refuses (rather than
 * cancels) a live snapshot or another operation under way, so that one a client was granted
 * after the state was read still ends as its client was told; the stop then waits for it.
 */
HRESULT headlessPowerDown(IConsole *pConsole, IProgress **ppProgress)
{
    headlessTestGate();
    ComPtr<IConsoleFrontEnd> pFrontEnd;
    pConsole->QueryInterface(comIIDOf<IConsoleFrontEnd>(), reinterpret_cast<void **>(pFrontEnd.asOutParam()));
    return pFrontEnd ? pFrontEnd->PowerDownAfterOperations(ppProgress) : pConsole->PowerDown(ppProgress);
}

/**
 * Brings the machine to rest after a stop signal, printing its states: one that runs is powered
 * down; a save, a snapshot, a teleport or another operation under way is waited for first, and
 * a machine that rests by then (saved, say) stays as it is. The exit status.
 */
int headlessStop(IConsole *pConsole, IEventSource *pSource, IEventListener *pListener, HeadlessSignals &rSignals)
{
    for (;;)
    {
        // The queue first: a state read below is never older than the last line printed, and
        // the event of a state is queued before the state can be read.
        HeadlessEvent enmEvent;
        while ((enmEvent = headlessTakeEvent(pSource, pListener)) != HeadlessEvent::None)
            if (enmEvent == HeadlessEvent::Gone)
                return headlessSessionGone();
        MachineState enmState = MachineState_Null;
        if (FAILED(pConsole->get_State(&enmState)))
            return headlessSessionGone();
        if (headlessIsResting(enmState))
        {
            while ((enmEvent = headlessTakeEvent(pSource, pListener)) == HeadlessEvent::State)
            {
            }
            return 0;
        }
        if (headlessTakesPowerDown(enmState))
        {
            ComPtr<IProgress> pProgress;
            HRESULT hrc = headlessPowerDown(pConsole, pProgress.asOutParam());
            if (SUCCEEDED(hrc))
            {
                if (headlessWatch(pSource, pListener, rSignals, false) == HeadlessWatchEnd::Gone)
                    return headlessSessionGone();
                hrc = headlessWaitProgress(pProgress, rSignals, false);
                return FAILED(hrc) ? headlessFailProgress("Powering down", pProgress, hrc) : 0;
            }
            // Refused for its state, which moved on since it was read (a save or a snapshot
            // began, or the machine is saved or stopping already): the next state decides.
            if (hrc != QUIL_E_INVALID_VM_STATE)
                return headlessFail("Powering down", hrc);
        }
        // An operation under way: its next state is waited for.
        if (headlessTakeEvent(pSource, pListener) == HeadlessEvent::None)
            rSignals.take(100);
    }
}

/** Gives screen 0 a framebuffer when the machine's remote display is enabled. */
HRESULT headlessAttachFramebuffer(ISession *pSession, IConsole *pConsole)
{
    ComPtr<IMachine> pMachine;
    ComPtr<IQRDEServer> pServer;
    BOOL fEnabled = FALSE;
    HRESULT hrc = pSession->get_Machine(pMachine.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = pMachine->get_QRDEServer(pServer.asOutParam());
    if (SUCCEEDED(hrc) && pServer)
        hrc = pServer->get_Enabled(&fEnabled);
    if (FAILED(hrc) || !fEnabled)
        return hrc;
    ComPtr<IDisplay> pDisplay;
    hrc = pConsole->get_Display(pDisplay.asOutParam());
    if (FAILED(hrc))
        return hrc;
    ComPtr<IFramebuffer> pFramebuffer(new HeadlessFramebuffer);
    return pDisplay->SetFramebuffer(0, pFramebuffer);
}

int headlessRun(const HeadlessOptions &opts, HeadlessSignals &rSignals)
{
    ComPtr<IQuillstoneClient> pClient;
    HRESULT hrc = CoCreateInstance(CLSID_QuillstoneClient, nullptr, CLSCTX_INPROC_SERVER, comIIDOf<IQuillstoneClient>(),
                                   reinterpret_cast<void **>(pClient.asOutParam()));
    if (FAILED(hrc))
        return headlessFail("Creating the API client", hrc);
    ComPtr<IQuillstone> pRoot;
    hrc = pClient->get_Quillstone(pRoot.asOutParam());
    if (SUCCEEDED(hrc) && !pRoot)
        hrc = E_FAIL;
    if (FAILED(hrc))
        return headlessFail("Reaching the API server", hrc);

    ComPtr<IMachine> pMachine;
    hrc = pRoot->FindMachine(com::Bstr(opts.strStartVm.c_str()).raw(), pMachine.asOutParam());
    if (FAILED(hrc))
        return headlessFail("Finding the machine", hrc);
    ComPtr<ISession> pSession;
    hrc = pClient->get_Session(pSession.asOutParam());
    if (FAILED(hrc))
        return headlessFail("Creating a session", hrc);
    hrc = pMachine->LockMachine(pSession, LockType_Write);
    if (FAILED(hrc))
        return headlessFail("Locking the machine", hrc);

    ComPtr<IConsole> pConsole;
    ComPtr<IEventSource> pSource;
    ComPtr<IEventListener> pListener;
    hrc = pSession->get_Console(pConsole.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = pConsole->get_EventSource(pSource.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = pSource->CreateListener(pListener.asOutParam());
    if (SUCCEEDED(hrc))
    {
        com::SafeArray<QuilEventType> aTypes(2);
        aTypes[0] = QuilEventType_OnStateChanged;
        aTypes[1] = QuilEventType_OnRuntimeError;
        hrc = pSource->RegisterListener(pListener, aTypes.array(), FALSE);
    }
    if (FAILED(hrc))
    {
        int const rcExit = headlessFail("Watching the console", hrc);
        pSession->UnlockMachine();
        return rcExit;
    }
    if (FAILED(hrc = headlessAttachFramebuffer(pSession, pConsole)))
    {
        int const rcExit = headlessFail("Attaching the framebuffer", hrc);
        pSource->UnregisterListener(pListener);
        pSession->UnlockMachine();
        return rcExit;
    }
    if (opts.fCapture)
        std::fprintf(stderr, "QuilHeadless: capturing is not available; the machine runs without it\n");

    ComPtr<IProgress> pProgress;
    hrc = opts.fPaused ? pConsole->PowerUpPaused(pProgress.asOutParam()) : pConsole->PowerUp(pProgress.asOutParam());
    int rcExit = 0;
    bool fStop = false;
    if (FAILED(hrc))
        rcExit = headlessFail("Powering up", hrc);
    else if (FAILED(hrc = headlessWaitProgress(pProgress, rSignals, true)))
    {
        // A power-up canceled by a signal is a clean end; the machine powers itself off.
        if (rSignals.stopAsked() && headlessWasCanceled(pProgress))
            fStop = true;
        else
            rcExit = headlessFailProgress("Powering up", pProgress, hrc);
    }
    // The lock is held until the machine rests; a signal brings it to rest first.
    else if (rSignals.stopAsked())
        fStop = true;
    else
        switch (headlessWatch(pSource, pListener, rSignals, true))
        {
            case HeadlessWatchEnd::Signal:
                fStop = true;
                break;
            case HeadlessWatchEnd::Gone:
                rcExit = headlessSessionGone();
                break;
            case HeadlessWatchEnd::Resting:
                break;
        }
    if (fStop)
        rcExit = headlessStop(pConsole, pSource, pListener, rSignals);
    pSource->UnregisterListener(pListener);
    if (rcExit)
    {
        pSession->UnlockMachine();
        return rcExit;
    }
    hrc = pSession->UnlockMachine();
    SessionState enmSessionState = SessionState_Null;
    if (FAILED(hrc) && SUCCEEDED(pSession->get_State(&enmSessionState)) && enmSessionState == SessionState_Unlocked)
        return headlessSessionGone(); // the machine rests, but its session was ended from outside
    if (FAILED(hrc))
        return headlessFail("Unlocking the machine", hrc);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    HeadlessOptions opts;
    if (int const rcExit = headlessParse(argc, argv, opts))
        return rcExit;

    // Blocked before any thread starts, so that only sigtimedwait takes them.
    HeadlessSignals signals;
    signals.block();
    std::signal(SIGXFSZ, SIG_IGN);

    RTR3Init();
    HRESULT hrc = com::initializeCom(false);
    if (FAILED(hrc))
        return headlessFail("Starting COM", hrc);
    int const rcExit = headlessRun(opts, signals);
    com::shutdownCom();
    return rcExit;
}
