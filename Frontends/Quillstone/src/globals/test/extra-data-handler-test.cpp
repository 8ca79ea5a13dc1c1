// The extra-data event handler on the fake root's event source: vetoes of values the settings
// refuse, accepted changes applied to the live settings on the GUI thread, language changes,
// and the update dialog's ownership.
#include <globals/UIExtraDataEventHandler.h>

#include "event-fakes.h"
#include "reporter-test.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace fakeevents;

class HandlerTest : public ReporterTest
{
protected:
    void SetUp() override
    {
        ReporterTest::SetUp();
        global().guiSettings() = QuilGlobalSettings(false);
        global().guiSettings().setHostCombo("163"); /* the error text stays until a host key is taken */
        m_pHandler = UIExtraDataEventHandler::instance();
        QObject::connect(m_pHandler, &UIExtraDataEventHandler::sigCanShowUpdateDlg,
                         [this](bool f) { m_canShow << f; });
        QObject::connect(m_pHandler, &UIExtraDataEventHandler::sigGUILanguageChange,
                         [this](QString str) { m_languages << str; });
    }
    void TearDown() override
    {
        UIExtraDataEventHandler::destroy();
        EXPECT_TRUE(m_pRoot->eventSource()->registrations.empty()) << "the listener stayed registered";
        global().setMainWidget(nullptr);
        global().guiSettings() = QuilGlobalSettings();
        ReporterTest::TearDown();
    }
    static QuilGlobal &global() { return QuilGlobal::instance(); }

    /** The vetoes a can-change event collected. */
    std::vector<std::u16string> canChange(const char16_t *pszKey, const char16_t *pszValue, const char16_t *pszId = u"")
    {
        auto *pEvent = make<ExtraDataCanChange>(QuilEventType_OnExtraDataCanChange);
        pEvent->strId = pszId;
        pEvent->strKey = pszKey;
        pEvent->strValue = pszValue;
        m_pRoot->eventSource()->fire(pEvent);
        std::vector<std::u16string> vetoes = pEvent->vetoes;
        pEvent->Release();
        return vetoes;
    }
    void change(const QString &strKey, const QString &strValue, const QString &strId = QString())
    {
        auto *pEvent = make<ExtraDataChanged>(QuilEventType_OnExtraDataChanged);
        pEvent->strId = strId.toStdU16String();
        pEvent->strKey = strKey.toStdU16String();
        pEvent->strValue = strValue.toStdU16String();
        m_pRoot->eventSource()->fire(pEvent);
        pEvent->Release();
    }

    UIExtraDataEventHandler *m_pHandler = nullptr;
    QList<bool> m_canShow;
    QStringList m_languages;
};

TEST_F(HandlerTest, RegistersForTheTwoExtraDataEvents)
{
    const auto &regs = m_pRoot->eventSource()->registrations;
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].types, std::vector<QuilEventType>({QuilEventType_OnExtraDataCanChange, QuilEventType_OnExtraDataChanged}));
    EXPECT_TRUE(regs[0].fActive);
    EXPECT_EQ(UIExtraDataEventHandler::instance(), m_pHandler);
}

TEST_F(HandlerTest, RefusesWhatTheSettingsRefuse)
{
    EXPECT_EQ(canChange(u"GUI/TrayIcon/Enabled", u"yes"),
              std::vector<std::u16string>({u"The value 'yes' of the key 'GUI/TrayIcon/Enabled' doesn't match the "
                                           u"regexp constraint 'true|false'."}));
    EXPECT_TRUE(canChange(u"GUI/TrayIcon/Enabled", u"true").empty());
    EXPECT_TRUE(canChange(u"GUI/NotASetting", u"anything").empty());
    /* Machine data and keys outside "GUI/" are none of the handler's business. */
    EXPECT_TRUE(canChange(u"GUI/TrayIcon/Enabled", u"yes", u"{0d1f...}").empty());
    EXPECT_TRUE(canChange(u"gui/TrayIcon/Enabled", u"yes").empty());
    EXPECT_FALSE(global().guiSettings().trayIconEnabled()); /* checks never touch the live settings */
}

