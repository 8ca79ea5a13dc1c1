// Installing the additions on the real console: the image beside the program (the private data
// folder wins over the "additions" folder), a registered image of this version, the question and
// the download's source and target when there is none, and a machine without a CD/DVD drive.
// The images lie beside this test program, so these tests run one at a time.
#include <gtest/gtest.h>

#include "commands-fixture.h"

#include <machinewindow/UIMachineDialogs.h>
#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>

#include "loopback-server.h"

#include <net/UIDownloaderAdditions.h>
#include <net/UIMiniProcessWidget.h>
#include <net/install-downloads.h>
#include <widgets/UIHelpButton.h>

#include <globals/QuilGlobal.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QCryptographicHash>
#include <QFile>
#include <QMainWindow>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>

namespace machinewindowtest {

namespace {

constexpr const char *kIde = "IDE Controller";

QString privateImage()
{
    return QCoreApplication::applicationDirPath() + "/QuilGuestAdditions.iso";
}

QString programImage()
{
    return QCoreApplication::applicationDirPath() + "/additions/QuilGuestAdditions.iso";
}

} // namespace

// Clears both local images before and after a test, because one left over would be found first and
// the tests that expect a question or a download would mount it instead.
class Additions : public CommandsProcess
{
protected:
    void SetUp() override
    {
        removeImages();
        CommandsProcess::SetUp();
    }
    // Reverses SetUp: the base fixture is torn down first, and the image files go after it.
    void TearDown() override
    {
        CommandsProcess::TearDown();
        removeImages();
    }
    static void removeImages()
    {
        QFile::remove(privateImage());
        QFile::remove(programImage());
    }
    // Puts an empty DVD drive at port 1, device 0 of the IDE controller, the same place mounted()
    // looks at; without fDrive the machine gets neither controller nor drive from here.
    CMachine createWithDrive(const QString &strName, bool fDrive)
    {
        CMachine machine = createMachine(strName);
        if (fDrive)
        {
            EXPECT_TRUE(editMachine(machine, [](CMachine &m) {
                m.AddStorageController(kIde, KStorageBus_IDE);
                m.AttachDevice(kIde, 1, 0, KDeviceType_DVD, CMedium());
            }));
        }
        return machine;
    }
    QString mounted()
    {
        // Asks the running session's machine for the medium. An empty drive has a medium without
        // interface, which is reported as an empty string.
        CMedium const medium =
            m_pMachine->uisession()->session().GetMachine().GetMediumAttachment(kIde, 1, 0).GetMedium();
        return medium.hasInterface() ? medium.GetLocation() : QString();
    }
};

// Installs twice in one session. The second run, with the private image gone, shows that the
// places are searched anew at each trigger and that the new image replaces the mounted one.
TEST_F(Additions, ThePrivateDataFolderWinsOverTheAdditionsFolder)
{
    makeImage(QCoreApplication::applicationDirPath(), "QuilGuestAdditions.iso");
    makeImage(QCoreApplication::applicationDirPath() + "/additions", "QuilGuestAdditions.iso");
    ASSERT_TRUE(startWindow(createWithDrive("Alpha", true)));
    trigger(UIActionIndex_PerformInstallGuestTools);
    EXPECT_EQ(mounted(), privateImage());
    // The attachment is compared at once, but the running machine's view of the drive is polled
    // until it reports a medium.
    EXPECT_TRUE(waitFor([this] { return guestInfo("medium piix3ide 0 2").contains("medium: present"); }));

    /* Only the one beside the program: that one. */
    QFile::remove(privateImage());
    trigger(UIActionIndex_PerformInstallGuestTools);
    EXPECT_EQ(mounted(), programImage());
    EXPECT_TRUE(takeBoxes().isEmpty());
}

// Goes through three cases on one machine: the question answered with No, the question leading to
// a download, and a registered image that needs neither. The download is replaced by a function
// that records its arguments, so nothing is fetched.
TEST_F(Additions, WithoutALocalImageARegisteredOneOfThisVersionOrTheDownload)
{
    ASSERT_TRUE(startWindow(createWithDrive("Beta", true)));
    // The image name carries the bare version: 1.2.3_Nox would give QuilGuestAdditions_1.2.3.iso.
    QString const strVersion = m_root.GetVersion().remove("_Nox");
    QString const strName = QStringLiteral("QuilGuestAdditions_%1.iso").arg(strVersion);
    QString strSource, strTarget;
    QAction *pGivenAction = nullptr;
    int cDownloads = 0;
    machineDialogs().additionsDownloader = [&](QWidget *, const QString &strSrc, const QString &strDst,
                                               QAction *pAction) -> QObject * {
        // Counting the calls lets the later steps show that No starts no download and that the
        // registered image adds none to the one already made.
        ++cDownloads;
        strSource = strSrc;
        strTarget = strDst;
        pGivenAction = pAction;
        return nullptr;
    };

    /* None: the question names both local places; No ends it. */
    m_pBoxes->script.push_back({QIMessageBox::No, false});
    trigger(UIActionIndex_PerformInstallGuestTools);
    QStringList boxes = takeBoxes();
    // Ends the test here if the count is off, as the next line indexes the list.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(privateImage()) && boxes[0].contains(programImage())) << boxes[0].toStdString();
    EXPECT_EQ(cDownloads, 0);

    /* Yes: the download from the site's folder of this version into the home folder. */
    trigger(UIActionIndex_PerformInstallGuestTools);
    EXPECT_EQ(takeBoxes().size(), 1);
    EXPECT_EQ(cDownloads, 1);
    EXPECT_EQ(strSource, QStringLiteral("https://download.quillstone.org/quillstone/%1/%2").arg(strVersion, strName));
    EXPECT_EQ(strTarget, QDir(m_root.GetHomeFolder()).absoluteFilePath(strName));
    EXPECT_EQ(pGivenAction, m_pMachine->actionsPool()->action(UIActionIndex_PerformInstallGuestTools));
    // The recorded download delivers no file, so the drive must still be empty.
    EXPECT_EQ(mounted(), QString());

    /* A registered image of that name, wherever it lies, is used. */
    QString const strRegistered =
        makeImage(QString::fromStdString((s_pSvc->home() / "downloads").string()), strName);
    // The image lies in neither of the two local places, so its registration is what lets it be
    // found.
    m_root.OpenMedium(strRegistered, KDeviceType_DVD, KAccessMode_ReadOnly, FALSE);
    ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
    trigger(UIActionIndex_PerformInstallGuestTools);
    EXPECT_EQ(mounted(), strRegistered);
    EXPECT_EQ(cDownloads, 1);
    EXPECT_TRUE(takeBoxes().isEmpty());
}

// Runs the whole path against a local server: the trigger, the checksum list, the transfer shown
// in the status bar, the saved file and the mount. The server holds back the second half of the
// image, so the progress can be examined while it stands still.
TEST_F(Additions, TheDownloadShowsInTheStatusBarAndTheCheckedImageIsMounted)
{
    ASSERT_TRUE(startWindow(createWithDrive("Gamma", true)));
    QString const strVersion = m_root.GetVersion().remove("_Nox");
    QString const strName = QStringLiteral("QuilGuestAdditions_%1.iso").arg(strVersion);
    QString const strTarget = QDir(m_root.GetHomeFolder()).absoluteFilePath(strName);
    // Removes an earlier download, so that the file compared at the end comes from this run.
    QFile::remove(strTarget);
    QTemporaryDir published;
    QFile image(makeImage(published.path(), strName));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    QByteArray const content = image.readAll();

    /* The site: the list, and the image in two halves with the grab between them. */
    LoopbackServer site;
    QByteArray const folder = "/quillstone/" + strVersion.toLatin1() + "/";
    // The list has the usual checksum layout: the digest in hex, two spaces and the file name. The
    // digest is computed from the very bytes the server sends.
    site.reply(folder + "SHA256SUMS",
               200, QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + "  " + strName.toLatin1());
    QPointer<QTcpSocket> pBody;
    int cImageRequests = 0;
    site.on(folder + strName.toLatin1(), [&](QTcpSocket *pSocket, const RecordedRequest &) {
        LoopbackServer::respondHeader(pSocket, 200, content.size());
        // The first request for the image gets just the header with the length. The second gets
        // the first half of the body as well, and its socket is kept for the rest.
        if (++cImageRequests == 2)
        {
            pSocket->write(content.left(content.size() / 2));
            pBody = pSocket;
        }
    });
    // The server's address has to be in place before the downloads are installed and the action is
    // triggered.
    qputenv("QUIL_DOWNLOAD_URL", site.url(QString()).toUtf8());
    installDownloads();
    QAction *pInstall = m_pMachine->actionsPool()->action(UIActionIndex_PerformInstallGuestTools);
    trigger(UIActionIndex_PerformInstallGuestTools);
    // The action is disabled while its download runs; the check after the mount expects it enabled
    // again.
    EXPECT_FALSE(pInstall->isEnabled());

    auto *pWindow = qobject_cast<QMainWindow *>(m_pMachine->machineLogic()->mainMachineWindow()->machineWindow());
    ASSERT_NE(pWindow, nullptr);
    UIMiniProcessWidgetAdditions *pWidget = nullptr;
    // Waits for the widget and for exactly half the bytes. From then on no more data arrives until
    // the test writes it, so the checks and the picture below see a steady state.
    ASSERT_TRUE(waitFor([&] {
        pWidget = pWindow->statusBar()->findChild<UIMiniProcessWidgetAdditions *>();
        return pWidget && pWidget->progressBar()->value() == content.size() / 2;
    }));
    EXPECT_TRUE(pWidget->isVisible());
    EXPECT_TRUE(pWidget->progressBar()->isVisible() && pWidget->cancelButton()->isVisible());
    EXPECT_EQ(pWidget->progressBar()->maximum(), content.size());
    /* For the eye: the status bar with the progress bar at 50 % and the cancel button beside it. */
    pWindow->statusBar()->grab().save(QStringLiteral(QUIL_ARTEFACT_DIR "/additions-download-statusbar.png"), "PNG");

    // Left and mid cut at the same place, so an odd size loses nothing: 7 bytes go out as 3 and
    // then 4.
    pBody->write(content.mid(content.size() / 2));
    pBody->disconnectFromHost();
    // Waits for the downloader to be gone, and then separately for the mount, before the results
    // are compared.
    ASSERT_TRUE(waitFor([] { return UIDownloaderAdditions::current() == nullptr; }));
    EXPECT_TRUE(waitFor([&] { return mounted() == strTarget; })) << mounted().toStdString();
    EXPECT_TRUE(pInstall->isEnabled());
    QStringList const boxes = takeBoxes();
    // The boxes are kept in the order shown: the second names the size in bytes and the third
    // offers to register and mount the image.
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_TRUE(boxes[1].contains(QString("(size %1 bytes)").arg(content.size())));
    EXPECT_TRUE(boxes[2].contains("Do you wish to register this CD image and mount it"));
    QFile saved(strTarget);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The saved file must match the published one byte for byte, which also proves that the two
    // halves were joined in order.
    EXPECT_EQ(saved.readAll(), content);
    qunsetenv("QUIL_DOWNLOAD_URL");
}

// A local image is provided, so the missing drive is the one thing that stops the installation and
// a single box, naming the machine, is expected.
TEST_F(Additions, AMachineWithoutADriveIsTold)
{
    makeImage(QCoreApplication::applicationDirPath(), "QuilGuestAdditions.iso");
    ASSERT_TRUE(startWindow(createWithDrive("Gamma", false)));
    trigger(UIActionIndex_PerformInstallGuestTools);
    QStringList const boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("as the machine has no CD/DVD-ROM drives")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("<b>Gamma</b>"));
}

} // namespace machinewindowtest
