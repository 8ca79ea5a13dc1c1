// The session model and the console event handler on the fake API: registration, the paths
// of the events (queued to the GUI thread, the window questions answered on the firing
// thread), the cached state and its signals, the guest pointer as a cursor, and power-up (with
// the first-run wizard of a new machine).
#include "view-fixture.h"

#include <vmwindow/UIConsoleEventHandler.h>
#include <vmwindow/UISession.h>

#include <globals/UIMainEventListener.h>

#include <QApplication>
#include <QBitmap>
#include <QDialog>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <thread>

namespace sessiontest {

using vmwindowtest::ArrivalCounter;
using vmwindowtest::ViewTest;

/** A session that hands out the test's console and its machine. */
class TestSession : public com::ComObjectRoot, public quilapifake::ISessionNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<TestSession, ISession>()};
        return s_aMap;
    }
    void FinalRelease() noexcept
    {
        if (pConsole)
            pConsole->Release();
    }
    IConsole *pConsole = nullptr; ///< owned reference
    HRESULT get_Console(IConsole **aConsole) override
    {
        pConsole->AddRef();
        *aConsole = pConsole;
        return S_OK;
    }
    HRESULT get_Machine(IMachine **aMachine) override
    {
        IMachine *pMachine = nullptr;
        HRESULT const hrc = pConsole->get_Machine(&pMachine);
        *aMachine = pMachine;
        return hrc;
    }
};

/** An event of one type; the show-window one keeps the id the listener stores. */
template <class NotImpl, class I>
class TestEvent : public com::ComObjectRoot, public NotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<TestEvent, I>(),
                                                         com::interfaceEntry<TestEvent, IEvent, I>()};
        return s_aMap;
    }
    QuilEventType enmType = QuilEventType_Invalid;
    HRESULT get_Type(QuilEventType *aType) override
    {
        *aType = enmType;
        return S_OK;
    }
};
class StateEventBase : public quilapifake::IStateChangedEventNotImpl
{
public:
    MachineState enmState = MachineState_Null;
    HRESULT get_State(MachineState *aState) override
    {
        *aState = enmState;
        return S_OK;
    }
};
using StateEvent = TestEvent<StateEventBase, IStateChangedEvent>;

class ShowWindowEventBase : public quilapifake::IShowWindowEventNotImpl
{
public:
    LONG64 llWinId = 0;
    HRESULT get_WinId(LONG64 *aWinId) override
    {
        *aWinId = llWinId;
        return S_OK;
    }
    HRESULT put_WinId(LONG64 aWinId) override
    {
        llWinId = aWinId;
        return S_OK;
    }
};
using ShowWindowEvent = TestEvent<ShowWindowEventBase, IShowWindowEvent>;
using CanShowWindowEvent = TestEvent<quilapifake::ICanShowWindowEventNotImpl, ICanShowWindowEvent>;
using QRDEEvent = TestEvent<quilapifake::IQRDEServerChangedEventNotImpl, IQRDEServerChangedEvent>;
using QRDEInfoEvent = TestEvent<quilapifake::IQRDEServerInfoChangedEventNotImpl, IQRDEServerInfoChangedEvent>;

class SessionTest : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        m_pSession = fakeapi::make<TestSession>();
        m_pSession->pConsole = consoleInterface();
        m_pSession->pConsole->AddRef();
        m_session = CSession(static_cast<ISession *>(m_pSession));
        m_pModel = std::make_unique<UISession>(nullptr, m_session);
    }
    void TearDown() override
    {
        m_pModel.reset();
        m_session = CSession();
        m_pSession->Release();
        ViewTest::TearDown();
    }
    /** Fires the event on a thread of its own, as the console does. */
    template <class E>
    void fireFromWorker(E *pEvent)
    {
        std::thread([&] { testConsole().pEventSource->fire(pEvent); }).join();
    }
    UIConsoleEventHandler *handler() const { return UIConsoleEventHandler::instance(); }
    /** A new model, which reads the machine's settings as the test sets them after the old one went. */
    void remakeModel(const std::function<void()> &setMachine)
    {
        m_pModel.reset();
        setMachine();
        m_pModel = std::make_unique<UISession>(nullptr, m_session);
    }

    std::unique_ptr<UISession> m_pModel;