TEST_F(HandlerTest, AppliesChangesOnTheGuiThread)
{
    QList<QThread *> threads;
    QStringList names;
    QObject context; /* the live settings outlive the test: disconnect with it */
    QObject::connect(&global().guiSettings(), &QuilGlobalSettings::propertyChanged, &context,
                     [&](const char *, const char *pszName) {
                         threads << QThread::currentThread();
                         names << pszName;
                     });
    change("GUI/TrayIcon/Enabled", "true", "{machine}");
    change("gui/TrayIcon/Enabled", "true");
    std::thread worker([&] { change("GUI/TrayIcon/Enabled", "true"); });
    worker.join();
    EXPECT_FALSE(global().guiSettings().trayIconEnabled()); /* not before the GUI thread runs */
    QCoreApplication::processEvents();
    EXPECT_TRUE(global().guiSettings().trayIconEnabled());
    EXPECT_EQ(names, QStringList("trayIconEnabled"));
    EXPECT_EQ(threads, QList<QThread *>({qApp->thread()}));
    /* A value the settings refuse is not applied. */
    change("GUI/MaxGuestResolution", "0,600");
    QCoreApplication::processEvents();
    EXPECT_EQ(global().guiSettings().maxGuestRes(), "auto");
}

TEST_F(HandlerTest, ChangesFromAnotherThreadWhileTheGuiThreadCopies)
{
    std::atomic<bool> fDone{false};
    std::atomic<bool> fCopying{false};
    std::thread worker([&] {
        while (!fCopying) // the changes start once the GUI thread copies, so that the two overlap
            std::this_thread::yield();
        for (int i = 0; i < 1000; ++i)
            change("GUI/MaxGuestResolution", QString("%1,600").arg(800 + i));
        fDone = true;
    });
    int cCopies = 0;
    fCopying = true;
    while (!fDone)
    {
        QuilGlobalSettings const copy = global().guiSettings();
        EXPECT_FALSE(copy.maxGuestRes().isEmpty());
        QCoreApplication::processEvents();
        ++cCopies;
    }
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(global().guiSettings().maxGuestRes(), "1799,600"); /* the last change, applied in order */
    EXPECT_GT(cCopies, 0);
}

TEST_F(HandlerTest, ReportsLanguageChanges)
{
    change("GUI/LanguageID", "de");
    change("GUI/LanguageID", "");
    EXPECT_TRUE(m_languages.isEmpty()); /* queued to the GUI thread */
    QCoreApplication::processEvents();
    EXPECT_EQ(m_languages, QStringList({"de", ""}));
    EXPECT_EQ(global().guiSettings().languageId(), "");
}

TEST_F(HandlerTest, OnlyTheOwnerOfTheUpdateDialogRefusesAnotherId)
{
    /* Without a main window nothing is owned and nothing refused. */
    change("GUI/UpdateDlgWinID", "12345");
    EXPECT_TRUE(canChange(u"GUI/UpdateDlgWinID", u"999").empty());

    QWidget window;
    global().setMainWidget(&window);
    QString const strOwnId = QString::number(quint64(window.winId()));
    EXPECT_EQ(global().mainWindowIdText(), strOwnId);
    EXPECT_TRUE(canChange(u"GUI/UpdateDlgWinID", u"999").empty()); /* not the owner yet */
    change("GUI/UpdateDlgWinID", strOwnId);
    std::vector<std::u16string> const vetoes = canChange(u"GUI/UpdateDlgWinID", u"999");
    EXPECT_EQ(vetoes, std::vector<std::u16string>({u""})); /* refused, without a reason */
    EXPECT_TRUE(canChange(u"GUI/UpdateDlgWinID", strOwnId.toStdU16String().c_str()).empty());
    EXPECT_TRUE(canChange(u"GUI/UpdateDlgWinID", u"").empty());
    change("GUI/UpdateDlgWinID", "");
    EXPECT_TRUE(canChange(u"GUI/UpdateDlgWinID", u"999").empty()); /* clearing gave up ownership */

    QCoreApplication::processEvents();
    EXPECT_EQ(m_canShow, QList<bool>({false, true, true}));
}

TEST(HandlerLifetime, DestroyWithoutAHandlerDoesNothing)
{
    UIExtraDataEventHandler::destroy();
    UIExtraDataEventHandler::destroy();
}

} // namespace
