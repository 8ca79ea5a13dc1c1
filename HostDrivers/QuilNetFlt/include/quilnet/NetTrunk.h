// The trunk interfaces between a host network driver and the monitor's internal network switch:
// the factory the switch finds through the support driver, the port the switch drives (the
// interface port) and the port the driver reports to (the switch port).
#pragma once

#include <quilnet/NetSgBuf.h>

#include <cstddef>
#include <cstdint>

/** The interface UUID under which the drivers' component factories hand out NETTRUNKFACTORY. */
inline constexpr char NETTRUNKFACTORY_UUID_STR[] = "9f7d9a1d-cf64-472e-9c38-fa8d6e7b1d70";

/** Frame sources and destinations (bits). */
inline constexpr uint32_t NETTRUNK_DST_WIRE = 0x1;
inline constexpr uint32_t NETTRUNK_DST_HOST = 0x2;

/** The trunk states the switch sets. */
inline constexpr uint32_t NETTRUNKSTATE_INACTIVE = 1;
inline constexpr uint32_t NETTRUNKSTATE_ACTIVE = 2;
inline constexpr uint32_t NETTRUNKSTATE_DISCONNECTING = 3;

/** CreateAndConnect flags: never make the host interface promiscuous. */
inline constexpr uint32_t NETTRUNKFACTORY_FLAGS_NO_PROMISC = 0x1;

/** The version word at both ends of NETTRUNKIFPORT. */
inline constexpr uint32_t NETTRUNKIFPORT_VERSION = 0xA2CDE001;

/** A MAC address. */
struct NETTRUNKMAC
{
    uint8_t ab[6];
};

struct NETTRUNKSWPORT;
struct NETTRUNKIFPORT;
using PNETTRUNKSWPORT = NETTRUNKSWPORT *;
using PNETTRUNKIFPORT = NETTRUNKIFPORT *;

/** What the switch calls on a trunk instance. The instance holds a reference for the caller of
 *  each operation for its duration. */
struct NETTRUNKIFPORT
{
    uint32_t u32Version;
    void (*Retain)(PNETTRUNKIFPORT pIfPort);
    /** The last release destroys the instance. */
    void (*Release)(PNETTRUNKIFPORT pIfPort);
    /** Ends the connection and gives back the switch's reference. */
    void (*DisconnectAndRelease)(PNETTRUNKIFPORT pIfPort);
    /** Sets the trunk state (NETTRUNKSTATE_*) of a connected instance; returns the old one, or 0
     *  when nothing changed because the instance is not connected or the state is unknown. */
    uint32_t (*SetState)(PNETTRUNKIFPORT pIfPort, uint32_t enmState);
    void (*NotifyMacAddress)(PNETTRUNKIFPORT pIfPort, void *pvIfData, const NETTRUNKMAC *pMac);
    int (*ConnectInterface)(PNETTRUNKIFPORT pIfPort, void *pvIfData);
    void (*DisconnectInterface)(PNETTRUNKIFPORT pIfPort, void *pvIfData);
    /** Waits until no frame is in flight; the trunk must be disconnecting. */
    int (*WaitForIdle)(PNETTRUNKIFPORT pIfPort, uint32_t cMillies);
    /** Sends a frame to the destinations (NETTRUNK_DST_* bits). */
    int (*Transmit)(PNETTRUNKIFPORT pIfPort, void *pvIfData, NETSGBUF *pSG, uint32_t fDst);
    uint32_t u32VersionEnd;
};

/** What the driver calls on the switch, counted in pointer-sized words: only words 2 and 6 to 9
 *  are the driver's business; the others are the switch's own. */
struct NETTRUNKSWPORT
{
    void *apvSwitch0[2];
    /** A frame for the switch (source NETTRUNK_DST_WIRE or NETTRUNK_DST_HOST); true when the
     *  switch consumed it. The descriptor is valid only during the call. */
    bool (*DeliverFrame)(PNETTRUNKSWPORT pSwitchPort, void *pvSrc, NETSGBUF *pSG, uint32_t fSrc);
    void *apvSwitch3[3];
    void (*ReportMacAddress)(PNETTRUNKSWPORT pSwitchPort, const NETTRUNKMAC *pMac);
    void (*ReportPromiscuousMode)(PNETTRUNKSWPORT pSwitchPort, bool fPromiscuous);
    void (*ReportOffloadCapabilities)(PNETTRUNKSWPORT pSwitchPort, uint32_t fOffload, uint32_t fDst);
    void (*ReportNoPreemptDestinations)(PNETTRUNKSWPORT pSwitchPort, uint32_t fNoPreemptDsts);
};
static_assert(offsetof(NETTRUNKSWPORT, DeliverFrame) == 2 * sizeof(void *));
static_assert(offsetof(NETTRUNKSWPORT, ReportMacAddress) == 6 * sizeof(void *));
static_assert(offsetof(NETTRUNKSWPORT, ReportNoPreemptDestinations) == 9 * sizeof(void *));

struct NETTRUNKFACTORY;
using PNETTRUNKFACTORY = NETTRUNKFACTORY *;

/** What the component factory hands out for NETTRUNKFACTORY_UUID_STR. */
struct NETTRUNKFACTORY
{
    /** Gives back the reference the factory query took. */
    void (*Release)(PNETTRUNKFACTORY pFactory);
    /** Connects the switch to the instance of that host interface name. fFlags: 0 or
     *  NETTRUNKFACTORY_FLAGS_NO_PROMISC. On success the switch holds *ppIfPort and a reference. */
    int (*CreateAndConnect)(PNETTRUNKFACTORY pFactory, const char *pszName, PNETTRUNKSWPORT pSwitchPort,
                            uint32_t fFlags, PNETTRUNKIFPORT *ppIfPort);
};
