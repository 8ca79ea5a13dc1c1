/*
 * Cuts the window to the guest's visible region, so the host desktop shows through elsewhere.
 * Regions arrive in view coordinates from the view or from sltUpdateMiniToolBarMask, and setMask
 * turns them into the window's shape with the mini tool bar added.
 */
#include <machinewindow/UIMachineWindowSeamless.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineViewSeamless.h>

#include <globals/host-screens.h>
#include <runtime/UIAction.h>
#include <widgets/QuilMiniToolBar.h>

#include <QSpacerItem>

UIMachineWindowSeamless::UIMachineWindowSeamless(UIMachineLogic *pLogic, ulong uScreenId)
    : UIMachineWindowFrameless(pLogic, uScreenId, true)
{
    QRect const area = quilgui::hostScreenAvailableGeometries().value(m_pMachineLogic->hostScreenForGuest(m_uScreenId));
    // Until a first region arrives, the mask on record is the whole area, starting at 0,0 of the
    // window.
    m_previousMask = QRegion(QRect(QPoint(0, 0), area.size()));
    prepareWindow(UIActionIndex_ToggleSeamlessMode);
    sltPlaceOnScreen();
    show();
}

UIMachineWindowSeamless::~UIMachineWindowSeamless()
{
    cleanupWindow();
}

void UIMachineWindowSeamless::prepareMachineView()
{
    prepareCentralMachineView(this, Qt::AlignVCenter | Qt::AlignHCenter);
}

void UIMachineWindowSeamless::miniToolBarCreated()
{
    m_pMiniToolBar->setSeamless(true);
    connect(m_pMiniToolBar, &QuilMiniToolBar::geometryUpdated, this, &UIMachineWindowSeamless::sltUpdateMiniToolBarMask);
}

void UIMachineWindowSeamless::setMask(const QRegion &region)
{
    QRegion shape = region;
    /* The view sits in the grid's middle cell: its coordinates are moved by the spacers before it. */
    int const dx = m_pLeftSpacer ? m_pLeftSpacer->geometry().width() : 0;
    int const dy = m_pTopSpacer ? m_pTopSpacer->geometry().height() : 0;
    // Spacers of 20 and 10 move a region at 0,0 to 20,10.
    if (dx || dy)
        shape.translate(dx, dy);
    /* The mini tool bar stays visible: its own shape at its place in the window joins. */
    if (m_pMiniToolBar && !m_pMiniToolBar->isHidden())
        shape += m_pMiniToolBar->mask().translated(m_pMiniToolBar->mapTo(this, QPoint(0, 0)));
    UIMachineWindow::setMask(shape);
    ++m_cMaskChanges;
    if (m_pMachineView)
        m_pMachineView->viewport()->update();
    m_previousMask = shape;
}

void UIMachineWindowSeamless::sltUpdateMiniToolBarMask()
{
    // Uses the view's unshifted region; a shape taken from m_previousMask would be shifted twice
    // and would keep the tool bar's old place.
    if (m_pMiniToolBar && m_pMachineView)
        setMask(static_cast<UIMachineViewSeamless *>(m_pMachineView)->lastVisibleRegion());
}
