// The CD image download against the loopback server: the header phase with its redirects and the
// size question, the checksum list, the body in both framings, the mount question, the save
// retry through a folder choice, cancelling with Escape and the failures that leave nothing.
#include "download-fixture.h"

#include <net/QIHttp.h>
#include <net/UIDownloaderAdditions.h>
#include <net/UIMiniProcessWidget.h>
#include <net/data-protection.h>

#include <widgets/UIHelpButton.h>

#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// Serves as both the published name and the local file name, so source() and target() end alike.
constexpr char kName[] = "QuilGuestAdditions_4.1.0.iso";
// Starts and ends with a slash because paths are made by plain concatenation with a file name.
constexpr char kFolder[] = "/quillstone/4.1.0/";

class AdditionsDownloadTest : public DownloadTest
{
protected:
    QString source() const { return m_server.url(QString(kFolder) + kName); }
    QString target() const { return m_home.filePath(kName); }

    /** Starts the download as the VM window does, with the progress in the window's status bar. */
    UIDownloaderAdditions *begin(const QString &strSource, const QString &strTarget)
    {
        UIDownloaderAdditions *pDownloader = UIDownloaderAdditions::create();
        // A second create() must return the running downloader, not another one.
        EXPECT_EQ(UIDownloaderAdditions::create(), pDownloader);
        pDownloader->setSourceUrl(strSource);
        pDownloader->setTargetPath(strTarget);
        pDownloader->setAction(&m_action);
        pDownloader->setParentWidget(&m_window);
        // No image is really mounted: the file name sent with the signal becomes the text of
        // m_mounted, where the tests read it. An empty text means that no mount was asked for.
        QObject::connect(pDownloader, QOverload<const QString &>::of(&UIDownloaderAdditions::downloadFinished),
                         &m_mounted, &QAction::setText);
        m_pWidget = pDownloader->createProcessWidget(&m_window);
        m_window.statusBar()->addWidget(m_pWidget);
        m_window.show();
        // The action is off before the transfer starts; run() expects it on again at the end,
        // whether the download succeeded or failed.
        EXPECT_FALSE(m_action.isEnabled());
        // Called by name through the meta-object, so renaming the slot would break this only at
        // run time.
        QMetaObject::invokeMethod(pDownloader, "start");
        return pDownloader;
    }
    /** The whole download, to its end. */
    void run(const QString &strSource, const QString &strTarget)
    {
        begin(strSource, strTarget);
        // The end of a download is seen by current() becoming null, which holds for success,
        // failure and cancelling alike.
        EXPECT_TRUE(waitFor([] { return UIDownloaderAdditions::current() == nullptr; }));
        EXPECT_TRUE(m_action.isEnabled());
    }
    // The message as the user sees it, with the address both as link target and as link text.
    // Address and reason are escaped just as the message must escape them.
    QString failureText(const QString &strSource, const QString &strReason) const
    {
        return QString("<p>Failed to download the Quillstone Guest Software CD image from <nobr><a href=\"%1\">%1</a>."
                       "</nobr></p><p>%2</p>")
            .arg(strSource.toHtmlEscaped(), strReason.toHtmlEscaped());
    }

    QAction m_action{"Install"};
    QAction m_mounted; ///< its text is the file of the mount request
    // Turns null if the widget is deleted elsewhere, so a test can tell a closed widget from a
    // deleted one.
    QPointer<UIMiniProcessWidgetAdditions> m_pWidget;
};