private:
    fakeapi::Object<TestSession> *m_pSession = nullptr;
    CSession m_session;
};

TEST_F(SessionTest, TheHandlerListensOnceForSixteenTypesAndLetsGoWithTheSession)
{
    auto &registrations = testConsole().pEventSource->registrations;
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].fActive, TRUE);
    std::vector<int> types(registrations[0].types.begin(), registrations[0].types.end());
    EXPECT_EQ(types, std::vector<int>({43, 44, 45, 46, 47, 48, 52, 53, 61, 54, 55, 56, 57, 58, 59, 63}));

    /* Another session model gets the first instance. */
    UIConsoleEventHandler *pFirst = handler();
    EXPECT_EQ(UIConsoleEventHandler::instance(reinterpret_cast<UISession *>(0x10)), pFirst);

    m_pModel.reset();
    EXPECT_TRUE(registrations.empty());
    UIConsoleEventHandler::destroy(); /* none left: nothing happens */
}

TEST_F(SessionTest, EventsArriveQueuedOnTheGuiThreadAndWindowQuestionsDirect)
{
    QWidget mainWindow;
    m_pModel->setMainMachineWindow(&mainWindow);
    QSignalSpy stateSpy(m_pModel.get(), &UISession::sigMachineStateChange);
    QSignalSpy qrdeSpy(handler(), &UIConsoleEventHandler::sigQRDEChange);
    QThread *pReceivingThread = nullptr;
    QObject::connect(handler(), &UIConsoleEventHandler::sigStateChange, handler(),
            [&] { pReceivingThread = QThread::currentThread(); });

    auto *pState = fakeapi::make<StateEvent>();
    pState->enmType = QuilEventType_OnStateChanged;
    pState->enmState = MachineState_Running;
    fireFromWorker(pState);
    fireFromWorker(pState); /* the same report twice: one signal */
    EXPECT_EQ(stateSpy.count(), 0); /* queued: nothing before the GUI thread turns */
    QCoreApplication::processEvents();
    EXPECT_EQ(stateSpy.count(), 1);
    EXPECT_EQ(m_pModel->machineState(), KMachineState_Running);
    EXPECT_EQ(pReceivingThread, QThread::currentThread());
    pState->Release();

    auto *pQRDE = fakeapi::make<QRDEEvent>();
    pQRDE->enmType = QuilEventType_OnQRDEServerChanged;
    auto *pQRDEInfo = fakeapi::make<QRDEInfoEvent>();
    pQRDEInfo->enmType = QuilEventType_OnQRDEServerInfoChanged;
    fireFromWorker(pQRDE);
    fireFromWorker(pQRDEInfo);
    QCoreApplication::processEvents();
    EXPECT_EQ(qrdeSpy.count(), 2);
    pQRDE->Release();
    pQRDEInfo->Release();

    /* Answered before fire() returns, without the GUI thread's help. */
    auto *pShow = fakeapi::make<ShowWindowEvent>();
    pShow->enmType = QuilEventType_OnShowWindow;
    fireFromWorker(pShow);
    EXPECT_EQ(pShow->llWinId, LONG64(mainWindow.winId()));
    EXPECT_NE(pShow->llWinId, 0);
    pShow->Release();

    auto *pCanShow = fakeapi::make<CanShowWindowEvent>();
    pCanShow->enmType = QuilEventType_OnCanShowWindow;
    fireFromWorker(pCanShow); /* an AddVeto would reach the E_NOTIMPL base and be noted nowhere: none is made */
    pCanShow->Release();
}

