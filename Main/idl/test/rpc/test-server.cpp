// The transport tests' server: offers TestRoot to the clients on the sockets it is given.
//
//     quilrpc-test-server --fd N [--fd M ...]
//
// Serves each inherited socket and exits when all of them have ended.
#include "test-objects.h"

#include <com/activation.h>
#include <com/local-server.h>
#include <com/module.h>
#include <com/rpc/channel.h>
#include <com/safearray.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using namespace rpctest;

namespace {

std::u16string widen(const char *psz)
{
    return std::u16string(psz, psz + std::strlen(psz));
}

/** A copy of a one-dimensional array: strings duplicated, interfaces referenced again. */
HRESULT copyArray(SAFEARRAY *psaIn, SAFEARRAY **ppsaOut)
{
    if (!ppsaOut)
        return E_POINTER;
    *ppsaOut = nullptr;
    if (!psaIn)
        return S_OK;
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(psaIn, &vt);
    GUID iid = IID_IUnknown;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH)
        SafeArrayGetIID(psaIn, &iid);
    ULONG const cElements = psaIn->rgsabound[0].cElements;
    SAFEARRAY *psa = SafeArrayCreateVectorEx(vt, 0, cElements, vt == VT_UNKNOWN || vt == VT_DISPATCH ? &iid : nullptr);
    if (!psa)
        return E_OUTOFMEMORY;
    void *pvIn = nullptr, *pvOut = nullptr;
    SafeArrayAccessData(psaIn, &pvIn);
    SafeArrayAccessData(psa, &pvOut);
    for (ULONG i = 0; i < cElements; ++i)
        if (vt == VT_BSTR)
        {
            BSTR bstr = static_cast<BSTR *>(pvIn)[i];
            static_cast<BSTR *>(pvOut)[i] = bstr ? SysAllocStringLen(bstr, SysStringLen(bstr)) : nullptr;
        }
        else if (vt == VT_UNKNOWN || vt == VT_DISPATCH)
        {
            IUnknown *p = static_cast<IUnknown **>(pvIn)[i];
            if (p)
                p->AddRef();
            static_cast<IUnknown **>(pvOut)[i] = p;
        }
    if (cElements && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH)
        std::memcpy(pvOut, pvIn, cElements * SafeArrayGetElemsize(psaIn));
    SafeArrayUnaccessData(psaIn);
    SafeArrayUnaccessData(psa);
    *ppsaOut = psa;
    return S_OK;
}

HRESULT setError(HRESULT hrc, const std::u16string &text, TestErrorInfo *pNext = nullptr)
{
    auto *pInfo = new TestErrorInfo(hrc, text, pNext);
    SetErrorInfo(0, pInfo);
    pInfo->Release();
    return hrc;
}

class TestRoot final : public SimpleObject<ITestRoot>
{
public:
    TestRoot() : m_pNode(new TestNode(u"root's node")) {}