// Follows one redirect and runs the full download twice, once with a content length and once
// chunked. Everything after the redirect, the checksum list included, must come from the mirror's
// folder.
TEST_F(AdditionsDownloadTest, ARedirectedImageIsCheckedSavedAndMountedInBothFramings)
{
    const QByteArray content = imageContent();
    m_server.redirect(QByteArray(kFolder) + kName, "/mirror/" + QByteArray(kName));
    for (bool fChunked : {false, true})
    {
        SCOPED_TRACE(fChunked ? "chunked" : "content length");
        // The sums of a folder accumulate, so in the second pass the list names the same file
        // twice with the same digest, and the download must still pass.
        publish("/mirror/", kName, content, fChunked);
        // Both passes share the server, the recorder and the home folder. Clearing them makes sure
        // that the second pass is judged by its own requests, messages and file.
        m_server.requests.clear();
        m_pRecorder->shown.clear();
        m_mounted.setText(QString());
        QFile::remove(target());
        run(source(), target());

        EXPECT_EQ(contentOf(target()), content);
        EXPECT_EQ(filesIn(m_home.path()), QStringList(kName));
        const QString strMirror = m_server.url(QString("/mirror/") + kName);
        const QStringList shown = texts();
        // One message is the question before the transfer, the other the mount question after the
        // save.
        ASSERT_EQ(shown.size(), 2);
        // The exact text is compared only where the server announces a size. It names the mirror,
        // the address after the redirect, not the source.
        if (!fChunked)
        {
            EXPECT_EQ(shown[0], QString("<p>Are you sure you want to download the Quillstone Guest Software CD image "
                                        "from <nobr><a href=\"%1\">%1</a></nobr> (size %2 bytes)?</p>")
                                    .arg(strMirror)
                                    .arg(content.size()));
        }
        EXPECT_TRUE(shown[1].contains("saved locally as <nobr><b>" + target() + "</b>"));
        EXPECT_EQ(m_mounted.text(), target());

        QStringList paths;
        for (const RecordedRequest &request : m_server.requests)
            paths << QString::fromLatin1(request.path());
        // The source answers with the redirect, the mirror is asked for its header, then the list
        // is fetched, and only then is the mirror asked again for the body.
        EXPECT_EQ(paths, QStringList({QString(kFolder) + kName, QString("/mirror/") + kName, "/mirror/SHA256SUMS",
                                      QString("/mirror/") + kName}));
        /* The progress reached the status bar's widget, which closed with the download. */
        ASSERT_FALSE(m_pWidget.isNull());
        EXPECT_EQ(m_pWidget->progressBar()->value(), content.size());
        EXPECT_FALSE(m_pWidget->isVisible());
        // The download closes its widget but does not delete it, so the test does, before begin()
        // adds the next one to the status bar.
        delete m_pWidget;
    }
}

TEST_F(AdditionsDownloadTest, DecliningTheSizeOrTheMountWritesNothingOrMountsNothing)
{
    publish(kFolder, kName, imageContent());
    // Cancels the first question. A single request shows that it is asked right after the header,
    // before the checksum list is fetched.
    m_pRecorder->script = {{QIMessageBox::Cancel, false}};
    run(source(), target());
    EXPECT_TRUE(filesIn(m_home.path()).isEmpty());
    EXPECT_EQ(m_server.requests.size(), 1);
    EXPECT_EQ(texts().size(), 1);

    // Accepts the size and refuses the mount: the saved image stays on disk, but no mount is
    // requested.
    m_pRecorder->script = {{QIMessageBox::Ok, false}, {QIMessageBox::Cancel, false}};
    run(source(), target());
    EXPECT_EQ(contentOf(target()), imageContent());
    EXPECT_TRUE(m_mounted.text().isEmpty());
}

