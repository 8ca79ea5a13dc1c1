// The new-version check end to end: the global object's entry starts the hidden dialog, which
// asks the loopback server (directly or through it as the proxy), shows the answer and stores
// the count and the next date.
#include "net-gui-fixture.h"

#include <net/QuilUpdateDlg.h>
#include <net/UpdateCheckData.h>
#include <net/data-protection.h>

#include <globals/extra-data-keys.h>

#include <QFile>

#include <sys/stat.h>

namespace {

constexpr char kNotFound[] = "You are already running the most recent version of Quillstone.";

QString failureText(const QString &strReason)
{
    return "<p>Unable to obtain the new version information due to the following error:</p><p><b>" + strReason
         + "</b></p>";
}

class UpdateCheckTest : public NetGuiTest
{
protected:
    void SetUp() override
    {
        NetGuiTest::SetUp();
        installUpdateDialog();
        m_pRoot->ulRevision = 73521;
        qputenv("QUIL_UPDATE_URL", m_server.url("/query.php").toUtf8());
    }
    void TearDown() override
    {
        QuilGlobal::setUpdateDialogFactory({});
        NetGuiTest::TearDown();
    }

    /** Runs the global object's entry and waits for the check it started, if any, to end. */
    void check(bool fForce)
    {
        QuilGlobal &global = QuilGlobal::instance();
        global.showUpdateDialog(fForce);
        EXPECT_TRUE(waitFor([&] { return global.updateDialog() == nullptr; }));
    }
    /** The one answer of the server, then a check from a schedule that is due. */
    QStringList shownFor(const QByteArray &reply, bool fForce)
    {
        m_server.reply("/query.php", 200, reply);
        m_pRoot->set(QuilDefs::GUI_UpdateDate, QString());
        m_pRecorder->shown.clear();
        check(fForce);
        return texts();
    }

    QString expectedTarget(int iCount) const
    {
        return QString("%1?platform=LINUX_64BITS_GENERIC&version=4.1.0_73521&count=%2&branch=stable")
            .arg(m_server.url("/query.php"))
            .arg(iCount);
    }
};

TEST_F(UpdateCheckTest, AForcedCheckPostsTheQueryCountsItAndMovesTheDateOn)
{
    QStringList idsDuringCheck;
    m_server.on("/query.php", [&](QTcpSocket *pSocket, const RecordedRequest &) {
        idsDuringCheck << m_pRoot->value(QuilDefs::GUI_UpdateDlgWinID);
        LoopbackServer::respond(pSocket, 200, "4.1.4 http://x/y");
    });
    check(true);
    ASSERT_EQ(m_server.requests.size(), 1);
    const RecordedRequest request = m_server.requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(QString::fromLatin1(request.target), expectedTarget(1));
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.header("Host"), "127.0.0.1");
    EXPECT_EQ(QString::fromUtf8(request.header("User-Agent")),
              QString("Quillstone 4.1.0 <%1>").arg(QuilGlobal::hostPlatformInfo()));
    EXPECT_TRUE(request.body.isEmpty());
    EXPECT_FALSE(request.hasHeader("Content-Length") && request.header("Content-Length") != "0");

    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_UpdateCheckCount), "2");
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_UpdateDate), UpdateCheckData(0, UpdateCheckData::BranchStable).data());
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("Version <b>4.1.4</b>"));
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("<a href=http://x/y>http://x/y</a>"));
    EXPECT_EQ(m_pRecorder->shown[0].pParent, m_pMainWindow.get());

    /* The window id is the main window's while the check runs, and cleared after it. */
    EXPECT_EQ(idsDuringCheck, QStringList(QuilGlobal::instance().mainWindowIdText()));
    EXPECT_FALSE(idsDuringCheck.first().isEmpty());
    EXPECT_TRUE(m_pRoot->value(QuilDefs::GUI_UpdateDlgWinID).isEmpty());

    /* The next check sends the stored count and stores one more. */
    check(true);
    ASSERT_EQ(m_server.requests.size(), 2);
    EXPECT_EQ(QString::fromLatin1(m_server.requests.last().target), expectedTarget(2));
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_UpdateCheckCount), "3");
}

