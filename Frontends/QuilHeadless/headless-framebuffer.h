// The least framebuffer a machine without a window needs for its remote display: 32-bit
// memory of the guest's current size that the display copies the guest's picture into and
// the remote display server reads, with a lock its holder may take again (the server reads
// the attributes between Lock and Unlock).
#pragma once

#include <QuilAPI.h>
#include <com/dispatch-impl.h>

#include <atomic>
#include <mutex>
#include <vector>

class HeadlessFramebuffer final : public com::DispatchImpl<IFramebuffer>
{
public:
    HeadlessFramebuffer() = default;
    HeadlessFramebuffer(const HeadlessFramebuffer &) = delete;
    HeadlessFramebuffer &operator=(const HeadlessFramebuffer &) = delete;

    HRESULT QueryInterface(REFIID riid, void **ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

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
    HRESULT NotifyUpdate(ULONG aX, ULONG aY, ULONG aWidth, ULONG aHeight) override;
    HRESULT RequestResize(ULONG aScreenId, ULONG aPixelFormat, BYTE *aVRAM, ULONG aBitsPerPixel, ULONG aBytesPerLine,
                          ULONG aWidth, ULONG aHeight, BOOL *aFinished) override;
    HRESULT VideoModeSupported(ULONG aWidth, ULONG aHeight, ULONG aBpp, BOOL *aSupported) override;
    HRESULT GetVisibleRegion(BYTE *aRectangles, ULONG aCount, ULONG *aCountCopied) override;
    HRESULT SetVisibleRegion(BYTE *aRectangles, ULONG aCount) override;
    HRESULT ProcessVHWACommand(BYTE *aCommand) override;

private:
    ~HeadlessFramebuffer() = default;

    std::atomic<ULONG> m_cRefs{0};
    std::recursive_mutex m_lock;
    std::vector<BYTE> m_pixels;
    ULONG m_cx = 0, m_cy = 0;
};