TEST_F(AdditionsDownloadTest, AWrongDigestNoListOrTooManyRedirectsLeaveNoFile)
{
    const QByteArray content = imageContent();
    const QString strMismatch = "The downloaded file does not match its published checksum.";
    // One failing setup: serve publishes it, and strReason is the expected explanation. lastSource
    // is the path the message must name; when empty, the message names the original source.
    struct Row
    {
        const char *pszWhat;
        std::function<void()> serve;
        QString strReason;
        QByteArray lastSource;
    };
    const Row rows[] = {
        {"wrong digest", [&] { publish(kFolder, kName, content, false, "something else"); }, strMismatch, {}},
        {"no list", [&] { m_server.reply(QByteArray(kFolder) + kName, 200, content); }, strMismatch, {}},
        {"not listed", [&] {
             // The digest is right but stands beside another file's name, so a match by digest
             // alone must not be accepted.
             m_server.reply(QByteArray(kFolder) + kName, 200, content);
             m_server.reply(QByteArray(kFolder) + "SHA256SUMS", 200, sha256Hex(content) + "  other.iso\n");
         }, strMismatch, {}},
        {"eleven redirects", [&] {
             // The source leads to /hop/0, the first redirect, and /hop/8 to /hop/9, the tenth.
             // The answer of /hop/9 is the eleventh and is refused, so the message names /hop/9
             // and the image at /hop/11 is not reached.
             m_server.redirect(QByteArray(kFolder) + kName, "/hop/0");
             for (int i = 0; i < 11; ++i)
                 m_server.redirect("/hop/" + QByteArray::number(i), "/hop/" + QByteArray::number(i + 1));
             m_server.reply("/hop/11", 200, content);
         }, "The server redirected the download too many times.", "/hop/9"},
        {"not the web", [&] { m_server.redirect(QByteArray(kFolder) + kName, "file:///etc/passwd"); },
         "The server redirected the download to an address that is not allowed: file:///etc/passwd", {}},
    };
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.pszWhat);
        m_server.requests.clear();
        m_pRecorder->shown.clear();
        m_sums.clear();
        row.serve();
        run(source(), target());
        // Stops the test here when nothing was shown, since back() on an empty list is undefined.
        ASSERT_FALSE(m_pRecorder->shown.empty());
        EXPECT_EQ(m_pRecorder->shown.back().strText,
                  failureText(row.lastSource.isEmpty() ? source() : m_server.url(row.lastSource), row.strReason));
        EXPECT_TRUE(filesIn(m_home.path()).isEmpty());
        EXPECT_TRUE(m_mounted.text().isEmpty());
    }
    /* Ten redirects are still followed (the last row ended at once): the eleventh stops the download. */
    EXPECT_EQ(m_server.requests.size(), 1);
    // Index 3 is the row of eleven redirects, so a row inserted before it would change what is
    // tested here.
    rows[3].serve();
    m_server.requests.clear();
    run(source(), target());
    // The source and /hop/0 to /hop/9 make eleven requests; /hop/10 is not asked for.
    EXPECT_EQ(m_server.requests.size(), 11);
}

TEST_F(AdditionsDownloadTest, EscapeOnTheWindowCancelsTheTransfer)
{
    publish(kFolder, kName, imageContent());
    /* The body comes in part, then stops. */
    int cBodies = 0;
    // This handler answers both requests for the image. The first gets only the header; the
    // second, for the body, gets 1000 of the 50000 announced bytes and then nothing, which leaves
    // the transfer open.
    m_server.on(QByteArray(kFolder) + kName, [&](QTcpSocket *pSocket, const RecordedRequest &) {
        LoopbackServer::respondHeader(pSocket, 200, imageContent().size());
        if (++cBodies == 2)
            pSocket->write(imageContent().left(1000));
    });
    begin(source(), target());
    // Waiting for exactly 1000 bytes makes sure that the key arrives in the middle of the body.
    ASSERT_TRUE(waitFor([&] { return m_pWidget && m_pWidget->progressBar()->value() == 1000; }));
    QApplication::setActiveWindow(&m_window);
    // Activation is asynchronous in many window systems, so the key is held back until the window
    // is active.
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &m_window; }));
    QTest::keyClick(&m_window, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([] { return UIDownloaderAdditions::current() == nullptr; }));
    EXPECT_EQ(m_pRecorder->shown.back().strText,
              failureText(source(), "The download process has been canceled by the user."));
    EXPECT_TRUE(filesIn(m_home.path()).isEmpty());
    EXPECT_TRUE(m_action.isEnabled());
    EXPECT_FALSE(m_pWidget->isVisible());
}

