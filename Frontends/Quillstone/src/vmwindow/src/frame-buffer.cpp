#include <vmwindow/UIFrameBuffer.h>

#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UIMachineView.h>

#include <globals/gui-thread-handoff.h>

#include <QCoreApplication>
#include <QRect>
#include <QRegion>

#include <cstring>

UIFrameBuffer::UIFrameBuffer(UIMachineView *pView) : m_pView(pView), m_scaleSize(-1, -1)
{
    RTCritSectInit(&m_lock);
    attachView(pView);
}

UIFrameBuffer::~UIFrameBuffer()
{
    RTCritSectDelete(&m_lock);
}

HRESULT UIFrameBuffer::QueryInterface(REFIID riid, void **ppv)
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

ULONG UIFrameBuffer::AddRef()
{
    return m_cRefs.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG UIFrameBuffer::Release()
{
    ULONG const cNew = m_cRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (cNew == 0)
        delete this;
    return cNew;
}

HRESULT UIFrameBuffer::GetTypeInfoCount(UINT *pcInfo)
{
    if (!pcInfo)
        return E_POINTER;
    *pcInfo = 1;
    return S_OK;
}

HRESULT UIFrameBuffer::GetTypeInfo(UINT iInfo, LCID, ITypeInfo **ppInfo)
{
    if (!ppInfo)
        return E_POINTER;
    *ppInfo = nullptr;
    return iInfo != 0 ? DISP_E_BADINDEX : E_NOTIMPL; /* no type library on this platform */
}

HRESULT UIFrameBuffer::GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *)
{
    return E_NOTIMPL;
}

HRESULT UIFrameBuffer::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *)
{
    return E_NOTIMPL;
}

namespace {
template <class T, class Fn>
HRESULT frameBufferAnswer(T *pOut, Fn &&fn)
{
    if (!pOut)
        return E_POINTER;
    *pOut = fn();
    return S_OK;
}
} // namespace

HRESULT UIFrameBuffer::get_Address(BYTE **aAddress)
{
    return frameBufferAnswer(aAddress, [this] { return bufferAddress(); });
}
HRESULT UIFrameBuffer::get_Width(ULONG *aWidth)
{
    return frameBufferAnswer(aWidth, [this] { return frameWidth(); });
}
HRESULT UIFrameBuffer::get_Height(ULONG *aHeight)
{
    return frameBufferAnswer(aHeight, [this] { return frameHeight(); });
}
HRESULT UIFrameBuffer::get_BitsPerPixel(ULONG *aBitsPerPixel)
{
    return frameBufferAnswer(aBitsPerPixel, [this] { return bufferBitsPerPixel(); });
}
HRESULT UIFrameBuffer::get_BytesPerLine(ULONG *aBytesPerLine)
{
    return frameBufferAnswer(aBytesPerLine, [this] { return bufferBytesPerLine(); });
}
HRESULT UIFrameBuffer::get_PixelFormat(ULONG *aPixelFormat)
{
    return frameBufferAnswer(aPixelFormat, [this] { return bufferPixelFormat(); });
}
HRESULT UIFrameBuffer::get_UsesGuestVRAM(BOOL *aUsesGuestVRAM)
{
    return frameBufferAnswer(aUsesGuestVRAM, [this] { return bufferUsesGuestVRAM() ? TRUE : FALSE; });
}
HRESULT UIFrameBuffer::get_HeightReduction(ULONG *aHeightReduction)
{
    return frameBufferAnswer(aHeightReduction, [] { return ULONG(0); });
}
HRESULT UIFrameBuffer::get_Overlay(IFramebufferOverlay **aOverlay)
{
    return frameBufferAnswer(aOverlay, [] { return static_cast<IFramebufferOverlay *>(nullptr); });
}
HRESULT UIFrameBuffer::get_WinId(LONG64 *aWinId)
{
    return frameBufferAnswer(aWinId, [this] { return LONG64(m_viewWinId.load(std::memory_order_relaxed)); });
}

HRESULT UIFrameBuffer::Lock()
{
    RTCritSectEnter(&m_lock);
    return S_OK;
}

