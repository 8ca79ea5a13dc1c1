#include <machinewindow/UIMachineWindowNormal.h>

#include <machinewindow/UIInputHandlers.h>
#include <machinewindow/UIMachineDialogs.h>
#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineViewNormal.h>

#include <globals/QuilGlobal.h>
#include <globals/UIHotKeyCombination.h>
#include <globals/extra-data-keys.h>
#include <messages/QuilProblemReporter.h>
#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIMenuBar.h>
#include <vmwindow/UISession.h>
#include <widgets/QIStatusBar.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

UIMachineWindowNormal::UIMachineWindowNormal(UIMachineLogic *pLogic, ulong uScreenId)
    : QIWithRetranslateUI2<QMainWindow>(nullptr, Qt::Window), UIMachineWindow(pLogic, uScreenId)
{
    m_pMachineWindow = this;
    if (uScreenId == 0)
        QuilGlobal::instance().setVMWindow(this);
    prepareWindowIcon();
    connectSessionSignals();

    UIMenuBar *pMenuBar = UIMachineMenuBar().createMenuBar(pLogic->actionsPool(), UIMainMenuType_All);
    pMenuBar->setParent(this);
    setMenuBar(pMenuBar);
    prepareStatusBar();
    connect(&QuilGlobal::instance().guiSettings(), &QuilGlobalSettings::propertyChanged, this,
            &UIMachineWindowNormal::sltProcessGlobalSettingChange);
    connect(pLogic, &UIMachineLogic::sigDownloaderAdditionsCreated, this,
            &UIMachineWindowNormal::sltDownloaderAdditionsEmbed);
    connect(&msgCenter(), &QuilProblemReporter::sigDownloaderUserManualCreated, this,
            &UIMachineWindowNormal::sltDownloaderUserManualEmbed);
    /* Downloads that live already show here too. */
    sltDownloaderAdditionsEmbed();
    sltDownloaderUserManualEmbed();

    retranslateUi();
    prepareViewContainer();
    prepareMachineView();
    prepareHandlers();
    loadWindowSettings();
    UIMachineWindow::refreshAppearance(UIWindowElement_All);
    show();
}

UIMachineWindowNormal::~UIMachineWindowNormal()
{
    saveWindowSettings();
    cleanupHandlers();
    if (m_pMachineView)
    {
        UIMachineView::destroy(m_pMachineView);
        m_pMachineView = nullptr;
    }
    if (m_pIndicatorsUpdateTimer)
        m_pIndicatorsUpdateTimer->stop();
}

void UIMachineWindowNormal::sltDownloaderAdditionsEmbed()
{
    const auto &progress = machineDialogs().additionsProgress;
    if (QWidget *pWidget = progress ? progress(this) : nullptr)
        statusBar()->addWidget(pWidget);
}

void UIMachineWindowNormal::sltDownloaderUserManualEmbed()
{
    const auto &progress = machineDialogs().userManualProgress;
    if (QWidget *pWidget = progress ? progress(this) : nullptr)
        statusBar()->addWidget(pWidget);
}

void UIMachineWindowNormal::prepareStatusBar()
{
    auto *pStatusBar = new QIStatusBar(this);
    setStatusBar(pStatusBar);
    auto *pStrip = new QWidget;
    auto *pStripLayout = new QHBoxLayout(pStrip);
    pStripLayout->setContentsMargins(0, 0, 0, 0);
    pStripLayout->setSpacing(5);
    /* The device, virtualization and mouse indicators join the strip with the indicator pool. */
    m_pHostkeyContainer = new QWidget;
    auto *pHostkeyLayout = new QHBoxLayout(m_pHostkeyContainer);
    pHostkeyLayout->setContentsMargins(0, 0, 0, 0);
    pHostkeyLayout->setSpacing(3);
    m_pHostkeyLabel = new QLabel(UIHotKeyCombination::toReadableString(QuilGlobal::instance().guiSettings().hostCombo()));
    m_pHostkeyLabel->setObjectName(QStringLiteral("hostkeyLabel"));
    pHostkeyLayout->addWidget(m_pHostkeyLabel);
    pStripLayout->addWidget(m_pHostkeyContainer);
    pStatusBar->addPermanentWidget(pStrip, 0);
}

void UIMachineWindowNormal::prepareMachineView()
{
    CMachine const machine = session().GetMachine();
    bool const fAccelerate2DVideo = machine.GetAccelerate2DVideoEnabled() && QuilGlobal::isAcceleration2DVideoAvailable();
    auto *pCentral = new QWidget(this);
    setCentralWidget(pCentral);
    pCentral->setLayout(m_pMachineViewContainer);
    m_pMachineView = UIMachineView::create(this, m_uScreenId, m_pMachineLogic->visualStateType(), fAccelerate2DVideo);
    if (m_pMachineView)
        m_pMachineViewContainer->addWidget(m_pMachineView, 1, 1);
}