TEST_F(AdditionsDownloadTest, AnUnwritableFolderAsksForAnotherOneAndCancellingEndsQuietly)
{
    publish(kFolder, kName, imageContent());
    /* A "folder" that is a file cannot take the image, not even for root. */
    const QString strBlocked = m_home.filePath("blocked");
    // Opening for writing creates the empty file; the temporary QFile closes it at the end of the
    // statement.
    QFile(strBlocked).open(QIODevice::WriteOnly);
    const QString strBlockedTarget = strBlocked + "/" + kName;
    QTemporaryDir other;
    QStringList asked;
    // The lambda refers to locals of this test, so it must not stay installed after it; a second
    // chooser replaces it below and TearDown() clears that one.
    UIDownloader::setFolderChooser([&](const QString &strDir, QWidget *pParent, const QString &strCaption) {
        asked << strDir << strCaption;
        EXPECT_EQ(pParent, &m_window);
        return other.path();
    });
    run(source(), strBlockedTarget);
    // The chooser is offered the folder of the failed target, not the full file name.
    EXPECT_EQ(asked, QStringList({strBlocked, "Select folder to save Guest Software image to"}));
    EXPECT_EQ(contentOf(other.filePath(kName)), imageContent());
    EXPECT_EQ(m_mounted.text(), other.filePath(kName));
    const QStringList shown = texts();
    // The size question, the failed save and the mount question.
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[1], "<p>Failed to save the downloaded file as <nobr><b>" + strBlockedTarget + "</b>.</nobr></p>");
    EXPECT_EQ(m_pRecorder->shown[1].pParent, &m_window);

    /* Cancelling the folder choice ends the download without another message. */
    UIDownloader::setFolderChooser([](const QString &, QWidget *, const QString &) { return QString(); });
    m_pRecorder->shown.clear();
    m_server.requests.clear();
    run(source(), strBlockedTarget);
    // Only the size question and the failed save are shown; an empty choice adds nothing.
    EXPECT_EQ(texts().size(), 2);
    EXPECT_EQ(m_server.requests.size(), 2); /* the header and the list, never the body */
    EXPECT_EQ(filesIn(m_home.path()), QStringList("blocked"));
}

TEST_F(AdditionsDownloadTest, EveryRequestGoesThroughTheProxyWithItsCredentials)
{
    QString strProtected;
    // The password holds a comma, the separator of the settings text. Written in the clear it
    // would be split, and the password field would read just "p".
    ASSERT_TRUE(protectString("p,w", strProtected));
    QuilGlobal::instance().guiSettings().setProxySettings(
        QString("proxyEnabled,127.0.0.1,%1,authEnabled,u,%2").arg(m_server.port()).arg(strProtected));
    publish(kFolder, kName, imageContent());
    // The host is not the loopback server's, so requests reach that server only by way of the
    // proxy.
    const QString strSource = QString("http://download.test") + kFolder + kName;
    run(strSource, target());
    EXPECT_EQ(contentOf(target()), imageContent());
    ASSERT_EQ(m_server.requests.size(), 3);
    // A proxy receives the full address as the request target, not just the path.
    EXPECT_EQ(m_server.requests[1].target, "http://download.test/quillstone/4.1.0/SHA256SUMS");
    // Header, checksum list and body must each carry the credentials, since each is a request of
    // its own.
    for (const RecordedRequest &request : m_server.requests)
    {
        EXPECT_TRUE(request.target.startsWith("http://download.test/quillstone/4.1.0/")) << request.target.constData();
        EXPECT_EQ(request.header("Host"), "download.test");
        EXPECT_EQ(request.header("Proxy-Authorization"), "Basic dTpwLHc=");
    }
}

} // namespace
