// The method pattern of the generated wrappers, driven against the fake API.
#include "api-test.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <functional>

using namespace fakeapi;

namespace {

class WrapperTest : public ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        m_pRaw = make<Machine>();
        m_machine = CMachine(static_cast<IMachine *>(m_pRaw));
        m_pRaw->Release(); // the wrapper holds the one reference now
    }
    void TearDown() override
    {
        m_machine = CMachine();
        ApiTest::TearDown();
    }
    /** Makes the next scripted call fail with one error entry. */
    void failNext(const char16_t *pszText)
    {
        m_pRaw->script = {E_FAIL, {{E_FAIL, u"", u"Machine", pszText}}};
    }

    Machine *m_pRaw = nullptr;
    CMachine m_machine;
};

} // namespace

TEST_F(WrapperTest, AnEmptyWrapperCallsNothingAndKeepsItsCodeAndRecord)
{
    failNext(u"first");
    m_machine.GetName();
    CMachine empty(m_machine);
    empty.release();
    long const cCalls = m_pRaw->cCalls;

    const std::vector<std::function<bool()>> calls = {
        [&] { return empty.GetName().isNull(); },
        [&] { return empty.GetAccessible() == 0; },
        [&] { return empty.GetState() == KMachineState(0); },
        [&] { return !empty.GetParent().hasInterface(); },
        [&] { return empty.GetExtraDataKeys().isEmpty(); },
        [&] { empty.SetName("x"); return true; },
    };
    for (size_t i = 0; i < calls.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(calls[i]());
        EXPECT_EQ(empty.lastResult(), E_FAIL);
        EXPECT_EQ(empty.errorInfo().text(), "first");
        EXPECT_FALSE(empty.succeeded());
    }
    EXPECT_EQ(m_pRaw->cCalls, cCalls);
}

TEST_F(WrapperTest, ResultCodesOtherThanZeroFetchAndSuccessKeepsTheOldRecord)
{
    // S_FALSE is stored, fetches (an empty record: no error on the thread) and succeeds.
    m_pRaw->script = {S_FALSE, {}};
    m_machine.GetName();
    EXPECT_EQ(m_machine.lastResult(), S_FALSE);
    EXPECT_TRUE(m_machine.succeeded());
    EXPECT_TRUE(m_machine.errorInfo().isEmpty());

    // S_FALSE with an error on the thread fetches it.
    m_pRaw->script = {S_FALSE, {{S_FALSE, u"", u"Machine", u"note"}}};
    m_machine.GetName();
    EXPECT_EQ(m_machine.errorInfo().text(), "note");

    failNext(u"failed");
    m_machine.GetName();
    EXPECT_FALSE(m_machine.succeeded());
    m_pRaw->script = {};
    m_machine.GetName();
    EXPECT_EQ(m_machine.lastResult(), S_OK);
    EXPECT_TRUE(m_machine.succeeded());
    EXPECT_EQ(m_machine.errorInfo().text(), "failed");
}

TEST_F(WrapperTest, ValuesComeBackAsTheInterfaceLeftThem)
{
    m_pRaw->fAccessible = 2;
    EXPECT_EQ(m_machine.GetAccessible(), 2);

    // An enumeration written before a failure comes back; unnamed values pass unchanged.
    m_pRaw->enmState = MachineState_Running;
    failNext(u"state");
    EXPECT_EQ(m_machine.GetState(), KMachineState_Running);
    m_pRaw->script = {};
    m_pRaw->enmState = MachineState(1234);
    EXPECT_EQ(static_cast<int32_t>(m_machine.GetState()), 1234);

    struct Case
    {
        bool fNull;
        std::u16string strName;
        QString expected;
    };
    const Case aCases[] = {
        {true, u"", QString()},
        {false, u"", QString("")},
        {false, std::u16string(u"ab\0cd", 5), QString("ab")},
    };
    for (const Case &c : aCases)
    {
        m_pRaw->fNameNull = c.fNull;
        m_pRaw->strName = c.strName;
        QString const name = m_machine.GetName();
        EXPECT_EQ(name.isNull(), c.expected.isNull());
        EXPECT_EQ(name, c.expected);
    }

    // Strings going in: null stays null, empty stays empty, text ends at its first NUL.
    m_machine.SetExtraData("k", QString());
    EXPECT_TRUE(m_pRaw->fLastValueNull);
    m_machine.SetExtraData("k", QString(""));
    EXPECT_FALSE(m_pRaw->fLastValueNull);
    m_machine.SetExtraData("k", QString::fromUtf16(u"v\0w", 3));
    EXPECT_EQ(m_pRaw->extraData[u"k"], u"v");
}

