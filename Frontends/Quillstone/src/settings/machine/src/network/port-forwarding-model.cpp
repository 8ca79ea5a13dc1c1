// The port-forwarding rules as a table model, and the registration of the rule cell types.
#include <settings/machine/UIPortForwardingModel.h>

#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QFontMetrics>
#include <QRegExp>
#include <QSize>

void registerPortForwardingMetaTypes()
{
    static const int s_aTypeIds[] = {qRegisterMetaType<NameData>("NameData"),
                                     qRegisterMetaType<KNATProtocol>("KNATProtocol"),
                                     qRegisterMetaType<IpData>("IpData"), qRegisterMetaType<PortData>("PortData")};
    Q_UNUSED(s_aTypeIds);
}

UIPortForwardingModel::UIPortForwardingModel(QObject *pParent, const UIPortForwardingRuleList &rules)
    : QAbstractTableModel(pParent)
    , m_rules(rules)
{
    registerPortForwardingMetaTypes();
}

int UIPortForwardingModel::rowCount(const QModelIndex &) const
{
    return m_rules.size();
}

int UIPortForwardingModel::columnCount(const QModelIndex &) const
{
    return Column_Count;
}

Qt::ItemFlags UIPortForwardingModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

QVariant UIPortForwardingModel::headerData(int iSection, Qt::Orientation orientation, int iRole) const
{
    if (orientation != Qt::Horizontal || iRole != Qt::DisplayRole)
        return QVariant();
    switch (iSection)
    {
    case Column_Name: return tr("Name");
    case Column_Protocol: return tr("Protocol");
    case Column_HostIp: return tr("Host IP");
    case Column_HostPort: return tr("Host Port");
    case Column_GuestIp: return tr("Guest IP");
    case Column_GuestPort: return tr("Guest Port");
    default: return QVariant();
    }
}

QVariant UIPortForwardingModel::data(const QModelIndex &index, int iRole) const
{
    if (!index.isValid() || index.row() >= m_rules.size())
        return QVariant();
    const UIPortForwardingRule &rule = m_rules.at(index.row());
    const int iColumn = index.column();
    switch (iRole)
    {
    case Qt::DisplayRole:
        switch (iColumn)
        {
        case Column_Name: return rule.name.value;
        case Column_Protocol: return QuilGlobal::instance().toString(rule.protocol);
        case Column_HostIp: return rule.hostIp.value;
        case Column_HostPort: return int(rule.hostPort.value);
        case Column_GuestIp: return rule.guestIp.value;
        case Column_GuestPort: return int(rule.guestPort.value);
        default: return QVariant();
        }
    case Qt::EditRole:
        switch (iColumn)
        {
        case Column_Name: return QVariant::fromValue(rule.name);
        case Column_Protocol: return QVariant::fromValue(rule.protocol);
        case Column_HostIp: return QVariant::fromValue(rule.hostIp);
        case Column_HostPort: return QVariant::fromValue(rule.hostPort);
        case Column_GuestIp: return QVariant::fromValue(rule.guestIp);
        case Column_GuestPort: return QVariant::fromValue(rule.guestPort);
        default: return QVariant();
        }
    case Qt::TextAlignmentRole:
        switch (iColumn)
        {
        case Column_HostIp:
        case Column_GuestIp: return int(Qt::AlignCenter);
        case Column_Name:
        case Column_Protocol:
        case Column_HostPort:
        case Column_GuestPort: return int(Qt::AlignLeft | Qt::AlignVCenter);
        default: return QVariant();
        }
    case Qt::SizeHintRole:
        if (iColumn == Column_HostIp || iColumn == Column_GuestIp)
        {
            const QFontMetrics metrics(QApplication::font());
            return QSize(metrics.horizontalAdvance(" 888.888.888.888 "), metrics.height());
        }
        return QVariant();
    default:
        return QVariant();
    }
}

bool UIPortForwardingModel::setData(const QModelIndex &index, const QVariant &value, int iRole)
{
    if (!index.isValid() || index.row() >= m_rules.size() || iRole != Qt::EditRole)
        return false;
    UIPortForwardingRule &rule = m_rules[index.row()];
    switch (index.column())
    {
    case Column_Name: rule.name = value.value<NameData>(); break;
    case Column_Protocol: rule.protocol = value.value<KNATProtocol>(); break;
    case Column_HostIp: rule.hostIp = value.value<IpData>(); break;
    case Column_HostPort: rule.hostPort = value.value<PortData>(); break;
    case Column_GuestIp: rule.guestIp = value.value<IpData>(); break;
    case Column_GuestPort: rule.guestPort = value.value<PortData>(); break;
    default: return false;
    }
    emit dataChanged(index, index);
    return true;
}

void UIPortForwardingModel::addRule(const QModelIndex &index)
{
    beginInsertRows(QModelIndex(), m_rules.size(), m_rules.size());
    /* The pattern is not translated: names stay what the rules were called when they were made. */
    const QRegExp numbered(QString("Rule %1").arg("(\\d+)"), Qt::CaseSensitive);
    uint uMaxNumber = 0;
    for (const UIPortForwardingRule &rule : m_rules)
        if (numbered.indexIn(rule.name.value) != -1)
            uMaxNumber = qMax(uMaxNumber, numbered.cap(1).toUInt());
    UIPortForwardingRule rule;
    if (index.isValid() && index.row() < m_rules.size())
        rule = m_rules.at(index.row());
    rule.name = NameData{QString("Rule %1").arg(uMaxNumber + 1)};
    m_rules << rule;
    endInsertRows();
}

void UIPortForwardingModel::delRule(const QModelIndex &index)
{
    if (!index.isValid() || index.row() >= m_rules.size())
        return;
    beginRemoveRows(QModelIndex(), index.row(), index.row());
    m_rules.removeAt(index.row());
    endRemoveRows();
}
