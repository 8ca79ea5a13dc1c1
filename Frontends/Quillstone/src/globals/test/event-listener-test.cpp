// The API event listener: one signal per event type with the event's attributes, replies for
// the vetoable and show-window events, and the COM object's own answers.
#include <globals/UIMainEventListener.h>

#include "event-fakes.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using namespace fakeevents;

// Gives booleans one spelling in the log, so the expected strings can be written as plain text
// such as "Leds(1,0,1)".
QString flag(bool f)
{
    return f ? "1" : "0";
}

/** Notes every signal of a listener as "name(arguments)". */
class SignalLog
{
public:
    // The lambdas hold this object's address and are connected without a context object, so
    // deleting the log does not disconnect them. The log must not be copied or moved, and must
    // outlive the last event delivered.
    explicit SignalLog(UIMainEventListener *p)
    {
        using L = UIMainEventListener;
        QObject::connect(p, &L::sigMachineStateChange, [this](QString id, KMachineState s) { add("MachineState", {id, QString::number(s)}); });
        QObject::connect(p, &L::sigMachineDataChange, [this](QString id) { add("MachineData", {id}); });
        // The veto flag and reason are left unnamed and untouched, so the log itself never causes
        // a veto and the tests see only what their own handlers answer.
        QObject::connect(p, &L::sigExtraDataCanChange,
                         [this](QString id, QString k, QString v, bool &, QString &) { add("CanChange", {id, k, v}); });
        QObject::connect(p, &L::sigExtraDataChange, [this](QString id, QString k, QString v) { add("Change", {id, k, v}); });
        QObject::connect(p, &L::sigMachineRegistered, [this](QString id, bool f) { add("Registered", {id, flag(f)}); });
        QObject::connect(p, &L::sigSessionStateChange, [this](QString id, KSessionState s) { add("SessionState", {id, QString::number(s)}); });
        QObject::connect(p, &L::sigSnapshotChange, [this](QString id, QString s) { add("Snapshot", {id, s}); });
        // Only the number of shape bytes is noted, not their values; the hot spot and the size are
        // joined into one argument each, as in "Shape(1,0,3,4,16x8,3)".
        QObject::connect(p, &L::sigMousePointerShapeChange, [this](bool fV, bool fA, QPoint hot, QSize size, QVector<uint8_t> shape) {
            add("Shape", {flag(fV), flag(fA), QString("%1,%2").arg(hot.x()).arg(hot.y()),
                          QString("%1x%2").arg(size.width()).arg(size.height()), QString::number(shape.size())});
        });
        QObject::connect(p, &L::sigMouseCapabilityChange, [this](bool a, bool b, bool c) { add("MouseCap", {flag(a), flag(b), flag(c)}); });
        QObject::connect(p, &L::sigKeyboardLedsChangeEvent, [this](bool a, bool b, bool c) { add("Leds", {flag(a), flag(b), flag(c)}); });
        QObject::connect(p, &L::sigStateChange, [this](KMachineState s) { add("State", {QString::number(s)}); });
        QObject::connect(p, &L::sigAdditionsChange, [this] { add("Additions", {}); });
        // For interface wrappers the log notes only whether they hold an interface: "Adapter(0)"
        // means that a null wrapper arrived.
        QObject::connect(p, &L::sigNetworkAdapterChange, [this](CNetworkAdapter a) { add("Adapter", {flag(a.hasInterface())}); });
        QObject::connect(p, &L::sigMediumChange, [this](CMediumAttachment a) { add("Medium", {flag(a.hasInterface())}); });
        QObject::connect(p, &L::sigQRDEChange, [this] { add("QRDE", {}); });
        QObject::connect(p, &L::sigUSBControllerChange, [this] { add("USBController", {}); });
        QObject::connect(p, &L::sigUSBDeviceStateChange, [this](CUSBDevice d, bool f, CQuillstoneErrorInfo) {
            add("USBDevice", {flag(d.hasInterface()), flag(f)});
        });
        QObject::connect(p, &L::sigSharedFolderChange, [this] { add("SharedFolder", {}); });
        QObject::connect(p, &L::sigRuntimeError, [this](bool f, QString id, QString m) { add("RuntimeError", {flag(f), id, m}); });
        QObject::connect(p, &L::sigCanShowWindow, [this](bool &, QString &) { add("CanShowWindow", {}); });
        // The window id is not changed here, so without another handler the listener's own
        // starting value is what goes back to the event.
        QObject::connect(p, &L::sigShowWindow, [this](LONG64 &) { add("ShowWindow", {}); });
        QObject::connect(p, &L::sigCPUExecutionCapChange, [this] { add("CPUCap", {}); });
    }
    QStringList entries;

private:
    // A signal without arguments and one with a single empty argument look alike: both "QRDE()"
    // and "MachineData()" end in empty brackets.
    void add(const QString &strName, const QStringList &args) { entries << strName + "(" + args.join(',') + ")"; }
};

