// The manager window on a real X server against the server program: the top-level window is
// found through the X tree by its title and the screen is kept as a picture beside the test
// program, with what it must show written next to it. Run under xvfb-run.
#include "artwork-match.h"
#include "quilsvc-home.h"
#include "x11-test-support.h"

#include <manager/QuilSelectorWnd.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMDesktop.h>
#include <manager/UIVMItemModel.h>
#include <manager/UIVMListView.h>
#include <medium/QuilMediaManagerDlg.h>
#include <settings/global/UISettingsDialogGlobal.h>

#include <globals/QuilGlobal.h>

#include <widgets/QILabel.h>
#include <widgets/QIMessageBox.h>
#include <messages/QuilProblemReporter.h>

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QLabel>
#include <QDate>
#include <QLocale>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <functional>
#include <csignal>

namespace managerxtest {

namespace {

/** A grab of the whole screen once the events so far are drawn. */
QImage grabScreen()
{
    // The wait runs the event loop, so pending paints are done before the grab. It also lets
    // timers fire, which handlers that call this function have to allow for.
    QTest::qWait(200);
    // Window 0 stands for the whole screen, so dialogs and boxes on top are in the picture, and
    // places from screenRect can be looked up in it directly.
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

/** The widget's place on the screen. */
QRect screenRect(const QWidget *pWidget, const QRect &local)
{
    // Only the corner is mapped and the size is kept: a 20x30 area at (5, 10) in a widget at (100,
    // 200) on the screen becomes 20x30 at (105, 210).
    return QRect(pWidget->mapToGlobal(local.topLeft()), local.size());
}

} // namespace

// Checks one window in three stages, each with a fresh grab: the manager itself, the media manager
// over it, and the global settings dialog. Each dialog is closed before the next stage so that it
// covers nothing there.
TEST(ManagerOnX, ListsTheServersMachinesInItsTopLevelWindow)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    {
        CQuillstone client = svc.activate();
        ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        // Registered in the opposite order to the one expected in the list, so rows left in order
        // of registration would fail the checks below.
        for (const char *pszName : {"beta", "Alpha"})
        {
            svc.registerMachine(client, pszName);
            ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
        }
        global.setQuillstone(svc.activate());
        UISelectorShortcuts::reload();
        // The global object makes the window on request. The shortcuts are reloaded first, as in
        // the tests' fixture, so that the new window starts with the stored ones.
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        pWnd->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWnd));

        // A connection apart from Qt's own, to the display named in the environment. It sees the
        // window as any other X client does, which the Qt objects alone could not prove.
        xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
        const xcb_window_t window = x11test::waitForWindow(pConn, "Zelt Manager");
        xcb_disconnect(pConn);
        EXPECT_NE(window, 0u) << "no top-level window titled \"Zelt Manager\"";
        ASSERT_EQ(pWnd->model()->rowCount(), 2);
        EXPECT_EQ(pWnd->model()->index(0).data().toString(), "Alpha");
        EXPECT_EQ(pWnd->model()->index(1).data().toString(), "beta");
        /* The details' boxes come right after the window's first paint. */
        EXPECT_TRUE(QTest::qWaitFor([pWnd] { return pWnd->desktop()->shownText().contains("Name:\n\nAlpha\n"); }, 20000))
            << pWnd->desktop()->shownText().toStdString();

