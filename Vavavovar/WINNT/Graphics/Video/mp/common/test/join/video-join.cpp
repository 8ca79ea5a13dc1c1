// The join's host: the device's calls become the display driver's connector calls and "vga"'s
// mode; completions the display gives "vga" return to the device.
#include "video-join.h"

#include <guestdev/graphics-device.h>

#include <vmm/pdmdisplay.h>
#include <vmm/vm.h>
#include <vmm/vmm-testhooks.h>

#include <QuilDev/QLVA.h>

#include <rt/err.h>

namespace videojoin {

/** "vga"'s completion interface passed on to the device. */
struct VideoJoinHost::Sink
{
    // Must stay the first member: deviceOf() casts a pointer to this interface straight back to
    // the Sink around it, which works only while both have the same address.
    PDMIDISPLAYQLVACALLBACKS If;
    guestdev::GraphicsDevice *pDevice;

    static guestdev::GraphicsDevice *deviceOf(PDMIDISPLAYQLVACALLBACKS *pInterface)
    {
        return reinterpret_cast<Sink *>(pInterface)->pDevice;
    }
    static int vhwaComplete(PDMIDISPLAYQLVACALLBACKS *pInterface, void *pCmd)
    {
        deviceOf(pInterface)->CompleteVhwa(pCmd);
        return VINF_SUCCESS;
    }
    // Fills the last two of the three callback slots set in the constructor, so either completion
    // reaches the device as CompleteCr() with its status unchanged.
    static int crComplete(PDMIDISPLAYQLVACALLBACKS *pInterface, void *pCmd, int rc)
    {
        deviceOf(pInterface)->CompleteCr(pCmd, rc);
        return VINF_SUCCESS;
    }
};

VideoJoinHost::VideoJoinHost(VM *pVM, guestdev::GraphicsDevice *pDevice)
    : m_pVM(pVM), m_pDevice(pDevice), m_pConn(VMMTestVgaConnector(pVM)),
      m_pSink(new Sink{{Sink::vhwaComplete, Sink::crComplete, Sink::crComplete}, pDevice})
{
    // The sink is registered before the device gets its host, so a command the device hands up
    // already has a way back for its completion.
    VMMTestVgaSetCompletionSink(pVM, &m_pSink->If);
    pDevice->SetHost(this);
}

VideoJoinHost::~VideoJoinHost()
{
    // The device is detached first so that it makes no more calls here, then the sink is
    // withdrawn, and only then freed, because "vga" was given a raw pointer into it. The VM and
    // the device must therefore both outlive this object.
    m_pDevice->SetHost(nullptr);
    VMMTestVgaSetCompletionSink(m_pVM, nullptr);
    delete m_pSink;
}

int VideoJoinHost::QlvaEnable(unsigned uScreen, void *pvHostFlags)
{
    // Without a connector, calls with a result answer VERR_NOT_SUPPORTED and the void ones do
    // nothing.
    return m_pConn ? m_pConn->pfnQLVAEnable(m_pConn, uScreen, pvHostFlags) : VERR_NOT_SUPPORTED;
}

void VideoJoinHost::QlvaDisable(unsigned uScreen)
{
    if (m_pConn)
        m_pConn->pfnQLVADisable(m_pConn, uScreen);
}

void VideoJoinHost::QlvaUpdateBegin(unsigned uScreen)
{
    if (m_pConn)
        m_pConn->pfnQLVAUpdateBegin(m_pConn, uScreen);
}

void VideoJoinHost::QlvaUpdateProcess(unsigned uScreen, const void *pvCmd, size_t cbCmd)
{
    if (m_pConn)
        m_pConn->pfnQLVAUpdateProcess(m_pConn, uScreen, pvCmd, cbCmd);
}

void VideoJoinHost::QlvaUpdateEnd(unsigned uScreen, int32_t x, int32_t y, uint32_t cx, uint32_t cy)
{
    if (m_pConn)
        m_pConn->pfnQLVAUpdateEnd(m_pConn, uScreen, x, y, cx, cy);
}

int VideoJoinHost::QlvaResize(const QLVAINFOVIEW &view, const QLVAINFOSCREEN &screen, void *pvVRAM)
{
    // "vga" draws screen 0 from where the guest placed it (its mode's offsets): a driver that
    // shows a surface away from the start of video memory says where in the screen's record.
    if (screen.u32ViewIndex == 0 && !(screen.u16Flags & QLVA_SCREEN_F_DISABLED))
        VMMTestVgaSetStart(m_pVM, view.u32ViewOffset + screen.u32StartOffset);
    // The start is already set when the display hears of the resize: a view at 0 with a start
    // offset of 0x500000 gives 0x500000. Other screens and disabled ones skip that step but are
    // still passed on.
    return m_pConn ? m_pConn->pfnQLVAResize(m_pConn, &view, &screen, pvVRAM) : VERR_NOT_SUPPORTED;
}

int VideoJoinHost::QlvaMousePointerShape(bool fVisible, bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t cx,
                                         uint32_t cy, const void *pvShape)
{
    return m_pConn ? m_pConn->pfnQLVAMousePointerShape(m_pConn, fVisible, fAlpha, xHot, yHot, cx, cy, pvShape)
                   : VERR_NOT_SUPPORTED;
}

void VideoJoinHost::ModeSet(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t)
{
    // One zero among the three values is enough to mean leaving the linear framebuffer mode. That
    // branch keeps m_rcMode, while each full mode, such as 1280 x 1024 x 32, overwrites it, so a
    // later success replaces an earlier failure.
    if (cx && cy && cBits)
        m_rcMode = VMMTestVgaSetMode(m_pVM, cx, cy, cBits);
    else if (m_pConn)
        m_pConn->pfnLFBModeChange(m_pConn, false);
}

void VideoJoinHost::VhwaCommandProcess(void *pvCmd)
{
    // Nothing is returned here; the outcome comes back separately, through Sink::vhwaComplete().
    if (m_pConn)
        m_pConn->pfnVHWACommandProcess(m_pConn, pvCmd);
}

void VideoJoinHost::CrCommandProcess(void *pvCmd, uint32_t cbCmd)
{
    if (m_pConn)
        m_pConn->pfnCrHgsmiCommandProcess(m_pConn, pvCmd, cbCmd);
}

void VideoJoinHost::CrControlProcess(void *pvCtl, uint32_t cbCtl)
{
    if (m_pConn)
        m_pConn->pfnCrHgsmiControlProcess(m_pConn, pvCtl, cbCtl);
}

} // namespace videojoin
