#include <vmwindow/UIFrameBufferQImage.h>

#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UIMachineView.h>

#include <messages/QuilProblemReporter.h>

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

UIFrameBufferQImage::UIFrameBufferQImage(UIMachineView *pView) : UIFrameBuffer(pView)
{
    UIResizeEvent initial(FramebufferPixelFormat_Opaque, nullptr, 0, 0, 640, 480);
    applyResize(&initial);
}

HRESULT UIFrameBufferQImage::NotifyUpdate(ULONG aX, ULONG aY, ULONG aWidth, ULONG aHeight)
{
    postToView(new UIRepaintEvent(aX, aY, aWidth, aHeight));
    return S_OK;
}

void UIFrameBufferQImage::applyResize(UIResizeEvent *pEvent)
{
    ULONG const cx = pEvent->width();
    ULONG const cy = pEvent->height();
    ULONG const cBits = pEvent->bitsPerPixel();
    ULONG const cbLine = pEvent->bytesPerLine();
    setFrameSize(cx, cy);

    bool fRemind = false;
    bool fDirect = false;
    QImage::Format enmFormat = QImage::Format_Invalid;
    if (pEvent->pixelFormat() == FramebufferPixelFormat_FOURCC_RGB)
    {
        switch (cBits)
        {
            case 32: enmFormat = QImage::Format_RGB32; break;
            case 8: enmFormat = QImage::Format_Indexed8; fRemind = true; break;
            case 1: enmFormat = QImage::Format_Mono; fRemind = true; break;
            default: fRemind = true; break;
        }
        if (enmFormat != QImage::Format_Invalid && pEvent->VRAM())
        {
            uint64_t const cLineBits = uint64_t(cbLine) * 8;
            fDirect = cbLine % 4 == 0 && cLineBits % cBits == 0 && cLineBits / cBits >= cx;
        }
    }
    if (fDirect)
    {
        m_image = QImage(pEvent->VRAM(), int(cx), int(cy), int(cbLine), enmFormat);
        /* The guest's palette is not known here; without any table Qt reads past its end on the
           first paint, so indexed pictures are shown in grey levels. */
        if (enmFormat == QImage::Format_Indexed8 || enmFormat == QImage::Format_Mono)
        {
            int const cColours = enmFormat == QImage::Format_Mono ? 2 : 256;
            QVector<QRgb> colours(cColours);
            for (int i = 0; i < cColours; ++i)
                colours[i] = qRgb(i * 255 / (cColours - 1), i * 255 / (cColours - 1), i * 255 / (cColours - 1));
            m_image.setColorTable(colours);
        }
    }
    else
    {
        m_image = QImage(int(cx), int(cy), QImage::Format_RGB32);
        m_image.fill(0);
    }
    m_fDirectVRAM = fDirect;
    m_pvDirectVRAM = fDirect ? pEvent->VRAM() : nullptr;
    m_format = FramebufferPixelFormat_FOURCC_RGB;
    if (fRemind)
        QuilProblemReporter::instance().remindAboutWrongColorDepth(cBits, 32);
}

void UIFrameBufferQImage::paintRegion(QPaintEvent *pEvent)
{
    /* A picture over guest memory is read under the lock, and only while the display still
       offers that memory: it may be gone before the view applies the next resize. */
    struct Guard
    {
        UIFrameBuffer *p;
        explicit Guard(UIFrameBuffer *pFb) : p(pFb) { p->Lock(); }
        ~Guard() { p->Unlock(); }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
    } const guard(this);
    if (m_fDirectVRAM && !isGuestVRAMOffered(m_pvDirectVRAM))
        return;

    QSize const scaled = scaleTarget();
    bool const fScale = scaled.width() >= 0 && scaled.height() >= 0 && !m_image.isNull();
    QImage const source =
        fScale ? m_image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : m_image;
    QRect const r = pEvent->rect().intersected(source.rect());
    if (r.isEmpty())
        return;

    UIMachineView *pView = view();
    if (!pView)
        return;
    int const hs = pView->horizontalScrollBar()->value();
    int const vs = pView->verticalScrollBar()->value();
    QPainter painter(pView->viewport());
    if (r.width() < int(2 * frameWidth() / 3))
    {
        /* Narrow: only the changed rectangle. */
        m_lastPaintSource = QRect(r.x() + hs, r.y() + vs, r.width(), r.height());
        painter.drawImage(r.topLeft(), source, m_lastPaintSource);
    }
    else
    {
        /* Wide: whole lines of the picture, laid over it without a copy. */
        int const yFirst = qMin(r.y() + vs, source.height());
        int const cLines = qMin(r.height(), source.height() - yFirst);
        if (cLines <= 0)
            return;
        /* In the picture's own format: an 8-bit picture over guest memory read as 32-bit lines
           would run past the end of that memory. */
        QImage lines(source.constScanLine(0) + qsizetype(yFirst) * source.bytesPerLine(), source.width(), cLines,
                     source.bytesPerLine(), source.format());
        if (source.format() == QImage::Format_Indexed8 || source.format() == QImage::Format_Mono)
            lines.setColorTable(source.colorTable());
        m_lastPaintSource = QRect(r.x() + hs, yFirst, source.width() - (r.x() + hs), cLines);
        painter.drawImage(r.topLeft(), lines, QRect(r.x() + hs, 0, m_lastPaintSource.width(), cLines));
    }
}
