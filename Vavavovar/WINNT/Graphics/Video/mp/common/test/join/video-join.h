// Test support that joins the graphics device model to the host display of a stand-in VM: the
// device shares "vga"'s video memory, its mode registers set "vga"'s mode, what it hands up goes
// to the display driver's connector, and "vga"'s completion interface comes back to the device.
// Later video tests reuse it with their own guest drivers.
#pragma once

#include <guestdev/graphics-host.h>

struct VM;
struct PDMIDISPLAYCONNECTOR;

namespace guestdev {
class GraphicsDevice;
}

namespace videojoin {

/** The simulated kernel the guest drivers run on, for as long as it lives (the console's headers
 *  and the kernel's do not mix in one source). */
class KernelScope
{
public:
    KernelScope();
    ~KernelScope();
    KernelScope(const KernelScope &) = delete;
    KernelScope &operator=(const KernelScope &) = delete;
};

class VideoJoinHost final : public guestdev::GraphicsHost
{
public:
    /** Joins the device (which must use "vga"'s video memory) to the VM's display until destroyed. */
    VideoJoinHost(VM *pVM, guestdev::GraphicsDevice *pDevice);
    ~VideoJoinHost() override;
    VideoJoinHost(const VideoJoinHost &) = delete;
    VideoJoinHost &operator=(const VideoJoinHost &) = delete;

    int QlvaEnable(unsigned uScreen, void *pvHostFlags) override;
    void QlvaDisable(unsigned uScreen) override;
    void QlvaUpdateBegin(unsigned uScreen) override;
    void QlvaUpdateProcess(unsigned uScreen, const void *pvCmd, size_t cbCmd) override;
    void QlvaUpdateEnd(unsigned uScreen, int32_t x, int32_t y, uint32_t cx, uint32_t cy) override;
    int QlvaResize(const QLVAINFOVIEW &view, const QLVAINFOSCREEN &screen, void *pvVRAM) override;
    int QlvaMousePointerShape(bool fVisible, bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t cx, uint32_t cy,
                              const void *pvShape) override;
    void ModeSet(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t cbLine) override;
    void VhwaCommandProcess(void *pvCmd) override;
    void CrCommandProcess(void *pvCmd, uint32_t cbCmd) override;
    void CrControlProcess(void *pvCtl, uint32_t cbCtl) override;

    /** The last mode "vga" refused, as its status (VINF_SUCCESS when none was). */
    int LastModeStatus() const { return m_rcMode; }

    struct Sink;

private:
    VM *m_pVM;
    guestdev::GraphicsDevice *m_pDevice;
    PDMIDISPLAYCONNECTOR *m_pConn;
    Sink *m_pSink;
    int m_rcMode = 0;
};

} // namespace videojoin
