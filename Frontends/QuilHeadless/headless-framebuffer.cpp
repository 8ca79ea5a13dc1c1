// The headless framebuffer: memory of the guest's size, resized at once on request.
#include "headless-framebuffer.h"

HRESULT HeadlessFramebuffer::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IFramebuffer || riid == IID_IUnknown || riid == IID_IDispatch)
    {
        *ppv = static_cast<IFramebuffer *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG HeadlessFramebuffer::AddRef()
{
    return ++m_cRefs;
}

ULONG HeadlessFramebuffer::Release()
{
    ULONG const c = --m_cRefs;
    if (!c)
        delete this;
    return c;
}

HRESULT HeadlessFramebuffer::get_Address(BYTE **aAddress)
{
    if (!aAddress)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *aAddress = m_pixels.empty() ? nullptr : m_pixels.data();
    return S_OK;
}

HRESULT HeadlessFramebuffer::get_Width(ULONG *aWidth)
{
    if (!aWidth)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *aWidth = m_cx;
    return S_OK;
}

HRESULT HeadlessFramebuffer::get_Height(ULONG *aHeight)
{
    if (!aHeight)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *aHeight = m_cy;
    return S_OK;
}

HRESULT HeadlessFramebuffer::get_BitsPerPixel(ULONG *aBitsPerPixel)
{
    if (!aBitsPerPixel)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *aBitsPerPixel = m_cx ? 32 : 0;
    return S_OK;
}

HRESULT HeadlessFramebuffer::get_BytesPerLine(ULONG *aBytesPerLine)
{
    if (!aBytesPerLine)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *aBytesPerLine = m_cx * 4;
    return S_OK;
}

HRESULT HeadlessFramebuffer::get_PixelFormat(ULONG *aPixelFormat)
{
    if (!aPixelFormat)
        return E_POINTER;
    *aPixelFormat = FramebufferPixelFormat_FOURCC_RGB;
    return S_OK;
}

HRESULT HeadlessFramebuffer::get_UsesGuestVRAM(BOOL *aUsesGuestVRAM)
{
    if (!aUsesGuestVRAM)
        return E_POINTER;
    *aUsesGuestVRAM = FALSE;
    return S_OK;
}

HRESULT HeadlessFramebuffer::get_HeightReduction(ULONG *aHeightReduction)
{
    if (!aHeightReduction)
        return E_POINTER;
    *aHeightReduction = 0;
    return S_OK;
}

HRESULT HeadlessFramebuffer::get_Overlay(IFramebufferOverlay **aOverlay)
{
    if (!aOverlay)
        return E_POINTER;
    *aOverlay = nullptr;
    return S_OK;
}

HRESULT HeadlessFramebuffer::get_WinId(LONG64 *aWinId)
{
    if (!aWinId)
        return E_POINTER;
    *aWinId = 0;
    return S_OK;
}

HRESULT HeadlessFramebuffer::Lock()
{
    m_lock.lock();
    return S_OK;
}

HRESULT HeadlessFramebuffer::Unlock()
{
    m_lock.unlock();
    return S_OK;
}

HRESULT HeadlessFramebuffer::NotifyUpdate(ULONG, ULONG, ULONG, ULONG)
{
    return S_OK;
}

HRESULT HeadlessFramebuffer::RequestResize(ULONG, ULONG, BYTE *, ULONG, ULONG, ULONG aWidth, ULONG aHeight,
                                           BOOL *aFinished)
{
    if (!aFinished)
        return E_POINTER;
    // The largest screen the display offers is far below this; a bad size resizes nothing.
    if (aWidth > 16384 || aHeight > 16384)
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_cx = aWidth;
    m_cy = aHeight;
    m_pixels.assign(size_t(aWidth) * aHeight * 4, 0);
    *aFinished = TRUE;
    return S_OK;
}

HRESULT HeadlessFramebuffer::VideoModeSupported(ULONG, ULONG, ULONG, BOOL *aSupported)
{
    if (!aSupported)
        return E_POINTER;
    *aSupported = TRUE;
    return S_OK;
}

HRESULT HeadlessFramebuffer::GetVisibleRegion(BYTE *, ULONG, ULONG *aCountCopied)
{
    if (!aCountCopied)
        return E_POINTER;
    *aCountCopied = 0;
    return S_OK;
}

HRESULT HeadlessFramebuffer::SetVisibleRegion(BYTE *, ULONG)
{
    return S_OK;
}

HRESULT HeadlessFramebuffer::ProcessVHWACommand(BYTE *)
{
    return E_NOTIMPL;
}
