// A guest request in flight; the HGCM driver hands it back on completion. Internal to the
// monitor stand-in: the scripted guest's calls, those of its guest-control service and those a
// guest machine sends over its link.
#pragma once

#include <vmm/pdmvmmdev.h>

#include <hgsvc/hgcm-link.h>

#include <string>
#include <vector>

struct PDMHGCMCOMMAND
{
    enum Kind { Connect, Call, Disconnect } enmKind = Connect;
    HGCMServiceLocation loc{};
    uint32_t uClientId = 0;
    QUILHGCMSVCPARM aParms[2]{};
    char achBuf[64]{};
    bool fGuestProp = false;             ///< one of the scripted property write's requests
    std::string strName, strValue;       ///< the property written
    /** A guest machine's call: its parameters and their buffers, as the link brought them, and
     *  the share of what the machine may hold that they take until the command goes. */
    std::vector<QUILHGCMSVCPARM> linkParms;
    std::vector<hgsvc::link::LinkBuffer> linkBuffers;
    /** The buffers (a bit each) whose bytes only went to the host: their completion carries
     *  their sizes alone. */
    uint64_t fLinkToHostOnly = 0;
    /** A large call's frame, where the buffers that came whole lie (no copy of them is made). */
    std::vector<uint8_t> linkFrame;
    hgsvc::link::Claim linkClaim;
};
