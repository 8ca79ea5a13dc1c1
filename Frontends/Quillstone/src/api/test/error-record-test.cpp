// Error records: what a capture reads from the thread's error object, and copies of chains.
#include "api-test.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <api/call-result.h>

#include <memory>

using namespace fakeapi;

namespace {

class ErrorRecordTest : public ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        m_pRaw = make<Machine>();
        m_machine = CMachine(static_cast<IMachine *>(m_pRaw));
        m_pRaw->Release();
    }
    void TearDown() override
    {
        m_machine = CMachine();
        ApiTest::TearDown();
    }
    /** A failing call whose error entries the fake leaves on the thread. */
    const COMErrorRecord &fail(std::vector<ErrorEntry> chain)
    {
        m_pRaw->script = {E_FAIL, std::move(chain)};
        m_machine.GetName();
        return m_machine.errorInfo();
    }

    Machine *m_pRaw = nullptr;
    CMachine m_machine;
};

const std::u16string g_strMachineIID = u"0f3c9a74-e1c2-4b60-917a-7da226e3820a";

} // namespace

TEST_F(ErrorRecordTest, AChainGivesFullInformationAndACopyOutlivesTheOriginal)
{
    auto pOriginal = std::make_unique<COMErrorRecord>(fail({
        {E_FAIL, g_strMachineIID, u"Machine", u"outer"},
        {E_ACCESSDENIED, u"", u"Settings", u"middle"},
        {E_OUTOFMEMORY, u"", u"Runtime", u"inner"},
    }));
    EXPECT_FALSE(pOriginal->isEmpty());
    EXPECT_TRUE(pOriginal->hasBasicInfo());
    EXPECT_TRUE(pOriginal->hasFullInfo());
    EXPECT_EQ(pOriginal->interfaceID(), COMBase::toQUuid(IID_IMachine));
    EXPECT_EQ(pOriginal->registeredInterfaceName(), "IMachine");
    EXPECT_EQ(pOriginal->component(), "Machine");
    EXPECT_EQ(pOriginal->calleeInterfaceId(), COMBase::toQUuid(IID_IMachine));

    COMCallResult const result(m_machine);
    COMErrorRecord const copy(*pOriginal);
    pOriginal.reset();
    m_pRaw->script = {E_UNEXPECTED, {{E_UNEXPECTED, u"", u"Other", u"second"}}};
    m_machine.GetName(); // refilling the wrapper's record keeps nothing of the first chain
    EXPECT_EQ(m_machine.errorInfo().text(), "second");
    EXPECT_EQ(m_machine.errorInfo().next(), nullptr);

    for (const COMErrorRecord *pRecord : {&copy, &result.errorInfo()})
    {
        const char *apszTexts[] = {"outer", "middle", "inner"};
        HRESULT const ahrc[] = {E_FAIL, E_ACCESSDENIED, E_OUTOFMEMORY};
        const COMErrorRecord *pEntry = pRecord;
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_NE(pEntry, nullptr);
            EXPECT_EQ(pEntry->text(), apszTexts[i]);
            EXPECT_EQ(pEntry->resultCode(), ahrc[i]);
            pEntry = pEntry->next();
        }
        EXPECT_EQ(pEntry, nullptr);
    }
    EXPECT_TRUE(result.isFailed());
}

TEST_F(ErrorRecordTest, ThePlatformsErrorObjectGivesBasicInformationOnly)
{
    Object<PlainErrorInfo> *pInfo = make<PlainErrorInfo>();
    pInfo->guid = IID_IMachine;
    pInfo->strSource = u"Source";
    pInfo->strDescription = u"Description";
    SetErrorInfo(0, pInfo);
    pInfo->Release();

    const COMErrorRecord &record = fail({});
    EXPECT_TRUE(record.hasBasicInfo());
    EXPECT_FALSE(record.hasFullInfo());
    EXPECT_FALSE(record.isEmpty());
    EXPECT_EQ(record.interfaceID(), COMBase::toQUuid(IID_IMachine));
    EXPECT_EQ(record.registeredInterfaceName(), "IMachine");
    EXPECT_EQ(record.component(), "Source");
    EXPECT_EQ(record.text(), "Description");
    EXPECT_EQ(record.resultCode(), 0);
    EXPECT_EQ(record.next(), nullptr);
}

TEST_F(ErrorRecordTest, ACalleeWithoutErrorSupportLeavesTheThreadsErrorObject)
{
    setThreadError({{E_FAIL, u"", u"Somewhere", u"unrelated"}});
    auto *pSilent = make<SilentMachine>();
    CMachine silent(static_cast<IMachine *>(pSilent));
    pSilent->Release();
    silent.GetName();
    EXPECT_EQ(silent.lastResult(), E_NOTIMPL);
    EXPECT_TRUE(silent.errorInfo().isEmpty());
    EXPECT_TRUE(silent.errorInfo().calleeInterfaceId().isNull());

    IErrorInfo *pLeft = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &pLeft), S_OK);
    ASSERT_NE(pLeft, nullptr);
    pLeft->Release();
}

TEST_F(ErrorRecordTest, PartlyReadableExtendedErrors)
{
    // An interface id that is no UUID: a null id, still full information.
    const COMErrorRecord &record = fail({{E_FAIL, u"not-a-uuid", u"Machine", u"text"}});
    EXPECT_TRUE(record.hasFullInfo());
    EXPECT_TRUE(record.interfaceID().isNull());
    EXPECT_TRUE(record.registeredInterfaceName().isNull());

    // A Text that cannot be read: basic information, and the standard getters read as well.
    m_pRaw->script = {E_FAIL, {}};
    setThreadError({{E_FAIL, g_strMachineIID, u"Machine", u"text"}}, true);
    m_machine.GetName();
    EXPECT_TRUE(m_machine.errorInfo().hasBasicInfo());
    EXPECT_FALSE(m_machine.errorInfo().hasFullInfo());
    EXPECT_EQ(m_machine.errorInfo().text(), "standard:text");
    EXPECT_EQ(m_machine.errorInfo().component(), "standard:Machine");
}
