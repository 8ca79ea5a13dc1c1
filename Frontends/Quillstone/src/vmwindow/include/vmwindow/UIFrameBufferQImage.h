// The frame buffer of a guest screen without acceleration: the picture is a QImage, built over
// the guest's video memory whenever its layout allows and otherwise an image of its own that
// the display object draws into.
#pragma once

#include <vmwindow/UIFrameBuffer.h>

#include <QImage>
#include <QRect>

class UIFrameBufferQImage : public UIFrameBuffer
{
public:
    explicit UIFrameBufferQImage(UIMachineView *pView);

    HRESULT NotifyUpdate(ULONG aX, ULONG aY, ULONG aWidth, ULONG aHeight) override;

    ULONG bufferPixelFormat() override { return m_format; }
    bool bufferUsesGuestVRAM() override { return m_fDirectVRAM; }
    /** Asked from the display's threads while a paint may hold a copy of the picture: the
     *  non-const bits() would then make the picture a copy of its own, one that no longer
     *  follows the guest's memory (and would change it under the painting thread). */
    uint8_t *bufferAddress() override { return const_cast<uint8_t *>(m_image.constBits()); }
    ULONG bufferBitsPerPixel() override { return static_cast<ULONG>(m_image.depth()); }
    ULONG bufferBytesPerLine() override { return static_cast<ULONG>(m_image.bytesPerLine()); }
    void paintRegion(QPaintEvent *pEvent) override;
    void applyResize(UIResizeEvent *pEvent) override;

    /** The picture as it stands (tests and screenshots). */
    const QImage &image() const { return m_image; }
    /** The part of the picture the last paint drew (picture coordinates); tests compare it. */
    QRect lastPaintSource() const { return m_lastPaintSource; }

private:
    QRect m_lastPaintSource;
    QImage m_image;
    ULONG m_format = 0;
    bool m_fDirectVRAM = false;
    /** The guest memory the picture is built over while m_fDirectVRAM. */
    const void *m_pvDirectVRAM = nullptr;
};
