// The VM window's core against the server program in a private home and the console library
// in this process: the session model powers "Alpha" up with the fake guest behind its display,
// the display draws the guest's test card through the view's frame buffer, pausing dims the
// picture, a second client's show-window request reaches the main window, and a saved machine
// is restored.
#include "quilsvc-home.h"
#include "view-fixture.h"
#include "../../globals/support/event-wait.h"

#include <vmwindow/UIConsoleEventHandler.h>
#include <vmwindow/UIIndicatorsPool.h>
#include <vmwindow/UISession.h>
#include <widgets/QIStateIndicator.h>

#include <QProcess>
#include <QSignalSpy>
#include <QWidget>

#include <functional>

namespace consoleprocesstest {

using vmwindowtest::PostedEvents;
using vmwindowtest::TestView;

bool waitFor(const std::function<bool()> &done)
{
    return quilguitest::runEventsUntil(done);
}

/** Records every box instead of showing it and answers with its first button. */
class Boxes : public QuilProblemReporter::Presenter
{
public:
    explicit Boxes(QStringList *pTexts) : m_pTexts(pTexts) {}
    int run(QIMessageBox *pBox, QuilProblemReporter::Type) override
    {
        m_pTexts->push_back(pBox->messageText());
        return pBox->buttonWord(0) & 0xFF;
    }

private:
    QStringList *m_pTexts;
};

/** The eight bars of the guest's test card, left to right. */
const QRgb g_aBars[] = {qRgb(255, 255, 255), qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(0, 255, 0),
                        qRgb(255, 0, 255),   qRgb(255, 0, 0),   qRgb(0, 0, 255),   qRgb(0, 0, 0)};

bool showsTheBars(const QImage &picture)
{
    for (int i = 0; i < 8; ++i)
        if ((picture.pixel(800 * (2 * i + 1) / 16, 200) & 0xFFFFFF) != (g_aBars[i] & 0xFFFFFF))
            return false;
    return true;
}

/**
 * One window's worth of the core on a session of the console library: the session model, its
 * view of screen 0 following the machine's state, and a main window for the server's questions.
 */
struct Window
{
    explicit Window(CSession &session)
        : model(nullptr, session)
        , view(session.GetConsole(), 0)
        , posted(&view)
    {
        model.setMainMachineWindow(&mainWindow);
        QObject::connect(&model, &UISession::sigMachineStateChange, &view,
                         [this] { view.sltMachineStateChanged(model.machineState()); });
    }
    /** Powers the machine up through the model; how often the model said it started. */
    int powerUp()
    {
        QSignalSpy started(&model, &UISession::sigMachineStarted);
        model.runPowerUp();
        return started.count();
    }
    bool runs()
    {
        return waitFor([this] { return model.machineState() == KMachineState_Running; });
    }
    QImage picture() const
    {
        return view.viewport()->grab(QRect(0, 0, 800, 600)).toImage().convertToFormat(QImage::Format_RGB32);
    }

    QWidget mainWindow;
    UISession model;
    TestView view;
    PostedEvents posted;
};

class ConsoleProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_svc.ok());
        /* The copy beside this program: the monitor loads the same file by its bare name. */
        ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
        QuilProblemReporter::instance().setPresenter(std::make_unique<Boxes>(&m_boxes));
        QuilProblemReporter::instance().setProgressDialogHook(
            [this](const QString &strTitle, const QString &strImage, int cMinDuration) {
                m_dialogs.push_back(QString("%1|%2|%3").arg(strTitle, strImage).arg(cMinDuration));
            });
        CQuillstone client = m_svc.activate();
        ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        QString const strFile = QString::fromStdString((m_svc.home() / "vms/Alpha/Alpha.quil").string());
        CMachine created = client.CreateMachine(strFile, "Alpha", "Other", QString(""), FALSE);
        CNetworkAdapter adapter = created.GetNetworkAdapter(0);
        adapter.SetEnabled(TRUE);
        adapter.SetAttachmentType(KNetworkAttachmentType_NAT);
        created.SaveSettings();
        client.RegisterMachine(created);
        ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
        m_strId = created.GetId();
        QuilGlobal::instance().setQuillstone(m_svc.activate());
    }
    void TearDown() override
    {
        QuilProblemReporter::instance().setProgressDialogHook(nullptr);
        QuilProblemReporter::instance().setPresenter(nullptr);
        QuilGlobal::instance().setQuillstone(CQuillstone());
        EXPECT_TRUE(m_svc.waitForServerEnd());
    }
    CSession openSession()
    {
        CSession session = QuilGlobal::instance().openSession(m_strId);
        EXPECT_TRUE(session.hasInterface());
        return session;
    }
    static void powerDown(CSession &session)
    {
        CProgress progress = session.GetConsole().PowerDown();
        ASSERT_TRUE(progress.hasInterface());
        progress.WaitForCompletion(60000);
        EXPECT_EQ(progress.GetResultCode(), 0);
    }

    /** With automatic capture on (the default) each start reminds of it; nothing else shows. */
    void expectOnlyTheCaptureReminder() const
    {
        for (const QString &strBox : m_boxes)
            EXPECT_TRUE(strBox.contains("<b>Auto capture keyboard</b>")) << strBox.toStdString();
    }

    QuilSvcHome m_svc;
    QString m_strId;
    QStringList m_boxes;
    QStringList m_dialogs;
};

