// UIMenu: the popup form of the VM window's main menu, used by the modes without a menu bar.
#pragma once

#include <QMenu>

class UIMenu : public QMenu
{
    Q_OBJECT

public:
    UIMenu();

public slots:
    /** Activates the menu's window and highlights its first item, for keyboard use at once. */
    void sltSelectFirstAction();
};
