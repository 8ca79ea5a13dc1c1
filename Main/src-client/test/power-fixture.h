// A locked session whose console powers a stand-in VM up and down on the server doubles: the
// console library registered as the monitor's in-process driver module, a log folder of the
// test's own, the console's state changes recorded, and waits for the worker threads' ends.
#pragma once

#include "session-fixture.h"

#include "event-test-support.h"
#include "ext-pack-test-folder.h"
#include "state-log.h"

#include <client/console-qrdp-server.h>
#include <client/console.h>
#include <client/driver-registration.h>
#include <client/vm-users.h>
#include <client/vmmdev.h>
#include <client/audio-sniffer.h>

#include <main/ext-pack-manager.h>

#include <glue/auto-lock.h>

#include <vmm/cfgm.h>
#include <vmm/vm.h>
#include <vmm/vmreq.h>
#include <vmm/vmm-testhooks.h>

#include <rt/err.h>
#include <rt/log.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

/** What the tests see of the console beyond its interface. */
class ConsoleTestAccess
{
public:
    static void setStateCallbackMuted(Console *pConsole, bool fMuted)
    {
        util::AutoWriteLock alock(pConsole);
        pConsole->mfStateCallbackMuted = fMuted;
    }
    static HRESULT openReleaseLog(Console *pConsole)
    {
        util::AutoWriteLock alock(pConsole);
        return pConsole->openReleaseLog(pConsole->mSessionMachine);
    }
    /** The chain of one unit below pLun, as an online merge sets it up (host I/O cache on). */
    static int mediumChain(Console *pConsole, CFGMNODE *pLun, DeviceType enmType, bool fSetupMerge,
                           unsigned uMergeSource, unsigned uMergeTarget, IMedium *pMedium)
    {
        return pConsole->configMediumChain(pLun, false, enmType, true, true, fSetupMerge, uMergeSource, uMergeTarget,
                                           nullptr, pMedium, MachineState_Running, nullptr);
    }
    /** A unit replaced at run time, as a medium change does it (on an emulation thread). */
    static int replaceUnit(Console *pConsole, VM *pVM, const char *pszDevice, unsigned uInstance, StorageBus enmBus,
                           IMediumAttachment *pAttachment, bool fForceUnmount)
    {
        CFGMNODE *pCtlInst = CFGMR3GetChildF(CFGMR3GetRoot(pVM), "Devices/%s/%u", pszDevice, uInstance);
        return pConsole->configMediumAttachment(pCtlInst, pszDevice, uInstance, enmBus, true, true, false, 0, 0,
                                                pAttachment, MachineState_Running, nullptr, true, fForceUnmount,
                                                false, pVM, nullptr);
    }
    /** A network card rewired at run time, as an attachment change does it (on an emulation thread). */
    static int rewireNetwork(Console *pConsole, VM *pVM, const char *pszDevice, unsigned uInstance,
                             INetworkAdapter *pAdapter)
    {
        CFGMNODE *pInst = CFGMR3GetChildF(CFGMR3GetRoot(pVM), "Devices/%s/%d/", pszDevice, uInstance);
        return pConsole->configNetwork(pszDevice, uInstance, 0, pAdapter, nullptr, nullptr, pInst, true, false);
    }
    /** Emulation-thread steps of the run-time changes, for tests that call them on a VM of their own. */
    static PFNRT plugCpuStep() { return reinterpret_cast<PFNRT>(Console::plugCpu); }
    static PFNRT changeNetworkAttachmentStep() { return reinterpret_cast<PFNRT>(Console::changeNetworkAttachment); }
    /** The attachment type the last configuration of a card recorded. */
    static uint32_t networkAttachmentType(Console *pConsole, unsigned uInstance)
    {
        return pConsole->mNetworkAttachmentTypes[uInstance];
    }
    /** The attachment the console has on a LUN ("%s/%u/LUN#%u"), or null. */
    static ComPtr<IMediumAttachment> attachmentAt(Console *pConsole, const char *pszKey)
    {
        util::AutoReadLock alock(pConsole);
        auto const it = pConsole->mAttachmentsByLun.find(pszKey);
        return it == pConsole->mAttachmentsByLun.end() ? ComPtr<IMediumAttachment>() : it->second;
    }
    /** Where the console's storage light table lies. */
    static AudioSniffer *audioSniffer(Console *pConsole) { return pConsole->mpAudioSniffer.get(); }
    /** The integration-device object the power-up thread makes before the VM. */
    static void makeVMMDev(Console *pConsole)
    {
        if (!pConsole->mpVMMDev)
            pConsole->mpVMMDev = std::make_unique<VMMDev>(pConsole);
    }
    static uintptr_t storageLeds(Console *pConsole) { return reinterpret_cast<uintptr_t>(&pConsole->mStorageLeds[0]); }
    static UVM *userVM(Console *pConsole)
    {
        util::AutoReadLock alock(pConsole);
        return pConsole->mpUserVM;
    }
    /** The console's extension pack manager anew, over the packs of a test folder. */
    static HRESULT useExtPacks(Console *pConsole, const std::filesystem::path &baseDir)
    {
        ExtPackManager *pManager = pConsole->mExtPackManager;
        pManager->uninit();
        return pManager->initExtPackManager(nullptr, nullptr, ExtPackContext::VmProcess,
                                            com::Utf8Str(baseDir.c_str()),
                                            com::Utf8Str((baseDir.parent_path() / "ExtPackCertificates").c_str()));
    }
};

