// The events a frame buffer posts to its view: the display object calls the frame buffer on
// the machine's threads, and these carry each call over to the GUI thread.
#pragma once

#include <QEvent>
#include <QRegion>

#include <cstdint>

/** Event types of the VM window (QEvent::User + 101 and on). */
enum UIEventType : int
{
    UIEventType_Resize = QEvent::User + 101,
    UIEventType_Repaint = QEvent::User + 102,
    UIEventType_SetRegion = QEvent::User + 103,
};

/** A new guest resolution and pixel layout; the video memory pointer may be null. */
class UIResizeEvent : public QEvent
{
public:
    UIResizeEvent(uint32_t uPixelFormat, uint8_t *pVRAM, uint32_t uBitsPerPixel, uint32_t uBytesPerLine,
                  uint32_t uWidth, uint32_t uHeight)
        : QEvent(static_cast<QEvent::Type>(UIEventType_Resize)), m_uPixelFormat(uPixelFormat), m_pVRAM(pVRAM),
          m_uBitsPerPixel(uBitsPerPixel), m_uBytesPerLine(uBytesPerLine), m_uWidth(uWidth), m_uHeight(uHeight)
    {
    }
    uint32_t pixelFormat() const { return m_uPixelFormat; }
    uint8_t *VRAM() const { return m_pVRAM; }
    uint32_t bitsPerPixel() const { return m_uBitsPerPixel; }
    uint32_t bytesPerLine() const { return m_uBytesPerLine; }
    uint32_t width() const { return m_uWidth; }
    uint32_t height() const { return m_uHeight; }

private:
    uint32_t m_uPixelFormat;
    uint8_t *m_pVRAM;
    uint32_t m_uBitsPerPixel;
    uint32_t m_uBytesPerLine;
    uint32_t m_uWidth;
    uint32_t m_uHeight;
};

/** A rectangle of guest pixels that changed (guest coordinates). */
class UIRepaintEvent : public QEvent
{
public:
    UIRepaintEvent(uint32_t uX, uint32_t uY, uint32_t uWidth, uint32_t uHeight)
        : QEvent(static_cast<QEvent::Type>(UIEventType_Repaint)), m_uX(uX), m_uY(uY), m_uWidth(uWidth),
          m_uHeight(uHeight)
    {
    }
    uint32_t x() const { return m_uX; }
    uint32_t y() const { return m_uY; }
    uint32_t width() const { return m_uWidth; }
    uint32_t height() const { return m_uHeight; }

private:
    uint32_t m_uX;
    uint32_t m_uY;
    uint32_t m_uWidth;
    uint32_t m_uHeight;
};

/** The guest's visible region (seamless mode). */
class UISetRegionEvent : public QEvent
{
public:
    explicit UISetRegionEvent(const QRegion &region)
        : QEvent(static_cast<QEvent::Type>(UIEventType_SetRegion)), m_region(region)
    {
    }
    const QRegion &region() const { return m_region; }

private:
    QRegion m_region;
};
