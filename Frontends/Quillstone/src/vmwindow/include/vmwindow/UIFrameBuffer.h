// The GUI's frame buffer of one guest screen. The display object calls it on the machine's
// threads; it touches no widget there but posts an event to its view for every resize, update
// and region, and the view calls the own virtual operations back on the GUI thread. Derived
// classes keep the pixels and paint them.
//
// Linux notes:
// - There is no type library here: GetTypeInfo (index 0), GetIDsOfNames and Invoke answer
//   E_NOTIMPL; GetTypeInfoCount answers 1 and another index DISP_E_BADINDEX.
// - The largest guest size the view allows is published by the GUI thread as one atomic value
//   (setMaxGuestSize) and read from there by VideoModeSupported on the display's thread, so no
//   widget is read off the GUI thread.
#pragma once

#include "QuilAPI.h"

#include <rt/critsect.h>

#include <QSize>

#include <atomic>
#include <cstdint>

class QPaintEvent;
class QResizeEvent;
class QEvent;
class UIMachineView;
class UIResizeEvent;

class UIFrameBuffer : public IFramebuffer
{
public:
    explicit UIFrameBuffer(UIMachineView *pView);
    UIFrameBuffer(const UIFrameBuffer &) = delete;
    UIFrameBuffer &operator=(const UIFrameBuffer &) = delete;

    /* IUnknown */
    HRESULT QueryInterface(REFIID riid, void **ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    /* IDispatch */
    HRESULT GetTypeInfoCount(UINT *pcInfo) override;
    HRESULT GetTypeInfo(UINT iInfo, LCID lcid, ITypeInfo **ppInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR *papszNames, UINT cNames, LCID lcid, DISPID *paIds) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD fFlags, DISPPARAMS *pParams, VARIANT *pResult,
                   EXCEPINFO *pExcepInfo, UINT *piArgErr) override;

    /* IFramebuffer */
    HRESULT get_Address(BYTE **aAddress) override;
    HRESULT get_Width(ULONG *aWidth) override;
    HRESULT get_Height(ULONG *aHeight) override;
    HRESULT get_BitsPerPixel(ULONG *aBitsPerPixel) override;
    HRESULT get_BytesPerLine(ULONG *aBytesPerLine) override;
    HRESULT get_PixelFormat(ULONG *aPixelFormat) override;
    HRESULT get_UsesGuestVRAM(BOOL *aUsesGuestVRAM) override;
    HRESULT get_HeightReduction(ULONG *aHeightReduction) override;
    HRESULT get_Overlay(IFramebufferOverlay **aOverlay) override;
    HRESULT get_WinId(LONG64 *aWinId) override;
    HRESULT Lock() override;
    HRESULT Unlock() override;
    HRESULT RequestResize(ULONG aScreenId, ULONG aPixelFormat, BYTE *aVRAM, ULONG aBitsPerPixel, ULONG aBytesPerLine,
                          ULONG aWidth, ULONG aHeight, BOOL *aFinished) override;
    HRESULT VideoModeSupported(ULONG aWidth, ULONG aHeight, ULONG aBpp, BOOL *aSupported) override;
    HRESULT GetVisibleRegion(BYTE *aRectangles, ULONG aCount, ULONG *aCountCopied) override;
    HRESULT SetVisibleRegion(BYTE *aRectangles, ULONG aCount) override;
    HRESULT ProcessVHWACommand(BYTE *aCommand) override;

    /* Own operations; all but the destructor run on the GUI thread. */
    virtual ~UIFrameBuffer();
    virtual QSize scaleTarget() { return m_scaleSize; }
    virtual void setScaleTarget(const QSize &size) { m_scaleSize = size; }
    virtual ULONG bufferPixelFormat();
    virtual bool bufferUsesGuestVRAM() { return false; }
    virtual uint8_t *bufferAddress() = 0;
    virtual ULONG bufferBitsPerPixel() = 0;
    virtual ULONG bufferBytesPerLine() = 0;
    virtual void paintRegion(QPaintEvent *pEvent) = 0;
    virtual void applyResize(UIResizeEvent *pEvent);
    virtual void handleAccelCommandEvent(QEvent *) {}
    virtual void onViewportResized(QResizeEvent *) {}
    virtual void onViewportScrolled(int, int) {}
    virtual void attachView(UIMachineView *pView);

    ULONG frameWidth() const { return m_frameWidth.load(std::memory_order_relaxed); }
    ULONG frameHeight() const { return m_frameHeight.load(std::memory_order_relaxed); }
    UIMachineView *view() const { return m_pView.load(std::memory_order_acquire); }

    /** Set by the view before it lets go: later resize requests fail instead of posting. */
    void setDetached(bool fDetached) { m_fDetached.store(fDetached, std::memory_order_release); }
    bool isDetached() const { return m_fDetached.load(std::memory_order_acquire); }

    /**
     * The largest guest size the view allows (0 in a dimension: no limit); published by the
     * GUI thread whenever the policy or the sizes change, read by VideoModeSupported.
     */
    void setMaxGuestSize(const QSize &size);
    QSize maxGuestSize() const;

protected:
    /** The view events go to, or null: the receiver of postEvent. */
    void postToView(QEvent *pEvent);
    void setFrameSize(ULONG uWidth, ULONG uHeight);
    /**
     * Whether the guest memory at pvVRAM may still be read, asked under Lock: false once a
     * resize has been requested that offers other memory or none. The display requests one
     * before the guest's memory goes away, so a picture over that memory stops reading it
     * at once, not only when the view gets round to the resize.
     */
    bool isGuestVRAMOffered(const void *pvVRAM) const { return m_pvOfferedVRAM == pvVRAM; }

private:
    std::atomic<UIMachineView *> m_pView;
    std::atomic<ULONG> m_frameWidth{0};
    std::atomic<ULONG> m_frameHeight{0};
    QSize m_scaleSize;
    std::atomic<int64_t> m_viewWinId{0};
    std::atomic<bool> m_fDetached{false};
    std::atomic<ULONG> m_cRefs{0};
    /** Width in the high half, height in the low half. */
    std::atomic<uint64_t> m_maxGuestSize{0};
    RTCRITSECTION m_lock;
    /** The guest memory of the latest resize request; under m_lock. */
    const void *m_pvOfferedVRAM = nullptr;
};
