// Which host screen shows which guest screen in the fullscreen and seamless modes, with the
// screens' geometries and what a placement costs in guest video memory. Every guest screen
// goes to the host screen of its own index; the host screens come from the GUI's screen
// function, so tests can stand in screens of their own.
#pragma once

#include <QObject>
#include <QRect>

class QMenu;
class UIMachineLogic;

class UIHostScreenPlacement : public QObject
{
    Q_OBJECT

signals:
    void screenLayoutChanged();

public:
    explicit UIHostScreenPlacement(UIMachineLogic *pLogic);

    int hostScreenCount() const { return m_cHostScreens; }
    int guestScreenCount() const { return m_cGuestScreens; }
    /** The host screen of the guest screen; 0 for one beyond the host's screens. */
    int hostScreenForGuest(int iGuestScreen) const;
    void update() {}
    void addMenuEntries(QMenu *) {}
    /** The guest video memory the placement needs, in bits. */
    quint64 videoMemoryNeeded() const;

    /** The least video memory for a need in bits: ((bits + 7) / 8) bytes, rounded up to whole MiB. */
    static qulonglong minimumVideoMemoryBytes(quint64 cBitsNeeded);
    /** The whole geometry of a host screen, or its area without task bars. */
    static QRect hostScreenGeometry(int iHostScreen);
    static QRect hostScreenAvailableGeometry(int iHostScreen);

private:
    UIMachineLogic *m_pLogic;
    int m_cHostScreens;
    int m_cGuestScreens;
};