        QTest::qWait(200);
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        EXPECT_TRUE(screen.save(QUIL_ARTEFACT_DIR "/manager-window.png"));
        QFile expectations(QUIL_ARTEFACT_DIR "/manager-window.txt");
        ASSERT_TRUE(expectations.open(QIODevice::WriteOnly));
        // Written for a person who looks at the picture; no test reads it back.
        expectations.write("manager-window.png should show the window \"Zelt Manager\":\n"
                           "- on the left the machine list: \"Alpha\" above \"beta\", each with its OS icon, the name in\n"
                           "  bold and \"Powered Off\" with its state icon below it; \"Alpha\" selected;\n"
                           "- at the top the tool bar with New, Settings, Start and Discard, text under the icons;\n"
                           "- on the right the details page of \"Alpha\": General (Name, OS Type), System (Base Memory,\n"
                           "  Boot Order, Acceleration), Display, Storage and the other sections, each under its title.\n");
        /* The artwork: each tool-bar button, the list's state icon and the media manager's
           tabs show the images the images list maps to them, as rendered from the icon theme. */
        struct Button
        {
            const char *pszText, *pszEnabled, *pszDisabled;
        };
        static const Button s_aButtons[] = {
            {"New", ":/vm_new_32px.png", ":/vm_new_32px.png"},
            {"Settings", ":/vm_settings_32px.png", ":/vm_settings_disabled_32px.png"},
            {"Start", ":/vm_start_32px.png", ":/vm_start_disabled_32px.png"},
            {"Discard", ":/vm_discard_32px.png", ":/vm_discard_disabled_32px.png"},
        };
        // One grab serves the four buttons and the list row, so nothing may change in the window
        // between here and the media manager's opening.
        const QImage shown = grabScreen();
        // Buttons are found by their text, so one that is missing or hidden would just be passed
        // over. The count of 4 at the end catches that.
        int cButtons = 0;
        for (QToolButton *pButton : pWnd->findChildren<QToolButton *>())
            for (const Button &button : s_aButtons)
                if (pButton->defaultAction() && pButton->isVisible()
                    && pButton->defaultAction()->iconText() == QLatin1String(button.pszText))
                {
                    ++cButtons;
                    // The expected image follows the button's state at this moment: an enabled
                    // Start must show vm_start_32px, a disabled one vm_start_disabled_32px.
                    const char *pszImage = pButton->isEnabled() ? button.pszEnabled : button.pszDisabled;
                    EXPECT_GE(artworktest::bestMatchPercent(shown, screenRect(pButton, pButton->rect()), QImage(pszImage)), 90)
                        << button.pszText << " does not show " << pszImage;
                }
        EXPECT_EQ(cButtons, 4);
        // visualRect gives places within the viewport, so the viewport, and not the list view
        // around it, is the widget to map to the screen.
        UIVMListView *pList = pWnd->listView();
        /* "beta": the selected row draws its icons in the selected look. */
        const QRect row = screenRect(pList->viewport(), pList->visualRect(pWnd->model()->index(1)));
        EXPECT_GE(artworktest::bestMatchPercent(shown, row, QImage(":/state_powered_off_16px.png")), 90);

        QuilMediaManagerDlg::showModeless(pWnd, true);
        QuilMediaManagerDlg *pMedia = QuilMediaManagerDlg::modelessInstance();
        ASSERT_NE(pMedia, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pMedia));
        QTabWidget *pTabs = pMedia->findChild<QTabWidget *>();
        ASSERT_NE(pTabs, nullptr);
        // A new grab is needed, since the earlier picture was taken before this dialog opened.
        const QImage media = grabScreen();
        // In the order of the tabs: the index of an image is the index of the tab that must show
        // it.
        const char *const apszTabs[] = {":/hd_16px.png", ":/cd_16px.png", ":/fd_16px.png"};
        for (int iTab = 0; iTab < 3; ++iTab)
            EXPECT_GE(artworktest::bestMatchPercent(media, screenRect(pTabs->tabBar(), pTabs->tabBar()->tabRect(iTab)),
                                                    QImage(apszTabs[iTab])), 90)
                << "tab " << iTab << " does not show " << apszTabs[iTab];
        EXPECT_TRUE(media.save(QUIL_ARTEFACT_DIR "/media-manager.png"));
        pMedia->close();
        QTest::qWait(100);

        /* The global settings dialog's category list: each category with its image (but the
           current one, "General", whose row draws its icon in the selected look). */
        {
            // The dialog lives on the stack with the window as its parent, so this block has to
            // end before the window is deleted. Otherwise the parent would delete an object it did
            // not allocate.
            UISettingsDialogGlobal settings(pWnd);
            settings.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
            const QImage shownSettings = grabScreen();
            // The whole dialog is searched, not the row of the category, so the image counts
            // wherever in the dialog it is drawn.
            const QRect dialog = screenRect(&settings, settings.rect());
            for (const char *pszIcon : {"hostkey", "refresh", "site", "nw", "proxy"})
            {
                // Both sizes are tried and the better result counts: 40 for the small image and 95
                // for the large one passes. "proxy" stands for :/proxy_16px.png and
                // :/proxy_32px.png.
                const int iSmall = artworktest::bestMatchPercent(shownSettings, dialog,
                                                                 QImage(QString(":/%1_16px.png").arg(pszIcon)));
                const int iLarge = artworktest::bestMatchPercent(shownSettings, dialog,
                                                                 QImage(QString(":/%1_32px.png").arg(pszIcon)));
                EXPECT_GE(std::max(iSmall, iLarge), 90) << "the category " << pszIcon << " shows its image";
            }
            EXPECT_TRUE(shownSettings.save(QUIL_ARTEFACT_DIR "/global-settings.png"));
            settings.close();
        }

        // The window goes while the server can still be reached, since it stores its settings when
        // it is deleted. Only then does the global object let go of its root.
        delete pWnd;
        global.setQuillstone(CQuillstone());
    }
}