TEST_F(WrapperTest, ConversionsBetweenWrappersQueryAndCarryTheState)
{
    CUnknown unknown(m_machine);
    EXPECT_TRUE(unknown.hasInterface());

    // The object is no medium: an empty wrapper with the query's code and an empty record.
    failNext(u"before");
    unknown = CUnknown(m_machine);
    m_machine.GetName(); // the machine wrapper's own record, not the CUnknown's
    CMedium medium(unknown);
    EXPECT_FALSE(medium.hasInterface());
    EXPECT_EQ(medium.lastResult(), E_NOINTERFACE);
    EXPECT_TRUE(medium.errorInfo().isEmpty());

    // From an empty CUnknown: its code and a copy of its record.
    CUnknown failed(m_machine);
    failed.release();
    CMedium fromEmpty(failed);
    EXPECT_FALSE(fromEmpty.hasInterface());
    EXPECT_EQ(fromEmpty.lastResult(), E_FAIL);
    EXPECT_EQ(fromEmpty.errorInfo().text(), "before");

    // Back to the machine: the same object, equal wrappers.
    CMachine again(unknown);
    EXPECT_TRUE(again == m_machine);
    EXPECT_FALSE(again == CMachine());
}

TEST_F(WrapperTest, CopiesHoldTheirOwnReferences)
{
    long const cRefs = refCount(m_machine.rawPtr());
    auto *pCopy = new CMachine(m_machine);
    EXPECT_EQ(refCount(m_machine.rawPtr()), cRefs + 1);
    m_machine = CMachine();
    EXPECT_EQ(refCount(pCopy->rawPtr()), cRefs);
    EXPECT_EQ(pCopy->rawPtr(), static_cast<IMachine *>(m_pRaw));
    m_machine = *pCopy;
    delete pCopy;
    EXPECT_EQ(refCount(m_machine.rawPtr()), cRefs);
}

TEST_F(WrapperTest, InstantiateOnlyFillsAnEmptyWrapper)
{
    IMachine *pBefore = m_machine.rawPtr();
    m_machine.instantiate(CLSID_Session);
    EXPECT_EQ(m_machine.rawPtr(), pBefore);

    CSession session;
    session.instantiate(GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}); // registered nowhere
    EXPECT_FALSE(session.hasInterface());
    EXPECT_EQ(session.lastResult(), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(session.errorInfo().isEmpty());
}

TEST_F(WrapperTest, AFailedFindMachineLeavesTheErrorWithTheRoot)
{
    Object<Quillstone> *pRoot = make<Quillstone>();
    pRoot->addMachine(u"vm1");
    CQuillstone root(static_cast<IQuillstone *>(pRoot));
    pRoot->Release();

    CMachine found = root.FindMachine("vm1");
    EXPECT_TRUE(found.succeeded());
    EXPECT_EQ(found.GetName(), "vm1");

    CMachine machine = root.FindMachine("x");
    EXPECT_FALSE(machine.hasInterface());
    EXPECT_EQ(machine.lastResult(), S_OK);
    EXPECT_TRUE(machine.errorInfo().isEmpty());
    EXPECT_EQ(root.lastResult(), QUIL_E_OBJECT_NOT_FOUND);
    const COMErrorRecord &record = root.errorInfo();
    EXPECT_TRUE(record.hasFullInfo());
    EXPECT_EQ(record.resultCode(), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(record.text(), "Could not find a registered machine named 'x'");
    EXPECT_EQ(record.interfaceID(), COMBase::toQUuid(IID_IQuillstone));
    EXPECT_EQ(record.registeredInterfaceName(), "IQuillstone");
    EXPECT_EQ(record.calleeInterfaceName(), "IQuillstone");
}

TEST_F(WrapperTest, MembersOfBaseInterfacesCaptureWithTheClassesOwnId)
{
    struct Case
    {
        const char *pszInterface;
        std::function<COMErrorRecord()> call;
    };
    const Case aCases[] = {
        {"IMachineStateChangedEvent",
         [] {
             auto *p = make<MachineStateChangedEvent>();
             CMachineStateChangedEvent w(static_cast<IMachineStateChangedEvent *>(p));
             p->Release();
             EXPECT_FALSE(w.GetSource().hasInterface());
             return w.errorInfo();
         }},
        {"IFramebufferOverlay",
         [] {
             auto *p = make<FramebufferOverlay>();
             CFramebufferOverlay w(static_cast<IFramebufferOverlay *>(p));
             p->Release();
             EXPECT_FALSE(w.GetOverlay().hasInterface());
             return w.errorInfo();
         }},
        {"IExtraDataCanChangeEvent",
         [] {
             auto *p = make<ExtraDataCanChangeEvent>();
             CExtraDataCanChangeEvent w(static_cast<IExtraDataCanChangeEvent *>(p));
             p->Release();
             EXPECT_EQ(w.GetVetos(), QVector<QString>{"busy"}); // delivered although the call failed
             return w.errorInfo();
         }},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszInterface);
        COMErrorRecord const record = c.call();
        EXPECT_TRUE(record.hasBasicInfo());
        EXPECT_EQ(record.calleeInterfaceName(), c.pszInterface);
    }
}

