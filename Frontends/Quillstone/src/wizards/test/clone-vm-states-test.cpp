// The clone machine wizard on the fake API: the states page of a machine with snapshots (with
// and without the child states choice) and the mode and options the clone is asked for; and a
// clone whose progress the user cancels.
#include "machine-wizard-fakes.h"
#include "modal-responder.h"
#include "reporter-test.h"

#include <wizards/UICloneVMWizard.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace clonevmstates {

using machinefakes::MachineRoot;
using machinefakes::WizardMachine;

// The source machine and its clone operation are fakes that record what the wizard asks for; the
// tests then compare the recorded name, mode, options and root calls.
class CloneVMStatesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto pRecorder = std::make_unique<Recorder>();
        // The plain pointer is taken before the ownership moves to the message center. It is good
        // for reading the messages until TearDown() replaces the presenter.
        m_pRecorder = pRecorder.get();
        msgCenter().setPresenter(std::move(pRecorder));
        m_pSource = m_root.root().addSourceMachine(u"Web Server", 2);
        m_root.install();
    }
    void TearDown() override { msgCenter().setPresenter(nullptr); }

    /** The source's clone operation: finished, or running until the test completes it. */
    fakeapi::Progress *giveCloneProgress(bool fFinished)
    {
        // The source keeps this object as the progress of its next clone. The returned pointer
        // lets a test set fCompleted later, when the operation was handed out unfinished.
        fakeapi::Object<fakeapi::Progress> *p = fakeapi::make<fakeapi::Progress>();
        p->strDescription = u"Cloning";
        p->fCancelable = TRUE;
        p->fCompleted = fFinished;
        m_pSource->pCloneProgress = p;
        return p;
    }
    static QRadioButton *radio(QWizard &wizard, const char *pszName) { return wizard.findChild<QRadioButton *>(pszName); }

    diskfakes::FakeRoot<MachineRoot> m_root;
    WizardMachine *m_pSource = nullptr;
    Recorder *m_pRecorder = nullptr;
};

TEST_F(CloneVMStatesTest, AMachineWithSnapshotsChoosesTheStatesOnASecondPage)
{
    giveCloneProgress(true);
    struct Case
    {
        bool fShowChildStates;
        const char *pszChoice;
        CloneMode enmMode;
        bool fReinitMACs;
        // The check box works the other way round from the option: unticked asks for KeepAllMACs,
        // ticked for an empty list.
        QList<int> options;
    };
    for (const Case &c : {Case{true, "m_pMachineAndChildsRadio", CloneMode_MachineAndChildStates, false,
                               {CloneOptions_KeepAllMACs}},
                          Case{false, "m_pAllRadio", CloneMode_AllStates, true, {}},
                          Case{false, "m_pMachineRadio", CloneMode_MachineState, false, {CloneOptions_KeepAllMACs}}})
    {
        SCOPED_TRACE(c.pszChoice);
        UICloneVMWizard wizard(nullptr, CMachine(static_cast<IMachine *>(m_pSource)), c.fShowChildStates);
        wizard.show();
        ASSERT_EQ(wizard.pageIds().size(), 2);
        EXPECT_TRUE(wizard.button(QWizard::NextButton)->isVisible());
        // Each case gets a name of its own, such as "Web Server Clone m_pAllRadio", so a record
        // left by the case before can't pass for this one's.
        const QString strName = QString("Web Server Clone %1").arg(c.pszChoice);
        wizard.setField("cloneName", strName);
        wizard.findChild<QCheckBox *>("mReinitMACsCheckBox")->setChecked(c.fReinitMACs);
        wizard.next();
        ASSERT_EQ(wizard.currentId(), 1);
        EXPECT_EQ(wizard.currentPage()->title(), "Cloning Configuration");

        /* "Current machine state" first; the child states only with the flag, and one sentence more. */
        EXPECT_TRUE(radio(wizard, "m_pMachineRadio")->isChecked());
        EXPECT_EQ(radio(wizard, "m_pMachineAndChildsRadio")->isVisible(), c.fShowChildStates);
        EXPECT_TRUE(radio(wizard, "m_pAllRadio")->isVisible());
        const QString strExplanation = wizard.currentPage()->findChild<QLabel *>("m_pLabel")->text();
        // Each offered choice is explained by one sentence with this beginning, so three choices
        // give 3 and two give 2.
        EXPECT_EQ(strExplanation.count("If you select"), c.fShowChildStates ? 3 : 2);

        radio(wizard, c.pszChoice)->click();
        EXPECT_EQ(wizard.button(QWizard::FinishButton)->text(), "Clone");
        wizard.button(QWizard::FinishButton)->click();
        EXPECT_FALSE(wizard.isVisible());
        EXPECT_EQ(m_pSource->strClonedInto, strName);
        EXPECT_EQ(m_pSource->enmCloneMode, c.enmMode);
        EXPECT_EQ(m_pSource->cloneOptions, c.options);
        // The calls of all cases pile up in one list, so only the last two are compared. They also
        // fix the order: the machine is created first and registered last.
        EXPECT_EQ(m_root.root().rootCalls.mid(m_root.root().rootCalls.size() - 2),
                  (QStringList{QString("CreateMachine(/machines/%1/%1.quil,%1,)").arg(strName),
                               QString("RegisterMachine(%1)").arg(strName)}));
    }
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(CloneVMStatesTest, CancellingTheProgressShowsNothingAndStaysOnThePage)
{
    // Unfinished, so that the wizard has to wait and the progress dialog gets its time to appear.
    fakeapi::Progress *pProgress = giveCloneProgress(false);
    UICloneVMWizard wizard(nullptr, CMachine(static_cast<IMachine *>(m_pSource)));
    wizard.show();
    wizard.next();
    {
        /* The progress dialog appears after its two seconds; Escape cancels, then the operation ends. */
        ModalResponder responder([&](QWidget *pModal) {
            QTest::keyClick(pModal, Qt::Key_Escape);
            EXPECT_EQ(pProgress->cCancelCalls, 1);
            // Cancelling only counts the request; the fake goes on until fCompleted is set. The
            // timer does that 50 ms later, while the click on Finish below is still waiting.
            QTimer::singleShot(50, [pProgress] { pProgress->fCompleted = TRUE; });
        }, 30000);
        wizard.button(QWizard::FinishButton)->click();
        EXPECT_TRUE(responder.acted());
        EXPECT_FALSE(responder.timedOut());
    }
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.currentId(), 1);
    // The user can try again at once from the same page.
    EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled());
    EXPECT_TRUE(m_pRecorder->shown.empty());
    // One call in the list means that the new machine was created but never registered.
    ASSERT_EQ(m_root.root().rootCalls.size(), 1);
    EXPECT_TRUE(m_root.root().rootCalls[0].startsWith("CreateMachine("));
    wizard.reject();
}

} // namespace clonevmstates