// Kills the server under a shown window and expects two things: a box that names the loss, and,
// once that is answered, a list with the machine again. The box blocks its caller, so a timer that
// runs inside the box's own loop reads and closes it.
TEST(ManagerOnX, AKilledServerIsToldInABoxOverTheWindow)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    {
        {
            // These objects end with the inner block, so the test holds nothing of the server when
            // it is killed and only the manager's connection is lost.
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
        // Lets the handler work once. Its wait below runs the event loop, in which the timer fires
        // again while the box is still open.
        bool fShot = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto *pBox = qobject_cast<QIMessageBox *>(QApplication::activeModalWidget());
            if (!pBox || !pBox->isVisible() || fShot)
                return;
            // Set before the wait, because a second timeout during it would otherwise take the
            // picture and press the button again.
            fShot = true;
            // Copied before the click, as the box may be gone once it is answered.
            strText = pBox->messageText();
            QTest::qWait(300);
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            EXPECT_TRUE(screen.save(QUIL_ARTEFACT_DIR "/manager-server-lost.png"));
            if (QPushButton *pOk = pBox->button(0))
                pOk->click();
        });
        // Has to run before the kill: when the box opens, control stays in its loop and only the
        // timer gets a turn.
        watcher.start(100);
        const int pid = svc.serverPid();
        // A pid of 0 would send the signal to the test's own process group, so the test stops here
        // unless the id is a real one.
        ASSERT_GT(pid, 0);
        // SIGKILL cannot be caught, so the server has no chance to take leave of its clients and
        // the manager has to notice the loss by itself.
        kill(pid, SIGKILL);
        // The row count is already 1 before the loss is noticed, so it proves nothing alone. With
        // fShot it means that the box was shown and the list holds the machine afterwards.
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
        // The guest OS types and the media are loaded again with the empty root in place, so the
        // lists in the global object no longer come from this test's server.
        global.loadGuestOSTypes();
        global.startEnumeratingMedia();
        // The enumeration goes on after the call returns, so the test waits for its end before the
        // home is taken down.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !global.isMediaEnumerationStarted(); }, 60000));
    }
}

// Registers the machine from a separate process and compares the list's pixels before and after,
// so a model that changes without a repaint fails too.
TEST(ManagerOnX, AMachineAnotherClientRegistersShowsInTheListAtOnce)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    {
        CQuillstone root = svc.activate();
        ASSERT_TRUE(root.succeeded()) << std::hex << root.lastResult();
        /* The other program's machine goes into the home's folder. */
        root.GetSystemProperties().SetDefaultMachineFolder(QString::fromStdString((svc.home() / "vms").string()));
        global.setQuillstone(root);
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        pWnd->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWnd));
        // The later checks build on an empty list: the picture to compare with shows no row, and
        // the new machine is the one that gets selected.
        ASSERT_EQ(pWnd->model()->rowCount(), 0);

        UIVMListView *pList = pWnd->listView();
        // Taken once and used for the later grabs as well, so the window has to stay where it is
        // until the last comparison.
        const QRect shownList = screenRect(pList->viewport(), pList->viewport()->rect());
        const QImage emptyList = grabScreen().copy(shownList);

        /* Another program registers a machine: the registration event alone brings its row on
           screen, with no call of the manager's own. */
        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(QUIL_MACHINES_CLIENT, {"Demo2"});
        // This blocks without running the window's event loop. The manager handles the
        // registration only in the wait below.
        ASSERT_TRUE(client.waitForFinished(kTestWaitGuardMs));
        ASSERT_EQ(client.exitCode(), 0);
        // The conditions go from cheap to costly. The row's place is asked only once the row
        // exists, and the grab, which waits 200 ms each time, comes last.
        const auto drawn = [&] {
            return pWnd->model()->rowCount() == 1 && !pList->visualRect(pWnd->model()->index(0)).isEmpty() &&
                   grabScreen().copy(shownList) != emptyList;
        };
        EXPECT_TRUE(QTest::qWaitFor(drawn, 20000)) << "the list does not show the machine";
        /* The list that was empty has it selected, with its details beside it. */
        EXPECT_EQ(pList->currentIndex().row(), 0);
        EXPECT_TRUE(pWnd->desktop()->shownText().contains("Name:\n\nDemo2\n")) << pWnd->desktop()->shownText().toStdString();
        delete pWnd;
        global.setQuillstone(CQuillstone());
    }
}

