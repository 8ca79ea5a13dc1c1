// The session: its states, the lock through the server doubles, the session mutex, the
// forwarding rules and the unlock paths.
#include "session-fixture.h"

#include "event-test-support.h"

#include <glue/result-codes.h>
#include <win/named-mutex.h>

#include <rt/err.h>

#include <memory>

TEST_F(SessionTest, UnlockedSessionRefusesWhatNeedsALock)
{
    EXPECT_EQ(E_UNEXPECTED, m_pSession->UnlockMachine());
    EXPECT_EQ("The session is not locked (session state: Unlocked)", lastErrorText());
    SessionType enmType;
    EXPECT_EQ(E_UNEXPECTED, m_pSession->get_Type(&enmType));
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, control()->Uninitialize());
    // Rule A, rule B and the show-window question of a session without a console.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, control()->OnStorageControllerChange());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, control()->EnumerateGuestProperties(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("Machine is not locked by session (session state: Unlocked).", lastErrorText());
    BOOL fCanShow = TRUE;
    LONG64 idWindow = 7;
    EXPECT_EQ(QUIL_E_INVALID_OBJECT_STATE, control()->OnShowWindow(TRUE, &fCanShow, &idWindow));
    // The process id needs no lock; it is the kernel's.
    ULONG uPid = 0;
    EXPECT_EQ(S_OK, control()->GetPID(&uPid));
    EXPECT_EQ(static_cast<ULONG>(::getpid()), uPid);
}

TEST_F(SessionTest, OutputPointersNearZeroAreRefused)
{
    EXPECT_EQ(E_POINTER, m_pSession->get_State(reinterpret_cast<SessionState *>(0x10)));
    EXPECT_EQ(0u, lastErrorText().find("Output argument aState points to invalid memory location ("));
}

TEST_F(SessionTest, SpawningSessionTakesTheRemoteLock)
{
    ComPtr<IInternalSessionControl> pControl = control();
    EXPECT_EQ(S_OK, pControl->AssignMachine(nullptr));
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pControl->AssignMachine(nullptr));
    ComPtr<FakeConsole> pPeerConsole(new FakeConsole());
    ASSERT_EQ(S_OK, pControl->AssignRemoteMachine(static_cast<IMachine *>(m_pMachine), pPeerConsole));
    SessionType enmType = SessionType_Null;
    EXPECT_EQ(S_OK, m_pSession->get_Type(&enmType));
    EXPECT_EQ(SessionType_Remote, enmType);
    EXPECT_EQ(S_OK, pControl->Uninitialize());
    SessionState enmState = SessionState_Null;
    EXPECT_EQ(S_OK, m_pSession->get_State(&enmState));
    EXPECT_EQ(SessionState_Unlocked, enmState);
    EXPECT_EQ(0, m_record.count("OnSessionEnd")); // the server ended it
}

TEST_F(SessionTest, WriteLockHoldsTheMutexUntilUnlocked)
{
    ASSERT_EQ(S_OK, lock()) << lastErrorText();
    SessionType enmType = SessionType_Null;
    EXPECT_EQ(S_OK, m_pSession->get_Type(&enmType));
    EXPECT_EQ(SessionType_WriteLock, enmType);
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(S_OK, console()->get_State(&enmState));
    EXPECT_EQ(MachineState_PoweredOff, enmState);

    std::unique_ptr<win::NamedMutex> pMutex;
    ASSERT_EQ(VINF_SUCCESS, win::NamedMutex::create(m_record.strIpcId.c_str(), pMutex));
    EXPECT_EQ(VERR_SEM_BUSY, pMutex->tryAcquire());

    EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    EXPECT_EQ(1, m_record.count("OnSessionEnd"));
    EXPECT_EQ(VINF_SUCCESS, pMutex->tryAcquire());
    pMutex->release();
    // Locked again with a new console.
    ASSERT_EQ(S_OK, lock());
    EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
}

TEST_F(SessionTest, HeldMutexLeavesTheSessionUnlockedWithoutConsole)
{
    std::unique_ptr<win::NamedMutex> pMutex;
    ASSERT_EQ(VINF_SUCCESS, win::NamedMutex::create(m_record.strIpcId.c_str(), pMutex));
    ASSERT_EQ(VINF_SUCCESS, pMutex->tryAcquire());
    EXPECT_EQ(E_FAIL, lock());
    SessionState enmState = SessionState_Null;
    EXPECT_EQ(S_OK, m_pSession->get_State(&enmState));
    EXPECT_EQ(SessionState_Unlocked, enmState);
    ComPtr<IConsole> pConsole;
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, control()->GetRemoteConsole(pConsole.asOutParam()));
    pMutex->release();
}

