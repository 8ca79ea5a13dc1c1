// Error objects by value: first what every IErrorInfo shows, then, when a registered codec
// knows the object, that codec's payload with its interface id and length. A receiver that
// does not know the codec still gets a plain error object with the same texts.
#include "errorinfo-wire.h"

#include <rt/err.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <atomic>
#include <new>
#include <mutex>
#include <vector>

namespace com::rpc {

namespace {

// Guards g_codecs. Both lookups copy what they need out under it, so no codec function and no call
// into an error object runs with the lock held.
std::mutex g_codecLock;
std::vector<ErrorInfoCodec> g_codecs;

// Searches from the newest entry back, so of two codecs registered for the same interface id the
// later one wins. When it returns false, codec is left as it was.
bool findCodec(REFIID iid, ErrorInfoCodec &codec)
{
    std::lock_guard<std::mutex> guard(g_codecLock);
    for (auto it = g_codecs.rbegin(); it != g_codecs.rend(); ++it)
        if (*it->piid == iid)
        {
            codec = *it;
            return true;
        }
    return false;
}

/** The codec for the most specific interface pErrorInfo answers, or none. */
bool codecFor(IErrorInfo *pErrorInfo, ErrorInfoCodec &codec)
{
    // The search works on a copy because QueryInterface runs the object's own code: if that came
    // back to registerErrorInfoCodec on this thread, a held std::mutex would deadlock.
    std::vector<ErrorInfoCodec> codecs;
    {
        std::lock_guard<std::mutex> guard(g_codecLock);
        codecs = g_codecs;
    }
    // "Most specific" rests on registration order alone: the newest codec is asked first. A codec
    // for a base interface must be registered before one for an interface derived from it, or it
    // would win for both.
    for (auto it = codecs.rbegin(); it != codecs.rend(); ++it)
    {
        void *pv = nullptr;
        if (SUCCEEDED(pErrorInfo->QueryInterface(*it->piid, &pv)) && pv)
        {
            // Only the answer matters here. The reference QueryInterface added is dropped at once,
            // and the caller's own keeps the object alive.
            static_cast<IUnknown *>(pv)->Release();
            codec = *it;
            return true;
        }
    }
    return false;
}

/** An immutable error object with what IErrorInfo shows. */
class PlainErrorInfo final : public IErrorInfo
{
public:
    // Takes over the three strings, any of which may be null; the destructor frees them. The count
    // starts at 1, so the creator already holds a reference and must release it or pass it on.
    PlainErrorInfo(const GUID &guid, BSTR bstrSource, BSTR bstrDescription, BSTR bstrHelpFile, DWORD dwHelpContext) noexcept
        : m_guid(guid), m_bstrSource(bstrSource), m_bstrDescription(bstrDescription), m_bstrHelpFile(bstrHelpFile),
          m_dwHelpContext(dwHelpContext)
    {
    }
    PlainErrorInfo(const PlainErrorInfo &) = delete;
    PlainErrorInfo &operator=(const PlainErrorInfo &) = delete;

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IErrorInfo)
        {
            *ppv = static_cast<IErrorInfo *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        // The new count is kept in a local because no member may be read after the delete.
        ULONG const cRefs = --m_cRefs;
        if (!cRefs)
            delete this;
        return cRefs;
    }
    HRESULT GetGUID(GUID *pGuid) override { return pGuid ? (*pGuid = m_guid, S_OK) : E_POINTER; }
    HRESULT GetSource(BSTR *pbstr) override { return copy(m_bstrSource, pbstr); }
    HRESULT GetDescription(BSTR *pbstr) override { return copy(m_bstrDescription, pbstr); }
    HRESULT GetHelpFile(BSTR *pbstr) override { return copy(m_bstrHelpFile, pbstr); }
    HRESULT GetHelpContext(DWORD *pdw) override { return pdw ? (*pdw = m_dwHelpContext, S_OK) : E_POINTER; }

private:
    ~PlainErrorInfo()
    {
        SysFreeString(m_bstrSource);
        SysFreeString(m_bstrDescription);
        SysFreeString(m_bstrHelpFile);
    }

    // Gives the caller a string of its own to free. A null member yields null with S_OK, so
    // E_OUTOFMEMORY means only that copying an existing string failed.
    static HRESULT copy(BSTR bstr, BSTR *pbstr) noexcept
    {
        if (!pbstr)
            return E_POINTER;
        *pbstr = bstr ? SysAllocStringLen(bstr, SysStringLen(bstr)) : nullptr;
        return *pbstr || !bstr ? S_OK : E_OUTOFMEMORY;
    }