/** What a box showed: its place, its buttons' places and its text, the screen it was on. */
struct ShownBox
{
    // In screen coordinates and with the window frame, if there is one, so it can be compared with
    // the screen's area directly.
    QRect frame;
    QList<QRect> buttons;
    // The area available to windows on the box's own screen, which can be smaller than the whole
    // screen.
    QRect screen;
    QString strText;
    QString strDetails; ///< the details as given, pages and markers included
    // The whole screen with the box on it, taken before the box is answered.
    QImage picture;
};

/** Runs the show of one box, notes what the box showed and answers it (Escape, else its first button). */
ShownBox showBox(const std::function<void()> &show)
{
    // The call to show stays inside the box's loop until the box closes, so the timer does all the
    // work in the meantime. If show returns without a box having come up, the result stays empty
    // and the check at the end fails.
    ShownBox shown;
    bool fSeen = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *pBox = qobject_cast<QIMessageBox *>(QApplication::activeModalWidget());
        if (!pBox || !pBox->isVisible() || fSeen)
            return;
        // Set first because grabScreen waits in the event loop, where the timer fires again for
        // the same box. It also means that only the first box of a call is answered.
        fSeen = true;
        shown.frame = pBox->frameGeometry();
        shown.screen = pBox->screen()->availableGeometry();
        shown.strText = pBox->findChild<QILabel *>()->text();
        shown.strDetails = pBox->detailsSource();
        // Hidden buttons are left out, since a button that is not shown has no place on the screen
        // worth checking.
        for (QPushButton *pButton : pBox->findChildren<QPushButton *>())
            if (pButton->isVisible())
                shown.buttons << screenRect(pButton, pButton->rect());
        shown.picture = grabScreen();
        // Escape closes a box that has an answer for it. One that is still visible afterwards gets
        // a click on its first button, so that show can return.
        QTest::keyClick(pBox, Qt::Key_Escape);
        if (pBox->isVisible())
            pBox->button(0)->click();
    });
    watcher.start(50);
    show();
    watcher.stop();
    EXPECT_TRUE(fSeen);
    return shown;
}

// Opens three boxes that name the same machine and checks the place of each frame and of its
// visible buttons. Zero-width spaces, which let a long word wrap, are taken out of the text before
// the name is looked for.
TEST(ManagerOnX, BoxesNamingAMachineOf300CharactersFitTheScreen)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    {
        CQuillstone root = svc.activate();
        ASSERT_TRUE(root.succeeded()) << std::hex << root.lastResult();
        // Ten letters thirty times make 300 characters. That is more than the 255 bytes common
        // Linux file systems allow for one name, so the settings file gets a path of its own, with
        // folders of 200 characters.
        const QString strName = QString("Quillstone").repeated(30);
        /* Its settings file sits two folders of 200 characters deep. */
        const QString strFile = QString::fromStdString((svc.home() / "vms").string()) + "/" + QString(200, 'd') + "/" +
                                QString(200, 'e') + "/Long.quil";
        CMachine machine = root.CreateMachine(strFile, strName, "Other", QString(""), FALSE);
        machine.SaveSettings();
        root.RegisterMachine(machine);
        ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();
        global.setQuillstone(root);
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        pWnd->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWnd));

        // Each entry pairs the name used in messages and picture files with a call that opens the
        // box. The answers are dropped, so it does not matter which button showBox uses. The
        // lambdas hold references and must run while the machine and the window exist.
        const std::pair<const char *, std::function<void()>> boxes[] = {
            {"confirmMachineDeletion", [&] { msgCenter().confirmMachineDeletion(machine); }},
            {"confirmDiscardSavedState", [&] { msgCenter().confirmDiscardSavedState(machine); }},
            {"cannotSaveMachineSettings", [&] { msgCenter().cannotSaveMachineSettings(machine, pWnd); }},
        };
        for (const auto &[pszBox, fnShow] : boxes)
        {
            const ShownBox shown = showBox(fnShow);
            EXPECT_TRUE(shown.screen.contains(shown.frame))
                << pszBox << ": the box at " << shown.frame.x() << "," << shown.frame.y() << " is "
                << shown.frame.width() << " wide on a screen of " << shown.screen.width();
            // Checked one by one, as a box that fits may still have a button placed beyond its
            // edge.
            for (const QRect &button : shown.buttons)
                EXPECT_TRUE(shown.screen.contains(button)) << pszBox << ": a button at " << button.x();
            /* All of the name is there to read. */
            EXPECT_TRUE(QString(shown.strText).remove(QChar(0x200B)).contains(strName)) << pszBox;
            EXPECT_TRUE(shown.picture.save(QString(QUIL_ARTEFACT_DIR "/long-name-%1.png").arg(pszBox)));
        }
        QFile expectations(QUIL_ARTEFACT_DIR "/long-name.txt");
        ASSERT_TRUE(expectations.open(QIODevice::WriteOnly));
        expectations.write("long-name-*.png should each show a box within the screen, its machine name of 300 characters\n"
                           "(\"Quillstone\" 30 times) wrapped over several lines in bold, the buttons below it; in\n"
                           "long-name-cannotSaveMachineSettings.png the settings file's path wraps as well.\n");
        delete pWnd;
        global.setQuillstone(CQuillstone());
    }
}

