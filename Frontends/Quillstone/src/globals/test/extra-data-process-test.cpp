// The extra-data handler against the API server program: the server asks this process's
// listener before it stores a global key and tells it afterwards, through the transport.
// The GUI process holds root A with the handler; a second client B writes.
#include <globals/UIExtraDataEventHandler.h>

#include "quilsvc-home.h"
#include "reporter-test.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

/** Runs the GUI thread's events until the condition holds (at most ten seconds). */
bool waitUntil(const std::function<bool()> &fnDone)
{
    QElapsedTimer timer;
    timer.start();
    while (!fnDone())
    {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

TEST(ExtraDataProcess, VetoesAndChangesThroughTheServer)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    auto pRecorderOwned = std::make_unique<Recorder>();
    Recorder *pRecorder = pRecorderOwned.get();
    QuilProblemReporter::instance().setPresenter(std::move(pRecorderOwned));
    {
        CQuillstone rootA = svc.activate();
        ASSERT_TRUE(rootA.succeeded()) << std::hex << rootA.lastResult();
        global.setQuillstone(rootA);
        global.guiSettings() = QuilGlobalSettings(false);
        global.guiSettings().setHostCombo("163"); /* clears an error text an earlier test left */
        UIExtraDataEventHandler *pHandler = UIExtraDataEventHandler::instance();
        QObject::connect(pHandler, &UIExtraDataEventHandler::sigGUILanguageChange, &global,
                         &QuilGlobal::sltGUILanguageChange);
        QList<bool> canShow;
        QObject::connect(pHandler, &UIExtraDataEventHandler::sigCanShowUpdateDlg, [&](bool f) { canShow << f; });
        QList<QThread *> changeThreads;
        QObject context; /* the live settings outlive the test: disconnect with it */
        QObject::connect(&global.guiSettings(), &QuilGlobalSettings::propertyChanged, &context,
                         [&](const char *, const char *) { changeThreads << QThread::currentThread(); });

        CQuillstone rootB = svc.activate();
        ASSERT_TRUE(rootB.succeeded());

        /* Refused with the settings' reason; nothing stored. */
        rootB.SetExtraData("GUI/TrayIcon/Enabled", "yes");
        EXPECT_EQ(rootB.lastResult(), E_ACCESSDENIED);
        EXPECT_EQ(rootB.errorInfo().text(),
                  "Could not set extra data because someone refused the requested change of 'GUI/TrayIcon/Enabled' "
                  "to 'yes': The value 'yes' of the key 'GUI/TrayIcon/Enabled' doesn't match the regexp constraint "
                  "'true|false'.");
        EXPECT_EQ(rootB.GetExtraData("GUI/TrayIcon/Enabled"), "");

        /* Accepted, then applied to the live settings on the GUI thread, once. */
        rootB.SetExtraData("GUI/TrayIcon/Enabled", "true");
        EXPECT_TRUE(rootB.succeeded()) << std::hex << rootB.lastResult();
        EXPECT_TRUE(waitUntil([&] { return global.guiSettings().trayIconEnabled(); }));
        EXPECT_EQ(changeThreads, QList<QThread *>({qApp->thread()}));

        /* Another case of the prefix is not the GUI's key. */
        rootB.SetExtraData("gui/TrayIcon/Enabled", "yes");
        EXPECT_TRUE(rootB.succeeded());

        /* A language change from outside loads the language here; an empty one goes back. */
        rootB.SetExtraData("GUI/LanguageID", "de");
        EXPECT_TRUE(rootB.succeeded());
        EXPECT_TRUE(waitUntil([] { return QuilGlobal::currentLanguageId() == "de"; }));
        global.retranslateUi();
        EXPECT_EQ(global.toString(KMachineState_Running), QString::fromUtf8("Läuft"));
        rootB.SetExtraData("GUI/LanguageID", "");
        EXPECT_TRUE(waitUntil([] { return QuilGlobal::currentLanguageId() == "C"; }));
        global.retranslateUi();
        EXPECT_EQ(global.toString(KMachineState_Running), "Running");
        EXPECT_TRUE(pRecorder->shown.empty());

        /* The update dialog: once this process wrote its own id, another id is refused. */
        QWidget window;
        global.setMainWidget(&window);
        QString const strOwnId = global.mainWindowIdText();
        rootA.SetExtraData("GUI/UpdateDlgWinID", strOwnId);
        EXPECT_TRUE(rootA.succeeded());
        EXPECT_TRUE(waitUntil([&] { return canShow == QList<bool>({true}); }));
        rootB.SetExtraData("GUI/UpdateDlgWinID", "12345");
        EXPECT_EQ(rootB.lastResult(), E_ACCESSDENIED);
        EXPECT_TRUE(rootB.errorInfo().text().endsWith("to '12345'")) << rootB.errorInfo().text().toStdString();
        rootB.SetExtraData("GUI/UpdateDlgWinID", "");
        EXPECT_TRUE(rootB.succeeded());
        EXPECT_TRUE(waitUntil([&] { return canShow == QList<bool>({true, true}); }));

        global.setMainWidget(nullptr);
        UIExtraDataEventHandler::destroy();
        global.setQuillstone(CQuillstone());
        global.guiSettings() = QuilGlobalSettings();
    }
    global.loadLanguage(QString());
    global.retranslateUi();
    QuilProblemReporter::instance().setPresenter(nullptr);
}

} // namespace
