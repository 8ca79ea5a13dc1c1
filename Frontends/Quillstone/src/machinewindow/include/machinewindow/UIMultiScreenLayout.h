// UIMultiScreenLayout: on which host screen each guest screen shows in the full-screen and
// seamless modes. It restores the map from the machine's extra data, offers one "Virtual
// Screen" submenu per guest screen in the View menu, checks the guest's video memory before a
// switch, stores every choice back and tells the mode windows to re-place themselves.
// Host screens come from quilgui::hostScreenGeometries() (globals/host-screens.h).
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class QMenu;
class UIMachineLogic;

class UIMultiScreenLayout : public QObject
{
    Q_OBJECT

signals:
    /** After a switch went ahead; each mode window's sltPlaceOnScreen() follows it. */
    void screenLayoutChanged();

public:
    /** No parent: the logic deletes it. Both counts are read here, once. */
    explicit UIMultiScreenLayout(UIMachineLogic *pLogic);
    ~UIMultiScreenLayout() override;

    int hostScreenCount() const { return m_cHostScreens; }
    int guestScreenCount() const { return m_cGuestScreens; }
    /** The host screen that shows the guest screen; 0 when none is mapped. */
    int hostScreenForGuest(int iScreenId) const;

    /** Builds the map from the stored settings and refreshes the check marks; before the windows exist. */
    void update();
    /** A separator and one "Virtual Screen %1" submenu per guest screen, with two or more host screens. */
    void addMenuEntries(QMenu *pMenu);
    /** What the current map needs of guest video memory, in bits. */
    quint64 videoMemoryNeeded() const;

    /**
     * The checks of the full-screen and seamless logics before their mode is entered (after the
     * base checks, before the confirmation): no more guest screens than host screens (else the
     * mode's "more virtual screens" error), and with the additions running enough video memory
     * for the current map (else the mode's warning: Ignore goes on in full-screen mode, the
     * seamless one only informs). True to enter.
     */
    bool canEnterMode() const;

private slots:
    void sltScreenLayoutChanged(QAction *pAction);

private:
    quint64 memoryRequirements(const QMap<int, int> &screenLayout) const;
    /** The guest's video memory in bits. */
    quint64 videoMemoryAvailable() const;
    /** Checks the submenu's host screen that the map gives its guest screen. */
    void updateMenuActions(QMenu *pMenu, int iGuestScreen) const;
    /** The "Virtual Screen" submenus among the View menu's entries, in menu order. */
    QList<QMenu *> screenMenus() const;

    UIMachineLogic *m_pLogic;
    int m_cGuestScreens = 0;
    int m_cHostScreens = 0;
    std::unique_ptr<QMap<int, int>> m_pScreenMap;
    QPointer<QMenu> m_pViewMenu;
    QPointer<QAction> m_pSeparator;
    QList<QPointer<QMenu>> m_screenMenuList;
};