/** A progress's end: its result, and its error text for a failure. */
inline HRESULT progressResult(IProgress *pProgress, std::string *pstrText = nullptr)
{
    EXPECT_EQ(S_OK, pProgress->WaitForCompletion(-1));
    LONG lResult = E_FAIL;
    pProgress->get_ResultCode(&lResult);
    if (pstrText)
    {
        pstrText->clear();
        ComPtr<IQuillstoneErrorInfo> pInfo;
        if (SUCCEEDED(pProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo)
        {
            com::Bstr bstrText;
            pInfo->get_Text(bstrText.asOutParam());
            *pstrText = com::Utf8Str(bstrText).c_str();
        }
    }
    return lResult;
}

/**
 * The events of one type fired on a console's source, each as a line of text. The format
 * function receives the event as its specific interface I and returns the line.
 */
template <class I>
class EventLines
{
public:
    EventLines(IConsole *pConsole, QuilEventType enmType, std::function<std::string(I *)> fnFormat)
        : EventLines(consoleSource(pConsole), enmType, std::move(fnFormat))
    {
    }
    /** On another source (the keyboard's or the mouse's). */
    EventLines(ComPtr<IEventSource> pSource, QuilEventType enmType, std::function<std::string(I *)> fnFormat)
        : m_pSource(std::move(pSource))
    {
        m_pListener = TestListener::create();
        m_pListener->m_fnOnEvent = [this, fnFormat = std::move(fnFormat)](IEvent *pEvent) {
            ComPtr<I> pSpecific;
            if (FAILED(pEvent->QueryInterface(comIIDOf<I>(), reinterpret_cast<void **>(pSpecific.asOutParam()))))
                return;
            std::string strLine = fnFormat(pSpecific);
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(std::move(strLine));
        };
        EXPECT_EQ(S_OK, m_pSource->RegisterListener(m_pListener, TestArray({enmType}), TRUE));
    }
    ~EventLines() { m_pSource->UnregisterListener(m_pListener); }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_lines, {});
    }

private:
    static ComPtr<IEventSource> consoleSource(IConsole *pConsole)
    {
        ComPtr<IEventSource> pSource;
        pConsole->get_EventSource(pSource.asOutParam());
        return pSource;
    }

    ComPtr<IEventSource> m_pSource;
    ComPtr<TestListener> m_pListener;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

/** The console's run-time errors as "<fatal> <id> <message>" lines. */
class RuntimeErrors : public EventLines<IRuntimeErrorEvent>
{
public:
    explicit RuntimeErrors(IConsole *pConsole)
        : EventLines(pConsole, QuilEventType_OnRuntimeError, [](IRuntimeErrorEvent *pError) {
              BOOL fFatal = FALSE;
              com::Bstr bstrId, bstrMessage;
              pError->get_Fatal(&fFatal);
              pError->get_Id(bstrId.asOutParam());
              pError->get_Message(bstrMessage.asOutParam());
              return std::to_string(fFatal) + " " + com::Utf8Str(bstrId).c_str() + " " + com::Utf8Str(bstrMessage).c_str();
          })
    {
    }
};

class PowerTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        VMMTestRegisterModule("QuilC", QuilDriversRegister);
        char szTemplate[] = "/tmp/quilc-power-XXXXXX";
        m_dir = ::mkdtemp(szTemplate);
        m_record.settings.strLogFolder = (m_dir / "Logs").string();
    }
    void TearDown() override
    {
        m_states.detach();
        m_pConsole.setNull();
        SessionState enmState = SessionState_Null;
        if (m_pSession && SUCCEEDED(m_pSession->get_State(&enmState)) && enmState == SessionState_Locked)
            m_pSession->UnlockMachine();
        SessionTest::TearDown();
        Console::setConfigConstructorForTests(nullptr);
        ConsoleQRDPServer::setLaunchStatusForTests(VINF_NOT_SUPPORTED);
        VMMTestReset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    /** Locks the machine and listens to its console's state changes. */
    void lockConsole()
    {
        ASSERT_EQ(S_OK, lock());
        m_pConsole = console();
        ComPtr<IEventSource> pSource;
        ASSERT_EQ(S_OK, m_pConsole->get_EventSource(pSource.asOutParam()));
        m_states.attach(pSource);
    }
    Console *consoleObj() const { return static_cast<Console *>(static_cast<IConsole *>(m_pConsole)); }

    /**
     * PowerUp (or PowerUpPaused) on the locked console: the call's failure, or the progress's
     * result once the power-up thread ended it with EndPowerUp.
     */
    HRESULT powerUp(bool fPaused = false, std::string *pstrError = nullptr, ComPtr<IProgress> *ppProgress = nullptr)
    {
        int const cEnds = m_record.count("EndPowerUp");
        ComPtr<IProgress> pProgress;
        HRESULT hrc = fPaused ? m_pConsole->PowerUpPaused(pProgress.asOutParam())
                              : m_pConsole->PowerUp(pProgress.asOutParam());
        if (FAILED(hrc))
        {
            if (pstrError)
                *pstrError = lastErrorText();
            return hrc;
        }
        hrc = progressResult(pProgress, pstrError);
        EXPECT_TRUE(m_record.waitCount("EndPowerUp", cEnds + 1));
        if (ppProgress)
            *ppProgress = pProgress;
        return hrc;
    }

    /** At a test's end: a console whose machine still runs (or is paused) is powered down. */
    void powerDownIfRunning()
    {
        if (!m_pConsole)
            return;
        MachineState enmState = MachineState_Null;
        m_pConsole->get_State(&enmState);
        if (enmState == MachineState_Running || enmState == MachineState_Paused)
        {
            EXPECT_EQ(S_OK, powerDown());
        }
    }

    /** PowerDown and its progress's result, once EndPoweringDown was called. */
    HRESULT powerDown(std::string *pstrError = nullptr)
    {
        int const cEnds = m_record.count("EndPoweringDown");
        ComPtr<IProgress> pProgress;
        HRESULT const hrc = m_pConsole->PowerDown(pProgress.asOutParam());
        if (FAILED(hrc))
        {
            if (pstrError)
                *pstrError = lastErrorText();
            return hrc;
        }
        EXPECT_TRUE(m_record.waitCount("EndPoweringDown", cEnds + 1));
        return progressResult(pProgress, pstrError);
    }

    /**
     * The locked console's extension packs are one test pack whose pszHook hook ("configure",
     * "power-on") fails with VERR_ACCESS_DENIED; the pack's log of hook calls.
     */
    std::filesystem::path useFailingPack(const char *pszHook)
    {
        std::filesystem::path const base = m_dir / "ExtensionPacks";
        std::filesystem::path const log = m_dir / "hooks.log";
        extpacktest::makeFolder(base);
        extpacktest::makePack(base, "Failing_Pack", "Failing Pack",
                              extpacktest::controlText("p", log, std::string("fail ") + pszHook + " -38\n"));
        EXPECT_EQ(S_OK, ConsoleTestAccess::useExtPacks(consoleObj(), base));
        return log;
    }

    /** A running VM went down by one bracketed power-down: Stopping, then PoweredOff. */
    void expectOnePowerDownFromRunning()
    {
        EXPECT_TRUE(m_record.waitCount("EndPoweringDown", 1));
        EXPECT_TRUE(m_states.waitFor(MachineState_PoweredOff));
        EXPECT_EQ((std::vector<MachineState>{MachineState_Starting, MachineState_Running, MachineState_Stopping,
                                             MachineState_PoweredOff}),
                  m_states.states());
        EXPECT_EQ(1, m_record.count("BeginPoweringDown"));
        EXPECT_EQ((std::vector<std::pair<HRESULT, std::string>>{{S_OK, ""}}), m_record.endPoweringDownResults);
    }

    /** The machine's release log as written so far. */
    std::string releaseLog(const char *pszName = "Quil.log")
    {
        RTLogFlush(RTLogRelDefaultInstance());
        std::ifstream file(m_dir / "Logs" / pszName, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::filesystem::path m_dir;
    ComPtr<IConsole> m_pConsole;
    StateLog m_states;
};
