// The free-threaded marshaler placeholder: an aggregated object whose IMarshal delegates its
// references to the outer object. Its own unknown counts separately and is what the outer
// object holds; the marshaler keeps only a plain pointer to the outer, so the two never hold
// each other alive.
#include <com/marshal.h>

#include <atomic>
#include <new>

namespace {

class FreeThreadedMarshaler final : public IMarshal
{
public:
    explicit FreeThreadedMarshaler(IUnknown *pOuter) : m_inner(this), m_pOuter(pOuter) {}

    // IMarshal: the outer object's identity and count.
    HRESULT QueryInterface(REFIID riid, void **ppv) override { return m_pOuter->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return m_pOuter->AddRef(); }
    ULONG Release() override { return m_pOuter->Release(); }

    /** The non-delegating unknown the outer object holds. */
    class Inner final : public IUnknown
    {
    public:
        explicit Inner(FreeThreadedMarshaler *pOwner) : m_pOwner(pOwner) {}

        HRESULT QueryInterface(REFIID riid, void **ppv) override
        {
            if (!ppv)
                return E_POINTER;
            *ppv = nullptr;
            if (riid == IID_IUnknown)
            {
                AddRef();
                *ppv = this;
                return S_OK;
            }
            if (riid == IID_IMarshal)
            {
                IMarshal *pMarshal = m_pOwner;
                pMarshal->AddRef();
                *ppv = pMarshal;
                return S_OK;
            }
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return ++m_cRefs; }
        ULONG Release() override
        {
            ULONG const cNew = --m_cRefs;
            if (cNew == 0)
                delete m_pOwner;
            return cNew;
        }

    private:
        FreeThreadedMarshaler *m_pOwner;
        std::atomic<ULONG> m_cRefs{1};
    };

    Inner m_inner;

private:
    IUnknown *m_pOuter;
};

} // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown *punkOuter, IUnknown **ppunkMarshal) noexcept
{
    if (!ppunkMarshal)
        return E_INVALIDARG;
    *ppunkMarshal = nullptr;
    if (!punkOuter)
        return E_INVALIDARG;
    auto *pMarshaler = new (std::nothrow) FreeThreadedMarshaler(punkOuter);
    if (!pMarshaler)
        return E_OUTOFMEMORY;
    *ppunkMarshal = &pMarshaler->m_inner;
    return S_OK;
}
