// The manager window's About action.
#include <messages/QuilHelpActions.h>

#include <messages/QuilProblemReporter.h>

#include <globals/UIIconPool.h>

#include <QAction>
#include <QMenu>

void QuilHelpActions::setup(QObject *pParent)
{
    if (m_pAboutAction)
        return;
    m_pAboutAction = new QAction(pParent);
    m_pAboutAction->setIcon(UIIconPool::iconSet(":/about_16px.png"));
    m_pAboutAction->setMenuRole(QAction::AboutRole);
    QObject::connect(m_pAboutAction, &QAction::triggered, &QuilProblemReporter::instance(),
                     &QuilProblemReporter::showHelpAboutDialog);
}

void QuilHelpActions::addTo(QMenu *pMenu)
{
    pMenu->addAction(m_pAboutAction);
}

void QuilHelpActions::retranslateUi()
{
    m_pAboutAction->setText(QuilProblemReporter::tr("&About Quillstone..."));
    m_pAboutAction->setStatusTip(QuilProblemReporter::tr("Show a dialog with product information"));
    // The key is the manager's "About" shortcut, which the manager window sets after this.
    m_pAboutAction->setShortcut(QKeySequence());
}
