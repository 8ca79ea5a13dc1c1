// What the graphics device hands up to the host, shaped like the host display's connector:
// per-screen acceleration on and off, update batches with their records, resizes with the view
// and screen records, the pointer shape, mode changes of the mode registers, and 2D and 3D
// commands, which the host completes through the device.
#pragma once

#include <cstddef>
#include <cstdint>

struct QLVAINFOVIEW;
struct QLVAINFOSCREEN;

namespace guestdev {

class GraphicsHost
{
public:
    virtual ~GraphicsHost() = default;

    /** Acceleration on for a screen; pvHostFlags is the ring's host events word followed by its
     *  supported orders, which the host writes (atomic exchanges). A negative status refuses. */
    virtual int QlvaEnable(unsigned uScreen, void *pvHostFlags) = 0;
    virtual void QlvaDisable(unsigned uScreen) = 0;
    virtual void QlvaUpdateBegin(unsigned uScreen) = 0;
    /** One record read from the ring: its 8-byte rectangle, then drawing orders. */
    virtual void QlvaUpdateProcess(unsigned uScreen, const void *pvCmd, size_t cbCmd) = 0;
    virtual void QlvaUpdateEnd(unsigned uScreen, int32_t x, int32_t y, uint32_t cx, uint32_t cy) = 0;
    /** A screen's geometry; pvVRAM is the start of video memory. */
    virtual int QlvaResize(const QLVAINFOVIEW &view, const QLVAINFOSCREEN &screen, void *pvVRAM) = 0;
    /** The pointer; pvShape is null without a shape. */
    virtual int QlvaMousePointerShape(bool fVisible, bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t cx,
                                      uint32_t cy, const void *pvShape) = 0;
    /** The mode registers enabled a mode (or disabled it: all zero). */
    virtual void ModeSet(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t cbLine) = 0;
    /** A 2D command (the header's flag 0x10000 set by the host means it completes later, through
     *  GraphicsDevice::CompleteVhwa). */
    virtual void VhwaCommandProcess(void *pvCmd) = 0;
    /** 3D command and control buffers; completed through GraphicsDevice::CompleteCr. */
    virtual void CrCommandProcess(void *pvCmd, uint32_t cbCmd) = 0;
    virtual void CrControlProcess(void *pvCtl, uint32_t cbCtl) = 0;
};

/** Writes a ring's host events and supported orders as the host does: atomic exchanges, since
 *  the guest reads and changes them concurrently. */
void WriteQlvaHostFlags(void *pvHostFlags, uint32_t fEvents, uint32_t fOrders);

} // namespace guestdev
