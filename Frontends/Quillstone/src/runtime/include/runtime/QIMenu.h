// QIMenu: the menu of every VM-window menu action. It can show the tool tip of the item under
// the mouse, which plain menus never do (the USB devices menu describes each device that way).
#pragma once

#include <QMenu>

class QIMenu : public QMenu
{
    Q_OBJECT

public:
    explicit QIMenu(QWidget *pParent = nullptr);

    bool showToolTips() const { return m_fShowToolTips; }
    void setShowToolTips(bool fShow) { m_fShowToolTips = fShow; }

protected:
    bool event(QEvent *pEvent) override;

private:
    bool m_fShowToolTips = false;
};
