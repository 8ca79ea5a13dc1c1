// The manager window's frame.
#include <manager/QuilSelectorWnd.h>

#include <globals/QuilGlobal.h>
#include <globals/static-data.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>

QuilSelectorWnd::QuilSelectorWnd(QuilSelectorWnd **ppSelf, QWidget *pParent, Qt::WindowFlags flags)
    : QMainWindow(pParent, flags), m_ppSelf(ppSelf)
{
    if (m_ppSelf)
        *m_ppSelf = this;
    retranslateUi();
}

QuilSelectorWnd::~QuilSelectorWnd()
{
    if (m_ppSelf)
        *m_ppSelf = nullptr;
}

void QuilSelectorWnd::changeEvent(QEvent *pEvent)
{
    if (pEvent->type() == QEvent::LanguageChange)
        retranslateUi();
    QMainWindow::changeEvent(pEvent);
}

void QuilSelectorWnd::retranslateUi()
{
    /* The brand name stays as it is. */
    setWindowTitle(QStringLiteral("Zelt ") +
                   tr("Manager", "Note: main window title which is pretended by the product name."));
}

void QuilSelectorWnd::sltOpenUrls(QList<QUrl> list)
{
    QCoreApplication::processEvents();
    QuilGlobal &global = QuilGlobal::instance();
    if (list.isEmpty())
    {
        list = global.argUrlList();
        global.argUrlList().clear();
    }
    /* Machine files of registered machines start; adding, importing and installing come with their commands. */
    for (const QUrl &url : list)
    {
        QString const strFile = url.toLocalFile();
        if (strFile.isEmpty() || !QFileInfo::exists(strFile) ||
            !QuilGlobal::hasAllowedExtension(strFile, gMachineFileExtensions()))
            continue;
        CMachine machine = global.quillstone().FindMachine(strFile);
        if (machine.hasInterface())
            global.spawnMachineProcess(machine);
    }
}
