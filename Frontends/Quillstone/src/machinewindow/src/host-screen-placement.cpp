/*
 * Gives each guest screen the host screen of the same number and works out the guest video memory
 * which that placement needs. The screen counts are read once in the constructor, while geometries
 * are asked for anew on each call.
 */
#include <machinewindow/UIHostScreenPlacement.h>

#include <machinewindow/UIMachineLogic.h>

#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>

#include <QGuiApplication>
#include <QScreen>

UIHostScreenPlacement::UIHostScreenPlacement(UIMachineLogic *pLogic)
    : QObject(nullptr), m_pLogic(pLogic), m_cHostScreens(int(quilgui::hostScreenGeometries().size())),
      m_cGuestScreens(int(pLogic->session().GetMachine().GetMonitorCount()))
{
}

// With two host screens, guests 0 and 1 keep their number and guest 2 falls back to host screen 0.
int UIHostScreenPlacement::hostScreenForGuest(int iGuestScreen) const
{
    return iGuestScreen >= 0 && iGuestScreen < m_cHostScreens ? iGuestScreen : 0;
}

QRect UIHostScreenPlacement::hostScreenGeometry(int iHostScreen)
{
    QList<QRect> const screens = quilgui::hostScreenGeometries();
    return screens.value(iHostScreen, screens.value(0));
}

QRect UIHostScreenPlacement::hostScreenAvailableGeometry(int iHostScreen)
{
    QRect const full = hostScreenGeometry(iHostScreen);
    /* The desktop knows the task bars of its own screens only; a stood-in screen has none. */
    QList<QScreen *> const screens = QGuiApplication::screens();
    // Comparing geometries shows whether the index means the same screen in both lists.
    if (iHostScreen >= 0 && iHostScreen < screens.size() && screens.at(iHostScreen)->geometry() == full)
        return QuilGlobal::availableGeometry(iHostScreen);
    return full;
}

// One 1920x1080 screen at 32 bits gives 66355200 + 8388608 + 32768 = 74776576 bits.
quint64 UIHostScreenPlacement::videoMemoryNeeded() const
{
    bool const fSeamless = m_pLogic->visualStateType() == UIVisualStateType_Seamless;
    CDisplay display = m_pLogic->session().GetConsole().GetDisplay();
    quint64 cBits = 0;
    for (int i = 0; i < m_cGuestScreens; ++i)
    {
        int const iHost = hostScreenForGuest(i);
        QRect const area = fSeamless ? hostScreenAvailableGeometry(iHost) : hostScreenGeometry(iHost);
        ULONG cx = 0, cy = 0, cBpp = 0;
        display.GetScreenResolution(ULONG(i), cx, cy, cBpp);
        cBits += quint64(area.width()) * quint64(area.height()) * cBpp + 8388608;
    }
    return cBits + 32768;
}

// Rounds up to whole bytes, then to whole MiB: 74776576 bits are 9347072 bytes, giving 9437184.
qulonglong UIHostScreenPlacement::minimumVideoMemoryBytes(quint64 cBitsNeeded)
{
    constexpr quint64 kcbMiB = 1048576;
    quint64 const cb = (cBitsNeeded + 7) / 8;
    return (cb + kcbMiB - 1) / kcbMiB * kcbMiB;
}