TEST_F(SessionTest, FinalReleaseUnlocksWithoutTellingTheServer)
{
    ASSERT_EQ(S_OK, lock());
    m_pSession.setNull();
    EXPECT_EQ(0, m_record.count("OnSessionEnd"));
    std::unique_ptr<win::NamedMutex> pMutex;
    ASSERT_EQ(VINF_SUCCESS, win::NamedMutex::create(m_record.strIpcId.c_str(), pMutex));
    EXPECT_EQ(VINF_SUCCESS, pMutex->tryAcquire());
}

TEST_F(SessionTest, ForwardsChangesToTheConsoleUnderTheRules)
{
    ASSERT_EQ(S_OK, lock());
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, console()->get_EventSource(pSource.asOutParam()));
    ComPtr<TestListener> pListener = TestListener::create();
    ASSERT_EQ(S_OK, pSource->RegisterListener(pListener, TestArray({QuilEventType_Any}), TRUE));

    // Rule A: without a VM the console fires the change event only.
    EXPECT_EQ(S_OK, control()->OnCPUChange(1, TRUE));
    EXPECT_EQ(S_OK, control()->OnSharedFolderChange(FALSE));
    EXPECT_EQ(S_OK, control()->OnStorageControllerChange());
    EXPECT_EQ(1, pListener->count(QuilEventType_OnCPUChanged));
    EXPECT_EQ(1, pListener->count(QuilEventType_OnSharedFolderChanged));
    EXPECT_EQ(1, pListener->count(QuilEventType_OnStorageControllerChanged));
    EXPECT_EQ(2, m_record.count("SharedFolders")); // init, then the change

    // Rule B: the argument checks after the state checks.
    EXPECT_EQ(E_INVALIDARG, control()->AccessGuestProperty(nullptr, nullptr, nullptr, TRUE, nullptr, nullptr, nullptr));
    EXPECT_EQ("Argument aName is empty or NULL", lastErrorText());
    EXPECT_EQ(E_INVALIDARG, control()->OnlineMergeMedium(nullptr, 0, 1, nullptr, nullptr, FALSE, nullptr, nullptr, nullptr));
    EXPECT_EQ("Argument aMediumAttachment is NULL", lastErrorText());
    EXPECT_EQ(E_POINTER, control()->EnumerateGuestProperties(nullptr, nullptr, nullptr, nullptr, nullptr));

    pSource->UnregisterListener(pListener);
    EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
}

TEST_F(SessionTest, RemoteMachineGetterNamesACrashedPeer)
{
    struct Case
    {
        HRESULT hrcQuery;
        const char *pszText;
    };
    Case const aCases[] = {
        {static_cast<HRESULT>(0x800706BA), "Peer process crashed"},
        {static_cast<HRESULT>(0x800706BE), "Peer process crashed"},
        {static_cast<HRESULT>(0x800706BF), "Peer process crashed"},
        {E_NOINTERFACE, "Failed to query the remote session machine ("},
    };
    for (Case const &c : aCases)
    {
        ComPtr<ISession> pSession = newSession();
        ComPtr<IInternalSessionControl> pControl;
        pSession->QueryInterface(comIIDOf<IInternalSessionControl>(), reinterpret_cast<void **>(pControl.asOutParam()));
        m_record.failures.clear();
        ComPtr<FakeConsole> pPeerConsole(new FakeConsole());
        ASSERT_EQ(S_OK, pControl->AssignRemoteMachine(static_cast<IMachine *>(m_pMachine), pPeerConsole));
        m_record.fail("QueryInterface(IMachine)", c.hrcQuery);
        ComPtr<IMachine> pMachine;
        EXPECT_EQ(c.hrcQuery, pSession->get_Machine(pMachine.asOutParam()));
        EXPECT_EQ(c.pszText, lastErrorText().substr(0, std::string(c.pszText).size()));
        m_record.failures.clear();
        EXPECT_EQ(S_OK, pSession->UnlockMachine());
    }
}
