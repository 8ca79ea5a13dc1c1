// Sessions and machine processes on the fake API: the session class made through COM, locks
// and their failures, the language of a watched machine, and the start of a machine's process
// or the return to its window.
#include "reporter-test.h"

#include "QuilAPI.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Adds a session class and one machine, "vm", to the base fixture's fake root. The machine is held
// twice: m_pRaw is the fake itself, for scripting answers and reading what was recorded, and
// m_machine is the wrapper passed to the code under test.
class SessionTest : public ReporterTest
{
protected:
    void SetUp() override
    {
        ReporterTest::SetUp();
        m_pFactory = fakeapi::make<fakeapi::SessionFactory>();
        // Sessions created by class id now come from this factory, which lists each one, so a test
        // can count them and see their unlocks.
        fakeapi::setClassObject(CLSID_Session, m_pFactory);
        m_pRaw = m_pRoot->addMachine(u"vm");
        // The fixed id lets a test open the machine by id as well as by name.
        m_pRaw->strId = u"2b81f4a6-0c8e-4c59-9e0a-5f4a3b2c1d0e";
        m_machine = CMachine(static_cast<IMachine *>(m_pRaw));
    }
    void TearDown() override
    {
        // What SetUp() added goes before the base class ends: the wrapper first, then the
        // registration, then the fixture's own reference to the factory.
        m_machine = CMachine();
        fakeapi::setClassObject(CLSID_Session, nullptr);
        m_pFactory->Release();
        ReporterTest::TearDown();
    }
    static QuilGlobal &global() { return QuilGlobal::instance(); }
    fakeapi::Progress *launchProgress()
    {
        auto *p = fakeapi::make<fakeapi::Progress>();
        // The operation is complete from the start, so waiting for it ends at once. A test that
        // wants a failure sets the error on the returned object.
        p->fCompleted = TRUE;
        m_pRaw->pLaunchProgress = p;
        return p;
    }

    fakeapi::Object<fakeapi::SessionFactory> *m_pFactory = nullptr;
    fakeapi::Machine *m_pRaw = nullptr;
    CMachine m_machine;
};

