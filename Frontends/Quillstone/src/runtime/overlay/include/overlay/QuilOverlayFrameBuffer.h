// The frame buffer of a guest screen with 2D video acceleration: the image frame buffer of the
// view, with an overlay that takes the 2D acceleration commands, the update rectangles and the
// view's changes. A template over the image frame buffer, the view and the resize event, so the
// overlay library needs none of the VM window's headers.
#pragma once

#include <com/hresult.h>
#include <com/types.h>
#include <overlay/QuilVHWAOptions.h>
#include <overlay/QuilVHWAOverlay.h>
#include <overlay/QuilVHWAWidgetHost.h>

#include <QString>

#include <functional>

class QEvent;
class QResizeEvent;

template <class FrameBuffer, class View, class ResizeEvent> class QuilOverlayFrameBuffer : public FrameBuffer
{
public:
    /** What the view hands over: the display's completion and the machine's extra data. */
    struct Links
    {
        QuilVHWAWidgetHost::PFNCOMPLETE complete;
        QuilVHWAWidgetHost::PFNREMIND remind;
        std::function<QString(const char *pszKey)> extraData;
        QuilVHWASavedStateIf *pSavedState = nullptr;
        /** Delivers the resize events posted to the view and not yet handled. */
        std::function<void(View *pView)> flushResizes;
    };

    QuilOverlayFrameBuffer(View *pView, uint32_t uScreenId, const Links &links)
        : FrameBuffer(pView), m_pView(pView), m_host(pView->viewport(), links.complete, links.remind),
          m_options(initOptions(links)), m_overlay(&m_host, pView, links.pSavedState, uScreenId, &m_options)
    {
        m_host.setScreen(&m_overlay.screen());
        if (links.flushResizes)
            m_overlay.setResizeFlush([this, fn = links.flushResizes] {
                if (m_pView)
                    fn(m_pView);
            });
        m_overlay.onResizeEvent(description(), pView->contentsX(), pView->contentsY());
    }

    HRESULT NotifyUpdate(ULONG aX, ULONG aY, ULONG aWidth, ULONG aHeight) override
    {
        if (m_overlay.postUpdateRect(int(aX), int(aY), int(aWidth), int(aHeight)))
            return S_OK;
        return FrameBuffer::NotifyUpdate(aX, aY, aWidth, aHeight);
    }
    HRESULT RequestResize(ULONG aScreenId, ULONG aPixelFormat, BYTE *aVRAM, ULONG aBitsPerPixel, ULONG aBytesPerLine,
                          ULONG aWidth, ULONG aHeight, BOOL *aFinished) override
    {
        if (!m_overlay.allowResize())
            return E_FAIL;
        return FrameBuffer::RequestResize(aScreenId, aPixelFormat, aVRAM, aBitsPerPixel, aBytesPerLine, aWidth, aHeight,
                                          aFinished);
    }
    HRESULT ProcessVHWACommand(BYTE *aCommand) override
    {
        m_overlay.onVHWACommand(aCommand);
        return S_OK;
    }

    void applyResize(ResizeEvent *pEvent) override
    {
        FrameBuffer::applyResize(pEvent);
        View *pView = currentView();
        m_overlay.onResizeEvent(description(), pView ? pView->contentsX() : 0, pView ? pView->contentsY() : 0);
    }
    void handleAccelCommandEvent(QEvent *) override { m_overlay.processQueuedCommands(); }
    void onViewportResized(QResizeEvent *pEvent) override
    {
        FrameBuffer::onViewportResized(pEvent);
        m_overlay.updateViewport();
    }
    void onViewportScrolled(int dx, int dy) override
    {
        FrameBuffer::onViewportScrolled(dx, dy);
        if (View *pView = currentView())
            m_overlay.setContentOffset(pView->contentsX(), pView->contentsY());
        m_overlay.updateViewport();
    }
    void attachView(View *pView) override
    {
        FrameBuffer::attachView(pView);
        m_pView = pView;
        m_host.setViewport(pView ? pView->viewport() : nullptr);
        m_overlay.setView(pView, pView != nullptr);
    }

    QuilVHWAOverlay &overlay() noexcept { return m_overlay; }
    QuilVHWAWidgetHost &host() noexcept { return m_host; }

private:
    static QuilVHWAOptions initOptions(const Links &links)
    {
        QuilVHWAOptions options;
        options.init(links.extraData ? links.extraData : [](const char *) { return QString(); });
        return options;
    }
    View *currentView() const { return m_pView; }
    QuilVHWAResizeInfo description()
    {
        QuilVHWAResizeInfo info;
        info.pixelFormat = FrameBuffer::bufferPixelFormat();
        info.vram = FrameBuffer::bufferAddress();
        info.bitsPerPixel = FrameBuffer::bufferBitsPerPixel();
        info.bytesPerLine = FrameBuffer::bufferBytesPerLine();
        info.width = FrameBuffer::frameWidth();
        info.height = FrameBuffer::frameHeight();
        info.usesGuestVram = FrameBuffer::bufferUsesGuestVRAM();
        return info;
    }

    View *m_pView;
    QuilVHWAWidgetHost m_host;
    QuilVHWAOptions m_options;
    QuilVHWAOverlay m_overlay;
};