TEST_F(SessionTest, EveryRepublishedEventIsQueuedToTheGuiThread)
{
    QWidget mainWindow;
    m_pModel->setMainMachineWindow(&mainWindow);
    auto *pImpl = static_cast<ListenerImpl<UIMainEventListener, QObject *> *>(
        testConsole().pEventSource->registrations.at(0).pListener);
    UIMainEventListener *pQt = pImpl->getWrapped();

    /* One counter on each of the handler's own signals. */
    const QMetaObject &meta = UIConsoleEventHandler::staticMetaObject;
    std::vector<std::unique_ptr<ArrivalCounter>> counters;
    QMetaMethod const arrived = ArrivalCounter::staticMetaObject.method(
        ArrivalCounter::staticMetaObject.indexOfSlot("arrived()"));
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        if (meta.method(i).methodType() == QMetaMethod::Signal)
        {
            counters.push_back(std::make_unique<ArrivalCounter>());
            counters.back()->setObjectName(meta.method(i).name());
            ASSERT_TRUE(QObject::connect(handler(), meta.method(i), counters.back().get(), arrived));
        }
    ASSERT_EQ(counters.size(), 13u); /* the sixteen types less the two questions, both remote display events in one */

    bool fVeto = false;
    QString strReason;
    LONG64 llWinId = 0;
    std::thread([&] {
        emit pQt->sigMousePointerShapeChange(true, false, QPoint(), QSize(), {});
        emit pQt->sigMouseCapabilityChange(true, false, false);
        emit pQt->sigKeyboardLedsChangeEvent(true, false, false);
        emit pQt->sigStateChange(KMachineState_Paused);
        emit pQt->sigAdditionsChange();
        emit pQt->sigNetworkAdapterChange(CNetworkAdapter());
        emit pQt->sigMediumChange(CMediumAttachment());
        emit pQt->sigQRDEChange();
        emit pQt->sigUSBControllerChange();
        emit pQt->sigUSBDeviceStateChange(CUSBDevice(), true, CQuillstoneErrorInfo());
        emit pQt->sigSharedFolderChange();
        emit pQt->sigRuntimeError(false, "id", "message");
        emit pQt->sigCPUExecutionCapChange();
        emit pQt->sigCanShowWindow(fVeto, strReason);
        emit pQt->sigShowWindow(llWinId);
    }).join();
    /* The questions were answered on the worker; nothing else has arrived yet. */
    EXPECT_FALSE(fVeto);
    EXPECT_EQ(llWinId, LONG64(mainWindow.winId()));
    for (const auto &pCounter : counters)
        EXPECT_EQ(pCounter->cArrivals, 0) << pCounter->objectName().toStdString();
    QCoreApplication::processEvents();
    for (const auto &pCounter : counters)
    {
        EXPECT_EQ(pCounter->cArrivals, 1) << pCounter->objectName().toStdString();
        EXPECT_EQ(pCounter->pThread, QThread::currentThread()) << pCounter->objectName().toStdString();
    }
}

TEST_F(SessionTest, CachedStateSignalsOnlyOnChange)
{
    QSignalSpy ledSpy(m_pModel.get(), &UISession::sigKeyboardLedsChange);
    QSignalSpy mouseSpy(m_pModel.get(), &UISession::sigMouseCapabilityChange);
    UIConsoleEventHandler *pHandler = handler();

    m_pModel->setNumLockSyncTries(0);
    m_pModel->setCapsLockSyncTries(0);
    emit pHandler->sigKeyboardLedsChangeEvent(false, false, true); /* Scroll Lock alone */
    EXPECT_EQ(ledSpy.count(), 1);
    EXPECT_TRUE(m_pModel->isScrollLock());
    EXPECT_EQ(m_pModel->numLockSyncTries(), 0u);
    EXPECT_EQ(m_pModel->capsLockSyncTries(), 0u);
    emit pHandler->sigKeyboardLedsChangeEvent(false, false, true);
    EXPECT_EQ(ledSpy.count(), 1);
    emit pHandler->sigKeyboardLedsChangeEvent(true, false, true);
    EXPECT_EQ(ledSpy.count(), 2);
    EXPECT_EQ(m_pModel->numLockSyncTries(), 2u);
    EXPECT_EQ(m_pModel->capsLockSyncTries(), 0u);

    emit pHandler->sigMouseCapabilityChange(true, true, false);
    emit pHandler->sigMouseCapabilityChange(true, true, false);
    EXPECT_EQ(mouseSpy.count(), 1);
    EXPECT_TRUE(m_pModel->isMouseSupportsAbsolute());
}

