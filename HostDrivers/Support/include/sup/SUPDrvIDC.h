// The inter-driver interface: requests other kernel drivers send to the support driver as
// internal device-control requests on a kernel-mode open of its device.
#pragma once

#include <cstdint>

inline constexpr uint32_t SUPDRV_IDC_INTERFACE_VERSION = 0x10000;
inline constexpr uint32_t SUPDRV_IDC_DRIVER_REVISION = 38065;

inline constexpr uint32_t SUPDRV_IDC_REQ_CONNECT = 0x22A7BC;
inline constexpr uint32_t SUPDRV_IDC_REQ_DISCONNECT = 0x22A7C0;
inline constexpr uint32_t SUPDRV_IDC_REQ_GET_SYMBOL = 0x22A7C4;
inline constexpr uint32_t SUPDRV_IDC_REQ_COMPONENT_REGISTER_FACTORY = 0x22A7E0;
inline constexpr uint32_t SUPDRV_IDC_REQ_COMPONENT_DEREGISTER_FACTORY = 0x22A7E4;

struct SUPDRVSESSION;
struct SUPDRVCOMPONENTFACTORY;
using PCSUPDRVCOMPONENTFACTORY = const SUPDRVCOMPONENTFACTORY *;
/** A component factory; the registering driver owns it and keeps it alive while registered. */
struct SUPDRVCOMPONENTFACTORY
{
    char szName[56];
    void *(*pfnQueryFactoryInterface)(PCSUPDRVCOMPONENTFACTORY pFactory, SUPDRVSESSION *pSession,
                                      const char *pszInterfaceUuid);
};

/** The header of every request; cb is also the input and output length. */
struct SUPDRVIDCHDR
{
    uint32_t cb;
    int32_t rc;          ///< preset to VERR_WRONG_ORDER by the client
    uint64_t pSession;   ///< 0 in a connect request
};
static_assert(sizeof(SUPDRVIDCHDR) == 16);

struct SUPDRVIDCREQCONNECT
{
    SUPDRVIDCHDR Hdr;
    union
    {
        struct
        {
            uint32_t u32MagicCookie;
            uint32_t requestedVersion;
            uint32_t uMinVersion;
        } In;
        struct
        {
            uint64_t pSession;
            uint32_t sessionVersion;
            uint32_t driverVersion;
            uint32_t driverRevision;
        } Out;
    } u;
};
static_assert(sizeof(SUPDRVIDCREQCONNECT) == 40);

struct SUPDRVIDCREQGETSYM
{
    SUPDRVIDCHDR Hdr;
    union
    {
        struct
        {
            uint64_t moduleName;   ///< pointer to the module's name, or 0
            uint64_t symbolName;
        } In;
        struct
        {
            uint64_t symbolFunction;
        } Out;
    } u;
};
static_assert(sizeof(SUPDRVIDCREQGETSYM) == 32);

/** Register and deregister a component factory. */
struct SUPDRVIDCREQCOMPFACTORY
{
    SUPDRVIDCHDR Hdr;
    uint64_t factory;
};
static_assert(sizeof(SUPDRVIDCREQCOMPFACTORY) == 24);
