// The global object itself: creation on first use, the initialisation that connects the GUI to
// the API server, the clean-up at application exit, and the application-wide filter that
// rebuilds the enumeration texts once per language change.
#include <globals/gui-thread-handoff.h>
#include <globals/QuilGlobal.h>
#include <globals/UIExtraDataEventHandler.h>
#include <globals/UIQuillstoneEventHandler.h>
#include <globals/extra-data-keys.h>

#include <manager/QuilSelectorWnd.h>

#include "QuilAPI.h"
#include "QuilAPIProxies.h"

#include "media-state.h"

#include <messages/QuilProblemReporter.h>

#include <rt/env.h>
#include <rt/err.h>
#include <rt/hardened-ldr.h>
#include <rt/log.h>
#include <rt/log-groups.h>
#include <rt/string.h>

#include <QApplication>
#include <QEvent>
#include <QFileIconProvider>
#include <QMutexLocker>
#include <QTimer>
#include <QWidget>

#include <atomic>

namespace {

bool g_fInitAttempted = false;
std::atomic<bool> g_fCleaningUp{false};

/** The image mode: the only way the VM window draws the guest's screen. */
constexpr int32_t kRenderModeImage = 2;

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
    RTStrFree(m_pszRenderModeName);
    if (m_hDbgModule != NIL_RTLDRHANDLE)
        RTLdrClose(m_hDbgModule);
}

void QuilGlobal::init()
{
    /* Slots travel in queued signals. */
    qRegisterMetaType<StorageSlot>("StorageSlot");

    /* The server's objects are reached through proxies; the process's transport learns them first. */
    registerQuilAPIProxies();
    COMBase::setPeerLostHandler(&QuilGlobal::peerLost);
    HRESULT const hrc = COMBase::initCom(true);
    if (FAILED(hrc))
    {
        msgCenter().cannotInitCOM(hrc);
        return;
    }
    m_fComStarted = true;

    /* A root handed over before the application existed (the tests' fakes) is kept. */
    if (!m_quillstone.hasInterface())
        m_quillstone.instantiate(CLSID_Quillstone);
    if (!m_quillstone.succeeded())
    {
        msgCenter().cannotCreateCOMObject(m_quillstone);
        return;
    }

    m_settings = QuilGlobalSettings(false);
    m_settings.load(m_quillstone);
    if (!m_quillstone.succeeded() || !m_settings.errorText().isEmpty())
    {
        msgCenter().cannotLoadGlobalConfig(m_quillstone, m_settings.errorText());
        return;
    }

    if (!m_settings.languageId().isNull())
        loadLanguage(m_settings.languageId());
    retranslateUi();
    connect(UIExtraDataEventHandler::instance(), &UIExtraDataEventHandler::sigGUILanguageChange, this,
            &QuilGlobal::sltGUILanguageChange);
    loadGuestOSTypes();
    loadIcons();
    qApp->installEventFilter(this);

    QString const strRenderMode = quillstone().GetExtraData(QLatin1String(QuilDefs::GUI_RenderMode));
    m_pszRenderModeName = RTStrDupTag(strRenderMode.toLatin1().constData(), "QuilGlobal::renderModeName");

    loadDebuggerOptions();
    m_fStartPaused = false;
    m_fShowStartVMErrors = true;

    if (!processCommandLine())
        return;

    m_iRenderMode = kRenderModeImage;
    if (RTEnvExist("QUIL_GUI_NO_DEBUGGER"))
        m_iDbgEnabled = m_iDbgAutoShow = m_iDbgAutoShowCommandLine = m_iDbgAutoShowStatistics = 0;
    loadDebugger();

    m_fReady = true;
    startEnumeratingMedia();
    startServerWatch();
}

void QuilGlobal::setDebuggerModule(RTLDRHANDLE hModule)
{
    if (m_hDbgModule != NIL_RTLDRHANDLE && m_hDbgModule != hModule)
        RTLdrClose(m_hDbgModule);
    m_hDbgModule = hModule;
}

