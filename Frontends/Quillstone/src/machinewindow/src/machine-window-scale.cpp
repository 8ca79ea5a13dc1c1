/*
 * Lets the guest view fill a framed window completely, and keeps that window at the guest's aspect
 * ratio by telling the X11 window manager through size hints. The normal geometry and the
 * maximized flag are loaded before the window is shown, followed in event() and saved by the
 * destructor. Resize, show and layout events also renew the aspect hints.
 */
#include <machinewindow/UIMachineWindowScale.h>

#include <machinewindow/UIMachineLogic.h>

#include "window-geometry.h"

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>
#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIMenu.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIMachineView.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QSpacerItem>
#include <QTimer>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstring>

UIMachineWindowScale::UIMachineWindowScale(UIMachineLogic *pLogic, ulong uScreenId)
    : QIWithRetranslateUI2<QMainWindow>(nullptr, Qt::Window), UIMachineWindow(pLogic, uScreenId)
{
    m_pMachineWindow = this;
    if (uScreenId == 0)
        QuilGlobal::instance().setVMWindow(this);
    prepareWindowIcon();
    UIMachineWindow::connectSessionSignals();
    m_pMainMenu = UIMachineMenuBar().createMenu(pLogic->actionsPool(), UIMainMenuType_All);
    retranslateUi();
    prepareViewContainer();
    prepareMachineView();
    prepareHandlers();
    loadWindowSettings();
    UIMachineWindow::refreshAppearance(UIWindowElement_All);
    show();
}

UIMachineWindowScale::~UIMachineWindowScale()
{
    saveWindowSettings();
    cleanupHandlers();
    cleanupMachineView();
    delete m_pMainMenu;
    m_pMainMenu = nullptr;
}

