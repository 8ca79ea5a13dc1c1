// The machine list's item and its drag data.
#include <manager/UIVMItem.h>

#include <globals/QuilGlobal.h>
#include <globals/static-data.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

namespace {

// Registers the pointer type with Qt while the statics are set up. The constructor names the
// constant only so that it counts as used.
const int g_iVMItemMetaType = qRegisterMetaType<UIVMItem *>("UIVMItem *");

bool machineIsOffline(KMachineState enmState)
{
    return enmState == KMachineState_PoweredOff || enmState == KMachineState_Saved ||
           enmState == KMachineState_Teleported || enmState == KMachineState_Aborted;
}

/** The settings file's name without its last suffix when that is a machine file's, else all of it. */
QString nameOfSettingsFile(const QString &strSettingsFile)
{
    // With "xyz" in the list, "web.v2.xyz" has the complete suffix "v2.xyz" and gives "web.v2",
    // while "web.v2.bak" stays whole.
    const QFileInfo info(strSettingsFile);
    const QString strSuffix = info.completeSuffix();
    for (const QString &strExt : gMachineFileExtensions())
        if (strSuffix.endsWith(strExt, Qt::CaseInsensitive))
            return info.completeBaseName();
    return info.fileName();
}

} // namespace

// Reads from the machine at once. The model also builds items on helper threads, so reloadCache
// must do nothing that needs the GUI thread.
UIVMItem::UIVMItem(const CMachine &machine)
    : m_machine(machine)
{
    Q_UNUSED(g_iVMItemMetaType);
    reloadCache();
}

void UIVMItem::reloadCache()
{
    m_strId = m_machine.GetId();
    m_fAccessible = m_machine.GetAccessible();
    // Drops the details of the last read, so that details() asks for them again when they are next
    // wanted.
    m_fDetailsRead = false;
    m_details = Details();
    if (m_fAccessible)
    {
        const QString strName = m_machine.GetName();
        const CSnapshot snapshot = m_machine.GetCurrentSnapshot();
        m_fCurrentSnapshot = snapshot.hasInterface();
        // Null, not just empty, stands for no current snapshot; toolTipText tests for that.
        m_strSnapshotName = !m_fCurrentSnapshot ? QString() : snapshot.GetName();
        m_strName = strName;
        m_enmMachineState = m_machine.GetState();
        m_enmSessionState = m_machine.GetSessionState();
        m_strOSTypeId = m_machine.GetOSTypeId();
    }
    else
    {
        /* The name comes from the settings file: read it now, with what the page of the error shows. */
        m_details.strSettingsFile = m_machine.GetSettingsFilePath();
        m_accessError = m_machine.GetAccessError();
        m_strName = nameOfSettingsFile(m_details.strSettingsFile);
        m_strSnapshotName = QString();
        m_fCurrentSnapshot = false;
        m_enmMachineState = KMachineState_Null;
        m_enmSessionState = KSessionState_Null;
        // The "since" of the tooltip for an inaccessible machine: the time of this read, so a
        // later reload moves it on.
        m_details.lastStateChange = QDateTime::currentDateTime();
        m_strOSTypeId = QString();
        // Keeps details() from asking the machine and replacing the values set here.
        m_fDetailsRead = true;
    }
}

// Reads the slower-changing extras on first use and keeps them until reloadCache, so building a
// long list does not wait for them.
const UIVMItem::Details &UIVMItem::details() const
{
    if (!m_fDetailsRead)
    {
        m_fDetailsRead = true;
        m_details.strSettingsFile = m_machine.GetSettingsFilePath();
        // Milliseconds to whole seconds: 1700000000123 becomes 1700000000.
        m_details.lastStateChange = QDateTime::fromSecsSinceEpoch(m_machine.GetLastStateChange() / 1000);
        m_details.cSnapshots = m_machine.GetSnapshotCount();
        // An offline machine has no session process, so it gets the filler value without a call.
        m_details.pid = machineIsOffline(m_enmMachineState) ? 0xFFFFFFFF : m_machine.GetSessionPid();
    }
    return m_details;
}

// An inaccessible machine has only the null state in the cache, so it gets a fixed text instead of
// that state's name.
QString UIVMItem::machineStateText() const
{
    return m_fAccessible ? QuilGlobal::instance().toString(m_enmMachineState)
                         : QCoreApplication::translate("UIVMListView", "Inaccessible");
}

QString UIVMItem::sessionStateText() const
{
    return m_fAccessible ? QuilGlobal::instance().toString(m_enmSessionState)
                         : QCoreApplication::translate("UIVMListView", "Inaccessible");
}

QPixmap UIVMItem::osIcon() const
{
    return m_fAccessible ? QuilGlobal::instance().vmGuestOSTypeIcon(m_strOSTypeId) : QPixmap(":/os_other.png");
}

QPixmap UIVMItem::machineStateIcon() const
{
    return m_fAccessible ? QuilGlobal::instance().toIcon(m_enmMachineState) : QPixmap(":/state_aborted_16px.png");
}

QString UIVMItem::toolTipText() const
{
    const QLocale locale = QLocale::system();
    const QDateTime lastStateChange = details().lastStateChange;
    // A change made today shows the time alone, an older one the date as well.
    const QString strDate = lastStateChange.date() == QDate::currentDate()
                                ? locale.toString(lastStateChange.time(), QLocale::ShortFormat)
                                : locale.toString(lastStateChange, QLocale::ShortFormat);
    if (m_fAccessible)
    {
        /* Names are users' and imported appliances' texts: escaped before they go into rich text. */
        QString strName = QString("<b>%1</b>").arg(QuilGlobal::replaceHtmlEntities(m_strName));
        if (!m_strSnapshotName.isNull())
            strName += QString(" (%1)").arg(QuilGlobal::replaceHtmlEntities(m_strSnapshotName));
        // All four values go in with one arg call, so a "%2" within a name is left as it is.
        return QCoreApplication::translate("UIVMListView",
                                           "<nobr>%1<br></nobr><nobr>%2 since %3</nobr><br><nobr>Session %4</nobr>",
                                           "VM tooltip (name, last state change, session state)")
            .arg(strName, QuilGlobal::instance().toString(m_enmMachineState), strDate,
                 QuilGlobal::instance().toString(m_enmSessionState));
    }
    return QCoreApplication::translate("UIVMListView", "<nobr><b>%1</b><br></nobr><nobr>Inaccessible since %2</nobr>",
                                       "Inaccessible VM tooltip (name, last state change)")
        .arg(QuilGlobal::replaceHtmlEntities(details().strSettingsFile), strDate);
}

// Asks the machine at each call, unlike the cached values above.
bool UIVMItem::canSwitchTo() const
{
    return m_machine.CanShowConsoleWindow();
}

// Carries the pointer, not a copy. dropMimeData reads the machine through it, so the item has to
// live until the drop is done.
UIVMItemMimeData::UIVMItemMimeData(UIVMItem *pItem)
    : m_pItem(pItem)
{
}

QStringList UIVMItemMimeData::formats() const
{
    return QStringList(type());
}

// The one place for the format's name: formats() offers it, and the model's mimeTypes and
// dropMimeData look for it.
QString UIVMItemMimeData::type()
{
    return QStringLiteral("application/org.quillstone.gui.vmselector.uivmitem");
}