TEST_F(UpdateCheckTest, OnlyOneVersionAndOneWebLinkAnnounceANewVersion)
{
    for (const char *pszReply : {"4.1.4", "4.1", " 4.1.4 http://x", "4.1.4 http://x\n", "4.1.4 javascript:x",
                                 "4.1.4 http://x y", "4.1.4 x/y"})
        EXPECT_EQ(shownFor(pszReply, true), QStringList(kNotFound)) << pszReply;
    /* An automatic check tells only about a new version. */
    EXPECT_EQ(shownFor("4.1", false), QStringList());
    const QStringList success = shownFor("4.1.4 https://x/y", false);
    ASSERT_EQ(success.size(), 1);
    EXPECT_TRUE(success.first().contains("<a href=https://x/y>https://x/y</a>"));
    EXPECT_EQ(m_server.requests.size(), 9);
}

TEST_F(UpdateCheckTest, FailuresAreShownOnlyForAForcedCheckAndAreNotCounted)
{
    m_pRoot->set(QuilDefs::GUI_UpdateCheckCount, "5");
    m_server.reply("/query.php", 404, "none");
    check(true);
    EXPECT_EQ(texts(), QStringList(failureText("Could not locate the file on the server (response: 404)")));
    m_pRoot->set(QuilDefs::GUI_UpdateDate, QString());
    m_pRecorder->shown.clear();
    check(false);
    EXPECT_EQ(texts(), QStringList());
    EXPECT_EQ(m_server.requests.size(), 2);
    /* The failed check moved the next date on all the same. */
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_UpdateDate), UpdateCheckData(0, UpdateCheckData::BranchStable).data());

    m_server.redirect("/query.php", "http://x.test/query.php");
    m_pRecorder->shown.clear();
    check(true);
    EXPECT_EQ(texts(), QStringList(failureText(QString())));

    /* A server that never answers. */
    m_server.on("/query.php", [](QTcpSocket *, const RecordedRequest &) {});
    QIHttp::setTimeoutIntervalForTests(300);
    m_pRecorder->shown.clear();
    check(true);
    EXPECT_EQ(texts(), QStringList(failureText("Connection timed out")));
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_UpdateCheckCount), "5");

    /* An answer without end is a line at most a few KiB long. */
    QIHttp::setTimeoutIntervalForTests(20000);
    m_server.on("/query.php", [](QTcpSocket *pSocket, const RecordedRequest &) {
        pSocket->write("HTTP/1.1 200 OK\r\n\r\n");
        auto *pTimer = new QTimer(pSocket);
        QObject::connect(pTimer, &QTimer::timeout, pSocket, [pSocket] { pSocket->write(QByteArray(1024, '4')); });
        pTimer->start(1);
    });
    m_pRecorder->shown.clear();
    check(true);
    EXPECT_EQ(texts(), QStringList(failureText("The answer is longer than 4096 bytes")));
}

TEST_F(UpdateCheckTest, NeverStaysNeverAndARunningCheckIsLeftAlone)
{
    m_pRoot->set(QuilDefs::GUI_UpdateDate, "never");
    m_server.reply("/query.php", 200, "4.1");
    check(false);
    EXPECT_TRUE(m_server.requests.isEmpty());
    check(true);
    EXPECT_EQ(m_server.requests.size(), 1);
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_UpdateDate), "never");

    /* The answer waits until the second request was made. */
    QPointer<QTcpSocket> pHeld;
    m_server.on("/query.php", [&](QTcpSocket *pSocket, const RecordedRequest &) { pHeld = pSocket; });
    QuilGlobal &global = QuilGlobal::instance();
    global.showUpdateDialog(true);
    QuilUpdateDlg *pRunning = global.updateDialog();
    ASSERT_NE(pRunning, nullptr);
    ASSERT_TRUE(waitFor([&] { return !pHeld.isNull(); }));
    global.showUpdateDialog(true);
    EXPECT_EQ(global.updateDialog(), pRunning);
    LoopbackServer::respond(pHeld, 200, "4.1");
    EXPECT_TRUE(waitFor([&] { return global.updateDialog() == nullptr; }));
    EXPECT_EQ(m_server.requests.size(), 2);
}