void QuilGlobal::loadDebugger()
{
    /* Bit 0 is the variable's value; the other bits say where it came from. */
    if (!(m_iDbgEnabled & 1))
        return;
    RTERRINFOSTATIC errInfo{};
    errInfo.Core.fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC;
    errInfo.Core.cbMsg = sizeof(errInfo.szMsg);
    errInfo.Core.pszMsg = errInfo.szMsg;
    int const rc = SUPR3HardenedLdrLoadAppPriv("QuilDbg", &m_hDbgModule, 0, &errInfo.Core);
    if (RT_SUCCESS(rc))
        return;
    m_hDbgModule = NIL_RTLDRHANDLE;
    m_iDbgAutoShow = m_iDbgAutoShowCommandLine = m_iDbgAutoShowStatistics = 0;
    PRTLOGGER pRelLogger = RTLogRelDefaultInstance();
    if (pRelLogger)
        RTLogLoggerEx(pRelLogger, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_GUI, "Failed to load QuilDbg, rc=%Rrc - %s\n", rc,
                      errInfo.szMsg);
}

bool QuilGlobal::isCleaningUp()
{
    return g_fCleaningUp.load();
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
    /* What fails from here on is the program's own end, not the server's. */
    COMBase::setPeerLostHandler(nullptr);
    /* The handler unregisters its listener while the API connection still exists. */
    UIExtraDataEventHandler::destroy();
    /* The media hold API objects: the enumeration ends and the list goes while COM runs. */
    stopMediaEnumeration();
    /* The windows clear their own members when they go; the VM window's root object follows
       the manager window here once the VM window is part of the program. */
    delete m_pSelectorWnd;
    /* A daily new-version timer must not outlive the application's event dispatcher. */
    qDeleteAll(findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly));
    /* No guest OS type wrapper may outlive the application: they hold API references. */
    clearGuestOSTypes();
    releaseQuillstone();
    /* Pixmaps must go while the application's graphics system still exists. */
    unloadIcons();
    m_pIconProvider.reset();
    m_warningIcon.reset();
    m_errorIcon.reset();
    QCoreApplication::removePostedEvents(this);
    /* A start that failed was undone at once. */
    if (m_fComStarted)
        COMBase::cleanupCom();
    m_fComStarted = false;
    m_fReady = false;
}

void QuilGlobal::setQuillstone(const CQuillstone &root)
{
    if (!root.hasInterface())
    {
        releaseQuillstone();
        return;
    }
    const bool fWasReleased = !m_quillstone.hasInterface();
    m_quillstone = root;
    if (fWasReleased)
    {
        UIQuillstoneEventHandler::registerWithRoot();
        emit sigQuillstoneSet();
    }
    startServerWatch();
}

void QuilGlobal::releaseQuillstone()
{
    if (m_quillstone.hasInterface())
    {
        emit sigQuillstoneReleasing();
        UIQuillstoneEventHandler::releaseRoot();
    }
    m_quillstone.release();
}

QWidget *QuilGlobal::vmWindow() const
{
    return static_cast<QWidget *>(m_pVMWindow.data());
}

void QuilGlobal::setVMWindow(QWidget *pWindow)
{
    m_pVMWindow = pWindow;
}

QuilSelectorWnd &QuilGlobal::selectorWnd()
{
    if (!m_pSelectorWnd)
        new QuilSelectorWnd(&m_pSelectorWnd, nullptr, Qt::Window);
    return *m_pSelectorWnd;
}

#ifdef QUIL_GUI_HANDOFF_FOR_TSAN
std::mutex &quilgui::handoffMutex() noexcept
{
    static std::mutex s_mutex;
    return s_mutex;
}
#endif

bool QuilGlobal::eventFilter(QObject *pObject, QEvent *pEvent)
{
    quilgui::deliveryStarts();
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
