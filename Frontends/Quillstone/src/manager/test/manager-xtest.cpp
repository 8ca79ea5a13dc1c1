// The manager window on a real X server against the server program: the top-level window is
// found through the X tree by its title and the screen is kept as a picture beside the test
// program, with what it must show written next to it. Run under xvfb-run.
#include "quilsvc-home.h"
#include "x11-test-support.h"

#include <manager/QuilSelectorWnd.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMDesktop.h>
#include <manager/UIVMItemModel.h>

#include <globals/QuilGlobal.h>

#include <widgets/QIMessageBox.h>

#include <QPushButton>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>

namespace managerxtest {

TEST(ManagerOnX, ListsTheServersMachinesInItsTopLevelWindow)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    {
        CQuillstone client = svc.activate();
        ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        for (const char *pszName : {"beta", "Alpha"})
        {
            /* In the test's home: the default machine folder is the user's own. */
            const QString strFile = QString("%1/vms/%2/%2.quil").arg(QString::fromStdString(svc.home().string()), pszName);
            CMachine machine = client.CreateMachine(strFile, pszName, "Other", QString(""), FALSE);
            ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
            client.RegisterMachine(machine);
            ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
        }
        global.setQuillstone(svc.activate());
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        pWnd->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWnd));

        xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
        const xcb_window_t window = x11test::waitForWindow(pConn, "Zelt Manager");
        xcb_disconnect(pConn);
        EXPECT_NE(window, 0u) << "no top-level window titled \"Zelt Manager\"";
        ASSERT_EQ(pWnd->model()->rowCount(), 2);
        EXPECT_EQ(pWnd->model()->index(0).data().toString(), "Alpha");
        EXPECT_EQ(pWnd->model()->index(1).data().toString(), "beta");
        EXPECT_TRUE(pWnd->desktop()->shownText().contains("Name:\n\nAlpha\n")) << pWnd->desktop()->shownText().toStdString();

        QTest::qWait(200);
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        EXPECT_TRUE(screen.save(QUIL_ARTEFACT_DIR "/manager-window.png"));
        QFile expectations(QUIL_ARTEFACT_DIR "/manager-window.txt");
        ASSERT_TRUE(expectations.open(QIODevice::WriteOnly));
        expectations.write("manager-window.png should show the window \"Zelt Manager\":\n"
                           "- on the left the machine list: \"Alpha\" above \"beta\", each with its OS icon, the name in\n"
                           "  bold and \"Powered Off\" with its state icon below it; \"Alpha\" selected;\n"
                           "- at the top the tool bar with New, Settings, Start and Discard, text under the icons;\n"
                           "- on the right the details page of \"Alpha\": General (Name, OS Type), System (Base Memory,\n"
                           "  Boot Order, Acceleration), Display, Storage and the other sections, each under its title.\n");
        delete pWnd;
        global.setQuillstone(CQuillstone());
    }
}

TEST(ManagerOnX, AKilledServerIsToldInABoxOverTheWindow)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    {
        {
            CQuillstone client = svc.activate();
            ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
            const QString strFile = QString("%1/vms/Alpha/Alpha.quil").arg(QString::fromStdString(svc.home().string()));
            CMachine machine = client.CreateMachine(strFile, "Alpha", "Other", QString(""), FALSE);
            client.RegisterMachine(machine);
            ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
        }
        global.setQuillstone(svc.activate());
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        pWnd->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWnd));
        ASSERT_EQ(pWnd->model()->rowCount(), 1);

        /* The box runs its own loop: a timer takes the picture and presses its button. */
        QString strText;
        bool fShot = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto *pBox = qobject_cast<QIMessageBox *>(QApplication::activeModalWidget());
            if (!pBox || !pBox->isVisible() || fShot)
                return;
            fShot = true;
            strText = pBox->messageText();
            QTest::qWait(300);
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            EXPECT_TRUE(screen.save(QUIL_ARTEFACT_DIR "/manager-server-lost.png"));
            if (QPushButton *pOk = pBox->button(0))
                pOk->click();
        });
        watcher.start(100);
        const int pid = svc.serverPid();
        ASSERT_GT(pid, 0);
        kill(pid, SIGKILL);
        EXPECT_TRUE(QTest::qWaitFor([&] { return fShot && pWnd->model()->rowCount() == 1; }, 60000));
        watcher.stop();
        EXPECT_TRUE(strText.contains("The connection to the Quillstone server (QuilSVC) has been lost"))
            << strText.toStdString();
        QFile expectations(QUIL_ARTEFACT_DIR "/manager-server-lost.txt");
        ASSERT_TRUE(expectations.open(QIODevice::WriteOnly));
        expectations.write("manager-server-lost.png should show the window \"Zelt Manager\" with an empty machine list\n"
                           "(the old server's machines were let go) and the box \"Quillstone - Error\" with its red icon: \"The connection to the Quillstone\n"
                           "server (QuilSVC) has been lost: the server has ended or cannot be reached any more.\" and \"The\n"
                           "server is started again and the list of virtual machines is read anew. ...\", a Details\n"
                           "section and an OK button.\n");
        delete pWnd;
        global.setQuillstone(CQuillstone());
        global.loadGuestOSTypes();
        global.startEnumeratingMedia();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !global.isMediaEnumerationStarted(); }, 60000));
    }
}

} // namespace managerxtest
