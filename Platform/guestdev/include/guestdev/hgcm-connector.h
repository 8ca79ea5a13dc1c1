// The host's side of host-guest calls as the integration device reaches it, in the shape of the
// monitor's connector: connect, disconnect and call take the device's command and answer a
// status or VINF_HGCM_ASYNC_EXECUTE; the host later completes a command it took through
// IntegrationDevice::HgcmCompleted, from any thread. A failure answered at once completes nothing.
#pragma once

#include <cstdint>

struct HGCMServiceLocation;
struct QUILHGCMSVCPARM;

namespace guestdev {

/** One host-guest request the device handed to the host; it stays valid until completed. */
struct HgcmCommand;

/** Whether the guest gets a call's buffer parameter back when the host completes it (false for
 *  a value, and for a buffer whose bytes only go to the host: what the host leaves in it goes
 *  nowhere). */
bool HgcmCommandReturnsBuffer(const HgcmCommand *pCmd, uint32_t iParm);
/** Whether a call's buffer parameter holds the guest's bytes (false for a value, and for a
 *  buffer the guest only takes from the host: the host's copy of it is zeros). */
bool HgcmCommandGivesBuffer(const HgcmCommand *pCmd, uint32_t iParm);

class HgcmConnector
{
public:
    virtual ~HgcmConnector() = default;
    /** *pu32ClientId lives in the command: the host may write it until it completes. */
    virtual int Connect(HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId) = 0;
    virtual int Disconnect(HgcmCommand *pCmd, uint32_t u32ClientId) = 0;
    /** The parameters are in the host's form; their buffers are the device's copies, which the
     *  host may read, write and shorten (the size) until it completes. */
    virtual int Call(HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
                     QUILHGCMSVCPARM *paParms) = 0;
};

} // namespace guestdev
