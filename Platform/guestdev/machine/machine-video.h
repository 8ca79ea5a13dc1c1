// The machine's video device: a driver image that registered with the video port gets the
// graphics device and a video port adapter, found and initialised as the port does at boot, so
// the miniport writes the device map and reads its settings from the machine's one registry. A
// driver that registered with the display-driver model's kernel gets the graphics device and an
// adapter that kernel's stand-in adds and starts.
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

/** The arguments of "adapter-set-mode <width> <height> <bits>"; false when they are not. */
bool MachineAdapterModeArgs(const std::vector<std::string> &args, uint32_t *pcx, uint32_t *pcy, uint32_t *pcBits);
/** The arguments of "adapter-fill <left> <top> <right> <bottom> <colour>" (the colour in hex, 32
 *  bits); false when they are not. */
bool MachineAdapterFillArgs(const std::vector<std::string> &args, uint32_t *pLeft, uint32_t *pTop, uint32_t *pRight,
                            uint32_t *pBottom, uint32_t *puColour);

/** The machine's video adapter as its host verbs and its display driver reach it. */
class MachineAdapter
{
public:
    virtual ~MachineAdapter() = default;
    /** The display driver image on the adapter's screen; an error text when it cannot be. */
    virtual std::string LoadDisplayDriver(const std::string &image) = 0;
    /** The adapter's verbs ("adapter-modes", "adapter-set-mode", "adapter-fill"); empty text
     *  with *piExit 2 for another verb. */
    virtual std::string Verb(const std::vector<std::string> &args, int *piExit) = 0;
};

/** The older driver model's adapter: a video port miniport. */
class MachineVideo final : public MachineAdapter
{
public:
    /** The adapter of a driver that registered as a video miniport (null, and no error, for any
     *  other driver); null with *pError when it did not start. */
    static std::unique_ptr<MachineVideo> Start(_DRIVER_OBJECT *pDriver, const MachineVideoHost &host,
                                               std::string *pError);
    ~MachineVideo() override;
    /** As the display engine enables it. */
    std::string LoadDisplayDriver(const std::string &image) override;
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
    std::string Verb(const std::vector<std::string> &args, int *piExit) override;

    struct Impl;

private:
    explicit MachineVideo(std::unique_ptr<Impl> pImpl);
    std::unique_ptr<Impl> m_pImpl;
};

/** The display-driver model's adapter: its miniport added and started by the display kernel's
 *  stand-in on the graphics device, with the display kernel's part for the machine's desktop:
 *  a primary and its shadow per mode, presented through the miniport. */
class MachineWddmVideo final : public MachineAdapter
{
public:
    /** The adapter of a driver that registered with the display kernel (null, and no error,
     *  for any other driver); null with *pError when it did not start. */
    static std::unique_ptr<MachineWddmVideo> Start(_DRIVER_OBJECT *pDriver, const MachineVideoHost &host,
                                                   std::string *pError);
    ~MachineWddmVideo() override;
    MachineWddmVideo(const MachineWddmVideo &) = delete;
    MachineWddmVideo &operator=(const MachineWddmVideo &) = delete;

    /** No display driver of the older model runs on it. */
    std::string LoadDisplayDriver(const std::string &image) override;
    /** The verbs as the older model's adapter takes them, done as the display kernel does them:
     *  "adapter-modes", the source's modes the miniport offers; "adapter-set-mode", a mode
     *  committed with a new primary and shadow (the old ones given up once it is); "adapter-fill",
     *  a colour fill of the shadow presented to the primary. */
    std::string Verb(const std::vector<std::string> &args, int *piExit) override;

    struct Impl;

private:
    explicit MachineWddmVideo(std::unique_ptr<Impl> pImpl);
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace guestmachine