void UIMachineWindowScale::prepareViewContainer()
{
    // The base makes the spacers, so they can be shrunk to nothing only after it has run.
    UIMachineWindow::prepareViewContainer();
    /* The view fills the whole window. */
    for (QSpacerItem *pSpacer : {m_pTopSpacer, m_pBottomSpacer, m_pLeftSpacer, m_pRightSpacer})
        pSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UIMachineWindowScale::prepareMachineView()
{
    prepareCentralMachineView(this);
}

QString UIMachineWindowScale::geometryKey() const
{
    return windowgeometry::key(QuilDefs::GUI_LastScaleWindowPosition, m_uScreenId);
}

// An entry that parses is used as it stands. Otherwise the window starts at 640x480, and centring
// is done once that size has been processed.
void UIMachineWindowScale::loadWindowSettings()
{
    bool fMaximized = false;
    if (windowgeometry::parse(session().GetMachine().GetExtraDataStringList(geometryKey(), QStringList()),
                              m_normalGeometry, fMaximized))
    {
        setGeometry(m_normalGeometry);
        if (fMaximized)
            setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    resize(640, 480);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_normalGeometry = windowgeometry::centredOnScreen(geometry());
    setGeometry(m_normalGeometry);
}

void UIMachineWindowScale::saveWindowSettings()
{
    session().GetMachine().SetExtraData(geometryKey(), windowgeometry::text(m_normalGeometry, isMaximized()));
}

// Returns the rectangle with one side moved so that width / height equals dRatio; Shift or a ratio
// of 0, which could not be divided by, leaves it unchanged. With left 100, top 50, right 1100 and
// a ratio of 1.25, dragging the right edge gives bottom 1000 / 1.25 + 50 = 850. Dragging the
// bottom to 850 gives right 800 * 1.25 + 100 = 1100.
UISizingRect UIMachineWindowScale::keepAspectRatio(UISizingRect rect, int iEdge, double dRatio, bool fShiftHeld)
{
    if (fShiftHeld || dRatio == 0.0)
        return rect;
    switch (iEdge)
    {
        case UISizingEdge_Left:
        case UISizingEdge_Right:
        case UISizingEdge_BottomLeft:
        case UISizingEdge_BottomRight:
            rect.bottom = int((rect.right - rect.left) / dRatio + rect.top);
            break;
        case UISizingEdge_Top:
        case UISizingEdge_Bottom:
            rect.right = int((rect.bottom - rect.top) * dRatio + rect.left);
            break;
        case UISizingEdge_TopLeft:
        case UISizingEdge_TopRight:
            // For the top corners the bottom stays put: with bottom 850, a width of 1000 and the
            // ratio 1.25, top becomes 850 - 800 = 50.
            rect.top = int(rect.bottom - (rect.right - rect.left) / dRatio);
            break;
        default:
            break;
    }
    return rect;
}

void UIMachineWindowScale::updateAspectHints()
{
    // winId() would create a native window if there were none, so a window not yet created is left
    // out here.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !m_pMachineView || !testAttribute(Qt::WA_WState_Created))
        return;
    UIFrameBuffer *pFrameBuffer = m_pMachineView->frameBuffer();
    if (!pFrameBuffer || !pFrameBuffer->frameWidth() || !pFrameBuffer->frameHeight())
        return;
    xcb_connection_t *pConnection = QX11Info::connection();
    if (!pConnection)
        return;
    /* Qt writes the size hints itself: read them, add the aspect and write them back. */
    auto const window = xcb_window_t(winId());
    xcb_get_property_cookie_t const cookie =
        xcb_get_property(pConnection, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18);
    // The zeros stand if the property cannot be read; the copy is limited to the 72 bytes of the
    // array.
    uint32_t au32Hints[18] = {};
    if (xcb_get_property_reply_t *pReply = xcb_get_property_reply(pConnection, cookie, nullptr))
    {
        int const cb = xcb_get_property_value_length(pReply);
        std::memcpy(au32Hints, xcb_get_property_value(pReply), size_t(qMin(cb, int(sizeof(au32Hints)))));
        free(pReply);
    }
    constexpr uint32_t kfAspect = 1u << 7;
    uint32_t const cx = pFrameBuffer->frameWidth(), cy = pFrameBuffer->frameHeight();
    // Hints that already hold this ratio are not written again.
    if ((au32Hints[0] & kfAspect) && au32Hints[11] == cx && au32Hints[12] == cy && au32Hints[13] == cx &&
        au32Hints[14] == cy)
        return;
    au32Hints[0] |= kfAspect;
    // The smallest and largest aspect are made equal, which allows one ratio only: 1024 and 768 go
    // into both pairs for a guest of that size.
    au32Hints[11] = au32Hints[13] = cx;
    au32Hints[12] = au32Hints[14] = cy;
    xcb_change_property(pConnection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, au32Hints);
    // xcb buffers requests; the flush sends this one now.
    xcb_flush(pConnection);
}

bool UIMachineWindowScale::event(QEvent *pEvent)
{
    if (windowgeometry::trackNormalGeometry(this, pEvent, m_normalGeometry))
        moveDebuggerWindows();
    switch (pEvent->type())
    {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::LayoutRequest:
            updateAspectHints();
            break;
        default:
            break;
    }
    return QMainWindow::event(pEvent);
}

void UIMachineWindowScale::sltPopupMainMenu()
{
    if (!m_pMainMenu || m_pMainMenu->isEmpty())
        return;
    // right() is left + width - 1, so a window at 100 with width 800 centres on (100 + 899) / 2 =
    // 499.
    QRect const geo = geometry();
    m_pMainMenu->popup(QPoint((geo.left() + geo.right()) / 2, (geo.top() + geo.bottom()) / 2));
    QTimer::singleShot(0, m_pMainMenu, &UIMenu::sltSelectFirstAction);
}

void UIMachineWindowScale::sltMachineStateChanged()
{
    UIMachineWindow::sltMachineStateChanged();
}

void UIMachineWindowScale::sltTryClose()
{
    UIMachineWindow::sltTryClose();
}

void UIMachineWindowScale::closeEvent(QCloseEvent *pEvent)
{
    UIMachineWindow::closeEvent(pEvent);
}

void UIMachineWindowScale::retranslateUi()
{
    UIMachineWindow::retranslateUi();
}
