// QuilHelpActions: the action behind the manager window's Help menu, About, which opens the
// about window through the message service. A plain record: the window that owns it sets it
// up once, puts it into its menu and retranslates it with its own texts.
#pragma once

class QAction;
class QMenu;
class QObject;

class QuilHelpActions
{
public:
    /** Creates the action as a child of pParent; a second call does nothing. */
    void setup(QObject *pParent);
    void addTo(QMenu *pMenu);
    void retranslateUi();

    /** Null until the first setup; owned by the setup's parent. */
    QAction *aboutAction() const { return m_pAboutAction; }

private:
    QAction *m_pAboutAction = nullptr;
};
