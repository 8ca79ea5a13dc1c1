// The Network page's records: one host-only interface as the host reports it, the DHCP server of
// its network, and the two together. Plain values; equal means every field equal.
#pragma once

#include <QString>

struct UIHostOnlyInterfaceRecord
{
    QString name;
    bool automatic = false;
    QString ipv4Address;
    QString ipv4Mask;
    bool ipv6Supported = false;
    QString ipv6Address;
    QString ipv6PrefixLength; ///< decimal text
    bool operator==(const UIHostOnlyInterfaceRecord &) const = default;
};

struct UIHostOnlyDhcpRecord
{
    bool enabled = false;
    QString address;
    QString mask;
    QString lowerBound;
    QString upperBound;
    bool operator==(const UIHostOnlyDhcpRecord &) const = default;
};

struct UIHostOnlyNetworkRecord
{
    UIHostOnlyInterfaceRecord iface;
    UIHostOnlyDhcpRecord dhcp;
    bool operator==(const UIHostOnlyNetworkRecord &) const = default;
};