TEST_F(UpdateCheckTest, TheProxyGetsTheCompleteUrlAndTheUnprotectedPasswordOnlyWithAuthentication)
{
    QString strProtected;
    ASSERT_TRUE(protectString("p,w", strProtected));
    qputenv("QUIL_UPDATE_URL", "http://update.test/query.php");
    m_server.reply("/query.php", 200, "4.1");
    const QString strProxy = QString("proxyEnabled,127.0.0.1,%1").arg(m_server.port());
    struct Row
    {
        QString strSettings;
        QByteArray authorization;
    };
    for (const Row &row : {Row{strProxy + ",authEnabled,u," + strProtected, "Basic dTpwLHc="},
                           Row{strProxy + ",authDisabled,u," + strProtected, QByteArray()},
                           Row{strProxy, QByteArray()}})
    {
        QuilGlobal::instance().guiSettings().setProxySettings(row.strSettings);
        const int cBefore = m_server.requests.size();
        check(true);
        ASSERT_EQ(m_server.requests.size(), cBefore + 1) << row.strSettings.toStdString();
        const RecordedRequest request = m_server.requests.last();
        EXPECT_TRUE(request.target.startsWith("http://update.test/query.php?platform=")) << request.target.constData();
        EXPECT_EQ(request.header("Host"), "update.test");
        EXPECT_EQ(request.header("Proxy-Authorization"), row.authorization) << row.strSettings.toStdString();
        EXPECT_EQ(request.hasHeader("Proxy-Authorization"), !row.authorization.isEmpty());
    }
}

TEST_F(UpdateCheckTest, APasswordThatDoesNotReadBackIsReportedOnceAndNeverSent)
{
    QString strProtected;
    ASSERT_TRUE(protectString("p,w", strProtected));
    qputenv("QUIL_UPDATE_URL", "http://update.test/query.php");
    m_server.reply("/query.php", 200, "4.1");
    const QString strProxy = QString("proxyEnabled,127.0.0.1,%1,authEnabled,u,").arg(m_server.port());
    /* A key that others can read, then a changed cipher text. */
    const QByteArray key = QFile::encodeName(protectionKeyPath());
    ASSERT_EQ(::chmod(key.constData(), 0644), 0);
    QString strDamaged = strProtected;
    strDamaged[6] = strDamaged[6] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    for (const QString &strField : {strProtected, strDamaged})
    {
        QuilGlobal::instance().guiSettings().setProxySettings(strProxy + strField);
        if (strField == strDamaged)
        {
            ASSERT_EQ(::chmod(key.constData(), 0600), 0);
        }
        m_pRecorder->shown.clear();
        const int cBefore = m_server.requests.size();
        check(true);
        ASSERT_EQ(m_server.requests.size(), cBefore + 1);
        /* The user with no password: "u:". */
        EXPECT_EQ(m_server.requests.last().header("Proxy-Authorization"), "Basic dTo=");
        const QStringList shown = texts();
        EXPECT_EQ(shown.last(), kNotFound);
        if (strField == strProtected)
        {
            ASSERT_EQ(shown.size(), 2);
            EXPECT_TRUE(shown.first().contains("The password of the network proxy")) << shown.first().toStdString();
            EXPECT_TRUE(shown.first().contains("readable by others")) << shown.first().toStdString();
        }
        else
            EXPECT_EQ(shown.size(), 1) << "reported once a run";
    }
    EXPECT_EQ(::chmod(key.constData(), 0600), 0);
}

} // namespace
