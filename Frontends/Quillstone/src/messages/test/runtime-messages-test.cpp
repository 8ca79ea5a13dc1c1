// Runtime errors of a running machine: what happens to the machine around the box, the box's
// kind and id, what suppression silences; the guru meditation and the hardware
// virtualization warnings answered with keys.
#include "running-test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using R = QuilProblemReporter;
using Journal = std::vector<std::string>;

class RuntimeMessagesTest : public RunningMachineTest
{
protected:
    /** Notes each box in the console's journal, between its pauses and power-downs. */
    void journalBoxes(fakeapi::Console *pRaw)
    {
        m_pRecorder->onShow = [pRaw] { pRaw->journal.emplace_back("box"); };
    }
};

TEST_F(RuntimeMessagesTest, TheKindFollowsTheFatalFlagAndTheMachineState)
{
    const QString strTable = "<table bgcolor=#EEEEEE border=0 cellspacing=0 cellpadding=0 width=100%>"
                             "<tr><td><nobr>Error ID: </nobr></td><td>%1</td></tr>"
                             "<tr><td>Severity: </td><td>%2</td></tr></table>";
    struct Case
    {
        bool fFatal;
        MachineState enmState;
        const char *pszErrorId;
        Journal expected;
        R::Type enmType;
        const char *pszId;
        const char *pszSeverity;
    };
    const Case cases[] = {
        {true, MachineState_Running, "X", {"Pause", "box", "PowerDown"}, R::Critical, "showRuntimeError.fatal.X",
         "<nobr>Fatal Error</nobr>"},
        {true, MachineState_Paused, "X", {"box", "PowerDown"}, R::Critical, "showRuntimeError.fatal.X",
         "<nobr>Fatal Error</nobr>"},
        {true, MachineState_Stuck, "X", {"Pause", "box", "PowerDown"}, R::Critical, "showRuntimeError.fatal.X",
         "<nobr>Fatal Error</nobr>"},
        {false, MachineState_Paused, "X", {"box"}, R::Error, "showRuntimeError.error.X",
         "<nobr>Non-Fatal Error</nobr>"},
        {false, MachineState_Running, "X", {"box"}, R::Warning, "showRuntimeError.warning.X", "<nobr>Warning</nobr>"},
        {true, MachineState_Running, "", {"Pause", "box", "PowerDown"}, R::Critical, "showRuntimeError.fatal.", ""},
        {false, MachineState_Running, "", {"box"}, R::Warning, "showRuntimeError.warning.", ""},
        {false, MachineState_Running, "Disk<1>&", {"box"}, R::Warning, "showRuntimeError.warning.Disk<1>&",
         "<nobr>Warning</nobr>"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.pszId);
        fakeapi::Console *pRaw = nullptr;
        const CConsole running = runningConsole(&pRaw, c.enmState);
        journalBoxes(pRaw);
        R::instance().showRuntimeError(running, c.fFatal, c.pszErrorId, "Disk 'full' <now>");
        EXPECT_EQ(pRaw->journal, c.expected);
        EXPECT_EQ(only().enmType, c.enmType);
        EXPECT_EQ(only().strObjectName, c.pszId);
        EXPECT_EQ(only().pParent, &m_machineWindow);
        /* The message joins the box's text, the table goes to the details pane; the id is escaped. */
        QString strDetails = "<qt><p>Disk <b><nobr>'full'</nobr></b> &lt;now&gt;.</p><!--EOM-->";
        if (*c.pszErrorId)
            strDetails += strTable.arg(QuilGlobal::replaceHtmlEntities(c.pszErrorId), c.pszSeverity);
        EXPECT_EQ(only().strDetails, strDetails + "</qt>");
        takeShown();
        m_pRecorder->onShow = nullptr; // the console goes with this case
    }

    /* Without a message there is no paragraph. */
    fakeapi::Console *pRaw = nullptr;
    R::instance().showRuntimeError(runningConsole(&pRaw), false, "X", QString());
    EXPECT_TRUE(only().strDetails.startsWith("<qt><!--EOM--><table"));
}

TEST_F(RuntimeMessagesTest, SuppressingOneKindAndIdLeavesTheOthersShown)
{
    fakeapi::Console *pRaw = nullptr;
    const CConsole running = runningConsole(&pRaw);
    journalBoxes(pRaw);
    R &r = R::instance();

    m_pRecorder->script.push_back({QIMessageBox::Ok, true});
    r.showRuntimeError(running, false, "X", "m");
    EXPECT_EQ(suppressed(), ",showRuntimeError.warning.X");
    pRaw->journal.clear();

    r.showRuntimeError(running, false, "X", "m"); // silenced
    r.showRuntimeError(running, false, "Y", "m");
    pRaw->enmState = MachineState_Paused;
    r.showRuntimeError(running, false, "X", "m");
    EXPECT_EQ(pRaw->journal, Journal({"box", "box"}));
    pRaw->enmState = MachineState_Running;
    pRaw->journal.clear();
    /* A fatal error with the same id still shows, still pauses and powers down; tick it this time. */
    m_pRecorder->script.push_back({QIMessageBox::Ok, true});
    r.showRuntimeError(running, true, "X", "m");
    EXPECT_EQ(pRaw->journal, Journal({"Pause", "box", "PowerDown"}));
    pRaw->journal.clear();
    /* Suppressed: no box, but the machine is paused and powered down all the same. */
    r.showRuntimeError(running, true, "X", "m");
    EXPECT_EQ(pRaw->journal, Journal({"Pause", "PowerDown"}));
    const std::vector<Shown> shown = takeShown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].strObjectName, "showRuntimeError.warning.Y");
    EXPECT_EQ(shown[2].strObjectName, "showRuntimeError.error.X");
}

TEST_F(RuntimeMessagesTest, GuruMeditationAndHardwareVirtualizationAnsweredWithKeys)
{
    fakeapi::Console *pRaw = nullptr;
    const CConsole running = runningConsole(&pRaw);
    R &r = R::instance();
    EXPECT_FALSE(answerWithKey(Qt::Key_Escape, [&] { return r.remindAboutGuruMeditation(running, "/logs"); }));
    EXPECT_TRUE(answerWithKey(Qt::Key_Return, [&] { return r.remindAboutGuruMeditation(running, "/logs"); }));
    EXPECT_TRUE(pRaw->journal.empty()) << "the caller powers the machine off";
    takeShown();

    /* "Continue" on Escape and on Enter (the safe button has the focus: only a click on "Close VM"
       powers the machine off), whether the host supports it or not. */
    for (const bool fSupported : {true, false})
    {
        EXPECT_FALSE(answerWithKey(Qt::Key_Escape, [&] { return r.warnAboutVirtNotEnabled64BitsGuest(fSupported); }));
        EXPECT_FALSE(answerWithKey(Qt::Key_Return, [&] { return r.warnAboutVirtNotEnabled64BitsGuest(fSupported); }));
        EXPECT_FALSE(
            answerWithKey(Qt::Key_Escape, [&] { return r.warnAboutVirtNotEnabledGuestRequired(fSupported); }));
        EXPECT_FALSE(answerWithKey(Qt::Key_Return, [&] { return r.warnAboutVirtNotEnabledGuestRequired(fSupported); }));
        for (const Shown &shown : takeShown())
            EXPECT_EQ(shown.buttonTexts, QStringList({"Close VM", "Continue"}));
    }
}

} // namespace