HRESULT UIFrameBuffer::Unlock()
{
    RTCritSectLeave(&m_lock);
    return S_OK;
}

HRESULT UIFrameBuffer::RequestResize(ULONG, ULONG aPixelFormat, BYTE *aVRAM, ULONG aBitsPerPixel,
                                     ULONG aBytesPerLine, ULONG aWidth, ULONG aHeight, BOOL *aFinished)
{
    if (!aFinished)
        return E_POINTER;
    Lock();
    m_pvOfferedVRAM = aVRAM;
    Unlock();
    if (isDetached())
        return E_FAIL;
    postToView(new UIResizeEvent(aPixelFormat, aVRAM, aBitsPerPixel, aBytesPerLine, aWidth, aHeight));
    *aFinished = FALSE;
    return S_OK;
}

HRESULT UIFrameBuffer::VideoModeSupported(ULONG aWidth, ULONG aHeight, ULONG, BOOL *aSupported)
{
    if (!aSupported)
        return E_POINTER;
    uint64_t const uMax = m_maxGuestSize.load(std::memory_order_acquire);
    ULONG const cxMax = ULONG(uMax >> 32);
    ULONG const cyMax = ULONG(uMax);
    *aSupported = (cxMax && aWidth > cxMax) || (cyMax && aHeight > cyMax) ? FALSE : TRUE;
    return S_OK;
}

HRESULT UIFrameBuffer::GetVisibleRegion(BYTE *aRectangles, ULONG, ULONG *)
{
    return aRectangles ? S_OK : E_POINTER;
}

HRESULT UIFrameBuffer::SetVisibleRegion(BYTE *aRectangles, ULONG aCount)
{
    if (!aRectangles && aCount)
        return E_POINTER;
    QRegion region;
    for (ULONG i = 0; i < aCount; ++i)
    {
        int32_t ai32[4]; /* left, top, right, bottom; right and bottom exclusive */
        std::memcpy(ai32, aRectangles + i * sizeof(ai32), sizeof(ai32));
        region += QRect(QPoint(ai32[0], ai32[1]), QPoint(ai32[2] - 1, ai32[3] - 1));
    }
    postToView(new UISetRegionEvent(region));
    return S_OK;
}

HRESULT UIFrameBuffer::ProcessVHWACommand(BYTE *)
{
    return E_NOTIMPL;
}

ULONG UIFrameBuffer::bufferPixelFormat()
{
    return FramebufferPixelFormat_FOURCC_RGB;
}

void UIFrameBuffer::applyResize(UIResizeEvent *pEvent)
{
    setFrameSize(pEvent->width(), pEvent->height());
}

void UIFrameBuffer::attachView(UIMachineView *pView)
{
    m_pView.store(pView, std::memory_order_release);
    QWidget *pViewport = pView ? pView->viewport() : nullptr;
    m_viewWinId.store(pViewport ? int64_t(pViewport->winId()) : 0, std::memory_order_relaxed);
}

void UIFrameBuffer::setMaxGuestSize(const QSize &size)
{
    /* (-1, -1) and (0, 0) both mean no limit: a negative component is stored as 0. */
    uint64_t const cx = uint32_t(qMax(size.width(), 0));
    uint64_t const cy = uint32_t(qMax(size.height(), 0));
    m_maxGuestSize.store(cx << 32 | cy, std::memory_order_release);
}

QSize UIFrameBuffer::maxGuestSize() const
{
    uint64_t const uMax = m_maxGuestSize.load(std::memory_order_acquire);
    return QSize(int(uint32_t(uMax >> 32)), int(uint32_t(uMax)));
}

void UIFrameBuffer::postToView(QEvent *pEvent)
{
    if (UIMachineView *pView = view())
        quilgui::postEventToGuiThread(pView, pEvent);
    else
        delete pEvent;
}

void UIFrameBuffer::setFrameSize(ULONG uWidth, ULONG uHeight)
{
    m_frameWidth.store(uWidth, std::memory_order_relaxed);
    m_frameHeight.store(uHeight, std::memory_order_relaxed);
}
