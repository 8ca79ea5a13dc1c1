// The recording switch's requests: the ring-0 test module that plays the monitor's internal
// network switch, called by the tests through the support driver's service calls.
#pragma once

#include <sup/SUPDrvIOC.h>

#include <cstddef>
#include <cstdint>

/** The service's name and its request handler, as the module exports them. */
inline constexpr char NETSWITCH_SERVICE[] = "netswitch";
inline constexpr char NETSWITCH_HANDLER[] = "NetSwitchSrvReqHandler";
/** uArg of Release and DisconnectAndRelease. */
inline constexpr uint32_t NETSWITCH_PORT_FORGET = 1;
inline constexpr uint32_t NETSWITCH_PORT_KEEP = 1;
/** Connections the switch keeps at once. */
inline constexpr uint32_t NETSWITCH_SLOTS = 4;

enum NETSWITCHOP : uint32_t
{
    /** Asks the support driver for the factory szName with the interface szUuid; the switch
     *  keeps it (one more reference) on success. */
    NETSWITCH_OP_QUERY_FACTORY = 1,
    /** Gives one reference of the factory back. */
    NETSWITCH_OP_RELEASE_FACTORY,
    /** CreateAndConnect of the instance szName with the flags uArg, its port kept in uSlot;
     *  au32PortWords get the port's version words. */
    NETSWITCH_OP_CREATE_AND_CONNECT,
    /** The port operations on the port in uSlot (uArg: the state, the milliseconds, the
     *  destinations; uResult: SetState's old state). Transmit sends cbFrame bytes of abFrame. */
    NETSWITCH_OP_RETAIN,
    /** Release forgets the port when uArg is NETSWITCH_PORT_FORGET; DisconnectAndRelease keeps
     *  it when uArg is NETSWITCH_PORT_KEEP (the test then holds a reference of its own). */
    NETSWITCH_OP_RELEASE,
    NETSWITCH_OP_DISCONNECT_AND_RELEASE,
    NETSWITCH_OP_SET_STATE,
    NETSWITCH_OP_NOTIFY_MAC,
    NETSWITCH_OP_CONNECT_INTERFACE,
    NETSWITCH_OP_DISCONNECT_INTERFACE,
    NETSWITCH_OP_WAIT_FOR_IDLE,
    NETSWITCH_OP_TRANSMIT,
    /** Takes the log of reports, delivered frames and failures, one line each, into szText. */
    NETSWITCH_OP_TAKE_LOG,
    /** The answers ('1' consumed, '0' not) to the next delivered frames, from szText. */
    NETSWITCH_OP_SET_ANSWERS,
    /**
     * On the port in uSlot, six threads at once: a toggler switches the trunk between active and
     * inactive at least uArg times and until uArg / 10 frames reached the platform (the transmit
     * hook must answer 28); four transmitters, each holding a reference of its own, send at
     * least uArg frames and one more after the disconnect; a disconnector waits for the toggler,
     * sets the trunk disconnecting, waits for idle and disconnects. szText gets
     * "sent=<n> hooked=<n> dropped-state=<n> other=<n> toggles=<n> idle=<status>".
     */
    NETSWITCH_OP_STRESS,
    /** Disconnects every port it holds and gives back every factory reference. */
    NETSWITCH_OP_LET_GO,
};

/**
 * The digest of a frame's bytes that the log gives for each delivered frame ("fnv=%08x"): FNV-1a
 * over 32 bits, continued segment by segment from NETSWITCH_FNV_START.
 */
inline constexpr uint32_t NETSWITCH_FNV_START = 0x811c9dc5;
inline uint32_t NetSwitchFnv(uint32_t uHash, const void *pv, size_t cb) noexcept
{
    for (size_t i = 0; i < cb; ++i)
        uHash = (uHash ^ static_cast<const uint8_t *>(pv)[i]) * 0x01000193u;
    return uHash;
}

struct NETSWITCHREQ
{
    SUPREQPACKETHDR Hdr;
    uint32_t uSlot;
    uint32_t uArg;
    uint32_t uResult;
    uint32_t au32PortWords[2];
    uint32_t cbFrame;
    uint8_t abFrame[64];
    char szName[64];
    char szUuid[48];
    char szText[4096];
};
