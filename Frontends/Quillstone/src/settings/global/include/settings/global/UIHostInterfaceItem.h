// UIHostInterfaceItem: one row of the Network page's list, holding the record of a host-only
// interface and its DHCP server. Its text is the interface name; its tool tip lists the
// addresses, and updateTexts() answers the shorter summary the page shows under the list.
#pragma once

#include <settings/global/UIHostOnlyNetworkRecord.h>

#include <QTreeWidgetItem>

class UIHostInterfaceItem : public QTreeWidgetItem
{
public:
    UIHostInterfaceItem() = default;
    ~UIHostInterfaceItem() override;

    /** Takes the record and refreshes the text and tool tip. */
    void setRecord(const UIHostOnlyNetworkRecord &record);
    UIHostOnlyNetworkRecord record() const { return m_data; }

    QString name() const { return m_data.iface.name; }
    bool isIpv6Supported() const { return m_data.iface.ipv6Supported; }

    bool isAutomatic() const { return m_data.iface.automatic; }
    void setAutomatic(bool fAutomatic) { m_data.iface.automatic = fAutomatic; }
    QString ipv4Address() const { return m_data.iface.ipv4Address; }
    void setIpv4Address(const QString &str) { m_data.iface.ipv4Address = str; }
    QString ipv4Mask() const { return m_data.iface.ipv4Mask; }
    void setIpv4Mask(const QString &str) { m_data.iface.ipv4Mask = str; }
    QString ipv6Address() const { return m_data.iface.ipv6Address; }
    void setIpv6Address(const QString &str) { m_data.iface.ipv6Address = str; }
    QString ipv6PrefixLength() const { return m_data.iface.ipv6PrefixLength; }
    void setIpv6PrefixLength(const QString &str) { m_data.iface.ipv6PrefixLength = str; }

    bool isDhcpEnabled() const { return m_data.dhcp.enabled; }
    void setDhcpEnabled(bool fEnabled) { m_data.dhcp.enabled = fEnabled; }
    QString dhcpAddress() const { return m_data.dhcp.address; }
    void setDhcpAddress(const QString &str) { m_data.dhcp.address = str; }
    QString dhcpMask() const { return m_data.dhcp.mask; }
    void setDhcpMask(const QString &str) { m_data.dhcp.mask = str; }
    QString dhcpLowerBound() const { return m_data.dhcp.lowerBound; }
    void setDhcpLowerBound(const QString &str) { m_data.dhcp.lowerBound = str; }
    QString dhcpUpperBound() const { return m_data.dhcp.upperBound; }
    void setDhcpUpperBound(const QString &str) { m_data.dhcp.upperBound = str; }

    /** Sets the text and the tool tip (every row) and returns the summary (adapter and DHCP rows). */
    QString updateTexts();
    /** False with the warning of the first wrong address; strTitle is not touched. */
    bool checkAddresses(QString &strWarning, QString &strTitle) const;

private:
    UIHostOnlyNetworkRecord m_data;
};