// Prepares a machine and two disks on the server, then reads the texts of a menu action, an error
// box, the settings dialog and the media manager from one window.
TEST(ManagerOnX, TheTextsANewUserMeets)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    {
        CQuillstone root = svc.activate();
        ASSERT_TRUE(root.succeeded()) << std::hex << root.lastResult();
        const QString strHome = QString::fromStdString(svc.home().string());
        svc.registerMachine(root, "Ubuntu Test", true);
        ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();
        /* A disk and a differencing image on it, in the global media registry. */
        CMedium base = root.CreateHardDisk("QDI", strHome + "/base.qdi");
        // The size is in bytes, here 8 MB. The call only starts the work, so the check after it
        // tells whether it was accepted, and the wait, without a time limit, sees it through
        // before the differencing image is based on this disk.
        CProgress made = base.CreateBaseStorage(8 * 1024 * 1024, KMediumVariant_Standard);
        ASSERT_TRUE(base.succeeded()) << base.errorInfo().text().toStdString();
        made.WaitForCompletion(-1);
        CMedium diff = root.CreateHardDisk("QDI", strHome + "/diff.qdi");
        /* The server's call expects the parent read-locked by its caller. */
        base.LockRead();
        made = base.CreateDiffStorage(diff, KMediumVariant_Standard);
        ASSERT_TRUE(base.succeeded()) << base.errorInfo().text().toStdString();
        made.WaitForCompletion(-1);
        // The outcome of the work itself is known only to the progress object; base.succeeded()
        // above speaks just for the call that started it.
        ASSERT_EQ(made.GetResultCode(), 0);
        // The lock is given back only after the progress is complete, so the parent stays locked
        // for the whole time the image is being created.
        base.UnlockRead();

        global.setQuillstone(root);
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        pWnd->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWnd));
        pWnd->listView()->selectRow(0);

        /* Linux has a file manager, no Explorer. */
        EXPECT_EQ(QuilGlobal::removeAccelMark(pWnd->vmOpenInFileManagerAction()->text()), "Show in File Manager");

        /* A home without a desktop folder: the box says so, under its first sentence. */
        const QByteArray home = qgetenv("HOME");
        // The test's home has no Desktop folder, which is what makes the shortcut fail.
        qputenv("HOME", QFile::encodeName(strHome));
        const ShownBox shortcut = showBox([&] { pWnd->vmCreateShortcut(); });
        // Put back before the text is checked. showBox notes its failures without leaving the
        // test, so this line is reached in that case too.
        qputenv("HOME", home);
        EXPECT_TRUE(shortcut.strText.contains("for the virtual machine <b>Ubuntu Test</b>.<p>The desktop folder " +
                                              strHome + "/Desktop does not exist.</p>"))
            << shortcut.strText.toStdString();

        /* A schedule never written: the check is due today. */
        {
            // As a stack object with the window as its parent, the dialog has to end with this
            // block, before the window is deleted.
            UISettingsDialogGlobal settings(pWnd);
            QString strNextCheck;
            QTimer watcher;
            // Looks again every 50 ms until the date label has a text, as the label may be there
            // before it is filled. The text is copied before the dialog closes.
            QObject::connect(&watcher, &QTimer::timeout, [&] {
                auto *pDate = settings.findChild<QLabel *>("m_pUpdateDateText");
                if (!settings.isVisible() || !pDate || pDate->text().isEmpty())
                    return;
                strNextCheck = pDate->text();
                settings.close();
            });
            watcher.start(50);
            // Ends the dialog after 20 seconds if the date never appears. execute then returns and
            // the comparison fails on an empty text, where the test would otherwise hang.
            QTimer::singleShot(20000, &settings, [&] { settings.close(); });
            settings.execute();
            EXPECT_EQ(strNextCheck, QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
        }

        /* The differencing image's storage details. */
        QuilMediaManagerDlg::showModeless(pWnd, true);
        QuilMediaManagerDlg *pMedia = QuilMediaManagerDlg::modelessInstance();
        ASSERT_NE(pMedia, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pMedia));
        auto *pTree = pMedia->findChild<QTreeWidget *>("mTwHD");
        ASSERT_NE(pTree, nullptr);
        // The tree is filled while the media are enumerated, so the test waits for its final
        // shape: the base disk at the top with the differencing image below it. The child is asked
        // for only once the top item exists.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pTree->topLevelItemCount() == 1 && pTree->topLevelItem(0)->childCount() == 1; },
                                    60000));
        pTree->setCurrentItem(pTree->topLevelItem(0)->child(0));
        auto *pDetails = pMedia->findChild<QILabel *>("m_pDetailsPane");
        ASSERT_NE(pDetails, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pDetails->text() == "Differencing storage"; }, 10000))
            << pDetails->text().toStdString();
        // Back to the parent, whose different text also proves that the pane follows the
        // selection.
        pTree->setCurrentItem(pTree->topLevelItem(0));
        EXPECT_TRUE(QTest::qWaitFor([&] { return pDetails->text() == "Dynamically allocated storage"; }, 10000))
            << pDetails->text().toStdString();
        pMedia->close();
        QTest::qWait(100);

        delete pWnd;
        global.setQuillstone(CQuillstone());
        global.startEnumeratingMedia();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !global.isMediaEnumerationStarted(); }, 60000));
    }
}

