// The user manual download from the help entry: the sources in turn (silently until the last),
// one download at a time, and the manual opened only once its checksum matched.
#include "download-fixture.h"
#include "url-recorder.h"

#include <net/UIDownloaderUserManual.h>
#include <net/UIMiniProcessWidget.h>

#include <QProgressBar>

namespace {

class UserManualDownloadTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        installUserManualDownloader();
        qputenv("QUIL_DOWNLOAD_URL", m_server.url(QString()).toUtf8());
        ASSERT_FALSE(QFile::exists(QuilGlobal::helpFilePath()));
        m_connection = QObject::connect(&msgCenter(), &QuilProblemReporter::sigDownloaderUserManualCreated, [this] {
            m_pWidget = UIDownloaderUserManual::current()->createProcessWidget(&m_window);
            QObject::connect(UIDownloaderUserManual::current(), &UIDownloaderUserManual::sigSourceChanged, m_pWidget,
                             [this] { m_toolTips << m_pWidget->progressBar()->toolTip(); });
            m_toolTips << m_pWidget->progressBar()->toolTip();
        });
    }
    void TearDown() override
    {
        QObject::disconnect(m_connection);
        msgCenter().setUserManualDownloader({});
        qunsetenv("QUIL_DOWNLOAD_URL");
        delete m_pWidget;
        DownloadTest::TearDown();
    }

    /** The help entry, and the download it started to its end. */
    void help()
    {
        msgCenter().showHelpHelpDialog();
        EXPECT_TRUE(waitFor([] { return UIDownloaderUserManual::current() == nullptr; }));
    }
    QString first() const { return m_server.url("/quillstone/4.1.0/Quillstone.chm"); }
    QString second() const { return m_server.url("/quillstone/Quillstone.chm"); }
    QString copy() const { return m_home.filePath("Quillstone.chm"); }

    QMetaObject::Connection m_connection;
    QPointer<UIMiniProcessWidgetUserManual> m_pWidget;
    QStringList m_toolTips;
    UrlRecorder m_files{"file"};
};

TEST_F(UserManualDownloadTest, AMissingFirstSourceMovesSilentlyToTheSecondAndTheCheckedManualOpens)
{
    const QByteArray manual = "the manual's pages";
    publish("/quillstone/", "Quillstone.chm", manual);
    help();
    EXPECT_EQ(contentOf(copy()), manual);
    const QStringList shown = texts();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[0].startsWith("<p>Could not find the Quillstone User Manual"));
    EXPECT_EQ(shown[1], QString("<p>Are you sure you want to download the Quillstone User Manual from "
                                "<nobr><a href=\"%1\">%1</a></nobr> (size %2 bytes)?</p>")
                            .arg(second())
                            .arg(manual.size()));
    EXPECT_EQ(shown[2], QString("<p>The Quillstone User Manual has been successfully downloaded from <nobr><a "
                                "href=\"%1\">%1</a></nobr> and saved locally as <nobr><b>%2</b>.</nobr></p>")
                            .arg(second(), copy()));
    EXPECT_EQ(m_files.urls(), QList<QUrl>({QUrl::fromLocalFile(copy())}));
    /* The widget, made before the first source was taken, follows each source. */
    EXPECT_EQ(m_toolTips, QStringList({"Downloading the Quillstone User Manual",
                                       "Downloading the Quillstone User Manual <nobr><b>" + first() + "</b>...</nobr>",
                                       "Downloading the Quillstone User Manual <nobr><b>" + second() + "</b>...</nobr>"}));
    EXPECT_EQ(m_pWidget->progressBar()->value(), manual.size());
}

TEST_F(UserManualDownloadTest, BothSourcesFailingShowOneErrorNamingTheSecond)
{
    help();
    EXPECT_EQ(m_server.requests.size(), 2);
    const QStringList shown = texts();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1], QString("<p>Failed to download the Quillstone User Manual from <nobr><a href=\"%1\">%1</a>."
                                "</nobr></p><p>Could not locate the file on the server (response: 404)</p>")
                            .arg(second()));
    EXPECT_TRUE(filesIn(m_home.path()).isEmpty());
    EXPECT_TRUE(m_files.urls().isEmpty());
}

TEST_F(UserManualDownloadTest, ADigestThatDoesNotMatchOpensNothing)
{
    publish("/quillstone/4.1.0/", "Quillstone.chm", "tampered", false, "the real manual");
    help();
    ASSERT_FALSE(m_pRecorder->shown.empty());
    EXPECT_TRUE(texts().last().endsWith("<p>The downloaded file does not match its published checksum.</p>"));
    EXPECT_TRUE(filesIn(m_home.path()).isEmpty());
    EXPECT_TRUE(m_files.urls().isEmpty());
}

TEST_F(UserManualDownloadTest, ASecondRequestWhileOneLivesOffersNothing)
{
    QPointer<QTcpSocket> pHeld;
    m_server.on("/quillstone/4.1.0/Quillstone.chm", [&](QTcpSocket *pSocket, const RecordedRequest &) { pHeld = pSocket; });
    msgCenter().showHelpHelpDialog();
    ASSERT_TRUE(waitFor([&] { return !pHeld.isNull(); }));
    ASSERT_EQ(texts().size(), 1);
    msgCenter().showHelpHelpDialog();
    EXPECT_EQ(texts().size(), 1);
    LoopbackServer::respond(pHeld, 404, "none");
    EXPECT_TRUE(waitFor([] { return UIDownloaderUserManual::current() == nullptr; }));
    EXPECT_EQ(texts().size(), 2);
}

} // namespace