/** A listener pair as an owner makes it, released at the end. */
class ListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before anything is created, so that TearDown can demand exactly the same counts
        // again.
        m_start = fakeapi::counts();
        ASSERT_EQ(S_OK, UIMainEventListenerImpl::createInstance(&m_pImpl));
        // This is the reference that the Release in TearDown gives back; the two must stay paired
        // or the count check there fails.
        m_pImpl->AddRef();
        // The fixture keeps no pointer to the new listener and never deletes it; the tests reach
        // it through getWrapped().
        m_pImpl->init(new UIMainEventListener(), nullptr);
        // Connected before any handler of a test. Qt calls directly connected slots in the order
        // of connection, so the log notes a signal before the test's handlers change its reference
        // arguments.
        m_pLog = std::make_unique<SignalLog>(m_pImpl->getWrapped());
    }
    void TearDown() override
    {
        // No event may be delivered from here on, as the connected lambdas still point to the log.
        // The counts are compared last, once the listener's reference has been given back.
        m_pLog.reset();
        m_pImpl->Release();
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }
    // Hands the event to the listener and returns the signals it caused. The caller's reference is
    // used up here, so a test that looks at the event afterwards calls AddRef first and Release
    // when done.
    template <class T>
    QStringList deliver(fakeapi::Object<T> *pEvent)
    {
        // Drops the entries of earlier deliveries, so the result holds the signals of this event
        // alone.
        m_pLog->entries.clear();
        EXPECT_EQ(S_OK, m_pImpl->HandleEvent(pEvent));
        pEvent->Release();
        return m_pLog->entries;
    }

    UIMainEventListenerImpl *m_pImpl = nullptr;
    std::unique_ptr<SignalLog> m_pLog;

private:
    fakeapi::Counts m_start{};
};

// Sends a Plain event for each handled type. Since the typed interface is missing, each attribute
// must arrive as its empty value: an empty string, 0, false or a null wrapper. Comparing the whole
// list also catches a signal emitted twice or a second signal beside the expected one.
TEST_F(ListenerTest, EachHandledTypeEmitsItsSignal)
{
    /* Events that lack their typed interface still emit, with empty attributes. */
    struct Row
    {
        QuilEventType enmType;
        const char *pszExpected;
    } const aRows[] = {
        {QuilEventType_OnMachineStateChanged, "MachineState(,0)"},
        {QuilEventType_OnMachineDataChanged, "MachineData()"},
        {QuilEventType_OnExtraDataChanged, "Change(,,)"},
        {QuilEventType_OnExtraDataCanChange, "CanChange(,,)"},
        {QuilEventType_OnMachineRegistered, "Registered(,0)"},
        {QuilEventType_OnSessionStateChanged, "SessionState(,0)"},
        {QuilEventType_OnSnapshotChanged, "Snapshot(,)"},
        {QuilEventType_OnMousePointerShapeChanged, "Shape(0,0,0,0,0x0,0)"},
        {QuilEventType_OnMouseCapabilityChanged, "MouseCap(0,0,0)"},
        {QuilEventType_OnKeyboardLedsChanged, "Leds(0,0,0)"},
        {QuilEventType_OnStateChanged, "State(0)"},
        {QuilEventType_OnAdditionsStateChanged, "Additions()"},
        {QuilEventType_OnNetworkAdapterChanged, "Adapter(0)"},
        {QuilEventType_OnMediumChanged, "Medium(0)"},
        {QuilEventType_OnQRDEServerChanged, "QRDE()"},
        {QuilEventType_OnQRDEServerInfoChanged, "QRDE()"},
        {QuilEventType_OnUSBControllerChanged, "USBController()"},
        {QuilEventType_OnUSBDeviceStateChanged, "USBDevice(0,0)"},
        {QuilEventType_OnSharedFolderChanged, "SharedFolder()"},
        {QuilEventType_OnRuntimeError, "RuntimeError(0,,)"},
        {QuilEventType_OnCanShowWindow, "CanShowWindow()"},
        {QuilEventType_OnShowWindow, "ShowWindow()"},
        {QuilEventType_OnCPUExecutionCapChanged, "CPUCap()"},
    };
    for (const Row &row : aRows)
        EXPECT_EQ(deliver(make<Plain>(row.enmType)), QStringList(row.pszExpected)) << row.enmType;

    // Types without a signal must stay silent, yet deliver() still requires S_OK for them: an
    // unhandled event is not an error.
    for (int iType : {31, 36, 39, 40, 42, 49, 50, 51, 60, 62, 64, 0, 70})
        EXPECT_TRUE(deliver(make<Plain>(QuilEventType(iType))).isEmpty()) << iType;
}

