// The mini tool bar of the full-screen and seamless windows.
//
// Linux notes:
// - The screen of the tool bar's window is the host screen (globals/host-screens.h) that holds
//   the largest part of the top-level window's frame; none when it overlaps no screen. The
//   hidden position, like the slide steps, then stays where it is.
#include <widgets/QuilMiniToolBar.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>
#include <globals/extra-data-keys.h>
#include <globals/host-screens.h>

#include "QuilGuiWrappers.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <QTimerEvent>
#include <QToolButton>

QuilMiniToolBar::QuilMiniToolBar(QWidget *pParent, Edge enmEdge, bool fActive, bool fAutoHide)
    : UIToolBar(pParent), m_fActive(fActive), m_fAutoHide(fAutoHide), m_enmEdge(enmEdge)
{
    setIconSize(QSize(16, 16));
    setVisible(false);

    auto newSpacer = [this](QList<QWidget *> &list) {
        auto *pSpacer = new QWidget(this);
        list << pSpacer;
        return pSpacer;
    };
    auto newAction = [this](const char *pszIcon, const QString &strToolTip) {
        auto *pAction = new QAction(UIIconPool::iconSet(QString::fromLatin1(pszIcon)), QString(), this);
        pAction->setToolTip(strToolTip);
        return pAction;
    };

    addWidget(newSpacer(m_margins));

    m_pPinAction = newAction(":/pin_16px.png", tr("Always show the toolbar"));
    m_pPinAction->setCheckable(true);
    m_pPinAction->setChecked(!m_fAutoHide);
    connect(m_pPinAction, &QAction::toggled, this, &QuilMiniToolBar::togglePushpin);
    addAction(m_pPinAction);

    addWidget(newSpacer(m_spacings));
    /* The menus go before this second gap. */
    m_pInsertPosition = addWidget(newSpacer(m_spacings));

    addWidget(newSpacer(m_labelMargins));
    m_pTitleLabel = new QLabel(this);
    m_pTitleLabel->setAlignment(Qt::AlignCenter);
    addWidget(m_pTitleLabel);
    addWidget(newSpacer(m_labelMargins));

    m_pMinimizeAction = newAction(":/minimize_16px.png", tr("Minimize Window"));
    connect(m_pMinimizeAction, &QAction::triggered, this, &QuilMiniToolBar::minimizeAction);
    addAction(m_pMinimizeAction);
    m_pExitAction = newAction(":/restore_16px.png", tr("Exit Full Screen or Seamless Mode"));
    connect(m_pExitAction, &QAction::triggered, this, &QuilMiniToolBar::exitAction);
    addAction(m_pExitAction);
    m_pCloseAction = newAction(":/close_16px.png", tr("Close VM"));
    connect(m_pCloseAction, &QAction::triggered, this, &QuilMiniToolBar::closeAction);
    addAction(m_pCloseAction);

    addWidget(newSpacer(m_margins));

    if (pParent)
        pParent->installEventFilter(this);
    trackMouse(m_fAutoHide);
}

QuilMiniToolBar::~QuilMiniToolBar()
{
    m_slideTimer.stop();
    m_autoHideTimer.stop();
}

QuilMiniToolBar *QuilMiniToolBar::createForMachine(QWidget *pCentralWidget, const CMachine &constMachine)
{
    CMachine machine(constMachine);
    if (machine.GetExtraData(QuilDefs::GUI_ShowMiniToolBar) == QLatin1String("no"))
        return nullptr;
    Edge const enmEdge =
        machine.GetExtraData(QuilDefs::GUI_MiniToolBarAlignment) == QLatin1String("top") ? EdgeTop : EdgeBottom;
    bool const fAutoHide = machine.GetExtraData(QuilDefs::GUI_MiniToolBarAutoHide) != QLatin1String("off");
    return new QuilMiniToolBar(pCentralWidget, enmEdge, true, fAutoHide);
}

void QuilMiniToolBar::saveSettings(const QuilMiniToolBar *pToolBar, CMachine &machine)
{
    if (!pToolBar)
        return;
    machine.SetExtraData(QuilDefs::GUI_MiniToolBarAutoHide,
                         pToolBar->autoHides() ? QString() : QStringLiteral("off"));
}

