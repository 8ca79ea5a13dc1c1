// The guest-screen-to-host-screen map of the full-screen and seamless modes.
#include <machinewindow/UIMultiScreenLayout.h>

#include <machinewindow/UIMachineLogic.h>

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>
#include <globals/host-screens.h>
#include <messages/QuilProblemReporter.h>
#include <vmwindow/UISession.h>
#include <widgets/QIMessageBox.h>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QRegularExpression>

namespace {

constexpr quint64 g_cbMiB = 1048576;
/** One MiB of cache per guest screen and 4 KiB of adapter information, in bits. */
constexpr quint64 g_cBitsScreenCache = 8 * g_cbMiB;
constexpr quint64 g_cBitsAdapterInfo = 8 * 4096;

// Appends the number for screen 0 too, so the host-screen choices sit under base0, base1 and so
// on, while positionKey leaves screen 0 without a number.
QString screenKey(const char *pszBase, int iScreen)
{
    return QString::fromLatin1(pszBase) + QString::number(iScreen);
}

/** The normal window's stored position of a guest screen (screen 0 has the bare key). */
QString positionKey(int iScreen)
{
    return iScreen == 0 ? QString::fromLatin1(QuilDefs::GUI_LastWindowPosition)
                        : screenKey(QuilDefs::GUI_LastWindowPosition, iScreen);
}

/** Bits of video memory as the bytes the user is told to configure: whole MiB, rounded up. */
quint64 minimumVideoMemory(quint64 cBitsNeeded)
{
    // Rounds up twice, bits to bytes and then bytes to MiB. One guest screen at 1024x768 with 32
    // bits needs 25165824 + 8388608 + 32768 = 33587200 bits, which is 4198400 bytes, a little over
    // 4 MiB, so the result is 5 MiB (5242880).
    quint64 const cb = (cBitsNeeded + 7) / 8;
    return (cb + g_cbMiB - 1) / g_cbMiB * g_cbMiB;
}

/** The "Use Host Screen" actions carry the host screen in the high and the guest screen in the low 16 bits. */
int hostOf(const QAction *pAction)
{
    // The mask after the shift drops the sign bits that an int with its top bit set would drag in.
    return (pAction->data().toInt() >> 16) & 0xFFFF;
}

int guestOf(const QAction *pAction)
{
    return pAction->data().toInt() & 0xFFFF;
}

// Recognises the submenus of addMenuEntries by the bool true on their menu action. The type is
// tested first because toBool would also turn a non-zero number, as another entry may carry, into
// true.
bool isScreenMenuAction(const QAction *pAction)
{
    return pAction->menu() && pAction->data().userType() == QMetaType::Bool && pAction->data().toBool();
}

} // namespace

// Both screen counts are read once here and bound the loops below. The map starts empty, so until
// update() has run hostScreenForGuest answers 0 for whatever guest screen is asked.
UIMultiScreenLayout::UIMultiScreenLayout(UIMachineLogic *pLogic)
    : m_pLogic(pLogic), m_pScreenMap(std::make_unique<QMap<int, int>>())
{
    m_cHostScreens = int(quilgui::hostScreenGeometries().size());
    m_cGuestScreens = int(m_pLogic->session().GetMachine().GetMonitorCount());
}

// The pointers are guarded: a submenu or separator that went earlier with its parent menu reads as
// null here, and deleting null does nothing.
UIMultiScreenLayout::~UIMultiScreenLayout()
{
    /* The separator goes with the submenus, so that the next mode's layout adds no second one. */
    for (const QPointer<QMenu> &pMenu : m_screenMenuList)
        delete pMenu.data();
    delete m_pSeparator.data();
}

int UIMultiScreenLayout::hostScreenForGuest(int iScreenId) const
{
    return m_pScreenMap->value(iScreenId, 0);
}

// Rebuilds the map from the stored settings, guest by guest, and gives each host screen away at
// most once, so lower guest numbers win. With two host screens and "1" stored for both guests,
// guest 0 takes host 1; guest 1 finds it gone and, unless its window position lies on host 0,
// still ends there as the first free one.
void UIMultiScreenLayout::update()
{
    CMachine machine = m_pLogic->session().GetMachine();
    QList<int> available;
    for (int i = 0; i < m_cHostScreens; ++i)
        available << i;

    static const QRegularExpression s_position(
        QRegularExpression::anchoredPattern(QStringLiteral("(-?\\d+),(-?\\d+),(-?\\d+),(-?\\d+)")));
    m_pScreenMap->clear();
    for (int iGuest = 0; iGuest < m_cGuestScreens; ++iGuest)
    {
        bool fOk = false;
        int iHost = machine.GetExtraData(screenKey(QuilDefs::GUI_VirtualScreenToHostScreen, iGuest)).toInt(&fOk);
        // Rejects text that is no number, a host screen that no longer exists and one that an
        // earlier guest screen has taken.
        if (!fOk || !available.contains(iHost))
        {
            /* Where the normal window of this screen was, else the first free host screen. */
            fOk = false;
            QRegularExpressionMatch const match = s_position.match(machine.GetExtraData(positionKey(iGuest)));
            if (match.hasMatch())
            {
                // The pattern ensures digits but not that they fit an int, so both conversions are
                // checked before the point counts.
                bool fXOk = false, fYOk = false;
                int const x = match.captured(1).toInt(&fXOk);
                int const y = match.captured(2).toInt(&fYOk);
                iHost = quilgui::hostScreenAt(QPoint(x, y));
                fOk = fXOk && fYOk && available.contains(iHost);
            }
            if (!fOk)
            {
                /* The logics refuse more guest than host screens, so this stays a guard. */
                if (available.isEmpty())
                    break;
                // The list was filled in ascending order and removals keep that order, so this is
                // the lowest free number.
                iHost = available.first();
            }
        }
        m_pScreenMap->insert(iGuest, iHost);
        available.removeOne(iHost);
    }

    // Menu i belongs to guest screen i because addMenuEntries adds the submenus in guest order.
    // Before addMenuEntries the list is empty and no entry gets its check mark here, so a menu
    // built later shows none until the next update() or choice.
    QList<QMenu *> const menus = screenMenus();
    for (int i = 0; i < menus.size(); ++i)
        updateMenuActions(menus.at(i), i);
}

