// The machine's video device: a driver image that registered with the video port gets the
// graphics device and a video port adapter, found and initialised as the port does at boot, so
// the miniport writes the device map and reads its settings from the machine's one registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _DRIVER_OBJECT;

namespace guestdev {
class GraphicsHost;
}

namespace guestmachine {

/** Where the graphics device's video memory is (null: its own) and where what it learns goes
 *  (null: nowhere). */
struct MachineVideoHost
{
    uint8_t *pbVRAM = nullptr;
    uint32_t cbVRAM = 0;
    guestdev::GraphicsHost *pHost = nullptr;
};

class MachineVideo
{
public:
    /** The adapter of a driver that registered as a video miniport (null, and no error, for any
     *  other driver); null with *pError when it did not start. */
    static std::unique_ptr<MachineVideo> Start(_DRIVER_OBJECT *pDriver, const MachineVideoHost &host,
                                               std::string *pError);
    ~MachineVideo();
    /** The display driver image on the adapter's screen, as the display engine enables it; an
     *  error text when it cannot be. */
    std::string LoadDisplayDriver(const std::string &image);
    MachineVideo(const MachineVideo &) = delete;
    MachineVideo &operator=(const MachineVideo &) = delete;

    /** The verbs of the adapter, each as a display driver would do it through the miniport:
     *  "adapter-modes", the mode list, one "<width>x<height>x<bits>" a line;
     *  "adapter-set-mode <width> <height> <bits>", one of its modes set and the frame buffer
     *  mapped; "adapter-fill <left> <top> <right> <bottom> <colour>", a rectangle of the
     *  frame buffer filled with a 32-bit colour (hex) and reported to the host as drawn. With
     *  a display driver these go through it: its device and surface at the mode, its fill
     *  hook, whose updates reach the host through the screen's ring.
     *  Empty text with *piExit 2 for another verb. */
    std::string Verb(const std::vector<std::string> &args, int *piExit);

    struct Impl;

private:
    explicit MachineVideo(std::unique_ptr<Impl> pImpl);
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace guestmachine
