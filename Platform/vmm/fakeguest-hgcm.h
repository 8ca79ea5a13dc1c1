// A guest request in flight; the HGCM driver hands it back on completion. Internal to the
// monitor stand-in: the scripted guest's calls and those of its guest-control service.
#pragma once

#include <vmm/pdmvmmdev.h>

#include <string>

struct PDMHGCMCOMMAND
{
    enum Kind { Connect, Call, Disconnect } enmKind = Connect;
    HGCMServiceLocation loc{};
    uint32_t uClientId = 0;
    QUILHGCMSVCPARM aParms[2]{};
    char achBuf[64]{};
    bool fGuestProp = false;             ///< one of the scripted property write's requests
    std::string strName, strValue;       ///< the property written
};