TEST_F(ListenerTest, ReadsTheAttributesOfTypedEvents)
{
    // The fake reports the machine "m1" and MachineState_Paused, which is logged by its number, 6.
    EXPECT_EQ(deliver(make<MachineStateChanged>(QuilEventType_OnMachineStateChanged)),
              QStringList("MachineState(m1,6)"));
    auto *pShape = make<MousePointerShapeChanged>(QuilEventType_OnMousePointerShapeChanged);
    // Three bytes give the final 3 in the expected entry; the 16x8 before it comes from the fake's
    // fixed width and height.
    pShape->shape = {1, 2, 3};
    EXPECT_EQ(deliver(pShape), QStringList("Shape(1,0,3,4,16x8,3)"));
    /* An empty shape is an empty vector. */
    EXPECT_EQ(deliver(make<MousePointerShapeChanged>(QuilEventType_OnMousePointerShapeChanged)),
              QStringList("Shape(1,0,3,4,16x8,0)"));
    // The fake's scroll lock value is 7, so the last 1 shows that any value other than zero counts
    // as on.
    EXPECT_EQ(deliver(make<KeyboardLedsChanged>(QuilEventType_OnKeyboardLedsChanged)), QStringList("Leds(1,0,1)"));
    EXPECT_EQ(deliver(make<RuntimeError>(QuilEventType_OnRuntimeError)), QStringList("RuntimeError(1,BadThing,went wrong)"));
    // strId stays empty, which leaves nothing before the first comma of the expected entry.
    auto *pChange = make<ExtraDataChanged>(QuilEventType_OnExtraDataChanged);
    pChange->strKey = u"GUI/x";
    pChange->strValue = u"1";
    EXPECT_EQ(deliver(pChange), QStringList("Change(,GUI/x,1)"));
}

TEST_F(ListenerTest, DirectHandlersShareOneVetoAndTheLastReason)
{
    UIMainEventListener *pListener = m_pImpl->getWrapped();
    // Two handlers on one signal get references to the same flag and reason. They run in the order
    // of connection, so the second sees the first one's true and overwrites its text.
    QObject::connect(pListener, &UIMainEventListener::sigExtraDataCanChange,
                     [](QString, QString, QString, bool &fVeto, QString &strReason) {
                         fVeto = true;
                         strReason = "first";
                     });
    QObject::connect(pListener, &UIMainEventListener::sigExtraDataCanChange,
                     [](QString, QString, QString, bool &fVeto, QString &strReason) {
                         EXPECT_TRUE(fVeto); /* the earlier handler's flag */
                         strReason = "second";
                     });
    auto *pEvent = make<ExtraDataCanChange>(QuilEventType_OnExtraDataCanChange);
    // deliver() releases one reference; without this one the event could be gone before its vetoes
    // are read.
    pEvent->AddRef();
    deliver(pEvent);
    // Two handlers objected, but the event gets a single AddVeto call, made after both have run
    // and carrying the text left by the last.
    ASSERT_EQ(pEvent->vetoes.size(), 1u);
    EXPECT_EQ(pEvent->vetoes[0], u"second");
    pEvent->Release();
}