void UIMultiScreenLayout::addMenuEntries(QMenu *pMenu)
{
    // With a single host screen there is nothing to choose, so no menu is noted and screenMenus
    // finds none.
    if (!pMenu || m_cHostScreens < 2)
        return;
    m_pViewMenu = pMenu;
    m_pSeparator = pMenu->addSeparator();
    for (int iGuest = 0; iGuest < m_cGuestScreens; ++iGuest)
    {
        QMenu *pScreenMenu = pMenu->addMenu(tr("Virtual Screen %1").arg(iGuest + 1));
        m_screenMenuList << pScreenMenu;
        pScreenMenu->menuAction()->setData(true);
        // The group is a child of the submenu and owns the actions, so deleting the submenu in the
        // destructor removes them all.
        auto *pGroup = new QActionGroup(pScreenMenu);
        pGroup->setExclusive(true);
        connect(pGroup, &QActionGroup::triggered, this, &UIMultiScreenLayout::sltScreenLayoutChanged);
        for (int iHost = 0; iHost < m_cHostScreens; ++iHost)
        {
            QAction *pAction = pGroup->addAction(tr("Use Host Screen %1").arg(iHost + 1));
            pAction->setCheckable(true);
            // Host 1 and guest 2 give 0x00010002, or 65538, which hostOf and guestOf take apart
            // again. The shift is done unsigned so that a high host number cannot overflow a
            // signed int.
            pAction->setData(int((uint(iHost) << 16) | (uint(iGuest) & 0xFFFF)));
        }
        pScreenMenu->addActions(pGroup->actions());
    }
}

quint64 UIMultiScreenLayout::videoMemoryNeeded() const
{
    return memoryRequirements(*m_pScreenMap);
}

// Checks the screen count first, then the video memory, and the latter only while the guest
// additions are active. Too few host screens end both modes' attempt; with too little memory
// seamless mode is refused outright, while full-screen mode may still be entered if the user picks
// Ignore.
bool UIMultiScreenLayout::canEnterMode() const
{
    bool const fSeamless = m_pLogic->visualStateType() == UIVisualStateType_Seamless;
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    if (m_cHostScreens < m_cGuestScreens)
    {
        if (fSeamless)
            reporter.cannotEnterSeamlessMode();
        else
            reporter.cannotEnterFullscreenMode();
        return false;
    }
    if (!m_pLogic->uisession()->isGuestAdditionsActive())
        return true;
    quint64 const cBitsNeeded = videoMemoryNeeded();
    if (videoMemoryAvailable() >= cBitsNeeded)
        return true;
    /* Only the size enters the texts; the first screen's host geometry and depth go along. */
    QRect const screen = quilgui::hostScreenGeometries().value(hostScreenForGuest(0));
    ULONG cx = 0, cy = 0, cBits = 0;
    CDisplay display = m_pLogic->session().GetConsole().GetDisplay();
    display.GetScreenResolution(0, cx, cy, cBits);
    quint64 const cbMinimum = minimumVideoMemory(cBitsNeeded);
    if (fSeamless)
    {
        reporter.cannotEnterSeamlessMode(ulong(screen.width()), ulong(screen.height()), cBits, cbMinimum);
        return false;
    }
    // The mask leaves the button part of the answer, so further bits in it cannot spoil the
    // comparison with Ignore.
    return (reporter.cannotEnterFullscreenMode(ulong(screen.width()), ulong(screen.height()), cBits, cbMinimum) &
            QIMessageBox::ButtonMask) == QIMessageBox::Ignore;
}

