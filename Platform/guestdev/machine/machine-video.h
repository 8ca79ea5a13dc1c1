// The machine's video device: a driver image that registered with the video port gets the
// graphics device and a video port adapter, found and initialised as the port does at boot, so
// the miniport writes the device map and reads its settings from the machine's one registry.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct _DRIVER_OBJECT;

namespace guestmachine {

class MachineVideo
{
public:
    /** The adapter of a driver that registered as a video miniport (null, and no error, for any
     *  other driver); null with *pError when it did not start. */
    static std::unique_ptr<MachineVideo> Start(_DRIVER_OBJECT *pDriver, std::string *pError);
    ~MachineVideo();
    MachineVideo(const MachineVideo &) = delete;
    MachineVideo &operator=(const MachineVideo &) = delete;

    /** The verb "adapter-modes": the miniport's mode list as the display driver reads it, one
     *  "<width>x<height>x<bits>" a line. Empty text with *piExit 2 for another verb. */
    std::string Verb(const std::vector<std::string> &args, int *piExit);

    struct Impl;

private:
    explicit MachineVideo(std::unique_ptr<Impl> pImpl);
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace guestmachine
