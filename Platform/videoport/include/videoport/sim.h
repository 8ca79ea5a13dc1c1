// The video port's side of one adapter on the simulated kernel: what VideoPortInitialize
// registered per driver, and an adapter that plays the port's call sequence against the
// miniport (find adapter, initialise, control requests one at a time, child enumeration,
// reset), with the graphics device's interrupt line routed to the miniport's routine.
#pragma once

#include <videoport/video.h>

#include <nt/io.h>

#include <memory>
#include <string>

namespace vpsim {

struct Registration
{
    VIDEO_HW_INITIALIZATION_DATA Data;   ///< the miniport's record, its unknown tail zeroed
    ULONG cbGiven;                       ///< the size it declared
};

/** What VideoPortInitialize recorded for the driver; null when it never registered. */
const Registration *RegisteredMiniport(PDRIVER_OBJECT pDriver);

struct AdapterConfig
{
    ULONG uVector = 10;                    ///< the graphics device's interrupt line
    const char16_t *pwszService = u"QuilVideo";
    /** Services that VideoPortGetProcAddress does not find, by name, comma separated. */
    std::string missingServices;
};

class Adapter
{
public:
    Adapter(PDRIVER_OBJECT pDriver, const AdapterConfig &cfg = AdapterConfig());
    ~Adapter();
    Adapter(const Adapter &) = delete;
    Adapter &operator=(const Adapter &) = delete;

    /** The extension (zero-filled) and find adapter; on success "\Device\Video0" in the device
     *  map names the miniport's key. */
    VP_STATUS FindAdapter();
    BOOLEAN Initialize();
    /** One control request on a display's extension (0: the primary); the status block's status,
     *  the returned byte count in *pcbReturned. */
    VP_STATUS Request(ULONG uCode, const void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut,
                      ULONG_PTR *pcbReturned = nullptr, unsigned iDisplay = 0);
    VP_STATUS ChildDescriptor(ULONG iChild, ULONG *puId);
    BOOLEAN ResetHw();
    /** Waits for the deferred calls the miniport queued. */
    void FlushDpcs();

    /** The primary, then each secondary display in creation order. */
    PVOID Extension(unsigned iDisplay = 0) const;
    unsigned DisplayCount() const;
    /** The miniport's registry key, "\Registry\Machine\System\CurrentControlSet\Services\<name>\Device0". */
    std::u16string RegistryKey() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace vpsim