TEST_F(SessionTest, RunningMachineWithItsWindowShownByItsProcessLaunchesNothing)
{
    m_pRaw->fCanShowConsoleWindow = TRUE;
    // A window id of 0 with a successful call means that the process has shown its window itself,
    // so there is nothing left to do here.
    m_pRaw->llConsoleWindowId = 0;
    EXPECT_TRUE(global().spawnMachineProcess(m_machine));
    EXPECT_TRUE(m_pRaw->launches.empty());
    // The way to a running machine's window ends before any session object is made.
    EXPECT_TRUE(m_pFactory->sessions.empty());
    EXPECT_TRUE(m_pRecorder->shown.empty());

    /* A process that cannot show its window: false, without a message. */
    m_pRaw->showScript = {E_FAIL, {}};
    EXPECT_FALSE(global().spawnMachineProcess(m_machine));
    EXPECT_TRUE(m_pRaw->launches.empty());
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(SessionTest, RunningMachineWithoutAWindowSaysSo)
{
    /* Headless (launched so, or locked by its front end itself): no window answers. */
    m_pRaw->fCanShowConsoleWindow = TRUE;
    m_pRaw->llConsoleWindowId = 0;
    // The session type decides what an id of 0 means: with these two types it stands for no
    // window, where the test before took it for success.
    for (const char16_t *pszType : {u"headless", u""})
    {
        m_pRaw->strSessionType = pszType;
        // The recorder keeps all messages, so it is emptied for each round to let the count of one
        // hold.
        m_pRecorder->shown.clear();
        EXPECT_FALSE(global().spawnMachineProcess(m_machine));
        EXPECT_TRUE(m_pRaw->launches.empty());
        ASSERT_EQ(m_pRecorder->shown.size(), 1u);
        EXPECT_EQ(m_pRecorder->shown[0].enmType, QuilProblemReporter::Info);
        EXPECT_EQ(m_pRecorder->shown[0].strText,
                  "<p>The virtual machine <b>vm</b> runs without a window (it was started headless, by QuilHeadless "
                  "or through the API), so there is no window to show.</p><p>To see its screen, end it where it was "
                  "started (Ctrl+C or SIGTERM to QuilHeadless powers it off) and start it from here.</p>");
    }

    /* A window that answers is brought to the front as ever, whatever started it. */
    m_pRaw->llConsoleWindowId = 1;
    m_pRecorder->shown.clear();
    // Just the absence of a message is checked here; the result of the call is left open.
    global().spawnMachineProcess(m_machine);
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(SessionTest, LaunchStartsTheProgramForTheSessionTypeAndLetsTheSessionGo)
{
    launchProgress();
    // The machine is not set to show a window, so the call goes on to launch a process.
    EXPECT_TRUE(global().spawnMachineProcess(m_machine));
    EXPECT_EQ(m_pRaw->launches, std::vector<std::u16string>{u"GUI/Qt"});
    EXPECT_EQ(m_pRaw->strLaunchEnvironment, u"");
    ASSERT_EQ(m_pFactory->sessions.size(), 1u);
    // The session is needed for the launch alone: one is made, and it is unlocked exactly once.
    EXPECT_EQ(m_pFactory->sessions[0]->cUnlocks, 1);
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(SessionTest, FailuresOfTheLaunchAreReported)
{
    /* The operation failed: reported with the progress's error, and the session is let go. */
    launchProgress()->setError({E_FAIL, u"", u"Machine", u"The program could not be started"});
    // The result is true although the operation failed: it tells that the launch was accepted, and
    // the later failure reaches the user through the message.
    EXPECT_TRUE(global().spawnMachineProcess(m_machine));
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown[0].strText, "Failed to open a session for the virtual machine <b>vm</b>.");
    EXPECT_TRUE(m_pRecorder->shown[0].strDetails.contains("The program could not be started"));
    EXPECT_EQ(m_pFactory->sessions[0]->cUnlocks, 1);

    /* No progress at all. */
    m_pRaw->launchScript = {E_FAIL, {{E_FAIL, u"", u"Machine", u"not now"}}};
    // Here the launch call itself is refused, so the result is false. Messages add up from here
    // on, which is why the index rises with each part.
    EXPECT_FALSE(global().spawnMachineProcess(m_machine));
    ASSERT_EQ(m_pRecorder->shown.size(), 2u);
    EXPECT_EQ(m_pRecorder->shown[1].strText, "Failed to open a session for the virtual machine <b>vm</b>.");

    /* No session object. */
    m_pFactory->script = {E_OUTOFMEMORY, {}};
    EXPECT_FALSE(global().spawnMachineProcess(m_machine));
    ASSERT_EQ(m_pRecorder->shown.size(), 3u);
    EXPECT_EQ(m_pRecorder->shown[2].strText, "Failed to create a new session.");
    // The accepted and the refused launch are both recorded; the third attempt ends before the
    // launch because it has no session.
    EXPECT_EQ(m_pRaw->launches.size(), 2u);
}

TEST_F(SessionTest, RefusedLockGivesANullSessionAndTheMachinesError)
{
    // The script holds the result code and, beside it, the error information that must turn up in
    // the message's details.
    m_pRaw->lockScript = {QUIL_E_INVALID_OBJECT_STATE, {{QUIL_E_INVALID_OBJECT_STATE, u"", u"Machine",
                                                         u"The machine 'vm' is already locked by a session"}}};
    CSession const session = global().openSession(QString::fromStdU16String(m_pRaw->strId));
    EXPECT_FALSE(session.hasInterface());
    // Without a second argument openSession() asks for a write lock, and the fake records the
    // attempt even when it is refused.
    EXPECT_EQ(m_pRaw->locks, std::vector<LockType>{LockType_Write});
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown[0].strText, "Failed to open a session for the virtual machine <b>vm</b>.");
    EXPECT_TRUE(m_pRecorder->shown[0].strDetails.contains("already locked by a session"));
}

TEST_F(SessionTest, SharedSessionOfARunningMachineCarriesTheGuiLanguage)
{
    CSession session = global().openSession("vm", true);
    ASSERT_TRUE(session.hasInterface());
    EXPECT_EQ(session.GetType(), KSessionType_Shared);
    // The machine gets the locale's full name and not the bare id: "de", for example, becomes
    // "de_DE".
    EXPECT_EQ(QString::fromStdU16String(m_pRaw->guestProperties[u"/Quillstone/HostInfo/GUI/LanguageID"]),
              QLocale(QuilGlobal::currentLanguageId()).name());
    // The first session is let go before the next ones are opened.
    session = CSession();

    /* A shared lock on a machine that no process runs, and a write lock, tell nothing. */
    m_pRaw->guestProperties.clear();
    // After the shared lock the session now reports another type than Shared, and that keeps the
    // language from being written.
    m_pRaw->enmTypeAfterSharedLock = SessionType_Remote;
    EXPECT_TRUE(global().openSession("vm", true).hasInterface());
    EXPECT_TRUE(global().openSession("vm", false).hasInterface());
    EXPECT_TRUE(m_pRaw->guestProperties.empty());
    // The list was not cleared, so it includes the shared lock from the first part.
    EXPECT_EQ(m_pRaw->locks, std::vector<LockType>({LockType_Shared, LockType_Shared, LockType_Write}));
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(SessionTest, UnknownMachineGivesANullSessionAndTheLookupsError)
{
    // A machine that is not found ends the call at the lookup: the message carries the root's
    // error, and no lock is tried.
    EXPECT_FALSE(global().openSession("nosuch").hasInterface());
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown[0].strText, "Failed to open a session for the virtual machine <b>nosuch</b>.");
    EXPECT_TRUE(m_pRecorder->shown[0].strDetails.contains("Could not find a registered machine named <b><nobr>'nosuch'"));
    EXPECT_TRUE(m_pRaw->locks.empty());
}

} // namespace
