// Failures: error objects by value, exceptions in methods, peer death.
#include "rpc-fixture.h"

#include <com/supporterrorinfo.h>

#include <string>
#include <thread>

using namespace rpctest;

namespace {

TEST(RpcFailures, ErrorChainsCrossByValueAndExceptionsBecomeResults)
{
    ServerProcess server;
    Ref<ITestRoot> root(server.root());
    ASSERT_NE(root.get(), nullptr);

    // Callers ask the callee before they take the error object; the proxy answers itself.
    Ref<ISupportErrorInfo> support;
    ASSERT_EQ(root->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void **>(support.out())), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITestRoot), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);

    ASSERT_EQ(root->Fail(0), E_FAIL);
    IErrorInfo *pInfo = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &pInfo), S_OK);
    Ref<IErrorInfo> info(pInfo);
    Ref<ITestErrorInfo> chain;
    ASSERT_EQ(info->QueryInterface(IID_ITestErrorInfo, reinterpret_cast<void **>(chain.out())), S_OK)
        << "the registered codec rebuilt the whole object";
    LONG lResult = 0;
    chain->get_ResultCode(&lResult);
    EXPECT_EQ(lResult, E_FAIL);
    Bstr text;
    chain->GetDescription(text.out());
    EXPECT_EQ(text.text(), u"outer");
    Ref<ITestErrorInfo> next;
    ASSERT_EQ(chain->get_Next(next.out()), S_OK);
    ASSERT_NE(next.get(), nullptr);
    next->get_ResultCode(&lResult);
    EXPECT_EQ(lResult, E_INVALIDARG);
    next->GetDescription(text.out());
    EXPECT_EQ(text.text(), u"inner");

    // A stale error object is cleared by the next call.
    ASSERT_EQ(root->Fail(0), E_FAIL);
    ASSERT_EQ(root->Null(), S_OK);
    EXPECT_EQ(GetErrorInfo(0, &pInfo), S_FALSE);

    EXPECT_EQ(root->Fail(1), E_OUTOFMEMORY) << "std::bad_alloc in the method";
    EXPECT_EQ(root->Fail(2), E_UNEXPECTED) << "any other exception";
    EXPECT_EQ(root->Null(), S_OK) << "the server goes on serving";
}

/** The calling thread's error object as "<source>: <text>", with its interface; "" for none. */
std::string takeErrorText(GUID *pGuid = nullptr)
{
    IErrorInfo *pInfo = nullptr;
    if (GetErrorInfo(0, &pInfo) != S_OK)
        return "";
    Ref<IErrorInfo> info(pInfo);
    Bstr source, text;
    info->GetSource(source.out());
    info->GetDescription(text.out());
    if (pGuid)
        info->GetGUID(pGuid);
    auto narrow = [](const std::u16string &str) { return std::string(str.begin(), str.end()); };
    return narrow(source.text()) + ": " + narrow(text.text());
}

// Each failure says what became of the server, naming the method.
TEST(RpcFailures, ServerDeathFailsTheCallInFlightThenLaterCalls)
{
    ServerProcess server;
    ITestRoot *pRoot = server.root();
    ASSERT_NE(pRoot, nullptr);
    HRESULT hrcBlocked = S_OK;
    std::string strBlocked;
    GUID guidBlocked = {};
    std::thread caller([&] {
        hrcBlocked = pRoot->Block();
        strBlocked = takeErrorText(&guidBlocked);
    });
    // Let the call reach the server before it dies.
    LONG lNodes, lLocks;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(pRoot->Counts(&lNodes, &lLocks), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.kill9();
    caller.join();
    EXPECT_EQ(hrcBlocked, static_cast<HRESULT>(0x800706BE));
    EXPECT_EQ(strBlocked, "COM transport: The process that serves this object ended during the call (ITestRoot::Block)");
    EXPECT_TRUE(guidBlocked == IID_ITestRoot);
    EXPECT_EQ(pRoot->Null(), static_cast<HRESULT>(0x800706BA));
    EXPECT_EQ(takeErrorText(), "COM transport: The process that serves this object has ended or cannot be reached "
                               "(ITestRoot::Null)");
    Bstr out(u"kept?");
    EXPECT_EQ(pRoot->EchoString(nullptr, out.out()), static_cast<HRESULT>(0x800706BA));
    EXPECT_EQ(out.get(), nullptr) << "out values are cleared";
    EXPECT_NE(takeErrorText().find("(ITestRoot::EchoString)"), std::string::npos);
    pRoot->Release();
}

TEST(RpcFailures, PeerThatAnswersWithTheResultsOfALostPeerKeepsItsOwnErrorObject)
{
    // A process that relays the failure of a third one answered: the transport adds nothing.
    ServerProcess server;
    Ref<ITestRoot> root(server.root());
    ASSERT_NE(root.get(), nullptr);
    EXPECT_EQ(root->Fail(3), static_cast<HRESULT>(0x800706BE));
    EXPECT_EQ(takeErrorText(), "TestRoot: relayed");
    EXPECT_EQ(root->Fail(4), static_cast<HRESULT>(0x800706BA));
    EXPECT_EQ(takeErrorText(), "");
}

TEST(RpcFailures, ServerDeathWhileIdleFailsTheNextCallAsUnavailable)
{
    // Between calls nobody may be reading this connection: the death must still read as the
    // server being gone, not as a request that could not be sent.
    ServerProcess server;
    ITestRoot *pRoot = server.root();
    ASSERT_NE(pRoot, nullptr);
    ASSERT_EQ(pRoot->Null(), S_OK);
    server.kill9();
    ::waitpid(server.pid(), nullptr, 0);
    EXPECT_EQ(pRoot->Null(), static_cast<HRESULT>(0x800706BA));
    EXPECT_NE(takeErrorText().find("The process that serves this object has ended or cannot be reached (ITestRoot::Null)"),
              std::string::npos);
    EXPECT_EQ(pRoot->Null(), static_cast<HRESULT>(0x800706BA));
    pRoot->Release();
}

} // namespace
