// UIPortForwardingRule: one NAT port-forwarding rule as the network page and its rules dialog
// edit it, and the cell types of its six fields. The cell types are distinct meta-types (not
// aliases of QString and quint16) because the rules table chooses each cell's editor by the type
// of the cell's edit value.
#pragma once

#include "QuilGuiWrappers.h"

#include <QList>
#include <QMetaType>
#include <QString>

/** A rule's name: any text without a comma (the API's redirect texts are comma-separated). */
struct NameData
{
    QString value;
    bool operator==(const NameData &other) const = default;
};

/** An IPv4 address in dotted-quad form, or empty for any address. */
struct IpData
{
    QString value;
    bool operator==(const IpData &other) const = default;
};

struct PortData
{
    quint16 value = 0;
    bool operator==(const PortData &other) const = default;
};

Q_DECLARE_METATYPE(NameData)
Q_DECLARE_METATYPE(IpData)
Q_DECLARE_METATYPE(PortData)

/** Registers the four cell types under their own names; safe to call again. */
void registerPortForwardingMetaTypes();

struct UIPortForwardingRule
{
    NameData name;
    KNATProtocol protocol = KNATProtocol_TCP;
    IpData hostIp;
    PortData hostPort;
    IpData guestIp;
    PortData guestPort;

    bool operator==(const UIPortForwardingRule &other) const = default;
};

using UIPortForwardingRuleList = QList<UIPortForwardingRule>;
