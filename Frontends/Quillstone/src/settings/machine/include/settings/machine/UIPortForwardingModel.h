// UIPortForwardingModel: a six-column table over a copy of a rule list (Name, Protocol, Host IP,
// Host Port, Guest IP, Guest Port). The edit role carries the cells' own types, so that the
// table's editor factory picks the right editor for each column.
#pragma once

#include <settings/machine/UIPortForwardingRule.h>

#include <QAbstractTableModel>

class UIPortForwardingModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        Column_Name,
        Column_Protocol,
        Column_HostIp,
        Column_HostPort,
        Column_GuestIp,
        Column_GuestPort,
        Column_Count
    };

    UIPortForwardingModel(QObject *pParent, const UIPortForwardingRuleList &rules);

    const UIPortForwardingRuleList &rules() const { return m_rules; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int iSection, Qt::Orientation orientation, int iRole) const override;
    QVariant data(const QModelIndex &index, int iRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int iRole = Qt::EditRole) override;

    /** Appends a rule named after the largest "Rule N" so far; a valid index gives the other
        fields of that row's rule, an invalid one the defaults. */
    void addRule(const QModelIndex &index);
    void delRule(const QModelIndex &index);

private:
    UIPortForwardingRuleList m_rules;
};