    HRESULT Null() override { return S_OK; }
    HRESULT EchoString(BSTR aIn, BSTR *aOut) override
    {
        if (!aOut)
            return E_POINTER;
        *aOut = aIn ? SysAllocStringLen(aIn, SysStringLen(aIn)) : nullptr;
        return S_OK;
    }
    HRESULT EchoStrings(SAFEARRAY *aIn, SAFEARRAY **aOut) override { return copyArray(aIn, aOut); }
    HRESULT EchoBytes(SAFEARRAY *aIn, SAFEARRAY **aOut) override { return copyArray(aIn, aOut); }
    HRESULT EchoLongs(SAFEARRAY *aIn, SAFEARRAY **aOut) override { return copyArray(aIn, aOut); }
    HRESULT EchoULong64s(SAFEARRAY *aIn, SAFEARRAY **aOut) override { return copyArray(aIn, aOut); }
    HRESULT EchoBooleans(SAFEARRAY *aIn, SAFEARRAY **aOut) override { return copyArray(aIn, aOut); }
    HRESULT EchoColours(SAFEARRAY *aIn, SAFEARRAY **aOut) override { return copyArray(aIn, aOut); }
    HRESULT EchoNodes(SAFEARRAY *aIn, SAFEARRAY **aOut) override { return copyArray(aIn, aOut); }
    HRESULT EchoScalars(BOOL aBool, BYTE aOctet, SHORT aShort, USHORT aUShort, ULONG aULong, LONG64 aLong64, REFGUID aGuid,
                        TestColour aColour, BOOL *aBoolOut, BYTE *aOctetOut, SHORT *aShortOut, USHORT *aUShortOut,
                        ULONG *aULongOut, LONG64 *aLong64Out, GUID *aGuidOut, TestColour *aColourOut) override
    {
        *aBoolOut = aBool;
        *aOctetOut = aOctet;
        *aShortOut = aShort;
        *aUShortOut = aUShort;
        *aULongOut = aULong;
        *aLong64Out = aLong64;
        *aGuidOut = aGuid;
        *aColourOut = aColour;
        return S_OK;
    }
    HRESULT TwoOuts(BSTR *aName, LONG *aNumber) override
    {
        // The API's own wording for a null out pointer.
        for (auto [pv, pszName] : {std::pair<void *, const char *>(aName, "aName"), {aNumber, "aNumber"}})
            if (!pv)
            {
                char szText[128];
                std::snprintf(szText, sizeof(szText), "Output argument %s points to invalid memory location (%p)", pszName, pv);
                return setError(E_POINTER, widen(szText));
            }
        *aName = SysAllocString(u"two");
        *aNumber = 2;
        return S_OK;
    }
    HRESULT get_Node(ITestNode **aNode) override
    {
        m_pNode->AddRef();
        *aNode = m_pNode;
        return S_OK;
    }
    HRESULT NewNode(BSTR aName, ITestNode **aNode) override
    {
        *aNode = new TestNode(aName ? std::u16string(aName, SysStringLen(aName)) : std::u16string());
        return S_OK;
    }
    HRESULT Identity(ITestNode *aIn, ITestNode **aOut) override
    {
        if (aIn)
            aIn->AddRef();
        *aOut = aIn;
        return S_OK;
    }
    HRESULT IsOwnNode(ITestNode *aNode, BOOL *aOwn) override
    {
        void *pv = nullptr;
        *aOwn = aNode && SUCCEEDED(aNode->QueryInterface(IID_TestNodeImpl, &pv)) ? TRUE : FALSE;
        if (pv)
            static_cast<IUnknown *>(pv)->Release();
        return S_OK;
    }
    HRESULT CallBack(ITestCallback *aCallback, LONG aValue, LONG *aResult) override
    {
        if (!aCallback)
            return E_INVALIDARG;
        return aCallback->Ping(aValue, aResult);
    }
    HRESULT Fail(LONG aHow) override
    {
        switch (aHow)
        {
            case 0:
            {
                auto *pInner = new TestErrorInfo(E_INVALIDARG, u"inner", nullptr);
                setError(E_FAIL, u"outer", pInner);
                pInner->Release();
                return E_FAIL;
            }
            case 1: throw std::bad_alloc();
            default: throw std::runtime_error("test failure");
        }
    }
    HRESULT Block() override
    {
        for (;;)
            ::pause();
    }
    HRESULT Caller(LONG *aPid, LONG *aUid) override
    {
        pid_t pid = 0;
        uid_t uid = 0;
        if (!com::rpc::getCallerIdentity(&pid, &uid))
            return E_FAIL;
        *aPid = static_cast<LONG>(pid);
        *aUid = static_cast<LONG>(uid);
        return S_OK;
    }
    HRESULT Counts(LONG *aNodes, LONG *aModuleLocks) override
    {
        *aNodes = TestNode::s_cAlive;
        *aModuleLocks = com::module().lockCount();
        return S_OK;
    }
    HRESULT KeepNode(ITestNode *aNode) override
    {
        if (!aNode)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        aNode->AddRef();
        m_kept.push_back(aNode);
        return S_OK;
    }
    HRESULT Address(BYTE *) override { return S_OK; }

private:
    ~TestRoot() override
    {
        m_pNode->Release();
        for (ITestNode *p : m_kept)
            p->Release();
    }

    TestNode *m_pNode;
    std::mutex m_lock;
    std::vector<ITestNode *> m_kept;
};

/** Hands out the one root; LockServer holds the module. */
class RootFactory final : public IClassFactory
{
public:
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory)
        {
            *ppv = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory lives as long as the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppv) override
    {
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_pRoot)
            m_pRoot = new TestRoot;
        return m_pRoot->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL fLock) override
    {
        if (fLock)
            com::module().lock();
        else
            com::module().unlock();
        return S_OK;
    }

private:
    std::mutex m_lock;
    TestRoot *m_pRoot = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    registerTestApi();
    static RootFactory s_factory;
    DWORD dwCookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TestRoot, &s_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &dwCookie)))
        return 1;
    std::vector<std::shared_ptr<com::rpc::Connection>> channels;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--fd"))
            channels.push_back(com::rpc::openChannel(std::atoi(argv[i + 1])));
    if (channels.empty())
    {
        std::fprintf(stderr, "usage: quilrpc-test-server --fd N [--fd M ...]\n");
        return 2;
    }
    for (auto &pChannel : channels)
        if (pChannel)
            com::rpc::waitChannelClosed(*pChannel);
    // Detached pool threads may still run: leave without running destructors under them.
    std::fflush(nullptr);
    ::_exit(0);
}
