// The Proxy page: the stored text read into the editors and written back, the validators, and
// the protected password, also when it cannot be protected.
#include "global-prefs-fixture.h"
#include "net-test-home.h"

#include <settings/QuilSettingsSelector.h>

#include <globals/extra-data-keys.h>

#include <net/UIProxySettingsRecord.h>
#include <net/data-protection.h>

#include <widgets/QILineEdit.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

namespace proxypagetest {

class ProxyPageTest : public GlobalPrefsTest
{
protected:
    static QILineEdit *editor(UISettingsDialogGlobal &dialog, const char *pszName)
    {
        return child<QILineEdit>(&dialog, pszName);
    }
    static QPushButton *okButton(UISettingsDialogGlobal &dialog)
    {
        return dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    }
    QString stored() const { return m_pRoot->value(QuilDefs::GUI_ProxySettings); }

    ScopedDataHome m_home;
};

TEST_F(ProxyPageTest, TextsStoredFromTheEditors)
{
    struct Case
    {
        const char *pszBefore;
        bool fProxy;
        const char *pszHost;
        const char *pszPort;
        const char *pszAfter;
    } const aCases[] = {
        {"proxyEnabled,h,1,authDisabled,,", false, "", "", ""},
        {"", false, "h", "", "proxyDisabled,h,,authDisabled,,"},
        {"", true, "proxy.test", "3128", "proxyEnabled,proxy.test,3128,authDisabled,,"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszAfter);
        setLive(QuilDefs::GUI_ProxySettings, QString::fromLatin1(c.pszBefore));
        ASSERT_TRUE(runDialog([&](UISettingsDialogGlobal &dialog) {
            child<QCheckBox>(&dialog, "m_pProxyCheckbox")->setChecked(c.fProxy);
            editor(dialog, "m_pHostEditor")->setText(c.pszHost);
            editor(dialog, "m_pPortEditor")->setText(c.pszPort);
        }));
        EXPECT_EQ(stored(), c.pszAfter);
    }
}

TEST_F(ProxyPageTest, ShortTextReadAndEditorsChecked)
{
    setLive(QuilDefs::GUI_ProxySettings, "proxyEnabled,h");
    ASSERT_TRUE(runDialog(
        [](UISettingsDialogGlobal &dialog) {
            dialog.findChild<QuilSettingsSelector *>()->selectCategoryById(7);
            EXPECT_TRUE(child<QCheckBox>(&dialog, "m_pProxyCheckbox")->isChecked());
            EXPECT_FALSE(child<QCheckBox>(&dialog, "m_pAuthCheckbox")->isChecked());
            EXPECT_EQ(editor(dialog, "m_pHostEditor")->text(), "h");
            EXPECT_FALSE(editor(dialog, "m_pLoginEditor")->isEnabled());

            struct Typed
            {
                const char *pszEditor;
                const char *pszKeys;
                const char *pszResult;
            } const aTyped[] = {
                {"m_pPortEditor", "80a", "80"},
                {"m_pHostEditor", "a,b", "ha"}, /* after the host typed at the start: "h" + "a" */
            };
            for (const Typed &t : aTyped)
            {
                QILineEdit *pEditor = editor(dialog, t.pszEditor);
                pEditor->setFocus();
                pEditor->end(false);
                QTest::keyClicks(pEditor, t.pszKeys);
                EXPECT_TRUE(QString(pEditor->text()).startsWith(t.pszResult)) << t.pszEditor;
                EXPECT_FALSE(pEditor->text().contains(',')) << t.pszEditor;
            }

            /* A blank in the host: invalid, OK refused. */
            editor(dialog, "m_pHostEditor")->setText("a b");
            QTest::qWait(50);
            EXPECT_FALSE(okButton(dialog)->isEnabled());
            editor(dialog, "m_pHostEditor")->setText("h");
            /* Authentication needs a password; switching the proxy off makes the page valid. */
            child<QCheckBox>(&dialog, "m_pAuthCheckbox")->setChecked(true);
            editor(dialog, "m_pLoginEditor")->setText("u");
            QTest::qWait(50);
            EXPECT_FALSE(okButton(dialog)->isEnabled());
            child<QCheckBox>(&dialog, "m_pProxyCheckbox")->setChecked(false);
            QTest::qWait(50);
            EXPECT_TRUE(okButton(dialog)->isEnabled());
            child<QCheckBox>(&dialog, "m_pProxyCheckbox")->setChecked(true);
            editor(dialog, "m_pPasswordEditor")->setText("p,w");
            QTest::qWait(50);
            EXPECT_TRUE(okButton(dialog)->isEnabled());
        }));
    const QStringList fields = stored().split(',');
    ASSERT_EQ(fields.size(), 6) << stored().toStdString();
    EXPECT_EQ(fields.mid(0, 5), QStringList({"proxyEnabled", "h", "80", "authEnabled", "u"}));
    EXPECT_TRUE(fields.at(5).startsWith("qp1:"));
    EXPECT_EQ(UIProxySettingsRecord(stored()).authPassword(), "p,w");
}

TEST_F(ProxyPageTest, ClearTextPasswordRewrittenProtected)
{
    setLive(QuilDefs::GUI_ProxySettings, "proxyEnabled,h,8080,authEnabled,u,secret");
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        EXPECT_EQ(editor(dialog, "m_pPasswordEditor")->text(), "secret");
        EXPECT_EQ(editor(dialog, "m_pPasswordEditor")->echoMode(), QLineEdit::Password);
        /* Another change, so that the settings are written. */
        child<QCheckBox>(&dialog, "m_pEnableAutoGrabCheckbox")->setChecked(false);
    }));
    EXPECT_FALSE(stored().contains("secret")) << stored().toStdString();
    EXPECT_EQ(UIProxySettingsRecord(stored()).authPassword(), "secret");
}

