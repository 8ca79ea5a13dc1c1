// Extended error information: what setError leaves on the thread and writes to the release
// log, chains inside a preserve scope, warnings, the snapshot classes, and interface names
// read from the registry stand-in.
#include "release-log-capture.h"
#include "test-object.h"

#include <main/error-preserve-scope.h>
#include <main/quillstone-error-info.h>

#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/utf8str.h>

#include <com/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The returned string owns its bytes. The Utf8Str is a temporary that dies at the end of the
// return statement, so its c_str() must not be handed out as a pointer.
std::string text(const com::Bstr &bstr)
{
    return com::Utf8Str(bstr).c_str();
}

// Follows one error through its whole life: setError puts it on the thread, the first read takes
// it off and a second read finds nothing, while the log line stays for later checks.
TEST(ErrorInfo, SetErrorLeavesOneErrorAndLogsIt)
{
    ReleaseLogCapture log;
    ComObjPtr<TestApiObject> p = newObject();
    // setError returns the code it was given, which lets a method fail with a single return
    // statement.
    EXPECT_EQ(p->setError(E_FAIL, "Broken"), E_FAIL);

    com::ErrorInfo info;
    info.initFromCurrentThread();
    EXPECT_TRUE(info.isFullAvailable());
    EXPECT_EQ(info.getResultCode(), E_FAIL);
    EXPECT_EQ(text(info.getText()), "Broken");
    EXPECT_EQ(text(info.getComponent()), "TestApiObject");
    EXPECT_EQ(info.getInterfaceID(), com::Guid(IID_ITestApi));
    EXPECT_EQ(info.getNext(), nullptr);
    // Reading consumed it.
    com::ErrorInfo again;
    // A fresh object is used here, so nothing read into info earlier can pass for a result.
    again.initFromCurrentThread();
    EXPECT_FALSE(again.isBasicAvailable());

    auto const aLines = log.lines();
    // Must be an ASSERT: the checks below index aLines[0].
    ASSERT_EQ(aLines.size(), 1u);
    EXPECT_NE(aLines[0].find("ERROR [COM]: aRC=E_FAIL"), std::string::npos) << aLines[0];
    // The line is matched in two pieces, so whatever is logged between the symbolic name and the
    // number is not pinned down. 0x80004005 is the value of E_FAIL.
    EXPECT_NE(aLines[0].find("(0x80004005) aIID={3c2f6a1d-8e47-4b90-a15d-620be8934f17} aComponent={TestApiObject} "
                             "aText={Broken}, preserve=false\n"),
              std::string::npos)
        << aLines[0];

    // A success code or an empty text sets nothing; setErrorNoLog writes no line.
    EXPECT_EQ(p->setError(S_OK, "x"), E_FAIL);
    // The format string is not empty here, only its result is, so the test for empty text has to
    // come after formatting.
    EXPECT_EQ(p->setError(E_INVALIDARG, "%s", ""), E_FAIL);
    EXPECT_EQ(p->setErrorNoLog(E_INVALIDARG, "quiet"), E_INVALIDARG);
    // One line from the first error plus one for each of the two refused calls makes three; the
    // quiet call adds none.
    EXPECT_EQ(log.lines().size(), 3u);
    info.initFromCurrentThread();
    EXPECT_EQ(text(info.getText()), "quiet");
}