QuilMiniToolBar &QuilMiniToolBar::addMenus(QList<QMenu *> menus)
{
    for (int i = 0; i < menus.size(); ++i)
    {
        QAction *pMenuAction = menus.at(i)->menuAction();
        insertAction(m_pInsertPosition, pMenuAction);
        if (auto *pButton = qobject_cast<QToolButton *>(widgetForAction(pMenuAction)))
        {
            pButton->setPopupMode(QToolButton::InstantPopup);
            pButton->setAutoRaise(true);
        }
        if (i + 1 < menus.size())
        {
            auto *pSpacer = new QWidget(this);
            m_spacings << pSpacer;
            insertWidget(m_pInsertPosition, pSpacer);
        }
    }
    return *this;
}

void QuilMiniToolBar::setSeamless(bool fSeamless)
{
    m_fSeamless = fSeamless;
}

void QuilMiniToolBar::setTitle(const QString &strTitle)
{
    if (m_pTitleLabel->text() == strTitle)
        return;
    m_pTitleLabel->setText(strTitle);
    resize(sizeHint());
    updateMask();
    placeAtHiddenPosition();
    if (!isHidden())
        updateVisibility(!m_fAutoHide, false);
}

void QuilMiniToolBar::updateVisibility(bool fShow, bool fSetSlideFlags)
{
    m_iAutoHideCounter = 0;
    trackMouse(m_fAutoHide);
    if (fShow)
    {
        if (isHidden())
            placeAtHiddenPosition();
        if (fSetSlideFlags)
        {
            m_fSlideToScreen = true;
            m_fHideAfterSlide = false;
        }
        if (m_fActive)
            show();
        m_slideTimer.start(m_iScrollDelay, this);
    }
    else
    {
        if (fSetSlideFlags)
        {
            m_fSlideToScreen = false;
            m_fHideAfterSlide = true;
        }
        m_slideTimer.start(m_iScrollDelay, this);
    }
    if (m_fAutoHide)
        m_autoHideTimer.start(m_iAutoScrollDelay, this);
    else
        m_autoHideTimer.stop();
}

bool QuilMiniToolBar::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (pObject == parentWidget() && pEvent->type() == QEvent::Resize)
    {
        placeAtHiddenPosition();
        return true;
    }
    return UIToolBar::eventFilter(pObject, pEvent);
}

void QuilMiniToolBar::timerEvent(QTimerEvent *pEvent)
{
    if (pEvent->timerId() == m_slideTimer.timerId())
        slideStep();
    else if (pEvent->timerId() == m_autoHideTimer.timerId())
        autoHideCheck();
    else
        UIToolBar::timerEvent(pEvent);
}

void QuilMiniToolBar::mouseMoveEvent(QMouseEvent *pEvent)
{
    /* Mouse tracking is on only while the tool bar hides itself: the pointer over its last row. */
    if (!m_fHideAfterSlide)
    {
        m_fSlideToScreen = true;
        m_slideTimer.start(m_iScrollDelay, this);
    }
    UIToolBar::mouseMoveEvent(pEvent);
}

void QuilMiniToolBar::paintEvent(QPaintEvent *pEvent)
{
    {
        QPainter painter(this);
        painter.fillRect(pEvent->rect(), QApplication::palette().color(QPalette::Active, QPalette::Window));
    }
    UIToolBar::paintEvent(pEvent);
}

void QuilMiniToolBar::showEvent(QShowEvent *pEvent)
{
    if (!m_fPolished)
    {
        for (QWidget *pMargin : m_margins)
            pMargin->setMinimumWidth(height());
        for (QWidget *pSpacing : m_spacings)
            pSpacing->setMinimumWidth(5);
        for (QWidget *pLabelMargin : m_labelMargins)
            pLabelMargin->setMinimumWidth(15);
        resize(sizeHint());
        updateMask();
        placeAtHiddenPosition();
        m_fPolished = true;
    }
    UIToolBar::showEvent(pEvent);
}