void UIMachineWindowNormal::connectSessionSignals()
{
    UIMachineWindow::connectSessionSignals();
    /* The indicators these changes refresh come with the indicator pool. */
}

void UIMachineWindowNormal::retranslateUi()
{
    UIMachineWindow::retranslateUi();
    m_pHostkeyLabel->setToolTip(QCoreApplication::translate(
        "UIMachineWindowNormal",
        "Shows the currently assigned Host key.<br>This key, when pressed alone, toggles the keyboard and mouse "
        "capture state. It can also be used in combination with other keys to quickly perform actions from the "
        "main menu."));
    m_pHostkeyLabel->setText(UIHotKeyCombination::toReadableString(QuilGlobal::instance().guiSettings().hostCombo()));
}

void UIMachineWindowNormal::sltProcessGlobalSettingChange(const char *, const char *)
{
    m_pHostkeyLabel->setText(UIHotKeyCombination::toReadableString(QuilGlobal::instance().guiSettings().hostCombo()));
}

void UIMachineWindowNormal::sltMachineStateChanged()
{
    UIMachineWindow::sltMachineStateChanged();
    refreshAppearance(UIWindowElement_Virtualization);
}

void UIMachineWindowNormal::sltUpdateIndicators() {}

void UIMachineWindowNormal::sltTryClose()
{
    UIMachineWindow::sltTryClose();
}

void UIMachineWindowNormal::closeEvent(QCloseEvent *pEvent)
{
    UIMachineWindow::closeEvent(pEvent);
}

bool UIMachineWindowNormal::event(QEvent *pEvent)
{
    switch (pEvent->type())
    {
        case QEvent::Move:
            if (!isMaximized())
                m_normalGeometry.moveTo(geometry().topLeft());
            moveDebuggerWindows();
            break;
        case QEvent::Resize:
            if (!isMaximized())
                m_normalGeometry.setSize(static_cast<QResizeEvent *>(pEvent)->size());
            moveDebuggerWindows();
            break;
        default:
            break;
    }
    return QMainWindow::event(pEvent);
}

QString UIMachineWindowNormal::geometryKey() const
{
    QString strKey = QLatin1String(QuilDefs::GUI_LastNormalWindowPosition);
    if (m_uScreenId != 0)
        strKey += QString::number(m_uScreenId);
    return strKey;
}

void UIMachineWindowNormal::loadWindowSettings()
{
    CMachine const machine = session().GetMachine();
    QStringList const items = machine.GetExtraDataStringList(geometryKey(), QStringList());
    bool fOk = items.size() >= 4;
    int aValues[4] = {};
    for (int i = 0; fOk && i < 4; ++i)
        aValues[i] = items.at(i).toInt(&fOk);
    auto *pView = static_cast<UIMachineViewNormal *>(m_pMachineView);
    if (fOk)
    {
        QRect const stored(aValues[0], aValues[1], aValues[2], aValues[3]);
        if (machine.GetState() == KMachineState_Saved)
        {
            m_normalGeometry = stored;
            setGeometry(m_normalGeometry);
        }
        else
        {
            m_normalGeometry = QRect(stored.topLeft(), size());
            setGeometry(m_normalGeometry);
            if (pView)
                pView->fitWindowToGuest(false);
        }
        if (items.size() > 4 && items.at(4) == QLatin1String("max"))
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    else
    {
        if (pView)
            pView->fitWindowToGuest(true);
        m_normalGeometry = geometry();
        QScreen *pScreen = QGuiApplication::screenAt(geometry().center());
        if (!pScreen)
            pScreen = QGuiApplication::primaryScreen();
        if (pScreen)
            m_normalGeometry.moveCenter(pScreen->availableGeometry().center());
        setGeometry(m_normalGeometry);
    }
    if (pView)
        pView->fitWindowToGuest(true);

    /* Customisations from the global settings; the words are compared with their case. */
    QuilGlobalSettings const settings = QuilGlobal::instance().guiSettings();
    if (settings.hasGuiFeature("noMenuBar"))
        menuBar()->hide();
    if (settings.hasGuiFeature("noStatusBar"))
        statusBar()->hide();
}

void UIMachineWindowNormal::saveWindowSettings()
{
    QString strValue = QStringLiteral("%1,%2,%3,%4")
                           .arg(m_normalGeometry.x())
                           .arg(m_normalGeometry.y())
                           .arg(m_normalGeometry.width())
                           .arg(m_normalGeometry.height());
    if (isMaximized())
        strValue += QStringLiteral(",%1").arg(QStringLiteral("max"));
    session().GetMachine().SetExtraData(geometryKey(), strValue);
}