// The flag alone decides: a handler that fills in the reason but leaves the flag false must not
// cause an AddVeto call.
TEST_F(ListenerTest, AReasonWithoutTheFlagSendsNoVeto)
{
    QObject::connect(m_pImpl->getWrapped(), &UIMainEventListener::sigCanShowWindow,
                     [](bool &, QString &strReason) { strReason = "no"; });
    auto *pEvent = make<CanShowWindow>(QuilEventType_OnCanShowWindow);
    pEvent->AddRef();
    deliver(pEvent);
    EXPECT_TRUE(pEvent->vetoes.empty());
    pEvent->Release();
}

TEST_F(ListenerTest, ShowWindowAnswersTheHandlersWindowIdOrZero)
{
    auto *pEvent = make<ShowWindow>(QuilEventType_OnShowWindow);
    pEvent->AddRef();
    deliver(pEvent);
    // The fake starts at -1, so 0 here means that the listener wrote its answer even though no
    // handler gave a window id.
    EXPECT_EQ(pEvent->winId, 0); /* untouched by the handlers */

    QObject::connect(m_pImpl->getWrapped(), &UIMainEventListener::sigShowWindow, [](LONG64 &winId) { winId = 4711; });
    // The same event is sent twice, and each delivery uses up one reference. The count goes from 1
    // to 2 and back to 1 for each round, and the Release at the end drops the last.
    pEvent->AddRef();
    deliver(pEvent);
    EXPECT_EQ(pEvent->winId, 4711);
    pEvent->Release();
}

TEST_F(ListenerTest, ComObjectAnswers)
{
    EXPECT_EQ(E_POINTER, UIMainEventListenerImpl::createInstance(nullptr));

    IUnknown *pUnk = nullptr;
    ASSERT_EQ(S_OK, m_pImpl->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnk)));
    // COM identity requires one fixed IUnknown pointer per object. The cast goes through
    // IEventListener to name the base whose IUnknown is expected.
    EXPECT_EQ(pUnk, static_cast<IUnknown *>(static_cast<IEventListener *>(m_pImpl)));
    pUnk->Release();
    IDispatch *pDispatch = nullptr;
    ASSERT_EQ(S_OK, m_pImpl->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&pDispatch)));
    pDispatch->Release();
    // Held as a plain IUnknown, since the test needs only to learn that the interface is offered
    // and then release it.
    IUnknown *pMarshal = nullptr;
    ASSERT_EQ(S_OK, m_pImpl->QueryInterface(IID_IMarshal, reinterpret_cast<void **>(&pMarshal)));
    pMarshal->Release();

    // The count is 1, so index 0 is the only valid one: index 1 is answered with DISP_E_BADINDEX,
    // and a null out pointer with E_POINTER even at the valid index.
    UINT cInfo = 0;
    EXPECT_EQ(S_OK, m_pImpl->GetTypeInfoCount(&cInfo));
    EXPECT_EQ(cInfo, 1u);
    EXPECT_EQ(E_POINTER, m_pImpl->GetTypeInfoCount(nullptr));
    ITypeInfo *pInfo = nullptr;
    EXPECT_EQ(DISP_E_BADINDEX, m_pImpl->GetTypeInfo(1, 0, &pInfo));
    EXPECT_EQ(E_POINTER, m_pImpl->GetTypeInfo(0, 0, nullptr));
    /* Linux: no type library, so the information itself is not there. */
    EXPECT_EQ(E_NOTIMPL, m_pImpl->GetTypeInfo(0, 0, &pInfo));
    // Both failed calls that were given pInfo must leave it null, so a caller never finds a stray
    // pointer to release.
    EXPECT_EQ(nullptr, pInfo);
}

} // namespace
