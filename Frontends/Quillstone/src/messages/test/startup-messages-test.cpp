// The start-up, configuration and machine-registry messages, recorded.
#include "reporter-test.h"

#include <gtest/gtest.h>

namespace {

using R = QuilProblemReporter;

class StartupMessagesTest : public ReporterTest
{
protected:
    // The path defaults to empty, so a test that gives only a name gets a machine without a
    // settings file.
    CMachine machine(const char16_t *pszName, const char16_t *pszPath = u"")
    {
        fakeapi::Machine *pRaw = m_pRoot->addMachine(pszName);
        pRaw->strSettingsFilePath = pszPath;
        return CMachine(static_cast<IMachine *>(pRaw));
    }
    // The reference points into the recorder's list, so it must not be used after that list is
    // cleared. The size check does not end the test: with several messages recorded, the first one
    // is returned.
    const Shown &only()
    {
        EXPECT_EQ(m_pRecorder->shown.size(), 1u);
        return m_pRecorder->shown.front();
    }
};

// The result passed in decides what happens: a default-made one is reported, E_NOTIMPL is passed
// over in silence, and 1 is shown as a warning.
TEST_F(StartupMessagesTest, AccessToUsb)
{
    R::instance().cannotAccessUSB(COMCallResult());
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    m_pRecorder->shown.clear();

    fakeapi::Machine *pRaw = m_pRoot->addMachine(u"vm");
    CMachine vm(static_cast<IMachine *>(pRaw));
    // The script has to be in place before GetName(), because the wrapper's last call is what
    // COMCallResult(vm) picks up.
    pRaw->script = {E_NOTIMPL, {}};
    vm.GetName();
    R::instance().cannotAccessUSB(COMCallResult(vm));
    EXPECT_TRUE(m_pRecorder->shown.empty());

    pRaw->script = {1, {}};
    vm.GetName();
    // The scripted answer carries true, after which the message's id is in the suppressed list and
    // the second identical call records nothing.
    m_pRecorder->script.push_back({1, true});
    R::instance().cannotAccessUSB(COMCallResult(vm));
    EXPECT_EQ(only().enmType, R::Warning);
    EXPECT_EQ(only().strObjectName, "cannotAccessUSB");
    EXPECT_EQ(suppressed(), ",cannotAccessUSB");
    R::instance().cannotAccessUSB(COMCallResult(vm));
    EXPECT_EQ(m_pRecorder->shown.size(), 1u);
}

// The quoted word in the error text comes out bold and unbroken in the details, while the message
// text names the settings file's path.
TEST_F(StartupMessagesTest, GlobalConfigErrorTextGoesToTheDetailsOnly)
{
    m_pRoot->strSettingsFilePath = u"/home/u/.config/global.xml";
    CQuillstone root(static_cast<IQuillstone *>(m_pRoot));
    root.GetVersion();
    R::instance().cannotLoadGlobalConfig(root, "broken 'file'");
    EXPECT_EQ(only().enmType, R::Critical);
    EXPECT_EQ(only().strDetails, "<!--EOM--><p>broken <b><nobr>'file'</nobr></b></p>");
    EXPECT_TRUE(only().strText.contains("<b><nobr>/home/u/.config/global.xml</nobr></b>"));
}

TEST_F(StartupMessagesTest, NamelessMachineIsNamedByItsSettingsFile)
{
    CQuillstone root(static_cast<IQuillstone *>(m_pRoot));
    root.GetVersion();
    // From /vms/Old One/Old One.xml the message keeps just Old One, without the directory or the
    // .xml ending.
    R::instance().cannotOpenSession(root, machine(u"", u"/vms/Old One/Old One.xml"));
    EXPECT_EQ(only().strText, "Failed to open a session for the virtual machine <b>Old One</b>.");
    /* Without a name or a file: the id the caller knows, else no name at all. */
    m_pRecorder->shown.clear();
    R::instance().cannotOpenSession(root, CMachine(), CProgress(), "{0000-ab}");
    R::instance().cannotOpenSession(root, CMachine());
    ASSERT_EQ(m_pRecorder->shown.size(), 2u);
    EXPECT_EQ(m_pRecorder->shown[0].strText, "Failed to open a session for the virtual machine <b>{0000-ab}</b>.");
    EXPECT_EQ(m_pRecorder->shown[1].strText, "Failed to open a session for the virtual machine.");
}

TEST_F(StartupMessagesTest, StateChangeWarningIsShownOnce)
{
    // The hook raises the same warning from inside its own showing. One recorded message proves
    // that the nested call was dropped.
    m_pRecorder->onShow = [] { R::instance().warnAboutStateChange(); };
    R::instance().warnAboutStateChange();
    EXPECT_EQ(only().enmType, R::Warning);
    // With the hook gone this call is no longer nested, so it is shown again: the limit holds
    // while a warning is open, not for the whole session.
    m_pRecorder->onShow = nullptr;
    R::instance().warnAboutStateChange();
    EXPECT_EQ(m_pRecorder->shown.size(), 2u);
}

TEST_F(StartupMessagesTest, NamesAreShownAsText)
{
    CQuillstone root(static_cast<IQuillstone *>(m_pRoot));
    // A name holding markup must reach the rich text escaped, so <b>x is expected as &lt;b&gt;x
    // inside the message's own bold tags.
    R::instance().cannotRemoveMachine(machine(u"<b>x"));
    EXPECT_EQ(only().strText, "Failed to remove the virtual machine <b>&lt;b&gt;x</b>.");
    m_pRecorder->shown.clear();
    R::instance().cannotFindMachineByName(root, "plain");
    EXPECT_EQ(only().strText, "There is no virtual machine named <b>plain</b>.");
}

} // namespace