// Lets the manager open a file of noise and looks at where the parts of the server's error end up:
// the reason in the message, the place in the sources only in the details.
TEST(ManagerOnX, AMachineFileThatDoesNotParseKeepsTheServersSourcePlaceInTheDetails)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    {
        CQuillstone root = svc.activate();
        ASSERT_TRUE(root.succeeded()) << std::hex << root.lastResult();
        /* 3,000 bytes that are no settings file. */
        const QString strFile = QString::fromStdString((svc.home() / "noise.quil").string());
        QFile noise(strFile);
        ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
        QByteArray bytes(3000, '\0');
        // The values run from 1 to 251, so no zero byte ends the content early: index 0 gives 14,
        // index 1 gives 7932 % 251 + 1 = 152.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919 + 13) % 251 + 1);
        // A plain letter at the start, where XML needs an opening bracket, leads to the complaint
        // about the start tag that is expected below.
        bytes[0] = 'x';
        noise.write(bytes);
        // Closing writes out what is still buffered. The server is another process and sees only
        // what has reached the file.
        noise.close();
        global.setQuillstone(root);
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        pWnd->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWnd));

        const ShownBox shown = showBox([&] { pWnd->vmAdd(strFile); });
        // The details hold several parts in one string. This takes what stands before the first
        // end marker, or the whole string if there is none.
        const QString strMessage = shown.strDetails.section("<!--EOM-->", 0, 0);
        EXPECT_TRUE(shown.strText.contains("Failed to open virtual machine located in")) << shown.strText.toStdString();
        /* The server's reason stays in the text, the place in its sources goes to the details. */
        EXPECT_TRUE(strMessage.contains("Start tag expected")) << strMessage.toStdString();
        for (const QString &strShown : {shown.strText, strMessage})
        {
            EXPECT_FALSE(strShown.contains(".cpp")) << strShown.toStdString();
            EXPECT_FALSE(strShown.contains("Machine::")) << strShown.toStdString();
        }
        // Matches a table row with a source file, a line number and a method, such as Foo.cpp:12
        // (Foo::bar). The pattern stops at the next tag, so the match stays within one cell.
        const QRegularExpression sourceRow("<tr><td>Source: </td><td><tt>[^<]*\\.cpp:\\d+ \\(\\w+::\\w+\\)</tt>");
        EXPECT_TRUE(shown.strDetails.contains(sourceRow)) << shown.strDetails.toStdString();
        delete pWnd;
        global.setQuillstone(CQuillstone());
    }
}

} // namespace managerxtest
