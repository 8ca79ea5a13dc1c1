// The tool bar.
//
// Linux notes:
// - The flat style sheet that some styles once needed is not set: Qt 5's styles draw tool bars
//   without a raised border of their own.
#include <widgets/UIToolBar.h>

#include <QLayout>
#include <QMainWindow>

UIToolBar::UIToolBar(QWidget *pParent)
    : QToolBar(pParent)
    , m_pMainWindow(qobject_cast<QMainWindow *>(pParent))
{
    setFloatable(false);
    setMovable(false);
    if (layout())
        layout()->setContentsMargins(0, 0, 0, 0);
    /* Not NoContextMenu: that hands the request to a main window, which offers its tool bar menu. */
    setContextMenuPolicy(Qt::PreventContextMenu);
}

void UIToolBar::setUsesTextLabel(bool fEnable)
{
    Qt::ToolButtonStyle const enmStyle = fEnable ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly;
    if (m_pMainWindow)
        m_pMainWindow->setToolButtonStyle(enmStyle);
    else
        setToolButtonStyle(enmStyle);
}
