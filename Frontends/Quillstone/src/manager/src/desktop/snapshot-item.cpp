// The items of the snapshot tree: their texts, icons, tool tips and ages.
#include <manager/desktop/QuilSnapshotsWgt.h>

#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QLocale>
#include <QTreeWidget>

// Items come in two kinds, told apart by m_fCurrentState: one wraps a snapshot, the other the
// machine's current state. The tree creates an item, then calls recache to copy name, state and
// description from the API and to build the tool tip. updateAge is run repeatedly to renew the
// age, which data appends to the shown name. The font weight set by setBold marks the current
// snapshot and is read back for the tool tip, so setBold has to come before the recache that
// should show it.
SnapshotWgtItem::SnapshotWgtItem(QTreeWidget *pTree, const CSnapshot &snapshot)
    : QTreeWidgetItem(pTree, ItemType), m_fCurrentState(false), m_snapshot(snapshot)
{
}

SnapshotWgtItem::SnapshotWgtItem(QTreeWidgetItem *pParent, const CSnapshot &snapshot)
    : QTreeWidgetItem(pParent, ItemType), m_fCurrentState(false), m_snapshot(snapshot)
{
}

// Sets the machine state here because recache does not read it, although the tool tip built there
// needs both the state and its time.
SnapshotWgtItem::SnapshotWgtItem(QTreeWidget *pTree, const CMachine &machine)
    : QTreeWidgetItem(pTree, ItemType), m_fCurrentState(true), m_machine(machine)
{
    setMachineState(machine.GetState());
}

SnapshotWgtItem::SnapshotWgtItem(QTreeWidgetItem *pParent, const CMachine &machine)
    : QTreeWidgetItem(pParent, ItemType), m_fCurrentState(true), m_machine(machine)
{
    setMachineState(machine.GetState());
}

// Joins name and age for display only, for example "Snapshot 1" and " (5 minutes ago)". The edit
// role is left alone, so an in-place editor starts with the bare name.
QVariant SnapshotWgtItem::data(int iColumn, int iRole) const
{
    if (iRole == Qt::DisplayRole && !m_fCurrentState)
        return QString("%1%2").arg(QTreeWidgetItem::data(iColumn, Qt::DisplayRole).toString(),
                                   QTreeWidgetItem::data(iColumn, Qt::UserRole).toString());
    return QTreeWidgetItem::data(iColumn, iRole);
}

void SnapshotWgtItem::setBold(bool fBold)
{
    QFont itemFont = font(0);
    itemFont.setWeight(fBold ? 75 : QFont::Normal);
    setFont(0, itemFont);
}

// Reads the values from the API again and rebuilds the size hint and tool tip. For a current state
// item the time stamp is left as setMachineState stored it.
void SnapshotWgtItem::recache()
{
    if (m_fCurrentState)
    {
        m_fModified = m_machine.GetCurrentStateModified();
        setText(0, m_fModified ? QApplication::translate("QuilSnapshotsWgt", "Current State (changed)", "Current State (Modified)")
                               : QApplication::translate("QuilSnapshotsWgt", "Current State", "Current State (Unmodified)"));
        // Without a parent there is no snapshot to compare with, so an unmodified state gets no
        // description.
        m_strDescription =
            m_fModified ? QApplication::translate("QuilSnapshotsWgt", "The current state differs from the state stored in the current snapshot")
            : parent() ? QApplication::translate("QuilSnapshotsWgt", "The current state is identical to the state stored in the current snapshot")
                       : QString();
    }
    else
    {
        // Only snapshot items get an ID. The widget relies on this to recognize items that cannot
        // be restored, deleted or renamed.
        m_strSnapshotId = m_snapshot.GetId();
        setText(0, m_snapshot.GetName());
        m_fOnline = m_snapshot.GetOnline();
        setIcon(0, QuilGlobal::instance().snapshotIcon(m_fOnline));
        m_strDescription = m_snapshot.GetDescription();
        m_timeStamp = QDateTime::fromSecsSinceEpoch(m_snapshot.GetTimeStamp() / 1000);
        m_fModified = false;
    }
    if (QTreeWidget *pTree = treeWidget())
    {
        // Measured with the item's own font, so a change of weight needs another recache. A font
        // height of 13 gives max(13, 16) + 4 = 20, and a height of 18 gives 22.
        const QFontMetrics metrics(font(0));
        setSizeHint(0, QSize(metrics.horizontalAdvance(text()) + pTree->indentation() + 16, qMax(metrics.height(), 16) + 4));
    }
    updateToolTip();
}

