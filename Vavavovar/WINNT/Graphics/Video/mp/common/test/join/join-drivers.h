// The real guest video drivers started in the join, behind plain calls the console-side test can
// make: each keeps the simulated kernel (on real time), the integration device with the guest
// library image, the graphics device over "vga"'s video memory and its driver images, so the
// kernel's headers stay out of the test's sources. Failures come back as false with a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace guestdev {
class GraphicsDevice;
}

namespace videojoin {

/** A picture of 32-bit pixels, cx per row. */
struct Picture
{
    uint32_t cx = 0, cy = 0;
    std::vector<uint32_t> au32;
    uint32_t At(uint32_t x, uint32_t y) const { return au32[size_t(y) * cx + x]; }
};

/** The display-driver-model miniport image started by the kernel stand-in's harness. */
class WddmJoinDriver
{
public:
    /** The kernel, the integration device and the graphics device on pbVRAM; the caller joins
     *  the device to its host before Start. */
    WddmJoinDriver(uint8_t *pbVRAM, uint32_t cbVRAM);
    ~WddmJoinDriver();
    WddmJoinDriver(const WddmJoinDriver &) = delete;
    WddmJoinDriver &operator=(const WddmJoinDriver &) = delete;

    guestdev::GraphicsDevice *Device() const;
    /** Loads the image, adds and starts the adapter, opens a device and a context. */
    bool Start(std::string *pErr);
    /** Source 0 at cx x cy x 32 showing a shadow: a pattern drawn into the shadow and presented
     *  with dirty rectangles, then two colour fills presented; waits for the fences and drains
     *  the rings. *pWant gets the picture the source should show. */
    bool PresentFrame(uint32_t cx, uint32_t cy, Picture *pWant, std::string *pErr);
    /** Everything undone and the image unloaded; the kernel's checks as messages. */
    std::vector<std::string> Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

/** The older-model miniport image on the video port stand-in and the display driver image on
 *  the display engine stand-in. */
class XpdmJoinDrivers
{
public:
    XpdmJoinDrivers(uint8_t *pbVRAM, uint32_t cbVRAM);
    ~XpdmJoinDrivers();
    XpdmJoinDrivers(const XpdmJoinDrivers &) = delete;
    XpdmJoinDrivers &operator=(const XpdmJoinDrivers &) = delete;

    guestdev::GraphicsDevice *Device() const;
    /** Loads both images, finds and initialises the adapter, enables the display driver, then the
     *  device and its surface at the mode. */
    bool Enable(uint32_t cx, uint32_t cy, uint32_t cBits, std::string *pErr);

    // Drawing on the screen through the display driver's hooks, as the engine calls them.
    bool FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t uColour);
    bool CopyRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xSrc, int32_t ySrc);
    bool LineTo(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t uColour);
    /** The engine's frame buffer: the screen surface's pixels. */
    Picture Screen() const;

    /** A monochrome pointer of n x n (AND mask clear, XOR image's first column set) with its hot
     *  spot, at (x, y): the display driver's answer (1 declined, 2 accepted). */
    uint32_t SetMonochromePointer(uint32_t n, uint32_t xHot, uint32_t yHot, int32_t x, int32_t y);
    /** Lets the host's pointer position and change events through the device. */
    void Flush();

    /** The display engine's mode change: the display driver's device given up (the miniport
     *  reset), then a device and its surface at the new mode, which sets the miniport's mode.
     *  A mode the drivers do not offer brings the old one back and answers false. */
    bool SwitchMode(uint32_t cx, uint32_t cy, uint32_t cBits, std::string *pErr);
    /** The display driver's escape on the screen: its answer. */
    uint32_t Escape(uint32_t iEscape, const void *pvIn, uint32_t cbIn);
    /** The visible regions the integration device was sent since the last call, oldest first:
     *  left, top, right and bottom per rectangle. */
    std::vector<std::vector<int32_t>> TakeVisibleRegions();

    /** Guest programs of this process reach the guest driver on the integration device, as
     *  one simulated process, until Stop. */
    void OpenGuestPort();
    /** The host's display-change request, raised as its event. */
    void HostDisplayChange(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iDisplay);
    uint32_t DisplayChangeAcknowledges() const;
    /** The guest's event filter on the integration device. */
    uint32_t EventFilter() const;

    std::vector<std::string> Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace videojoin
