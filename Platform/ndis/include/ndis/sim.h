// The network driver interface's simulation controls: what drivers have registered, and
// failures to answer in place of registering. Tests use this header; drivers never do.
#pragma once

#include <ndis/types.h>

#include <string>
#include <vector>

namespace ndissim {

/** A miniport as registered: the wrapper's driver, the record's version, layered or plain, and
 *  the protocol a layered one was associated with (empty when none). */
struct Miniport
{
    std::u16string Driver;
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    bool fLayered;
    std::u16string AssociatedProtocol;
};

/** What is registered now. */
struct Registrations
{
    std::vector<std::u16string> Wrappers;      // the drivers' names
    std::vector<std::u16string> UnloadHandlers; // drivers that registered one
    std::vector<Miniport> Miniports;
    std::vector<std::u16string> Protocols;     // by name
    std::vector<std::u16string> Devices;       // by device name
};
Registrations Registered();

/** Statuses to answer in place of registering (0: register). Live; cleared by Reset. */
struct Faults
{
    NDIS_STATUS rcRegisterMiniport = 0;
    NDIS_STATUS rcRegisterProtocol = 0;
    NDIS_STATUS rcRegisterDevice = 0;
    NDIS_STATUS rcOpenConfig = 0;          ///< NdisOpenProtocolConfiguration
    NDIS_STATUS rcDeviceInit = 0;          ///< NdisIMInitializeDeviceInstanceEx
};
Faults &Knobs();

/** Forgets every registration and fault (between tests). */
void Reset();

} // namespace ndissim