    std::atomic<ULONG> m_cRefs{1};
    GUID const m_guid;
    BSTR const m_bstrSource;
    BSTR const m_bstrDescription;
    BSTR const m_bstrHelpFile;
    DWORD const m_dwHelpContext;
};

/** Frees the string on every way out. */
struct BstrHolder
{
    BSTR bstr = nullptr;
    BstrHolder() = default;
    BstrHolder(const BstrHolder &) = delete;
    BstrHolder &operator=(const BstrHolder &) = delete;
    ~BstrHolder() { SysFreeString(bstr); }
    BSTR detach() noexcept
    {
        BSTR b = bstr;
        bstr = nullptr;
        return b;
    }
};

/** A new BSTR of the UTF-8 text; null when it does not convert or memory runs out. */
BSTR bstrFromUtf8(const char *psz) noexcept
{
    PRTUTF16 pwsz = nullptr;
    if (RT_FAILURE(RTStrToUtf16(psz, &pwsz)))
        return nullptr;
    BSTR bstr = SysAllocString(pwsz);
    RTUtf16Free(pwsz);
    return bstr;
}

} // namespace

void setPlainErrorInfo(const char *pszSource, const char *pszText, const GUID &guid) noexcept
{
    BstrHolder source, text;
    source.bstr = bstrFromUtf8(pszSource);
    text.bstr = bstrFromUtf8(pszText);
    // The holders keep the strings until the object exists: if the allocation fails, they free
    // them on return. After success both detach() calls must run, or the strings would be freed
    // twice.
    auto *pInfo = new (std::nothrow) PlainErrorInfo(guid, source.bstr, text.bstr, nullptr, 0);
    if (!pInfo)
        return;
    source.detach();
    text.detach();
    SetErrorInfo(0, pInfo);
    // SetErrorInfo holds a reference of its own, so the one from construction is given up here.
    pInfo->Release();
}

// The entry keeps only the piid pointer, which later lookups dereference, so the id must outlive
// the registration. When memory runs out the codec stays unregistered.
void registerErrorInfoCodec(const ErrorInfoCodec &codec) noexcept
{
    try
    {
        std::lock_guard<std::mutex> guard(g_codecLock);
        g_codecs.push_back(codec);
    }
    catch (const std::bad_alloc &)
    {
    }
}

void encodeErrorInfo(Writer &writer, IErrorInfo *pErrorInfo)
{
    if (!pErrorInfo)
    {
        writer.putU8(0);
        return;
    }
    writer.putU8(1);
    GUID guid = {};
    pErrorInfo->GetGUID(&guid);
    writer.putGuid(guid);
    // Results are not checked: a getter that fails without storing anything leaves a null string.
    // The order source, description, help file must match the reads in decodeErrorInfo.
    for (HRESULT (IErrorInfo::*pfnGet)(BSTR *) : {&IErrorInfo::GetSource, &IErrorInfo::GetDescription, &IErrorInfo::GetHelpFile})
    {
        BstrHolder text;
        (pErrorInfo->*pfnGet)(&text.bstr);
        writer.putBstr(text.bstr);
    }
    DWORD dwHelpContext = 0;
    pErrorInfo->GetHelpContext(&dwHelpContext);
    writer.putU32(dwHelpContext);

    ErrorInfoCodec codec;
    if (!codecFor(pErrorInfo, codec))
    {
        writer.putU8(0);
        return;
    }
    // Encoded into a writer of its own because the length goes ahead of the bytes: a 20-byte
    // payload is sent as 1, the interface id, 20, then the 20 bytes.
    Writer payload;
    codec.pfnEncode(payload, pErrorInfo);
    writer.putU8(1);
    writer.putGuid(*codec.piid);
    writer.putU32(static_cast<uint32_t>(payload.buffer().size()));
    writer.putBytes(payload.buffer().data(), payload.buffer().size());
}

IErrorInfo *decodeErrorInfo(Reader &reader)
{
    if (!reader.getU8())
        return nullptr;
    GUID const guid = reader.getGuid();
    BstrHolder source, description, helpFile;
    source.bstr = reader.getBstr();
    description.bstr = reader.getBstr();
    helpFile.bstr = reader.getBstr();
    DWORD const dwHelpContext = reader.getU32();
    if (reader.getU8())
    {
        GUID const iidCodec = reader.getGuid();
        uint32_t const cbPayload = reader.getU32();
        // Checked before the buffer is allocated: a length of 4,000,000,000 with 12 bytes left
        // throws instead of asking for that much memory.
        if (cbPayload > reader.left())
            throw ProtocolError("error object longer than its message");
        std::vector<uint8_t> abPayload(cbPayload);
        // Read even when no codec matches, so that the reader ends up behind the error object and
        // whatever follows decodes correctly.
        reader.getBytes(abPayload.data(), cbPayload);
        ErrorInfoCodec codec;
        if (findCodec(iidCodec, codec))
        {
            Reader payload(abPayload.data(), abPayload.size());
            // A null result from the codec falls through to the plain object, built from the texts
            // already read.
            if (IErrorInfo *pErrorInfo = codec.pfnDecode(payload))
                return pErrorInfo;
        }
    }
    // The allocation comes before the detach() calls (C++17 order), so if it throws, the holders
    // still free the strings. The caller receives the object's first reference.
    return new PlainErrorInfo(guid, source.detach(), description.detach(), helpFile.detach(), dwHelpContext);
}

} // namespace com::rpc
