// IQuillstoneErrorInfo chains by value: each entry's result code, interface id, component and
// text, first entry first, each behind a 1 byte and the chain ended by a 0 byte.
#include <glue/errorinfo-transport.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/guid.h>

#include <QuilAPI.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace com {

namespace {

/** A received entry: immutable, answering IQuillstoneErrorInfo and IErrorInfo. */
class ReceivedErrorInfo final : public IQuillstoneErrorInfo
{
public:
    /** Takes over the strings and one reference to pNext. */
    ReceivedErrorInfo(LONG lResultCode, Bstr &&iid, Bstr &&component, Bstr &&text,
                      ReceivedErrorInfo *pNext) noexcept
        : m_lResultCode(lResultCode), m_iid(std::move(iid)), m_component(std::move(component)),
          m_text(std::move(text)), m_pNext(pNext)
    {
    }

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IErrorInfo || iid == IID_IQuillstoneErrorInfo)
        {
            *ppv = static_cast<IQuillstoneErrorInfo *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        ULONG const cRefs = --m_cRefs;
        if (cRefs)
            return cRefs;
        // Frees the entries the chain alone held one after the other, not by recursion, so a
        // long chain from a peer cannot exhaust the stack.
        for (ReceivedErrorInfo *p = this; p;)
        {
            ReceivedErrorInfo *pNext = p->m_pNext;
            delete p;
            p = pNext && --pNext->m_cRefs == 0 ? pNext : nullptr;
        }
        return 0;
    }

    // IErrorInfo shows the same entry: its interface, component and text.
    HRESULT GetGUID(GUID *pGuid) override
    {
        if (!pGuid)
            return E_POINTER;
        *pGuid = Guid(m_iid).ref();
        return S_OK;
    }
    HRESULT GetSource(BSTR *pbstr) override { return copyOut(m_component, pbstr); }
    HRESULT GetDescription(BSTR *pbstr) override { return copyOut(m_text, pbstr); }
    HRESULT GetHelpFile(BSTR *pbstr) override { return copyOut(Bstr(), pbstr); }
    HRESULT GetHelpContext(DWORD *pdw) override
    {
        if (!pdw)
            return E_POINTER;
        *pdw = 0;
        return S_OK;
    }

    HRESULT get_ResultCode(LONG *aResultCode) override
    {
        if (!aResultCode)
            return E_POINTER;
        *aResultCode = m_lResultCode;
        return S_OK;
    }
    HRESULT get_InterfaceID(BSTR *aInterfaceID) override { return copyOut(m_iid, aInterfaceID); }
    HRESULT get_Component(BSTR *aComponent) override { return copyOut(m_component, aComponent); }
    HRESULT get_Text(BSTR *aText) override { return copyOut(m_text, aText); }
    HRESULT get_Next(IQuillstoneErrorInfo **aNext) override
    {
        if (!aNext)
            return E_POINTER;
        *aNext = m_pNext;
        if (m_pNext)
            m_pNext->AddRef();
        return S_OK;
    }

private:
    ~ReceivedErrorInfo() = default;

    static HRESULT copyOut(const Bstr &str, BSTR *pbstr) noexcept
    {
        if (!pbstr)
            return E_POINTER;
        try
        {
            str.cloneTo(pbstr);
            return S_OK;
        }
        catch (const std::bad_alloc &)
        {
            return E_OUTOFMEMORY;
        }
    }

    std::atomic<ULONG> m_cRefs{1};
    LONG const m_lResultCode;
    Bstr m_iid;
    Bstr m_component;
    Bstr m_text;
    ReceivedErrorInfo *const m_pNext;   ///< owns one reference, given back by Release
};

void encodeChain(rpc::Writer &writer, IErrorInfo *pErrorInfo)
{
    ComPtr<IQuillstoneErrorInfo> pCur;
    pErrorInfo->QueryInterface(IID_IQuillstoneErrorInfo, reinterpret_cast<void **>(pCur.asOutParam()));
    while (pCur)
    {
        LONG lResult = 0;
        Bstr iid, component, text;
        pCur->get_ResultCode(&lResult);
        pCur->get_InterfaceID(iid.asOutParam());
        pCur->get_Component(component.asOutParam());
        pCur->get_Text(text.asOutParam());
        writer.putU8(1);
        writer.putU32(static_cast<uint32_t>(lResult));
        writer.putBstr(iid.raw());
        writer.putBstr(component.raw());
        writer.putBstr(text.raw());
        ComPtr<IQuillstoneErrorInfo> pNext;
        pCur->get_Next(pNext.asOutParam());
        pCur = pNext;
    }
    writer.putU8(0);
}

/** Reads the entries into a list first, then links them from the last: no recursion, so a
 *  long chain from a peer cannot exhaust the stack. */
IErrorInfo *decodeChain(rpc::Reader &reader)
{
    struct Entry
    {
        LONG lResult;
        Bstr iid, component, text;
    };
    std::vector<Entry> aEntries;
    while (reader.getU8())
    {
        Entry &e = aEntries.emplace_back();
        e.lResult = static_cast<LONG>(reader.getU32());
        *e.iid.asOutParam() = reader.getBstr();
        *e.component.asOutParam() = reader.getBstr();
        *e.text.asOutParam() = reader.getBstr();
    }
    ReceivedErrorInfo *pNext = nullptr;
    for (auto it = aEntries.rbegin(); it != aEntries.rend(); ++it)
        pNext = new ReceivedErrorInfo(it->lResult, std::move(it->iid), std::move(it->component),
                                      std::move(it->text), pNext);
    return pNext;
}

} // namespace

const rpc::ErrorInfoCodec &quillstoneErrorInfoCodec() noexcept
{
    static const rpc::ErrorInfoCodec s_codec{&IID_IQuillstoneErrorInfo, encodeChain, decodeChain};
    return s_codec;
}

void registerQuillstoneErrorInfoCodec() noexcept
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { rpc::registerErrorInfoCodec(quillstoneErrorInfoCodec()); });
}

} // namespace com
