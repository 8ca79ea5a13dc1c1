// UIToolBar: the tool bar of every window and page that has one: fixed in place, without the
// hide-tool-bar menu, and able to switch the text under its buttons for the whole main window
// it belongs to.
#pragma once

#include <QToolBar>

class QMainWindow;

class UIToolBar : public QToolBar
{
public:
    explicit UIToolBar(QWidget *pParent = nullptr);

    /** Text under the icons, or icons only: for all tool bars of the main window, if it is one's. */
    void setUsesTextLabel(bool fEnable);

private:
    QMainWindow *m_pMainWindow;
};