TEST_F(ApiTest, AnOutInterfaceReleasesWhatTheCallersWrapperHeld)
{
    auto *pHost = make<Host>();
    CHost host(static_cast<IHost *>(pHost));
    pHost->Release();

    CHostNetworkInterface iface;
    CProgress first = host.CreateHostOnlyNetworkInterface(iface);
    ASSERT_TRUE(iface.hasInterface());
    ASSERT_TRUE(first.hasInterface());
    IHostNetworkInterface *pEarlier = iface.rawPtr();
    pEarlier->AddRef();
    long const cRefs = refCount(pEarlier);

    CProgress second = host.CreateHostOnlyNetworkInterface(iface);
    EXPECT_NE(iface.rawPtr(), pEarlier);
    EXPECT_EQ(refCount(pEarlier), cRefs - 1); // the wrapper's reference went back
    pEarlier->Release();
}

TEST_F(ApiTest, TheRootServesSystemPropertiesGuestOSTypesAndProgress)
{
    auto *pRoot = make<Quillstone>();
    pRoot->addGuestOSType(u"Linux26_64", u"Linux 2.6 (64 bit)")->fIs64Bit = 1;
    pRoot->addProgress(u"Starting")->ulPercent = 40;
    CQuillstone root(static_cast<IQuillstone *>(pRoot));
    pRoot->Release();

    EXPECT_EQ(root.GetSystemProperties().GetMaxGuestRAM(), 65536u);
    QVector<CGuestOSType> types = root.GetGuestOSTypes();
    ASSERT_EQ(types.size(), 1);
    EXPECT_EQ(types[0].GetDescription(), "Linux 2.6 (64 bit)");
    EXPECT_TRUE(root.GetGuestOSType("Linux26_64").GetIs64Bit());
    EXPECT_FALSE(root.GetGuestOSType("Nope").hasInterface());
    EXPECT_EQ(root.errorInfo().text(), "'Nope' is not a valid Guest OS type");
    QVector<CProgress> operations = root.GetProgressOperations();
    ASSERT_EQ(operations.size(), 1);
    EXPECT_EQ(operations[0].GetPercent(), 40u);
}

TEST(ComStart, AFailedStartInTheOtherModelLeavesTheThreadsEarlierStart)
{
    ASSERT_EQ(COMBase::initCom(true), S_OK);
    EXPECT_EQ(COMBase::initCom(false), RPC_E_CHANGED_MODE);
    EXPECT_EQ(COMBase::initCom(true), S_FALSE); // still started once, now twice
    EXPECT_EQ(COMBase::cleanupCom(), S_OK);
    EXPECT_EQ(COMBase::cleanupCom(), S_OK);
    ASSERT_EQ(COMBase::initCom(false), S_OK); // fully stopped before
    EXPECT_EQ(COMBase::cleanupCom(), S_OK);
}