TEST_F(ProxyPageTest, StoredPasswordUntouchedWritesNothing)
{
    QString strProtected;
    ASSERT_TRUE(protectString("pw", strProtected));
    setLive(QuilDefs::GUI_ProxySettings, "proxyEnabled,h,8080,authEnabled,u," + strProtected);
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        EXPECT_EQ(editor(dialog, "m_pPasswordEditor")->text(), "pw");
    }));
    EXPECT_EQ(m_pRoot->totalWrites(), 0);

    /* Even when the key is refused now: the protected field is kept as it was, and its cipher
       text is never shown as the password. */
    ASSERT_EQ(::chmod(QFile::encodeName(protectionKeyPath()).constData(), 0644), 0);
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        EXPECT_EQ(editor(dialog, "m_pPasswordEditor")->text(), "");
        child<QCheckBox>(&dialog, "m_pEnableAutoGrabCheckbox")->setChecked(false);
    }));
    EXPECT_TRUE(m_pRecorder->shown.empty());
    EXPECT_EQ(stored(), "proxyEnabled,h,8080,authEnabled,u," + strProtected);
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_AutoCapture), "false");
}

TEST_F(ProxyPageTest, RefusedKeyKeepsTheStoredTextAndReportsTheSave)
{
    QString strProtected;
    ASSERT_TRUE(protectString("old", strProtected)); /* makes the key */
    const QString strBefore = "proxyEnabled,h,8080,authEnabled,u," + strProtected;
    setLive(QuilDefs::GUI_ProxySettings, strBefore);
    ASSERT_EQ(::chmod(QFile::encodeName(protectionKeyPath()).constData(), 0644), 0);
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        editor(dialog, "m_pPasswordEditor")->setText("new-secret");
        child<QCheckBox>(&dialog, "m_pEnableAutoGrabCheckbox")->setChecked(false);
    }));
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown.front().strText, "Failed to set global Quillstone properties.");
    EXPECT_EQ(stored(), strBefore);
    EXPECT_EQ(m_pRoot->totalWrites(), 0);
    for (const auto &entry : m_pRoot->extraData)
        EXPECT_FALSE(QString::fromStdU16String(entry.second).contains("new-secret"));
}

} // namespace proxypagetest
