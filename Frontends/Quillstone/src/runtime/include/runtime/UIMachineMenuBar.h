// UIMachineMenuBar: builds the VM window's main menu from the actions pool, as a menu bar or
// as one popup menu with the same sub-menus. The pool's menus are filled once per process;
// every menu or bar made here shares them and belongs to the caller.
#pragma once

class UIActionsPool;
class UIMenu;
class UIMenuBar;

/** The menus to put in, as bits; the VM window asks for all of them. */
enum UIMainMenuType : int
{
    UIMainMenuType_Machine = 0x01,
    UIMainMenuType_Devices = 0x02,
    UIMainMenuType_View = 0x04,
    UIMainMenuType_Debug = 0x08,
    UIMainMenuType_Help = 0x10,
    UIMainMenuType_All = 0xFF,
};

class UIMachineMenuBar
{
public:
    /** A new popup menu (no parent) with the menus of the bits, in the order of the bar. */
    UIMenu *createMenu(UIActionsPool *pActionsPool, int fTypes = UIMainMenuType_All);
    /** A new menu bar (no parent) with the menus of the bits: Machine, View, Devices, Debug, Help. */
    UIMenuBar *createMenuBar(UIActionsPool *pActionsPool, int fTypes = UIMainMenuType_All);
};
