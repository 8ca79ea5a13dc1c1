// The guest half of the display driver's join to the console's display, with no kernel headers
// in sight of the console's: the integration device with the guest driver image, the miniport
// image on the video port stand-in over a graphics device the test made, and the display driver
// enabled and drawn through by the display engine stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace guestdev {
class GraphicsDevice;
}

namespace dispjoin {

class Guest
{
public:
    /** Starts the simulated kernel and the graphics device on video memory the caller keeps. */
    Guest(uint8_t *pbVRAM, uint32_t cbVRAM);
    ~Guest();
    Guest(const Guest &) = delete;
    Guest &operator=(const Guest &) = delete;

    guestdev::GraphicsDevice *Device() const;
    /** The integration device with the guest driver, the miniport and the display driver at
     *  cx x cy x 32; false when a step failed (the test has been told why). */
    bool Enable(uint32_t cx, uint32_t cy);
    /** Everything Enable started, taken down again (the device and the kernel stay). */
    void Disable();
    uint32_t HostEvents() const;
    /** The byte counts of the ring's records the host has not read yet. */
    std::vector<uint32_t> UnreadRecords() const;
    /** Solid fills (clipped by up to three rectangles when given), screen copies and a line. */
    bool Fill(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t uColour, unsigned cClip = 0);
    bool Copy(int32_t l, int32_t t, int32_t r, int32_t b, int32_t xSrc, int32_t ySrc);
    bool Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t uColour);
    const uint8_t *Screen() const;
    int32_t Pitch() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_p;
};

} // namespace dispjoin