/** A guest pointer: AND mask rows of ceil(w/8) bytes, padded to 4 bytes as a whole, then BGRA rows. */
QVector<uint8_t> pointerShape(int cx, int cy, uint8_t bMaskByte, uint32_t uColour)
{
    int const cbLine = (cx + 7) / 8;
    int const cbMask = (cbLine * cy + 3) & ~3;
    QVector<uint8_t> shape(cbMask + cx * cy * 4, 0);
    for (int i = 0; i < cbLine * cy; ++i)
        shape[i] = bMaskByte;
    for (int i = 0; i < cx * cy; ++i)
        std::memcpy(shape.data() + cbMask + i * 4, &uColour, 4);
    return shape;
}

TEST_F(SessionTest, PointerShapesBecomeCursors)
{
    QSignalSpy spy(m_pModel.get(), &UISession::sigMousePointerShapeChange);
    UIConsoleEventHandler *pHandler = handler();
    for (int cx : {9, 17})
    {
        SCOPED_TRACE(cx);
        /* Mask all set and black colour: transparent; the padding bits past the last pixel do not matter. */
        emit pHandler->sigMousePointerShapeChange(true, false, QPoint(2, 3), QSize(cx, 5),
                                                  pointerShape(cx, 5, 0xFF, 0));
        ASSERT_TRUE(m_pModel->hasGuestPointerShape());
        QImage image = m_pModel->cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(cx, 5));
        EXPECT_EQ(m_pModel->cursor().hotSpot(), QPoint(2, 3));
        for (int x = 0; x < cx; ++x)
            EXPECT_EQ(qAlpha(image.pixel(x, 4)), 0) << x;

        /* Mask clear: the colour, opaque. */
        emit pHandler->sigMousePointerShapeChange(true, false, QPoint(0, 0), QSize(cx, 5),
                                                  pointerShape(cx, 5, 0x00, 0x00FF0000));
        image = m_pModel->cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(image.pixel(cx - 1, 4), qRgba(255, 0, 0, 255));

        /* Linux: mask set over a non-zero colour (inverting elsewhere) shows the colour. */
        emit pHandler->sigMousePointerShapeChange(true, false, QPoint(0, 0), QSize(cx, 5),
                                                  pointerShape(cx, 5, 0xFF, 0x000000FF));
        image = m_pModel->cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(image.pixel(0, 0), qRgba(0, 0, 255, 255));
    }
    EXPECT_EQ(spy.count(), 6);

    /* A pattern over rows of ceil(w/8) mask bytes, the bits past each row's last pixel set:
       every pixel as the mask and the colour say, whatever the width. */
    for (int cx : {9, 17})
    {
        SCOPED_TRACE(cx);
        int const cy = 4, cbLine = (cx + 7) / 8, cbMask = (cbLine * cy + 3) & ~3;
        QVector<uint8_t> shape(cbMask + cx * cy * 4, 0);
        QImage expected(cx, cy, QImage::Format_ARGB32);
        for (int y = 0; y < cy; ++y)
            for (int x = 0; x < cbLine * 8; ++x)
            {
                bool const fAnd = x >= cx || (x + y) % 3 == 0;
                if (fAnd)
                    shape[y * cbLine + x / 8] |= uint8_t(0x80 >> (x % 8));
                if (x >= cx)
                    continue;
                uint32_t const uColour = (x + 2 * y) % 4 == 0 ? 0 : 0x00102030u * uint32_t(x + 1);
                std::memcpy(shape.data() + cbMask + (y * cx + x) * 4, &uColour, 4);
                expected.setPixel(x, y, fAnd && !uColour ? 0u : 0xFF000000u | (uColour & 0xFFFFFF));
            }
        emit pHandler->sigMousePointerShapeChange(true, false, QPoint(0, 0), QSize(cx, cy), shape);
        EXPECT_EQ(m_pModel->cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32), expected);
    }
    spy.clear();

    /* Empty and invisible: only the host pointer hides; the cursor stays. */
    QImage const before = m_pModel->cursor().pixmap().toImage();
    emit pHandler->sigMousePointerShapeChange(false, false, QPoint(), QSize(), {});
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(m_pModel->isHostPointerHidden());
    EXPECT_EQ(m_pModel->cursor().pixmap().toImage(), before);

    /* A shape shorter than its size says is refused, not read past its end. */
    emit pHandler->sigMousePointerShapeChange(true, false, QPoint(), QSize(32, 32), QVector<uint8_t>(16, 0));
    EXPECT_FALSE(m_pModel->hasGuestPointerShape());
    EXPECT_FALSE(m_pModel->isHostPointerHidden());
}