// Builds the new layout in a copy and adopts it once the memory check agrees. With guest 0 on host
// 0 and guest 1 on host 1, choosing host 1 for guest 0 moves guest 1 to host 0, so two guests
// never end up on one host screen through a choice.
void UIMultiScreenLayout::sltScreenLayoutChanged(QAction *pAction)
{
    int const iGuest = guestOf(pAction);
    int const iHost = hostOf(pAction);

    /* The guest screen that shows on the chosen host screen takes the old one of this guest screen. */
    QMap<int, int> newMap = *m_pScreenMap;
    for (auto it = newMap.begin(); it != newMap.end(); ++it)
        if (it.value() == iHost && it.key() != iGuest)
        {
            it.value() = m_pScreenMap->value(iGuest, 0);
            break;
        }
    newMap.insert(iGuest, iHost);

    bool fSwitch = true;
    if (m_pLogic->uisession()->isGuestAdditionsActive())
    {
        // A swap can change the total, as memoryRequirements pairs the guest's depth with the
        // host's size, so the new layout is measured before it is taken.
        quint64 const cBitsNeeded = memoryRequirements(newMap);
        if (videoMemoryAvailable() < cBitsNeeded)
        {
            quint64 const cbMinimum = minimumVideoMemory(cBitsNeeded);
            QuilProblemReporter &reporter = QuilProblemReporter::instance();
            if (m_pLogic->visualStateType() == UIVisualStateType_Seamless)
            {
                reporter.cannotSwitchScreenInSeamless(cbMinimum);
                fSwitch = false;
            }
            else
                /* Only Ignore goes on: a box left otherwise keeps the screens where they are. */
                fSwitch = (reporter.cannotSwitchScreenInFullscreen(cbMinimum) & QIMessageBox::ButtonMask) ==
                          QIMessageBox::Ignore;
        }
    }
    if (fSwitch)
        *m_pScreenMap = newMap;

    /* Stored either way, so a refused switch writes the unchanged choice and re-checks it. */
    CMachine machine = m_pLogic->session().GetMachine();
    QList<QMenu *> const menus = screenMenus();
    for (int i = 0; i < menus.size(); ++i)
    {
        machine.SetExtraData(screenKey(QuilDefs::GUI_VirtualScreenToHostScreen, i),
                             QString::number(hostScreenForGuest(i)));
        // The click has already checked the chosen action in its exclusive group; after a refusal
        // this moves the mark back to the host screen still in use.
        updateMenuActions(menus.at(i), i);
    }

    // Emitted last, so that receivers asking hostScreenForGuest or reading the stored choice get
    // the new layout.
    if (fSwitch)
        emit screenLayoutChanged();
}

// Sums, in bits, host screen area times guest colour depth plus the fixed amounts. Guests of 32
// and 16 bits on hosts of 1920x1080 and 1024x768 need 66355200 + 12582912 = 78938112 bits for the
// pictures; swapped, 25165824 + 33177600 = 58343424. Seamless mode counts just the available area
// of a host screen.
quint64 UIMultiScreenLayout::memoryRequirements(const QMap<int, int> &screenLayout) const
{
    bool const fSeamless = m_pLogic->visualStateType() == UIVisualStateType_Seamless;
    QList<QRect> const screens =
        fSeamless ? quilgui::hostScreenAvailableGeometries() : quilgui::hostScreenGeometries();
    CDisplay display = m_pLogic->session().GetConsole().GetDisplay();
    quint64 cBits = 0;
    for (int iGuest = 0; iGuest < m_cGuestScreens; ++iGuest)
    {
        QRect const screen = screens.value(screenLayout.value(iGuest, 0));
        ULONG cx = 0, cy = 0, cBitsPerPixel = 0;
        display.GetScreenResolution(ULONG(iGuest), cx, cy, cBitsPerPixel);
        // A host number without a screen yields an empty rectangle and adds the cache alone. qMax
        // keeps a negative extent from becoming a huge unsigned value, and the product is formed
        // in 64 bits.
        cBits += quint64(qMax(0, screen.width())) * quint64(qMax(0, screen.height())) * cBitsPerPixel +
                 g_cBitsScreenCache;
    }
    return cBits + g_cBitsAdapterInfo;
}

quint64 UIMultiScreenLayout::videoMemoryAvailable() const
{
    // The size is in MiB and the result in bits, to compare with memoryRequirements. It is widened
    // first because 512 MiB are already 2^32 bits, too many for 32-bit arithmetic.
    return quint64(m_pLogic->session().GetMachine().GetVRAMSize()) * 8 * g_cbMiB;
}

void UIMultiScreenLayout::updateMenuActions(QMenu *pMenu, int iGuestScreen) const
{
    int const iHost = hostScreenForGuest(iGuestScreen);
    for (QAction *pAction : pMenu->actions())
    {
        // Keeps the action quiet while its mark is set, then restores the earlier blocking state
        // instead of simply unblocking.
        bool const fBlocked = pAction->blockSignals(true);
        pAction->setChecked(hostOf(pAction) == iHost);
        pAction->blockSignals(fBlocked);
    }
}

// Collects the submenus from the view menu itself, in the order of its actions; callers use the
// position as the guest screen number.
QList<QMenu *> UIMultiScreenLayout::screenMenus() const
{
    QList<QMenu *> menus;
    if (!m_pViewMenu)
        return menus;
    for (QAction *pAction : m_pViewMenu->actions())
        if (isScreenMenuAction(pAction))
            menus << pAction->menu();
    return menus;
}
