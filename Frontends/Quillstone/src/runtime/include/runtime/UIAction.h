// The VM window's actions: every entry of its menu bar, its sub-menus and the context menus of
// its status-bar indicators is a simple command, an on/off toggle or a menu. Each action
// re-translates itself when the interface language changes; its text carries its host-key
// combination (see UIMachineShortcuts.h), which is the only way that key reaches it.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QAction>

class QIMenu;

enum UIActionType : int32_t
{
    UIActionType_Simple = 0,
    UIActionType_Toggle = 1,
    UIActionType_Menu = 2,
};

class UIAction : public QIWithRetranslateUI3<QAction>
{
    Q_OBJECT

public:
    UIActionType type() const { return m_enmType; }

protected:
    /** For the three kinds only. The menu role starts as NoRole. */
    UIAction(QObject *pParent, UIActionType enmType);

private:
    const UIActionType m_enmType;
};

/** A command. The icon files (the normal and the disabled mode) may be null: no icon. */
class UISimpleAction : public UIAction
{
    Q_OBJECT

protected:
    UISimpleAction(QObject *pParent, const QString &strIcon, const QString &strIconDisabled);
};

/**
 * An on/off command: checkable, unchecked at first. Every change of the checked state runs
 * retranslateUi again; the concrete actions show the same text in both states.
 */
class UIToggleAction : public UIAction
{
    Q_OBJECT

protected:
    /** One icon for both states; a null normal file gives none. */
    UIToggleAction(QObject *pParent, const QString &strIcon, const QString &strIconDisabled);
    /** Separate icons for the checked (on) and unchecked (off) state; always an icon. */
    UIToggleAction(QObject *pParent, const QString &strIconOn, const QString &strIconOff,
                   const QString &strIconOnDisabled, const QString &strIconOffDisabled);

private slots:
    void sltUpdateAppearance();

private:
    void init();
};

/**
 * A menu: the action owns a QIMenu (made without a parent widget) and is that menu's own menu
 * action, so the menu's title is the action's text. The menu goes with the action.
 */
class UIMenuAction : public UIAction
{
    Q_OBJECT

public:
    ~UIMenuAction() override;

protected:
    UIMenuAction(QObject *pParent, const QString &strIcon, const QString &strIconDisabled);
    QIMenu *qiMenu() const;
};