// Inside the scope each new error becomes the head and the earlier one hangs behind it, so the
// chain reads newest first: second, first, before.
TEST(ErrorInfo, PreserveScopeChainsErrors)
{
    ComObjPtr<TestApiObject> p = newObject();
    // Set before the scope opens, to show that an error already on the thread is chained too and
    // not lost.
    p->setError(E_INVALIDARG, "before");
    {
        ErrorPreserveScope preserve;
        EXPECT_EQ(ErrorPreserveScope::counter(), 1u);
        p->setError(E_FAIL, "first");
        p->setError(E_ACCESSDENIED, "second");
    }
    // The count falls back with the scope, but the chain built under it stays on the thread and is
    // read afterwards.
    EXPECT_EQ(ErrorPreserveScope::counter(), 0u);
    com::ErrorInfo info;
    info.initFromCurrentThread();
    EXPECT_EQ(text(info.getText()), "second");
    ASSERT_NE(info.getNext(), nullptr);
    EXPECT_EQ(text(info.getNext()->getText()), "first");
    ASSERT_NE(info.getNext()->getNext(), nullptr);
    EXPECT_EQ(text(info.getNext()->getNext()->getText()), "before");
    EXPECT_EQ(info.getNext()->getNext()->getNext(), nullptr);

    // A deep copy keeps the chain after the original is gone.
    com::ErrorInfo *pCopy = new com::ErrorInfo(info);
    // Frees the original's texts and chain first. A copy that shared them would fail the next
    // check.
    info.cleanup();
    EXPECT_EQ(text(pCopy->getNext()->getNext()->getText()), "before");
    delete pCopy;

    // Without a scope the second error replaces the first.
    p->setError(E_FAIL, "first");
    p->setError(E_FAIL, "second");
    info.initFromCurrentThread();
    EXPECT_EQ(info.getNext(), nullptr);
}

// An error object of another implementation ends up second in the chain, behind the error set
// within the scope.
TEST(ErrorInfo, PreserveScopeWrapsAForeignError)
{
    ComObjPtr<TestApiObject> p = newObject();
    // Lives on the stack, so the thread must have let go of it before the test returns; the read
    // further down empties the thread's slot.
    ForeignErrorInfo foreign;
    SetErrorInfo(0, &foreign);
    {
        ErrorPreserveScope preserve;
        p->setError(E_FAIL, "ours");
    }
    com::ErrorInfo info;
    info.initFromCurrentThread();
    ASSERT_NE(info.getNext(), nullptr);
    const com::ErrorInfo &rNext = *info.getNext();
    EXPECT_TRUE(rNext.isFullAvailable()); // read through IQuillstoneErrorInfo
    // The standard IErrorInfo has no field for a result code, so the wrapped entry reports S_OK
    // although it describes an error.
    EXPECT_EQ(rNext.getResultCode(), S_OK);
    EXPECT_EQ(text(rNext.getText()), "foreign");
    EXPECT_EQ(text(rNext.getComponent()), "Elsewhere");
    EXPECT_EQ(rNext.getInterfaceID(), com::Guid(IID_ITestApi));
}

TEST(ErrorInfo, WarningStoresTheSuccessForm)
{
    ReleaseLogCapture log;
    ComObjPtr<TestApiObject> p = newObject();
    // The severity bit, the top bit of an HRESULT, is clear in the result, so a caller testing
    // with FAILED() carries on.
    EXPECT_EQ(p->setWarning(QUIL_E_OBJECT_NOT_FOUND, "Odd"), 0x00BB0001);
    com::ErrorInfo info;
    info.initFromCurrentThread();
    EXPECT_EQ(info.getResultCode(), 0x00BB0001);
    auto const aLines = log.lines();
    ASSERT_EQ(aLines.size(), 1u);
    // rfind with position 0 can match only at the very start of the line, so this checks a prefix.
    EXPECT_EQ(aLines[0].rfind("WARNING [COM]: aRC=", 0), 0u) << aLines[0];
    // A success code is refused with E_FAIL, just as setError does.
    EXPECT_EQ(p->setWarning(S_OK, "no"), E_FAIL);
}

TEST(ErrorInfo, ErrorObjectAttributes)
{
    ComObjPtr<QuillstoneErrorInfo> pInfo;
    ASSERT_EQ(pInfo.createObject<com::NoLock>(), S_OK);
    pInfo->init(E_FAIL, com::Guid(), "C", "T");
    com::Bstr bstrIID;
    EXPECT_EQ(pInfo->get_InterfaceID(bstrIID.asOutParam()), S_OK);
    // An empty interface ID comes back as an allocated empty string, not as a null pointer.
    ASSERT_NE(bstrIID.raw(), nullptr);
    EXPECT_TRUE(bstrIID.isEmpty());
    // Preset to a real ID, so that reading back an empty one proves GetGUID wrote to it.
    GUID guid = IID_ITestApi;
    EXPECT_EQ(pInfo->GetGUID(&guid), S_OK);
    EXPECT_TRUE(com::Guid(guid).isEmpty());
    EXPECT_EQ(pInfo->get_Text(nullptr), E_POINTER);
    EXPECT_EQ(pInfo->GetHelpContext(nullptr), E_NOTIMPL);
    // Preset to a non-null pointer for the same reason: null afterwards means get_Next stored it.
    // No reference is held through this pointer.
    IQuillstoneErrorInfo *pNext = pInfo;
    EXPECT_EQ(pInfo->get_Next(&pNext), S_OK);
    EXPECT_EQ(pNext, nullptr);
}

