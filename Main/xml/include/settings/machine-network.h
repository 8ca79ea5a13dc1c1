// Network records of the machine settings file: adapters, their attachments and the NAT engine.
// Equality compares every field.
#pragma once

#include <settings/settings-records.h>

namespace settings {

struct NATRule
{
    com::Utf8Str strName;
    /** The number as the file gives it (0 UDP, 1 TCP); other values are kept, not refused. */
    NATProtocol proto = NATProtocol_TCP;
    uint16_t u16HostPort = 0;
    com::Utf8Str strHostIP;
    uint16_t u16GuestPort = 0;
    com::Utf8Str strGuestIP;

    bool operator==(const NATRule &rThat) const = default;
};
using NATRuleList = std::list<NATRule>;

struct NAT
{
    com::Utf8Str strNetwork;
    com::Utf8Str strBindIP;
    uint32_t u32Mtu = 0;
    uint32_t u32SockRcv = 0;
    uint32_t u32SockSnd = 0;
    uint32_t u32TcpRcv = 0;
    uint32_t u32TcpSnd = 0;
    com::Utf8Str strTFTPPrefix;
    com::Utf8Str strTFTPBootFile;
    com::Utf8Str strTFTPNextServer;
    bool fDNSPassDomain = true;
    bool fDNSProxy = false;
    bool fDNSUseHostResolver = false;
    bool fAliasLog = false;
    bool fAliasProxyOnly = false;
    bool fAliasUseSamePorts = false;
    NATRuleList llRules;

    bool operator==(const NAT &rThat) const = default;
};

struct NetworkAdapter
{
    uint32_t ulSlot = 0;
    NetworkAdapterType type = NetworkAdapterType_Am79C970A;
    bool fEnabled = false;
    com::Utf8Str strMACAddress;
    bool fCableConnected = false;
    uint32_t ulLineSpeed = 0;
    NetworkAdapterPromiscModePolicy enmPromiscModePolicy = NetworkAdapterPromiscModePolicy_Deny;
    bool fTraceEnabled = false;
    com::Utf8Str strTraceFile;
    NetworkAttachmentType mode = NetworkAttachmentType_Null;
    NAT nat;
    com::Utf8Str strBridgedName;
    com::Utf8Str strHostOnlyName;
    com::Utf8Str strInternalNetworkName;
    com::Utf8Str strGenericDriver;
    StringsMap genericProperties;
    uint32_t ulBootPriority = 0;
    com::Utf8Str strBandwidthGroup;

    bool operator==(const NetworkAdapter &rThat) const = default;
};
using NetworkAdaptersList = std::list<NetworkAdapter>;

} // namespace settings