void SnapshotWgtItem::setMachineState(KMachineState enmState)
{
    // Snapshot items hold no machine and are left unchanged.
    if (!m_machine.hasInterface())
        return;
    setIcon(0, QuilGlobal::instance().toIcon(enmState));
    m_enmMachineState = enmState;
    m_timeStamp = QDateTime::fromSecsSinceEpoch(m_machine.GetLastStateChange() / 1000);
}

// Works out the age text and returns its class, from which the widget chooses the time until the
// next update.
SnapshotWgtItem::AgeClass SnapshotWgtItem::updateAge()
{
    const QDateTime now = QDateTime::currentDateTime();
    QString strAge;
    AgeClass enmClass;
    const qint64 cSeconds = m_timeStamp.secsTo(now);
    // More than 30 days back the date itself is shown, and such a text no longer changes.
    if (m_timeStamp.daysTo(now) > 30)
    {
        strAge = QApplication::translate("QuilSnapshotsWgt", " (%1)").arg(QLocale::system().toString(m_timeStamp.date(), QLocale::ShortFormat));
        enmClass = AgeBeyond;
    }
    else
    {
        QString strSpan;
        // The limits are exclusive and the division rounds down: 3600 seconds are still "60
        // minutes", 3601 are 1 hour, and 90000 are 1 day.
        if (cSeconds > 86400)
        {
            strSpan = QApplication::translate("QuilGlobal", "%n day(s)", "", int(cSeconds / 86400));
            enmClass = AgeDays;
        }
        else if (cSeconds > 3600)
        {
            strSpan = QApplication::translate("QuilGlobal", "%n hour(s)", "", int(cSeconds / 3600));
            enmClass = AgeHours;
        }
        else if (cSeconds > 60)
        {
            strSpan = QApplication::translate("QuilGlobal", "%n minute(s)", "", int(cSeconds / 60));
            enmClass = AgeMinutes;
        }
        else
        {
            strSpan = QApplication::translate("QuilGlobal", "%n second(s)", "", int(cSeconds));
            enmClass = AgeSeconds;
        }
        strAge = QApplication::translate("QuilSnapshotsWgt", " (%1 ago)").arg(strSpan);
    }
    // The current state shows no age, but its class is returned all the same and counts for the
    // timer.
    if (!m_fCurrentState)
        setData(0, Qt::UserRole, strAge);
    return enmClass;
}

void SnapshotWgtItem::updateToolTip()
{
    const bool fToday = m_timeStamp.date() == QDate::currentDate();
    const QString strDate =
        fToday ? QLocale::system().toString(m_timeStamp.time(), QLocale::ShortFormat) : QLocale::system().toString(m_timeStamp, QLocale::ShortFormat);
    QString strDetails;
    QString strTime;
    if (!m_fCurrentState)
    {
        // The pieces join to " (current, online)" or " (offline)". The weight compared here is the
        // one setBold uses, so both places must change together.
        strDetails = font(0).weight() == 75 ? QApplication::translate("QuilSnapshotsWgt", " (current, ", "Snapshot details")
                                            : QString(" (");
        strDetails += m_fOnline ? QApplication::translate("QuilSnapshotsWgt", "online)", "Snapshot details")
                                : QApplication::translate("QuilSnapshotsWgt", "offline)", "Snapshot details");
        strTime = fToday ? QApplication::translate("QuilSnapshotsWgt", "Taken at %1", "Snapshot (time)").arg(strDate)
                         : QApplication::translate("QuilSnapshotsWgt", "Taken on %1", "Snapshot (date + time)").arg(strDate);
    }
    else
        strTime = QApplication::translate("QuilSnapshotsWgt", "%1 since %2", "Current State (time or date + time)")
                      .arg(QuilGlobal::instance().toString(m_enmMachineState), strDate);
    // Name and description are escaped because the tip is rich text and a "<" in them would be
    // taken as markup. Passing all three values in one arg call keeps a "%2" inside a name from
    // being replaced.
    QString strTip = QString("<nobr><b>%1</b>%2</nobr><br><nobr>%3</nobr>")
                         .arg(QuilGlobal::replaceHtmlEntities(text()), strDetails, strTime);
    if (!m_strDescription.isEmpty())
        strTip += "<hr>" + QuilGlobal::replaceHtmlEntities(m_strDescription);
    setToolTip(0, strTip);
}
