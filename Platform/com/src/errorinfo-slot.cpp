// The per-thread error slot. The slot holds one reference, given back when the thread ends.
#include <com/errorinfo.h>

namespace {

class ErrorSlot
{
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot &) = delete;
    ErrorSlot &operator=(const ErrorSlot &) = delete;
    ~ErrorSlot()
    {
        if (m_pErrorInfo)
            m_pErrorInfo->Release();
    }

    IErrorInfo *take() noexcept
    {
        IErrorInfo *p = m_pErrorInfo;
        m_pErrorInfo = nullptr;
        return p;
    }

    void put(IErrorInfo *pErrorInfo) noexcept
    {
        if (pErrorInfo)
            pErrorInfo->AddRef();
        IErrorInfo *pOld = m_pErrorInfo;
        m_pErrorInfo = pErrorInfo;
        // Released last: the old object's destructor may itself use the slot.
        if (pOld)
            pOld->Release();
    }

private:
    IErrorInfo *m_pErrorInfo = nullptr;
};

thread_local ErrorSlot g_ErrorSlot;

} // namespace

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo **ppErrorInfo) noexcept
{
    if (dwReserved != 0 || !ppErrorInfo)
        return E_INVALIDARG;
    *ppErrorInfo = g_ErrorSlot.take();
    return *ppErrorInfo ? S_OK : S_FALSE;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo *pErrorInfo) noexcept
{
    if (dwReserved != 0)
        return E_INVALIDARG;
    g_ErrorSlot.put(pErrorInfo);
    return S_OK;
}
