// The stored proxy settings and the protection of their password: the six-field text read and
// made, the password never in the text, and the key file's checks.
#include "net-test-home.h"

#include <net/UIProxySettingsRecord.h>
#include <net/data-protection.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace proxysettingstest {

// The base gives each test its own data folder, so each starts without a key file and cannot touch
// the user's.
class ProxySettingsTest : public NetTestHome
{
};

TEST_F(ProxySettingsTest, TextsRead)
{
    // Fields missing at the end read as empty or disabled. The enabling words must match exactly,
    // so "ProxyEnabled" leaves the proxy off while host, port and user are still read. A seventh
    // field is ignored.
    struct Case
    {
        const char *pszText;
        bool fEnabled;
        const char *pszHost;
        const char *pszPort;
        bool fAuth;
        const char *pszUser;
    } const aCases[] = {
        {"", false, "", "", false, ""},
        {"proxyEnabled,h", true, "h", "", false, ""},
        {"proxyEnabled,h,3128", true, "h", "3128", false, ""},
        {"proxyEnabled,h,80,yes,u,", true, "h", "80", false, "u"}, /* unknown word: disabled */
        {"ProxyEnabled,h,80,authEnabled,u", false, "h", "80", true, "u"},
        {"proxyDisabled,h,80,authEnabled,u,,extra", false, "h", "80", true, "u"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        const UIProxySettingsRecord record{QString::fromLatin1(c.pszText)};
        EXPECT_EQ(record.proxyEnabled(), c.fEnabled);
        EXPECT_EQ(record.proxyHost(), c.pszHost);
        EXPECT_EQ(record.proxyPort(), c.pszPort);
        EXPECT_EQ(record.authEnabled(), c.fAuth);
        EXPECT_EQ(record.authUser(), c.pszUser);
        EXPECT_EQ(record.authPassword(), "");
        // An empty password field does not count as a clear one, so it gives no reason to rewrite
        // the settings.
        EXPECT_FALSE(record.passwordWasClear());
    }
}

TEST_F(ProxySettingsTest, PasswordIsStoredProtectedAndReadBack)
{
    UIProxySettingsRecord record;
    QString strText;
    // A record with nothing set saves as a null string, not as a row of commas.
    ASSERT_TRUE(record.toSettingsText(strText));
    EXPECT_TRUE(strText.isNull()) << "all empty";

    record.setProxyEnabled(true);
    record.setProxyHost("proxy.test");
    record.setProxyPort("3128");
    ASSERT_TRUE(record.toSettingsText(strText));
    // Both switches are written as words, and the empty user and password keep their commas, so
    // the text has six fields even without a login.
    EXPECT_EQ(strText, "proxyEnabled,proxy.test,3128,authDisabled,,");

    record.setAuthEnabled(true);
    record.setAuthUser("u");
    // The comma is deliberate: stored as it is, it would split the password into two fields. The
    // count of six below shows that the protected form brings no comma of its own.
    record.setAuthPassword("p,w");
    ASSERT_TRUE(record.toSettingsText(strText));
    const QStringList fields = strText.split(',');
    ASSERT_EQ(fields.size(), 6) << strText.toStdString();
    EXPECT_EQ(fields.mid(0, 5), QStringList({"proxyEnabled", "proxy.test", "3128", "authEnabled", "u"}));
    // The prefix marks a protected field; a password field without it is taken as clear text.
    EXPECT_TRUE(fields.at(5).startsWith("qp1:"));
    EXPECT_FALSE(strText.contains("p,w"));

    UIProxySettingsRecord back(strText);
    EXPECT_EQ(back.authPassword(), "p,w");
    EXPECT_FALSE(back.passwordWasClear());

    /* Read and written again unchanged: the same text; a new password: a new field. */
    QString strUnchanged;
    // Protecting the same password again would give another text, so equality here means that the
    // record kept the field it had read and wrote that back.
    ASSERT_TRUE(back.toSettingsText(strUnchanged));
    EXPECT_EQ(strUnchanged, strText);
    // Setting a password drops the kept field, so the next save protects the new one.
    back.setAuthPassword("other");
    ASSERT_TRUE(back.toSettingsText(strUnchanged));
    EXPECT_NE(strUnchanged, strText);
    EXPECT_EQ(UIProxySettingsRecord(strUnchanged).authPassword(), "other");

    /* The same password twice gives two different texts (a fresh nonce each time). */
    QString strAgain;
    // This record got its password from the setter and has no field read from a text, so each save
    // protects it anew.
    ASSERT_TRUE(record.toSettingsText(strAgain));
    EXPECT_NE(strAgain, strText);
}

TEST_F(ProxySettingsTest, ClearTextPasswordOfOlderSettingsIsRewrittenProtected)
{
    // The last field has no "qp1:" in front, so it is read as the password itself and flagged.
    // Reading changes nothing in storage; the caller has to save the record to replace the clear
    // text.
    const UIProxySettingsRecord old("proxyEnabled,h,8080,authEnabled,u,secret");
    EXPECT_EQ(old.authPassword(), "secret");
    EXPECT_TRUE(old.passwordWasClear());
    QString strText;
    ASSERT_TRUE(old.toSettingsText(strText));
    EXPECT_FALSE(strText.contains("secret"));
    EXPECT_EQ(UIProxySettingsRecord(strText).authPassword(), "secret");
}

TEST_F(ProxySettingsTest, AFieldThatDoesNotUnprotectIsNoPasswordAndIsKeptOnSave)
{
    QString strProtected;
    // The first call creates the key file, which must exist before its mode can be changed.
    ASSERT_TRUE(protectString("pw", strProtected));
    const QByteArray key = QFile::encodeName(protectionKeyPath());
    // With this mode the key is refused, so even a sound protected field cannot be opened in the
    // loop below.
    ASSERT_EQ(::chmod(key.constData(), 0644), 0);
    for (const QString &strText : {"proxyEnabled,h,8080,authEnabled,u," + strProtected, ",,,,," + strProtected,
                                   QString("proxyEnabled,h,8080,authEnabled,u,qp1:AAAA")})
    {
        SCOPED_TRACE(strText.toStdString());
        const UIProxySettingsRecord record(strText);
        EXPECT_TRUE(record.passwordRefused());
        EXPECT_FALSE(record.passwordWasClear());
        EXPECT_EQ(record.authPassword(), "");
        EXPECT_FALSE(record.passwordError().isEmpty());
        QString strSaved;
        // Saving works although the key is unusable, because the unopened field is carried over as
        // text and nothing has to be protected.
        ASSERT_TRUE(record.toSettingsText(strSaved));
        // The field survives unchanged in every row. Only the bare ",,,,," row looks different, as
        // its empty switches are written out as the words for disabled.
        EXPECT_EQ(strSaved, strText == ",,,,," + strProtected ? "proxyDisabled,,,authDisabled,," + strProtected : strText);
        /* A password the user enters replaces it. */
        UIProxySettingsRecord changed(strText);
        changed.setAuthPassword("new");
        // A new password has to be protected, which needs a usable key. The mode goes back to 0644
        // afterwards, so that the next row starts with a refused key again.
        ASSERT_EQ(::chmod(key.constData(), 0600), 0);
        ASSERT_TRUE(changed.toSettingsText(strSaved));
        EXPECT_EQ(UIProxySettingsRecord(strSaved).authPassword(), "new");
        ASSERT_EQ(::chmod(key.constData(), 0644), 0);
    }
    ASSERT_EQ(::chmod(key.constData(), 0600), 0);
    // With the mode put right the same field opens, so a temporary refusal costs the user no
    // password.
    EXPECT_EQ(UIProxySettingsRecord("proxyEnabled,h,8080,authEnabled,u," + strProtected).authPassword(), "pw");
}

TEST_F(ProxySettingsTest, KeyFileIsPrivate)
{
    QString strProtected;
    ASSERT_TRUE(protectString("pw", strProtected));
    const QByteArray key = QFile::encodeName(protectionKeyPath());
    EXPECT_TRUE(protectionKeyPath().startsWith(dataHome() + "/Quillstone/"));
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link would not pass with the mode of its
    // target.
    ASSERT_EQ(::lstat(key.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dataHome() + "/Quillstone").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProxySettingsTest, UnsafeKeysAndChangedTextsAreRefused)
{
    QString strProtected;
    ASSERT_TRUE(protectString("pw", strProtected));
    const QByteArray key = QFile::encodeName(protectionKeyPath());
    QString strClear;
    QString strError;

    /* A changed cipher text fails its tag. */
    QByteArray sealed = QByteArray::fromBase64(strProtected.mid(4).toLatin1());
    // Skipping the 4 characters of the prefix leaves the Base64 data. Flipping one bit keeps
    // length and encoding valid, so only the check of the content can refuse the text.
    sealed[14] = char(sealed[14] ^ 1);
    EXPECT_FALSE(unprotectString("qp1:" + QString::fromLatin1(sealed.toBase64()), strClear, &strError));
    EXPECT_FALSE(unprotectString("pw", strClear)) << "not one of ours";
    // The prefix is right, but what follows is not Base64.
    EXPECT_FALSE(unprotectString("qp1:!!", strClear));

    /* A key readable by others protects nothing and opens nothing. */
    ASSERT_EQ(::chmod(key.constData(), 0644), 0);
    EXPECT_FALSE(protectString("pw", strClear, &strError));
    EXPECT_TRUE(strError.contains("readable by others")) << strError.toStdString();
    EXPECT_FALSE(unprotectString(strProtected, strClear));
    ASSERT_EQ(::chmod(key.constData(), 0600), 0);
    // The old text still opens, so the refused calls did not put a new key in place of the
    // unsuitable one.
    EXPECT_TRUE(unprotectString(strProtected, strClear));
    EXPECT_EQ(strClear, "pw");

    /* A key reached through a symbolic link. */
    const QByteArray moved = key + ".real";
    // The key keeps its bytes, owner and mode under the new name; the link in the path is the only
    // difference.
    ASSERT_EQ(::rename(key.constData(), moved.constData()), 0);
    ASSERT_EQ(::symlink(moved.constData(), key.constData()), 0);
    EXPECT_FALSE(unprotectString(strProtected, strClear, &strError));
    EXPECT_FALSE(protectString("pw", strClear)) << "the link is not replaced by a new key";
    // This removes the link and not its target; the rename then puts the real file back for the
    // checks that follow.
    ASSERT_EQ(::unlink(key.constData()), 0);
    ASSERT_EQ(::rename(moved.constData(), key.constData()), 0);

    /* A key of another user: only a privileged test can make one. */
    if (::geteuid() == 0)
    {
        // The mode stays 0600, so the refusal can come only from the check of the owner.
        ASSERT_EQ(::chown(key.constData(), 65534, 65534), 0);
        EXPECT_FALSE(unprotectString(strProtected, strClear, &strError));
        EXPECT_TRUE(strError.contains("does not belong")) << strError.toStdString();
        ASSERT_EQ(::chown(key.constData(), 0, 0), 0);
    }
    // The key has come through all these steps unchanged, whether or not the part for root ran.
    EXPECT_TRUE(unprotectString(strProtected, strClear));
}

} // namespace proxysettingstest
