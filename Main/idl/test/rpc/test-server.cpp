// The transport tests' server, and the helpers the tests run in processes of their own.
//
//     quilrpc-test-server --fd N [--fd M ...]
//         serves TestRoot on each inherited socket; exits when all of them have ended
//     quilrpc-test-server --embedding
//         a local server: serves its home folder's endpoint and exits after an idle time
//         (QUIL_RPC_TEST_IDLE_MS, default 2000); QUIL_RPC_TEST_FD_REPORT names a file that
//         receives the descriptors it started with
//     quilrpc-test-server --hold
//         a client: activates TestRoot, locks the server, takes a node, says "ready" and waits
//     quilrpc-test-server --fd N --raw-fd M
//         as --fd, and answers every 43-byte request on socket M with 18 bytes (the sizes of
//         a null call and its reply), for the benchmark's raw baseline
//     quilrpc-test-server --greeting PATH --as UID
//         connects to PATH as user UID; exits 0 when the server refused with E_ACCESSDENIED
#include "test-objects.h"

#include <com/activation.h>
#include <com/local-server.h>
#include <com/module.h>
#include <com/rpc/channel.h>
#include <com/safearray.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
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
    /** A new node, then an array the transport cannot carry (8-byte elements for longs). */
    HRESULT NodeAndBadArray(ITestNode **aNode, SAFEARRAY **aLongs) override
    {
        *aNode = new TestNode(u"unsent");
        *aLongs = SafeArrayCreateVector(VT_UI8, 0, 1);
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
            // The results of a lost peer, as a process that relays another's failure answers.
            case 3: return setError(HRESULT_RPC_S_CALL_FAILED, u"relayed");
            case 4: return HRESULT_RPC_S_SERVER_UNAVAILABLE;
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
    HRESULT get_Pid(LONG *aPid) override
    {
        *aPid = static_cast<LONG>(::getpid());
        return S_OK;
    }
    // Like the API's root: the factory's own reference does not keep the process, others do.
    // The count and the module lock change together, so that a release racing with an add
    // never unlocks before the lock it undoes.
    ULONG AddRef() override
    {
        std::lock_guard<std::mutex> guard(m_refLock);
        ULONG const cRefs = SimpleObject::AddRef();
        if (cRefs == 2)
            com::module().lock();
        return cRefs;
    }
    ULONG Release() override
    {
        // Never the last reference: the factory keeps one for the process's life.
        std::lock_guard<std::mutex> guard(m_refLock);
        ULONG const cRefs = SimpleObject::Release();
        if (cRefs == 1)
            com::module().unlock();
        return cRefs;
    }

private:
    ~TestRoot() override
    {
        m_pNode->Release();
        for (ITestNode *p : m_kept)
            p->Release();
    }

    TestNode *m_pNode;
    std::mutex m_refLock;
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

/** The descriptors open right now, one per line, into the file named by pszReport. */
void reportDescriptors(const char *pszReport)
{
    std::string strFds;
    for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1)
            strFds += std::to_string(fd) + "\n";
    if (FILE *pFile = std::fopen(pszReport, "w"))
    {
        std::fputs(strFds.c_str(), pFile);
        std::fclose(pFile);
    }
}

int serveEmbedding(IClassFactory *pFactory)
{
    DWORD dwCookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TestRoot, pFactory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                                     &dwCookie)))
        return 1;
    if (FAILED(CoResumeClassObjects()))
        return 1;
    const char *pszIdle = std::getenv("QUIL_RPC_TEST_IDLE_MS");
    int const cMsIdle = pszIdle ? std::atoi(pszIdle) : 2000;
    int cMsQuiet = 0;
    while (cMsQuiet < cMsIdle)
    {
        ::usleep(50 * 1000);
        cMsQuiet = com::module().lockCount() == 0 ? cMsQuiet + 50 : 0;
    }
    CoSuspendClassObjects();
    return 0;
}

int hold()
{
    ITestRoot *pRoot = nullptr;
    IClassFactory *pFactory = nullptr;
    ITestNode *pNode = nullptr;
    HRESULT hrc = CoCreateInstance(CLSID_TestRoot, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestRoot, reinterpret_cast<void **>(&pRoot));
    if (SUCCEEDED(hrc))
        hrc = CoGetClassObject(CLSID_TestRoot, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&pFactory));
    if (SUCCEEDED(hrc))
        hrc = pFactory->LockServer(TRUE);
    if (SUCCEEDED(hrc))
        hrc = pRoot->NewNode(nullptr, &pNode);
    if (FAILED(hrc))
    {
        std::fprintf(stderr, "quilrpc-test-server --hold: %#x\n", static_cast<unsigned>(hrc));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

void rawEcho(int fd)
{
    char abRequest[43], abReply[18] = {};
    while (::recv(fd, abRequest, sizeof(abRequest), MSG_WAITALL) == static_cast<ssize_t>(sizeof(abRequest)))
        if (::send(fd, abReply, sizeof(abReply), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(abReply)))
            break;
    ::close(fd);
}

int greeting(const char *pszPath, uid_t uid)
{
    if (::setgid(uid) != 0 || ::setuid(uid) != 0)
        return 2;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, pszPath, sizeof(addr.sun_path) - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        return 3;
    struct
    {
        uint32_t u32Magic, u32Version;
        HRESULT hrc;
    } hello = {};
    if (::recv(fd, &hello, sizeof(hello), MSG_WAITALL) != static_cast<ssize_t>(sizeof(hello)))
        return 4;
    return hello.hrc == E_ACCESSDENIED ? 0 : 5;
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *pszReport = std::getenv("QUIL_RPC_TEST_FD_REPORT"))
        reportDescriptors(pszReport);
    registerTestApi();
    static RootFactory s_factory;
    if (argc == 2 && !std::strcmp(argv[1], "--embedding"))
        return serveEmbedding(&s_factory);
    if (argc == 2 && !std::strcmp(argv[1], "--hold"))
        return hold();
    if (argc == 5 && !std::strcmp(argv[1], "--greeting") && !std::strcmp(argv[3], "--as"))
        return greeting(argv[2], static_cast<uid_t>(std::atoi(argv[4])));
    DWORD dwCookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TestRoot, &s_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &dwCookie)))
        return 1;
    std::vector<std::shared_ptr<com::rpc::Connection>> channels;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--fd"))
            channels.push_back(com::rpc::openChannel(std::atoi(argv[i + 1])));
        else if (!std::strcmp(argv[i], "--raw-fd"))
            std::thread(rawEcho, std::atoi(argv[i + 1])).detach();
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