// The keeper takes the thread's error when constructed and puts it back when destroyed, discarding
// what was set in between.
TEST(ErrorInfo, KeeperRestoresTheFirstError)
{
    ComObjPtr<TestApiObject> p = newObject();
    p->setError(E_FAIL, "first");
    {
        com::ErrorInfoKeeper keeper;
        EXPECT_EQ(text(keeper.getText()), "first");
        p->setError(E_INVALIDARG, "own");
    }
    com::ErrorInfo info;
    info.initFromCurrentThread();
    EXPECT_EQ(text(info.getText()), "first");

    // forget keeps whatever the thread has then; a keeper of nothing restores "none".
    p->setError(E_FAIL, "first");
    {
        com::ErrorInfoKeeper keeper;
        p->setError(E_INVALIDARG, "own");
        // After this the destructor leaves the thread alone, so "own" survives the block.
        keeper.forget();
    }
    info.initFromCurrentThread();
    EXPECT_EQ(text(info.getText()), "own");
    {
        // The read just above emptied the thread, so this keeper holds nothing, and its destructor
        // clears "own".
        com::ErrorInfoKeeper keeper;
        p->setError(E_INVALIDARG, "own");
    }
    info.initFromCurrentThread();
    EXPECT_FALSE(info.isBasicAvailable());
}

// A registry store of the test's own, holding the names of two interfaces.
class InterfaceNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char szDir[] = "/tmp/quilmain-test-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
        const char *pszOld = getenv("QUIL_COM_REGISTRY");
        // Kept apart from the string, since a variable set to an empty value must be restored
        // differently from one that was unset.
        m_fHadOld = pszOld != nullptr;
        if (pszOld)
            m_strOld = pszOld;
        // The old value is copied before this call, because setenv may invalidate the pointer
        // getenv returned.
        setenv("QUIL_COM_REGISTRY", (m_strDir + "/store").c_str(), 1);
        for (auto [pIID, pszName] : {std::pair{&IID_ITestApi, "ITestApi"}, std::pair{&IID_IUnknown, "IUnknown"}})
            ASSERT_EQ(com::RegSetValue(std::string("Interface\\") + com::Guid(*pIID).toStringCurly().c_str(), "",
                                       pszName),
                      S_OK);
    }
    void TearDown() override
    {
        if (m_fHadOld)
            setenv("QUIL_COM_REGISTRY", m_strOld.c_str(), 1);
        else
            unsetenv("QUIL_COM_REGISTRY");
        std::string const strStore = m_strDir + "/store";
        // The files go first: rmdir removes only an empty directory.
        std::remove(strStore.c_str());
        std::remove((strStore + ".lock").c_str());
        rmdir(m_strDir.c_str());
    }

private:
    std::string m_strDir;
    std::string m_strOld;
    bool m_fHadOld = false;
};

TEST_F(InterfaceNames, ErrorAndCalleeNamesComeFromTheRegistry)
{
    ComObjPtr<TestApiObject> p = newObject();
    p->setError(E_FAIL, "named");
    com::ErrorInfo info;
    info.initFromCurrentThread();
    EXPECT_EQ(text(info.getInterfaceName()), "ITestApi");
    // An interface without an entry in the store yields an empty name, not an error.
    EXPECT_TRUE(com::interfaceNameFromRegistry(com::Guid(IID_IDispatch)).isEmpty());

    // IUnknown is not after ISupportErrorInfo in the map: the object answers S_FALSE, which
    // still counts as support.
    p->setError(E_FAIL, "through IUnknown");
    // Reads the thread's error on behalf of a called object and interface, and remembers that
    // interface as the callee, separate from the one that set the error.
    com::ErrorInfo callee(static_cast<ITestApi *>(p), IID_IUnknown);
    EXPECT_TRUE(callee.isFullAvailable());
    EXPECT_EQ(text(callee.getText()), "through IUnknown");
    EXPECT_EQ(callee.getCalleeIID(), com::Guid(IID_IUnknown));
    EXPECT_EQ(text(callee.getCalleeName()), "IUnknown");
}