void QuilMiniToolBar::togglePushpin(bool fOn)
{
    m_fAutoHide = !fOn;
    /* The direction stays: unpinned, the tool bar stays until the auto-hide checks send it out. */
    updateVisibility(fOn, false);
}

void QuilMiniToolBar::placeAtHiddenPosition()
{
    int const iScreen = screenNumber();
    if (iScreen < 0)
        return;
    QRect const screen = screenRect(iScreen);
    m_iPositionX = screen.left() + screen.width() / 2 - width() / 2;
    m_iPositionY = m_enmEdge == EdgeTop ? screen.top() - height() + 1 : screen.bottom();
    moveToGlobal(m_iPositionX, m_iPositionY);
}

void QuilMiniToolBar::updateMask()
{
    int const w = width();
    int const h = height();
    QPolygon polygon;
    if (m_enmEdge == EdgeTop)
        polygon << QPoint(0, 0) << QPoint(h, h) << QPoint(w - h, h) << QPoint(w, 0);
    else
        polygon << QPoint(h, 0) << QPoint(0, h) << QPoint(w, h) << QPoint(w - h, 0);
    clearMask();
    setMask(QRegion(polygon, Qt::OddEvenFill));
}

void QuilMiniToolBar::slideStep()
{
    int const iScreen = screenNumber();
    if (iScreen < 0)
        return;
    QRect const screen = screenRect(iScreen);
    int iShown, iHidden, iStepIn;
    if (m_enmEdge == EdgeTop)
    {
        iShown = screen.top();
        iHidden = screen.top() - height() + 1;
        iStepIn = 1;
    }
    else
    {
        iShown = screen.bottom() - height() + 1;
        iHidden = screen.bottom();
        iStepIn = -1;
    }

    bool fStop = false;
    if (m_iPositionY == iShown && m_fSlideToScreen)
        fStop = true;
    else if (m_iPositionY == iHidden)
    {
        if (m_fSlideToScreen)
            m_iPositionY += iStepIn;
        else
            fStop = true;
    }
    else
        m_iPositionY += m_fSlideToScreen ? iStepIn : -iStepIn;

    if (fStop)
    {
        m_slideTimer.stop();
        if (m_fHideAfterSlide)
        {
            m_fHideAfterSlide = false;
            hide();
        }
        return;
    }
    moveToGlobal(m_iPositionX, m_iPositionY);
    emit geometryUpdated();
}

void QuilMiniToolBar::autoHideCheck()
{
    if (rect().contains(mapFromGlobal(QCursor::pos())))
    {
        m_iAutoHideCounter = 0;
        return;
    }
    /* Only on reaching the limit: further checks outside do not start the slide again. */
    if (++m_iAutoHideCounter == m_iAutoHideTotalCounter)
    {
        m_fSlideToScreen = false;
        m_slideTimer.start(m_iScrollDelay, this);
    }
}

void QuilMiniToolBar::trackMouse(bool fTrack)
{
    setMouseTracking(fTrack);
    m_pTitleLabel->setMouseTracking(fTrack);
    for (QAction *pAction : {m_pPinAction, m_pMinimizeAction, m_pExitAction, m_pCloseAction})
        if (QWidget *pWidget = widgetForAction(pAction))
            pWidget->setMouseTracking(fTrack);
}

int QuilMiniToolBar::screenNumber() const
{
    QRect const frame = window()->frameGeometry();
    QList<QRect> const screens = quilgui::hostScreenGeometries();
    int iBest = -1;
    qint64 cBest = 0;
    for (int i = 0; i < screens.size(); ++i)
    {
        QRect const part = screens.at(i) & frame;
        qint64 const cArea = part.isEmpty() ? 0 : qint64(part.width()) * part.height();
        if (cArea > cBest)
        {
            cBest = cArea;
            iBest = i;
        }
    }
    return iBest;
}

QRect QuilMiniToolBar::screenRect(int iScreen) const
{
    if (m_fSeamless)
        return QuilGlobal::availableGeometry(iScreen);
    return quilgui::hostScreenGeometries().value(iScreen);
}

void QuilMiniToolBar::moveToGlobal(int x, int y)
{
    QPoint const global(x, y);
    move(parentWidget() ? parentWidget()->mapFromGlobal(global) : global);
}