TEST_F(ConsoleProcessTest, PowerUpDrawsTheTestCardPauseDimsItAndTheServerAsksForTheWindow)
{
    CSession session = openSession();
    ASSERT_TRUE(session.hasInterface());
    {
        Window window(session);
        EXPECT_EQ(window.powerUp(), 1);
        EXPECT_EQ(m_dialogs, QStringList{"Alpha|:/progress_start_90px.png|2000"});
        ASSERT_TRUE(window.runs());
        EXPECT_EQ(int(window.model.machineState()), 5);

        /* The guest's mode: one resize over the guest's video memory, then updates. */
        ASSERT_TRUE(waitFor([&] { return window.view.cResizes > 0 && !window.posted.repaints.empty(); }));
        ASSERT_FALSE(window.posted.resizes.empty());
        EXPECT_EQ(window.posted.resizes[0], std::vector<ULONG>({0x32424752, 32, 3200, 800, 600}));
        BOOL fVRAM = FALSE;
        window.view.frameBuffer()->get_UsesGuestVRAM(&fVRAM);
        EXPECT_EQ(fVRAM, TRUE);
        EXPECT_TRUE(waitFor([&] { return showsTheBars(window.picture()); }));

        /* The status bar's indicators over the running machine. */
        {
            UIIndicatorsPool pool(session, nullptr);
            QIStateIndicator *pVirt = pool.indicatorAt(UIIndicatorSlot_Virtualization);
            EXPECT_TRUE(pVirt->toolTip().contains("<b>Execution Cap:</b>&nbsp;100%</nobr>"))
                << pVirt->toolTip().toStdString();
            EXPECT_FALSE(pVirt->toolTip().contains("Processor(s)"));
            EXPECT_TRUE(pool.indicatorAt(UIIndicatorSlot_HardDisks)->isHidden());

            QIStateIndicator *pFolders = pool.indicatorAt(UIIndicatorSlot_SharedFolders);
            EXPECT_EQ(pFolders->state(), 0);
            QString const strHome = QString::fromStdString(m_svc.home().string());
            CConsole console = session.GetConsole();
            console.CreateSharedFolder("transient", strHome, TRUE, FALSE);
            ASSERT_TRUE(console.succeeded()) << console.errorInfo().text().toStdString();
            pFolders->updateAppearance();
            EXPECT_TRUE(pFolders->toolTip().contains(
                QString("<br><nobr><b>transient&nbsp;</b></nobr><nobr>%1</nobr>").arg(strHome)))
                << pFolders->toolTip().toStdString();
            EXPECT_EQ(pFolders->state(), 1);

            /* What the guest reports of its interfaces now: the address of the adapter's MAC. */
            CMachine machine = session.GetMachine();
            QIStateIndicator *pNetwork = pool.indicatorAt(UIIndicatorSlot_NetworkAdapters);
            EXPECT_EQ(pNetwork->state(), 1);
            EXPECT_FALSE(pNetwork->toolTip().contains("IP "));
            machine.SetGuestProperty("/Quillstone/GuestInfo/Net/0/MAC", machine.GetNetworkAdapter(0).GetMACAddress(), "");
            machine.SetGuestProperty("/Quillstone/GuestInfo/Net/0/V4/IP", "10.0.2.15", "");
            machine.SetGuestProperty("/Quillstone/GuestInfo/Net/Count", "1", "");
            ASSERT_TRUE(machine.succeeded()) << machine.errorInfo().text().toStdString();
            pNetwork->updateAppearance();
            EXPECT_TRUE(pNetwork->toolTip().contains("<b>Adapter 1 (NAT)</b>: IP 10.0.2.15,  cable connected"))
                << pNetwork->toolTip().toStdString();
        }

        /* Running already: nothing is started twice. */
        EXPECT_EQ(window.powerUp(), 0);
        EXPECT_EQ(m_dialogs.size(), 1);

        /* Paused: the dimmed still picture of what the display shows. */
        ASSERT_TRUE(window.model.setPause(true));
        ASSERT_TRUE(waitFor([&] { return !window.view.pausePixmap().isNull(); }));
        QImage dimmed(800, 600, QImage::Format_RGB32);
        session.GetConsole().GetDisplay().TakeScreenShot(0, dimmed.bits(), 800, 600);
        UIMachineView::dimImage(dimmed);
        QImage const paused = window.picture();
        for (int i = 0; i < 8; ++i)
        {
            QPoint const even(800 * (2 * i + 1) / 16, 200), odd(even.x(), 201);
            EXPECT_EQ(paused.pixel(even), dimmed.pixel(even)) << i;
            EXPECT_EQ(paused.pixel(odd), dimmed.pixel(odd)) << i;
            EXPECT_EQ(qRed(paused.pixel(even)), qBlue(paused.pixel(even))) << i;
            if (i < 7) /* black stays black */
            {
                EXPECT_LT(qGray(paused.pixel(odd)), qGray(paused.pixel(even))) << i;
            }
        }
        ASSERT_TRUE(window.model.setPause(false));
        ASSERT_TRUE(waitFor([&] { return window.view.pausePixmap().isNull(); }));
        EXPECT_TRUE(waitFor([&] { return showsTheBars(window.picture()); }));

        /* Another client asks for the window: never vetoed, answered with the main window's id. */
        {
            CQuillstone other = m_svc.activate();
            CMachine machine = other.FindMachine("Alpha");
            EXPECT_EQ(machine.CanShowConsoleWindow(), TRUE);
            EXPECT_EQ(machine.ShowConsoleWindow(), LONG64(window.mainWindow.winId()));
            EXPECT_TRUE(machine.succeeded()) << machine.errorInfo().text().toStdString();
        }

        powerDown(session);
        EXPECT_TRUE(waitFor([&] { return window.model.machineState() == KMachineState_PoweredOff; }));
    }
    session.UnlockMachine();
    expectOnlyTheCaptureReminder();
}