/** The progress dialogs run meanwhile: title, image and minimum duration of each. */
struct ProgressDialogs
{
    ProgressDialogs()
    {
        QuilProblemReporter::instance().setProgressDialogHook(
            [this](const QString &strTitle, const QString &strImage, int cMinDuration) {
                shown.push_back(QString("%1|%2|%3").arg(strTitle, strImage).arg(cMinDuration));
            });
    }
    ~ProgressDialogs() { QuilProblemReporter::instance().setProgressDialogHook(nullptr); }
    QStringList shown;
};

TEST_F(SessionTest, PowerUpRunsOnlyForAMachineThatIsNotRunning)
{
    ProgressDialogs dialogs;
    machine().strName = u"Alpha";
    QSignalSpy started(m_pModel.get(), &UISession::sigMachineStarted);
    machine().enmState = MachineState_PoweredOff;
    QSignalSpy states(m_pModel.get(), &UISession::sigMachineStateChange);
    testConsole().onPowerUp = [this] { emit handler()->sigStateChange(KMachineState_Running); };
    m_pModel->runPowerUp();
    EXPECT_EQ(testConsole().journal, std::vector<std::string>{"PowerUp"});
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(dialogs.shown, QStringList{"Alpha|:/progress_start_90px.png|2000"});
    EXPECT_EQ(states.count(), 1); /* the state read before the start is cached without a signal */

    EXPECT_EQ(m_pModel->machineState(), KMachineState_Running);
    m_pModel->runPowerUp();
    EXPECT_EQ(testConsole().journal.size(), 1u);
    EXPECT_EQ(started.count(), 1);

    EXPECT_TRUE(m_pModel->setPause(true));
    EXPECT_TRUE(m_pModel->setPause(false));
    EXPECT_EQ(testConsole().journal, std::vector<std::string>({"PowerUp", "Pause", "Resume"}));
}

TEST_F(SessionTest, AFirstStartRunsTheFirstRunWizardBeforeThePowerUp)
{
    ProgressDialogs dialogs;
    machine().enmState = MachineState_PoweredOff;
    remakeModel([this] { machine().extraData[u"GUI/FirstRun"] = u"yes"; });
    ASSERT_TRUE(m_pModel->isFirstRun());

    /* Whatever modal window comes up is noted and closed. */
    QString strShown;
    size_t cStartsMeanwhile = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *pDialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
        {
            strShown = pDialog->windowTitle();
            cStartsMeanwhile = testConsole().journal.size();
            pDialog->reject();
        }
    });
    poll.start(10);
    m_pModel->runPowerUp();
    poll.stop();
    EXPECT_EQ(strShown, "First Run Wizard");
    EXPECT_EQ(cStartsMeanwhile, 0u);
    EXPECT_EQ(testConsole().journal, std::vector<std::string>{"PowerUp"});
}

TEST_F(SessionTest, AFailedStartIsReportedAndDoesNotSignalAStart)
{
    ProgressDialogs dialogs;
    machine().strName = u"Beta";
    QSignalSpy started(m_pModel.get(), &UISession::sigMachineStarted);
    machine().enmState = MachineState_Saved;
    testConsole().lPowerUpResult = E_FAIL;
    m_pModel->runPowerUp();
    EXPECT_EQ(started.count(), 0);
    /* A saved machine's restore shows at once. */
    EXPECT_EQ(dialogs.shown, QStringList{"Beta|:/progress_state_restore_90px.png|0"});
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes.back().startsWith("Failed to start the virtual machine")) << boxes.back().toStdString();
}

TEST_F(SessionTest, FrameBufferSlotsFollowTheMonitorCount)
{
    /* The fake machine reports no monitor count: no slot to set. */
    EXPECT_EQ(m_pModel->setFrameBuffer(0, nullptr), -2);
    EXPECT_EQ(m_pModel->frameBuffer(5), nullptr);
}

} // namespace sessiontest

