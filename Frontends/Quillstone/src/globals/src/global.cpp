// The global object itself: creation on first use, the part of the initialisation that does
// not need the API server, the clean-up at application exit, and the application-wide filter
// that rebuilds the enumeration texts once per language change.
#include <globals/QuilGlobal.h>
#include <globals/UIExtraDataEventHandler.h>

#include <messages/QuilProblemReporter.h>

#include <QApplication>
#include <QMutexLocker>
#include <QEvent>
#include <QWidget>

namespace {

bool g_fInitAttempted = false;
bool g_fCleaningUp = false;

} // namespace

QuilGlobal &QuilGlobal::instance()
{
    static QuilGlobal s_global;
    if (!g_fInitAttempted && QCoreApplication::instance())
    {
        g_fInitAttempted = true;
        s_global.init();
        qAddPostRoutine(cleanupPostRoutine);
    }
    return s_global;
}

QuilGlobal::~QuilGlobal()
{
    /* Empty after the clean-up; no pixmap may be made here, the application is gone. */
    qDeleteAll(m_osTypeIcons);
    qDeleteAll(m_stateIcons);
    qDeleteAll(m_stateColors);
}

void QuilGlobal::init()
{
    /* Slots travel in queued signals. */
    qRegisterMetaType<StorageSlot>("StorageSlot");
    retranslateUi();
    if (m_quillstone.hasInterface())
        loadGuestOSTypes();
    loadIcons();
    qApp->installEventFilter(this);
}

void QuilGlobal::cleanupPostRoutine()
{
    g_fCleaningUp = true;
    instance().cleanup();
}

void QuilGlobal::cleanup()
{
    if (!g_fCleaningUp)
        return;
    /* The handler unregisters its listener while the API connection still exists. */
    UIExtraDataEventHandler::destroy();
    /* No guest OS type wrapper may outlive the application: they hold API references. */
    m_familyIds.clear();
    m_types.clear();
    m_quillstone.release();
    /* Pixmaps must go while the application's graphics system still exists. */
    unloadIcons();
    m_warningIcon = QPixmap();
    m_errorIcon = QPixmap();
    QCoreApplication::removePostedEvents(this);
    m_fReady = false;
}

bool QuilGlobal::eventFilter(QObject *pObject, QEvent *pEvent)
{
    /* The language change reaches every top-level window; rebuild once, for the first one. */
    if (pEvent->type() == QEvent::LanguageChange && pObject->isWidgetType())
    {
        QWidget *pWidget = static_cast<QWidget *>(pObject);
        if (pWidget->isWindow())
        {
            const QWidgetList topLevels = QApplication::topLevelWidgets();
            if (!topLevels.isEmpty() && topLevels.first() == pWidget)
                retranslateUi();
        }
    }
    return QObject::eventFilter(pObject, pEvent);
}

void QuilGlobal::setMainWidget(QWidget *pWidget)
{
    m_pMainWidget = pWidget;
    /* winId() belongs to the GUI thread; the event threads read the text taken here. */
    QString const strId = pWidget ? QString("%1").arg(quint64(pWidget->winId()), 0, 10, QLatin1Char(' ')) : QString();
    QMutexLocker locker(&m_mainWindowIdMutex);
    m_strMainWindowId = strId;
}

QString QuilGlobal::mainWindowIdText() const
{
    QMutexLocker locker(&m_mainWindowIdMutex);
    return m_strMainWindowId;
}

bool QuilGlobal::applySettings(QuilGlobalSettings &settings)
{
    settings.save(m_quillstone);
    if (m_quillstone.succeeded())
        return true;
    msgCenter().cannotSaveGlobalConfig(m_quillstone);
    return false;
}