TEST_F(ConsoleProcessTest, ASavedMachineIsRestoredWithoutAMinimumDuration)
{
    {
        CSession session = openSession();
        ASSERT_TRUE(session.hasInterface());
        {
            Window window(session);
            EXPECT_EQ(window.powerUp(), 1);
            ASSERT_TRUE(waitFor([&] { return showsTheBars(window.picture()); }));
            CProgress progress = session.GetConsole().SaveState();
            ASSERT_TRUE(progress.hasInterface()) << session.GetConsole().errorInfo().text().toStdString();
            progress.WaitForCompletion(60000);
            ASSERT_EQ(progress.GetResultCode(), 0);
            EXPECT_TRUE(waitFor([&] { return window.model.machineState() == KMachineState_Saved; }));
        }
        session.UnlockMachine();
    }
    m_dialogs.clear();

    CSession session = openSession();
    ASSERT_TRUE(session.hasInterface());
    {
        Window window(session);
        EXPECT_EQ(window.powerUp(), 1);
        EXPECT_EQ(m_dialogs, QStringList{"Alpha|:/progress_state_restore_90px.png|0"});
        EXPECT_TRUE(window.runs());
        /* The restored guest draws its card again. */
        EXPECT_TRUE(waitFor([&] { return showsTheBars(window.picture()); }));
        powerDown(session);
        EXPECT_TRUE(waitFor([&] { return window.model.machineState() == KMachineState_PoweredOff; }));
    }
    session.UnlockMachine();
    expectOnlyTheCaptureReminder();
}

} // namespace consoleprocesstest
