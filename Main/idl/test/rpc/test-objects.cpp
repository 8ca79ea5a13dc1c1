/*
 * Implements the named node and the error object used on both sides of the transport, plus the
 * codec that carries a chain of errors across. An error object has two interface faces over one
 * reference count, and each entry holds a reference to the next. The encoder walks such a chain
 * through its public interface, and the decoder rebuilds it from the same byte order.
 */
#include "test-objects.h"

#include <com/rpc/errorinfo-codec.h>

namespace rpctest {

// Atomic because nodes are created and destroyed on several threads.
std::atomic<int> TestNode::s_cAlive{0};

HRESULT TestNode::get_Name(BSTR *aName)
{
    if (!aName)
        return E_POINTER;
    *aName = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
    return *aName ? S_OK : E_OUTOFMEMORY;
}

// Takes its own reference to pNext; the caller keeps the one it had and must still release it.
TestErrorInfo::TestErrorInfo(LONG lResultCode, std::u16string description, TestErrorInfo *pNext)
    : m_lResultCode(lResultCode), m_description(std::move(description)), m_pNext(pNext)
{
    // The face forwards every call to its owner, so this must be set before the face is handed
    // out.
    m_face.pOwner = this;
    if (m_pNext)
        m_pNext->AddRef();
}

TestErrorInfo::~TestErrorInfo()
{
    if (m_pNext)
        m_pNext->Release();
}

// IUnknown gives the same pointer from either face, which keeps COM identity intact.
HRESULT TestErrorInfo::QueryInterface(REFIID iid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IErrorInfo)
        *ppv = static_cast<IErrorInfo *>(this);
    else if (iid == IID_ITestErrorInfo)
        *ppv = static_cast<ITestErrorInfo *>(&m_face);
    else
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG TestErrorInfo::Release()
{
    // Kept in a local because the member is gone after the delete.
    ULONG const cRefs = --m_cRefs;
    if (!cRefs)
        delete this;
    return cRefs;
}

HRESULT TestErrorInfo::GetGUID(GUID *pGuid)
{
    if (!pGuid)
        return E_POINTER;
    *pGuid = IID_ITestRoot;
    return S_OK;
}

HRESULT TestErrorInfo::GetSource(BSTR *pbstr)
{
    if (!pbstr)
        return E_POINTER;
    *pbstr = SysAllocString(u"TestRoot");
    return S_OK;
}

HRESULT TestErrorInfo::GetDescription(BSTR *pbstr)
{
    if (!pbstr)
        return E_POINTER;
    *pbstr = SysAllocStringLen(m_description.data(), static_cast<UINT>(m_description.size()));
    return S_OK;
}

HRESULT TestErrorInfo::GetHelpFile(BSTR *pbstr)
{
    if (!pbstr)
        return E_POINTER;
    *pbstr = nullptr;
    return S_OK;
}

HRESULT TestErrorInfo::GetHelpContext(DWORD *pdw)
{
    if (!pdw)
        return E_POINTER;
    *pdw = 0;
    return S_OK;
}

// The end of the chain is a null pointer with S_OK, not an error.
HRESULT TestErrorInfo::Face::get_Next(ITestErrorInfo **pp)
{
    if (!pp)
        return E_POINTER;
    *pp = pOwner->m_pNext ? &pOwner->m_pNext->m_face : nullptr;
    if (*pp)
        (*pp)->AddRef();
    return S_OK;
}

namespace {

/** Writes the chain through ITestErrorInfo alone, first entry first, ended by a 0 byte. */
void encodeChain(com::rpc::Writer &writer, IErrorInfo *pErrorInfo)
{
    // Stays null for an error object without this interface, and then only the closing 0 is
    // written.
    ITestErrorInfo *pCur = nullptr;
    pErrorInfo->QueryInterface(IID_ITestErrorInfo, reinterpret_cast<void **>(&pCur));
    while (pCur)
    {
        LONG lResult = 0;
        pCur->get_ResultCode(&lResult);
        Bstr description;
        pCur->GetDescription(description.out());
        writer.putU8(1);
        writer.putU32(static_cast<uint32_t>(lResult));
        writer.putBstr(description.get());
        ITestErrorInfo *pNext = nullptr;
        // Fetched before the release below, which may destroy the current entry and its hold on
        // the next.
        pCur->get_Next(&pNext);
        pCur->Release();
        pCur = pNext;
    }
    writer.putU8(0);
}

// Reads the rest of the chain first, since an entry's next pointer is fixed at construction. For
// "outer" then "inner" the bytes are 1, code, text, 1, code, text, 0, and "inner" is built first.
TestErrorInfo *decodeOne(com::rpc::Reader &reader)
{
    if (!reader.getU8())
        return nullptr;
    LONG const lResult = static_cast<LONG>(reader.getU32());
    Bstr description;
    *description.out() = reader.getBstr();
    TestErrorInfo *pNext = decodeOne(reader);
    auto *pInfo = new TestErrorInfo(lResult, description.text(), pNext);
    // The new entry has its own reference by now.
    if (pNext)
        pNext->Release();
    return pInfo;
}

IErrorInfo *decodeChain(com::rpc::Reader &reader)
{
    return decodeOne(reader);
}

} // namespace

void registerTestApi() noexcept
{
    registerQuilRpcTestProxies();
    com::rpc::registerErrorInfoCodec({&IID_ITestErrorInfo, encodeChain, decodeChain});
}

} // namespace rpctest