// A progress object of the test's own that only hands out an error object.
struct FakeProgress : com::DispatchImpl<IProgress>
{
    // Null until a test assigns it, which stands for a progress without error information.
    ComPtr<IQuillstoneErrorInfo> pErrorInfo;

    HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
    // Constant counts: the object lives on the test's stack and must not delete itself when a
    // caller releases it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // The one getter with a real answer; the caller receives a reference of its own.
    HRESULT get_ErrorInfo(IQuillstoneErrorInfo **aErrorInfo) override { return pErrorInfo.queryInterfaceTo(aErrorInfo); }
    HRESULT get_Id(BSTR *) override { return E_NOTIMPL; }
    HRESULT get_Description(BSTR *) override { return E_NOTIMPL; }
    HRESULT get_Initiator(IUnknown **) override { return E_NOTIMPL; }
    HRESULT get_Cancelable(BOOL *) override { return E_NOTIMPL; }
    HRESULT get_Percent(ULONG *) override { return E_NOTIMPL; }
    HRESULT get_TimeRemaining(LONG *) override { return E_NOTIMPL; }
    HRESULT get_Completed(BOOL *) override { return E_NOTIMPL; }
    HRESULT get_Canceled(BOOL *) override { return E_NOTIMPL; }
    HRESULT get_ResultCode(LONG *) override { return E_NOTIMPL; }
    HRESULT get_OperationCount(ULONG *) override { return E_NOTIMPL; }
    HRESULT get_Operation(ULONG *) override { return E_NOTIMPL; }
    HRESULT get_OperationDescription(BSTR *) override { return E_NOTIMPL; }
    HRESULT get_OperationPercent(ULONG *) override { return E_NOTIMPL; }
    HRESULT get_OperationWeight(ULONG *) override { return E_NOTIMPL; }
    HRESULT get_Timeout(ULONG *) override { return E_NOTIMPL; }
    HRESULT put_Timeout(ULONG) override { return E_NOTIMPL; }
    HRESULT SetCurrentOperationProgress(ULONG) override { return E_NOTIMPL; }
    HRESULT SetNextOperation(BSTR, ULONG) override { return E_NOTIMPL; }
    HRESULT WaitForCompletion(LONG) override { return E_NOTIMPL; }
    HRESULT WaitForOperationCompletion(ULONG, LONG) override { return E_NOTIMPL; }
    HRESULT WaitForAsyncProgressCompletion(IProgress *) override { return E_NOTIMPL; }
    HRESULT Cancel() override { return E_NOTIMPL; }
};

TEST(ErrorInfo, ProgressErrorInfo)
{
    FakeProgress progress;
    // No error object has been assigned yet, so there is nothing to read.
    EXPECT_FALSE(com::ProgressErrorInfo(&progress).isBasicAvailable());

    ComObjPtr<QuillstoneErrorInfo> pInfo;
    ASSERT_EQ(pInfo.createObject<com::NoLock>(), S_OK);
    pInfo->init(QUIL_E_VM_ERROR, com::Guid(IID_ITestApi), "Progress", "failed late");
    progress.pErrorInfo = static_cast<IQuillstoneErrorInfo *>(pInfo);
    // The error comes from the progress object, not the thread: no setError call was made in this
    // test.
    com::ProgressErrorInfo const info(&progress);
    EXPECT_TRUE(info.isFullAvailable());
    EXPECT_EQ(info.getResultCode(), QUIL_E_VM_ERROR);
    EXPECT_EQ(text(info.getText()), "failed late");
}

} // namespace
