// The icons the global object loads once: OS type icons, machine-state icons and colours, and
// the snapshot icons, and the file icon provider. Icons and colours are owned by their hashes.
#include <globals/QuilGlobal.h>

#include <QFileIconProvider>

namespace {

struct StateLook
{
    KMachineState enmState;
    const char *pszIcon; ///< null: an empty pixmap
    Qt::GlobalColor enmColor;
};

/* FaultTolerantSyncing has no row. */
constexpr StateLook g_aStateLooks[] = {
    {KMachineState_Null, nullptr, Qt::red},
    {KMachineState_PoweredOff, ":/state_powered_off_16px.png", Qt::gray},
    {KMachineState_Saved, ":/state_saved_16px.png", Qt::yellow},
    {KMachineState_Teleported, ":/state_saved_16px.png", Qt::red},
    {KMachineState_Aborted, ":/state_aborted_16px.png", Qt::darkRed},
    {KMachineState_Running, ":/state_running_16px.png", Qt::green},
    {KMachineState_Paused, ":/state_paused_16px.png", Qt::darkGreen},
    {KMachineState_Stuck, ":/state_stuck_16px.png", Qt::darkMagenta},
    {KMachineState_Teleporting, ":/state_running_16px.png", Qt::blue},
    {KMachineState_LiveSnapshotting, ":/state_running_16px.png", Qt::green},
    {KMachineState_Starting, ":/state_running_16px.png", Qt::green},
    {KMachineState_Stopping, ":/state_running_16px.png", Qt::green},
    {KMachineState_Saving, ":/state_saving_16px.png", Qt::green},
    {KMachineState_Restoring, ":/state_restoring_16px.png", Qt::green},
    {KMachineState_TeleportingPausedVM, ":/state_saving_16px.png", Qt::blue},
    {KMachineState_TeleportingIn, ":/state_restoring_16px.png", Qt::blue},
    {KMachineState_DeletingSnapshotOnline, ":/state_discarding_16px.png", Qt::green},
    {KMachineState_DeletingSnapshotPaused, ":/state_discarding_16px.png", Qt::darkGreen},
    {KMachineState_RestoringSnapshot, ":/state_discarding_16px.png", Qt::green},
    {KMachineState_DeletingSnapshot, ":/state_discarding_16px.png", Qt::green},
    {KMachineState_SettingUp, ":/settings_16px.png", Qt::green},
};

} // namespace

void QuilGlobal::loadIcons()
{
    unloadIcons();
    loadOSTypeIcons();
    for (const StateLook &row : g_aStateLooks)
    {
        m_stateIcons.insert(row.enmState, new QPixmap(row.pszIcon ? QString::fromLatin1(row.pszIcon) : QString()));
        m_stateColors.insert(row.enmState, new QColor(row.enmColor));
    }
    m_offlineSnapshotIcon = QPixmap(":/offline_snapshot_16px.png");
    m_onlineSnapshotIcon = QPixmap(":/online_snapshot_16px.png");
}

void QuilGlobal::unloadIcons()
{
    qDeleteAll(m_osTypeIcons);
    m_osTypeIcons.clear();
    qDeleteAll(m_stateIcons);
    m_stateIcons.clear();
    qDeleteAll(m_stateColors);
    m_stateColors.clear();
    m_offlineSnapshotIcon.reset();
    m_onlineSnapshotIcon.reset();
}

QFileIconProvider &QuilGlobal::iconProvider()
{
    if (!m_pIconProvider)
        m_pIconProvider = std::make_unique<QFileIconProvider>();
    return *m_pIconProvider;
}

QPixmap QuilGlobal::toIcon(KMachineState enmState) const
{
    const QPixmap *pPixmap = m_stateIcons.value(enmState);
    return pPixmap ? *pPixmap : QPixmap();
}

QColor QuilGlobal::toColor(KMachineState enmState) const
{
    const QColor *pColor = m_stateColors.value(enmState);
    return pColor ? *pColor : QColor();
}
