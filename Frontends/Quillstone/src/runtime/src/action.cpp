// The action kinds and the menu class of the VM window's menu actions.
#include <runtime/QIMenu.h>
#include <runtime/UIAction.h>

#include <globals/UIIconPool.h>

#include <QHelpEvent>
#include <QToolTip>

UIAction::UIAction(QObject *pParent, UIActionType enmType)
    : QIWithRetranslateUI3<QAction>(pParent)
    , m_enmType(enmType)
{
    // On macOS, Qt otherwise moves actions into the application menu on the strength of words in
    // their text.
    setMenuRole(QAction::NoRole);
}

UISimpleAction::UISimpleAction(QObject *pParent, const QString &strIcon, const QString &strIconDisabled)
    : UIAction(pParent, UIActionType_Simple)
{
    // A null name means no icon; an empty string that is not null still goes to the icon pool.
    if (!strIcon.isNull())
        setIcon(UIIconPool::iconSet(strIcon, strIconDisabled, QString()));
}

UIToggleAction::UIToggleAction(QObject *pParent, const QString &strIcon, const QString &strIconDisabled)
    : UIAction(pParent, UIActionType_Toggle)
{
    if (!strIcon.isNull())
        setIcon(UIIconPool::iconSet(strIcon, strIconDisabled, QString()));
    init();
}

UIToggleAction::UIToggleAction(QObject *pParent, const QString &strIconOn, const QString &strIconOff,
                               const QString &strIconOnDisabled, const QString &strIconOffDisabled)
    : UIAction(pParent, UIActionType_Toggle)
{
    setIcon(UIIconPool::iconSetOnOff(strIconOn, strIconOff, strIconOnDisabled, strIconOffDisabled, QString(),
                                     QString()));
    init();
}

// Shared by both constructors. Each later change of the check state runs the slot, so
// retranslateUi can choose a text that fits the new state.
void UIToggleAction::init()
{
    setCheckable(true);
    connect(this, &UIToggleAction::toggled, this, &UIToggleAction::sltUpdateAppearance);
}

void UIToggleAction::sltUpdateAppearance()
{
    retranslateUi();
}

UIMenuAction::UIMenuAction(QObject *pParent, const QString &strIcon, const QString &strIconDisabled)
    : UIAction(pParent, UIActionType_Menu)
{
    if (!strIcon.isNull())
        setIcon(UIIconPool::iconSet(strIcon, strIconDisabled, QString()));
    /* The action becomes the menu's own menu action: the menu's title is the action's text. */
    setMenu(new QIMenu);
}

UIMenuAction::~UIMenuAction()
{
    /* The menu has no parent widget: it goes with its action, before the action lets it go. */
    delete menu();
}

QIMenu *UIMenuAction::qiMenu() const
{
    // The cast relies on the constructor having set a QIMenu; setting another kind of menu on the
    // action would break it.
    return static_cast<QIMenu *>(menu());
}

QIMenu::QIMenu(QWidget *pParent)
    : QMenu(pParent)
{
}

bool QIMenu::event(QEvent *pEvent)
{
    // Shows the tip of the entry under the pointer if the menu has tips switched on. The event
    // goes on to QMenu in either case, also when no entry is there.
    if (pEvent->type() == QEvent::ToolTip)
    {
        const QHelpEvent *pHelpEvent = static_cast<QHelpEvent *>(pEvent);
        QAction *pAction = actionAt(pHelpEvent->pos());
        if (pAction && m_fShowToolTips)
            QToolTip::showText(pHelpEvent->globalPos(), pAction->toolTip());
    }
    return QMenu::event(pEvent);
}
