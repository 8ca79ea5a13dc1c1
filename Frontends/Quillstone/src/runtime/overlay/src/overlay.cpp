// QuilVHWAOverlay: command arrival on console threads, the GUI thread's processing, GL mode,
// the GL widget over the visible overlays. Saved state and reset are in saved-state.cpp.
//
// Every command is checked before it runs: its length against the body its type needs, where a
// guest record's length is what is left of the VRAM behind it (surface commands must lie in the
// VRAM, so none runs before HostConstruct gave it); host control types (construct,
// reset, freeze, save, load) are refused from VRAM; a record carrying the host-built flag that
// the overlay did not allocate itself is refused. A failed check completes the command with
// VERR_INVALID_PARAMETER.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWAOverlay.h>
#include <overlay/QuilVHWASavedState.h>

#include "overlay-trace.h"

#include <rt/err.h>
#include <rt/log.h>

#include <QObject>

#include <cstdio>
#include <cstdlib>

namespace {

// Copies the bytes instead of casting the pointer, so a record needs no particular alignment.
uint32_t hdrU32(const uint8_t *pb, size_t off)
{
    uint32_t u;
    std::memcpy(&u, pb + off, sizeof(u));
    return u;
}

void setHdrU32(uint8_t *pb, size_t off, uint32_t u)
{
    std::memcpy(pb + off, &u, sizeof(u));
}

// Completes a record on the calling thread: the async flag is cleared as well, because
// onVHWACommand may already have set it before the queue turned the command down.
void answer(uint8_t *pb, int rc)
{
    setHdrU32(pb, QUIL_VHWA_HDR_FLAGS, hdrU32(pb, QUIL_VHWA_HDR_FLAGS) & ~QUIL_VHWA_F_ASYNC);
    setHdrU32(pb, QUIL_VHWA_HDR_RESULT, uint32_t(rc));
}

// Everything from HostDisable to HostLoad counts by value, so a type numbered between them becomes
// a host control type too.
bool isHostControlType(uint32_t uType)
{
    return uType == QuilVHWACmd_HostConstruct || uType == QuilVHWACmd_HostReset || uType == 19 || uType == 20
           || (uType >= QuilVHWACmd_HostDisable && uType <= QuilVHWACmd_HostLoad);
}

} // namespace

QuilVHWAOverlay::QuilVHWAOverlay(QuilVHWAOverlayHost *pHost, QObject *pView, QuilVHWASavedStateIf *pSSM,
                                 uint32_t uScreenId, const QuilVHWAOptions *pOptions)
    : m_pHost(pHost), m_queue(pView), m_pView(pView), m_pOptions(pOptions), m_pSSM(pSSM), m_uScreenId(uScreenId)
{
    m_screen.setColorDepthReminder([this](unsigned long uReal, unsigned long uWanted) {
        m_pHost->remindAboutWrongColorDepth(uReal, uWanted);
    });
}

// The pending commands are also in m_ownCommands. freeHostCommand takes each one out of that set,
// so the second loop frees just the rest and nothing twice.
QuilVHWAOverlay::~QuilVHWAOverlay()
{
    for (uint8_t *pb : pendingHostCommands())
        freeHostCommand(pb);
    m_pendingHostCommands.clear();
    // Locked only after the first loop, since freeHostCommand takes this same non-recursive mutex.
    std::lock_guard<std::mutex> guard(m_ownMutex);
    for (auto &own : m_ownCommands)
        std::free(const_cast<uint8_t *>(own.first));
    m_ownCommands.clear();
}

// cb is the size of the whole record and must cover the header, whose fields are written at once.
// The same cb is what commandLength later reports, so it also bounds the body. The memory starts
// zeroed; the result is null when the allocation fails.
uint8_t *QuilVHWAOverlay::allocHostCommand(size_t cb, uint32_t uType)
{
    auto *pb = static_cast<uint8_t *>(std::calloc(1, cb));
    if (!pb)
        return nullptr;
    setHdrU32(pb, QUIL_VHWA_HDR_TYPE, uType);
    setHdrU32(pb, QUIL_VHWA_HDR_FLAGS, QUIL_VHWA_F_HOST_BUILT);
    /* The routine and its argument are recorded as the release of the command itself; they are
     * informational only: the overlay frees what it finds in its own set, never what a record says. */
    uint64_t const uArg = uint64_t(uintptr_t(pb));
    std::memcpy(pb + QUIL_VHWA_HDR_ARGUMENT, &uArg, sizeof(uArg));
    std::lock_guard<std::mutex> guard(m_ownMutex);
    m_ownCommands[pb] = cb;
    return pb;
}

// Erasing the entry decides who frees: a pointer that is not in the set, such as a guest record or
// one freed before, is left alone.
void QuilVHWAOverlay::freeHostCommand(uint8_t *pbCommand)
{
    {
        std::lock_guard<std::mutex> guard(m_ownMutex);
        if (!m_ownCommands.erase(pbCommand))
            return;
    }
    std::free(pbCommand);
}

bool QuilVHWAOverlay::isOwnCommand(const uint8_t *pbCommand)
{
    std::lock_guard<std::mutex> guard(m_ownMutex);
    return m_ownCommands.count(pbCommand) != 0;
}

// Subtracting the base first avoids an overflow of base plus size. With a base of 0x1000 and a
// size of 0x100, 0x10ff is inside and 0x1100 is not. While the base is still null nothing is
// inside.
bool QuilVHWAOverlay::inVram(const uint8_t *pbCommand) const noexcept
{
    uint8_t *pbVram = m_pbVram.load();
    uintptr_t const u = uintptr_t(pbCommand), uBase = uintptr_t(pbVram);
    return pbVram && u >= uBase && u - uBase < m_cbVram.load();
}

// Gives the length of the whole record, header included: the allocated size for an own command,
// the rest of the VRAM for a guest record (256 bytes for one at 0xffff00 in 16 MB), 0 when that
// rest cannot hold a header, and SIZE_MAX for any other address, whose length is unknown.
size_t QuilVHWAOverlay::commandLength(const uint8_t *pbCommand)
{
    {
        std::lock_guard<std::mutex> guard(m_ownMutex);
        auto it = m_ownCommands.find(pbCommand);
        if (it != m_ownCommands.end())
            return it->second;
    }
    if (inVram(pbCommand))
    {
        size_t const cb = size_t(uintptr_t(m_pbVram.load()) + m_cbVram.load() - uintptr_t(pbCommand));
        return cb >= QUIL_VHWA_HDR_SIZE ? cb : 0;
    }
    return SIZE_MAX;
}

// Control commands that need no GUI thread are answered here, on the calling thread. The others
// are queued for processQueuedCommands, whose runEntry writes the result and completes the record.
void QuilVHWAOverlay::onVHWACommand(uint8_t *pbCommand)
{
    size_t const cb = commandLength(pbCommand);
    if (!cb)
    {
        RTLogRelPrintf("2D overlay: a command record at the end of video memory was ignored\n");
        return;
    }
    uint32_t const uType = hdrU32(pbCommand, QUIL_VHWA_HDR_TYPE);
    bool const fOwn = isOwnCommand(pbCommand);
    if (!fOwn && ((hdrU32(pbCommand, QUIL_VHWA_HDR_FLAGS) & QUIL_VHWA_F_HOST_BUILT)
                  || (isHostControlType(uType) && inVram(pbCommand))))
        return answer(pbCommand, VERR_INVALID_PARAMETER);
    // Only control types have their body measured here; the bodies of the others are measured in
    // execute. A length of SIZE_MAX passes.
    if (isHostControlType(uType) && cb - QUIL_VHWA_HDR_SIZE < quilVHWAMinBodySize(uType))
        return answer(pbCommand, VERR_INVALID_PARAMETER);
    void *pvSSM = nullptr;
    // The body of a save or load starts with the saved state handle, so it is read only after the
    // length check.
    if (uType == QuilVHWACmd_HostSave || uType == QuilVHWACmd_HostLoad)
        std::memcpy(&pvSSM, pbCommand + QUIL_VHWA_HDR_SIZE, sizeof(pvSSM));
    switch (uType)
    {
        case QuilVHWACmd_HostReset: return answer(pbCommand, reset());
        case 19:
        case 20: return answer(pbCommand, VINF_SUCCESS);
        case QuilVHWACmd_HostDisable: m_queue.freeze(); return answer(pbCommand, VINF_SUCCESS);
        case QuilVHWACmd_HostEnable: m_queue.thaw(); return answer(pbCommand, VINF_SUCCESS);
        case QuilVHWACmd_HostSave: return answer(pbCommand, save(pvSSM));
        case QuilVHWACmd_HostLoad: return answer(pbCommand, loadCommand(pvSSM));
        default: break;
    }
    uint32_t const fPost = (uType == QuilVHWACmd_SurfaceFlip || uType == QuilVHWACmd_OverlayUpdate
                            || uType == QuilVHWACmd_OverlaySetPosition)
                               ? QUIL_VHWA_POST_NEW_EVENT_AFTER
                               : 0;
    // The flag must be set before posting: once the record is in the queue, the GUI thread may run
    // and complete it at any moment.
    setHdrU32(pbCommand, QUIL_VHWA_HDR_FLAGS, hdrU32(pbCommand, QUIL_VHWA_HDR_FLAGS) | QUIL_VHWA_F_ASYNC);
    /* No free entry left: the command fails at once and the console thread never blocks. */
    if (m_queue.postCommand(pbCommand, fPost) != VINF_SUCCESS)
        answer(pbCommand, VERR_NO_MEMORY);
}

bool QuilVHWAOverlay::postUpdateRect(int x, int y, int cx, int cy)
{
    // QRect corners are inclusive, hence the -1: x 10 with cx 100 gives a right edge of 109. A
    // width of 0 gives an empty rectangle.
    QRect rect;
    rect.setCoords(x, y, x + cx - 1, y + cy - 1);
    /* A full queue drops the rectangle from the accelerated path; the picture catches up with the
     * next update. */
    m_queue.postRect(rect, 0);
    return true;
}

bool QuilVHWAOverlay::allowResize()
{
    return m_queue.allowResize();
}

// m_fContextCurrent spares repeated switches within a pass. It has to be cleared wherever another
// context may have become current, as showWidget, setView and both ends of a pass do; otherwise GL
// calls could go to the wrong context.
void QuilVHWAOverlay::makeCurrentOnce()
{
    if (!m_fContextCurrent)
    {
        m_pHost->makeCurrent();
        m_fContextCurrent = true;
    }
}

void QuilVHWAOverlay::createGLWidgetOnce()
{
    if (m_pHost->hasGLWidget())
        return;
    m_pHost->createGLWidgets();
    m_screen.setOptions(m_pOptions);
    // Set to true first so that showWidget(false) does not return early as unchanged: it must
    // really hide the new widget and clear m_fContextCurrent.
    m_fWidgetVisible = true;
    showWidget(false);
}

// The order matters: creating the widget clears m_fContextCurrent, so the context is made current
// after it.
void QuilVHWAOverlay::prepareGL()
{
    createGLWidgetOnce();
    makeCurrentOnce();
}

void QuilVHWAOverlay::showWidget(bool fShow)
{
    if (fShow == m_fWidgetVisible)
        return;
    m_pHost->setGLWidgetVisible(fShow);
    m_fWidgetVisible = fShow;
    m_fContextCurrent = false;
    // The area the widget covered goes to the repaint list so that flushRepaint brings the
    // ordinary picture back there. The rectangle is in screen coordinates, like the others in the
    // list.
    if (!fShow && !m_screen.viewport().isEmpty())
        m_pendingRepaint.add(m_screen.viewport());
}

// Switching on needs a current context before the capabilities are taken, and ends by fitting the
// primary to the last resize. Switching off only hides the widget and stops drawing; it destroys
// no surface.
void QuilVHWAOverlay::setGlMode(bool fOn)
{
    if (fOn == m_fGlModeOn)
        return;
    m_fGlModeOn = fOn;
    if (fOn)
    {
        makeCurrentOnce();
        QuilGLCaps::instance(m_pHost->glContext());
        RTLogRelPrintf("Switching Gl mode on\n");
        showWidget(false);
        m_fOverlaysActive = false;
        checkPrimary();
    }
    else
    {
        RTLogRelPrintf("Switching Gl mode off\n");
        m_fOverlaysActive = false;
        showWidget(false);
    }
}

// Keeps the current primary when its format, address, depth, line length and size all equal the
// last resize, and otherwise has it resized. For example, a repeated resize to 1024x768 with 4096
// bytes per line and the same address changes nothing, while one with 5120 bytes per line goes
// through. Without a current primary the resize is made in any case.
void QuilVHWAOverlay::checkPrimary()
{
    QuilVHWASurfaceBase *pPrimary = m_screen.primaryGroup().current;
    if (pPrimary)
    {
        const QuilVHWAPixelFormat &format = pPrimary->pixelFormat();
        // Only BGRA without a fourcc counts as RGB2; other formats compare as 0.
        uint32_t const uFormat = !format.fourcc && format.format == GL_BGRA ? QUIL_VHWA_PIXEL_FORMAT_RGB2 : 0;
        if (uFormat == m_resize.pixelFormat && pPrimary->address() == m_resize.vram
            && format.bitsPerPixel == m_resize.bitsPerPixel
            && pPrimary->image()->texture(0)->bytesPerLine() == m_resize.bytesPerLine
            && uint32_t(pPrimary->rect().width()) == m_resize.width
            && uint32_t(pPrimary->rect().height()) == m_resize.height)
            return;
    }
    m_screen.resizePrimary(m_resize);
    m_fSwapNeeded = true;
}

// Called after a surface was created or destroyed: GL mode lasts as long as there is a surface,
// and ends with the last one.
void QuilVHWAOverlay::surfaceCheck()
{
    if (m_screen.hasSurfaces())
        overlayCheck();
    else
        setGlMode(false);
}

// The union has to be renewed before updateViewport, which cuts the widget's area out of it. With
// no active overlay the old union stays in place and updateViewport just hides the widget.
void QuilVHWAOverlay::overlayCheck()
{
    m_fOverlaysActive = m_screen.overlaysActive();
    if (m_fOverlaysActive)
        m_overlayUnion = m_screen.visibleOverlayUnion();
    updateViewport();
    m_fSwapNeeded = true;
}

// Repeats the checks of onVHWACommand, because the commands of m_pendingHostCommands come here
// straight from onResizeEvent. It is also the first place where the body of a command other than a
// control type is measured.
int QuilVHWAOverlay::execute(uint8_t *pbCommand)
{
    size_t const cb = commandLength(pbCommand);
    if (!cb)
        return VERR_INVALID_PARAMETER;
    uint32_t const uType = hdrU32(pbCommand, QUIL_VHWA_HDR_TYPE);
    bool const fOwn = isOwnCommand(pbCommand);
    if (!fOwn && ((hdrU32(pbCommand, QUIL_VHWA_HDR_FLAGS) & QUIL_VHWA_F_HOST_BUILT)
                  || (isHostControlType(uType) && inVram(pbCommand))))
        return VERR_INVALID_PARAMETER;
    if (cb - QUIL_VHWA_HDR_SIZE < quilVHWAMinBodySize(uType))
        return VERR_INVALID_PARAMETER;
    /* Outside the VRAM (or before it is known) only the display's own records come, and those
     * carry host control types or no body: a surface command there has no length to check. */
    if (cb == SIZE_MAX && !isHostControlType(uType) && quilVHWAMinBodySize(uType) != 0)
        return VERR_INVALID_PARAMETER;
    return executeChecked(pbCommand, cb);
}

// The caller must have checked that the body has the minimum size of its type. Commands that touch
// surfaces call prepareGL first, and m_fSwapNeeded only notes that a redraw is due: the pass or
// the resize event draws once at its end, however many commands asked for it.
int QuilVHWAOverlay::executeChecked(uint8_t *pbCommand, size_t cb)
{
    uint32_t const uType = hdrU32(pbCommand, QUIL_VHWA_HDR_TYPE);
    /* The body view ends where the record may end (a host record of the display: its type's size). */
    size_t const cbBody = cb == SIZE_MAX ? quilVHWAMinBodySize(uType) : cb - QUIL_VHWA_HDR_SIZE;
    QuilVHWABody const body(pbCommand + QUIL_VHWA_HDR_SIZE, cbBody);
    int rc;
    switch (uType)
    {
        case QuilVHWACmd_SurfaceCanCreate: prepareGL(); return m_screen.canCreate(body);
        case QuilVHWACmd_SurfaceLock: prepareGL(); return m_screen.lock(body);
        case QuilVHWACmd_QueryInfo1: prepareGL(); return m_screen.queryInfo1(body);
        case QuilVHWACmd_QueryInfo2: prepareGL(); return m_screen.queryInfo2(body);
        case QuilVHWACmd_SurfaceCreate:
            prepareGL();
            // GL mode comes before the create so that the capabilities and the primary are in
            // place. If the create fails and no surface exists, surfaceCheck turns the mode off
            // again.
            setGlMode(true);
            rc = m_screen.create(body);
            surfaceCheck();
            return rc;
        case QuilVHWACmd_SurfaceDestroy:
            prepareGL();
            rc = m_screen.destroy(body);
            surfaceCheck();
            return rc;
        case QuilVHWACmd_SurfaceUnlock:
        {
            prepareGL();
            rc = m_screen.unlock(body);
            m_fSwapNeeded = true;
            QuilVHWASurfaceBase *pPrimary = m_screen.primaryGroup().current;
            // What is dirty in the primary must also reach the ordinary viewport, since the GL
            // widget covers only the visible overlays.
            if (pPrimary && !pPrimary->dirty().empty)
                m_pendingRepaint.add(pPrimary->dirty().rect);
            return rc;
        }
        case QuilVHWACmd_SurfaceBlit:
        case 18: prepareGL(); m_fSwapNeeded = true; return VERR_NOT_IMPLEMENTED;
        case QuilVHWACmd_SurfaceFlip:
            prepareGL();
            rc = m_screen.flip(body);
            m_fSwapNeeded = true;
            return rc;
        case QuilVHWACmd_OverlayUpdate:
            prepareGL();
            rc = m_screen.overlayUpdate(body);
            overlayCheck();
            return rc;
        case QuilVHWACmd_OverlaySetPosition:
            prepareGL();
            rc = m_screen.overlaySetPosition(body);
            overlayCheck();
            return rc;
        case QuilVHWACmd_ColorKeySet:
            prepareGL();
            // The overlay rectangles do not change here, so the union from the last overlayCheck
            // is kept and only the viewport step is repeated.
            rc = m_screen.colorKeySet(body);
            updateViewport();
            m_fSwapNeeded = true;
            return rc;
        case QuilVHWACmd_Enable: createGLWidgetOnce(); return VINF_SUCCESS;
        case QuilVHWACmd_Disable: return VINF_SUCCESS;
        // The body holds the VM pointer at 0, the VRAM address at 8 and its size at 16. When
        // registering the saved state unit fails, the VRAM fields are left as they were.
        case QuilVHWACmd_HostConstruct:
        {
            void *pvVM = nullptr;
            uint8_t *pbVram = nullptr;
            std::memcpy(&pvVM, body.data(), sizeof(pvVM));
            std::memcpy(&pbVram, body.data() + 8, sizeof(pbVram));
            uint32_t const cbVram = body.u32(16);
            char szName[64];
            // The screen number keeps the unit names of several screens apart: screen 1 gets
            // "QGLVHWAData1".
            std::snprintf(szName, sizeof(szName), "%s%d", "QGLVHWAData", int(m_uScreenId));
            /* The display starts the overlay again whenever the screen's frame buffer was
             * replaced and set back (a view without acceleration came between): the unit is the
             * VM's for as long as it runs and is registered once. */
            if (m_fUnitRegistered && m_pvUnitVM == pvVM)
                rc = VINF_SUCCESS;
            else
                rc = m_pSSM ? m_pSSM->registerExternal(pvVM, szName, m_uScreenId, 3, 128, loadUnit, this)
                            : VERR_NOT_SUPPORTED;
            if (RT_SUCCESS(rc))
            {
                m_fUnitRegistered = true;
                m_pvUnitVM = pvVM;
                m_screen.setVram(pbVram, cbVram);
                // The size is 0 while the base changes, so a console thread in inVram, which reads
                // the base first, never pairs the new base with the old size.
                m_cbVram = 0;
                m_pbVram = pbVram;
                m_cbVram = cbVram;
            }
            return rc;
        }
        case QuilVHWACmd_SurfaceGetInfo: return m_screen.getInfo(body);
        default: return VERR_NOT_IMPLEMENTED;
    }
}

// Ends the overlay's use of a record: its own is freed, any other goes back through the host. The
// pointer must not be used afterwards.
void QuilVHWAOverlay::finish(uint8_t *pbCommand)
{
    if (isOwnCommand(pbCommand))
        freeHostCommand(pbCommand);
    else
        m_pHost->completeCommand(pbCommand);
}

// Runs one queue entry on the GUI thread. A rectangle is always noted for the ordinary viewport,
// and in GL mode it marks the primary dirty as well, so that both pictures follow the guest.
void QuilVHWAOverlay::runEntry(QuilVHWAQueueEntry *pEntry)
{
    switch (pEntry->kind)
    {
        case QuilVHWAQueue_Rect:
        {
            QRect rect;
            rect.setCoords(pEntry->left, pEntry->top, pEntry->right, pEntry->bottom);
            m_pendingRepaint.add(rect);
            if (m_fGlModeOn)
            {
                m_screen.markPrimaryDirty(rect);
                m_fSwapNeeded = true;
            }
            break;
        }
        case QuilVHWAQueue_Command:
        {
            uint8_t *pb = pEntry->command;
            int const rc = execute(pb);
            // A record without room for a header has length 0 and gets no result written, yet it
            // is still finished. The result has to be in place before finish gives the record
            // away.
            if (commandLength(pb) >= 8)
                setHdrU32(pb, QUIL_VHWA_HDR_RESULT, uint32_t(rc));
            finish(pb);
            break;
        }
        case QuilVHWAQueue_Callback:
            if (pEntry->callback)
                pEntry->callback(pEntry->arg1, pEntry->arg2);
            break;
        default: break;
    }
}

// Does nothing without active overlays. The buffers are swapped only if display reports that it
// drew.
void QuilVHWAOverlay::drawAndSwap()
{
    if (m_fOverlaysActive)
    {
        makeCurrentOnce();
        bool const fDrawn = m_screen.display(m_screen.redrawAll());
        if (fDrawn)
            m_pHost->swapBuffers();
        quilOverlayTrace("2D overlay: pass drew %d surfaces%s\n", m_screen.surfacesDrawn(), fDrawn ? ", swapped" : "");
    }
}

void QuilVHWAOverlay::flushRepaint()
{
    if (m_pendingRepaint.empty)
        return;
    // A rectangle wholly under the shown widget stays pending instead of being dropped, so it can
    // still be repainted once the widget has moved or gone.
    if (m_fWidgetVisible && m_overlayUnion.contains(m_pendingRepaint.rect))
        return;
    // From screen to viewport coordinates: with the content scrolled by 100, a left edge of 150
    // becomes 50.
    QRect const rect = m_pendingRepaint.rect.translated(-m_xContent, -m_yContent);
    if (m_pendingRepaint.rect.intersects(m_overlayUnion))
        quilOverlayTrace("2D overlay: viewport repainted at %d,%d %dx%d under the overlay\n", rect.x(), rect.y(),
                         rect.width(), rect.height());
    m_pHost->repaintViewport(rect);
    m_pendingRepaint.clear();
}

// One pass of the GUI thread: it takes batches from the queue, runs their entries in order and
// gives the finished ones back. Redraws, showing the widget and repaints are only noted meanwhile
// and done once at the end. m_fProcessingCommands tells updateViewport that this end is still to
// come.
void QuilVHWAOverlay::processQueuedCommands()
{
    m_fContextCurrent = false;
    m_fProcessingCommands = true;
    QuilVHWAQueueEntry *pLast = nullptr;
    QuilVHWAQueueEntry *pFirst = m_queue.takeBatch(&pLast, nullptr, nullptr);
    bool fFirstEntry = true;
    while (pFirst)
    {
        QuilVHWAQueueEntry *pEntry = pFirst, *pRan = nullptr;
        bool fResizeFirst = false;
        for (;;)
        {
            /* Posted after the console asked for a resize whose event may still wait behind this
             * one: the batch goes back, the resize is applied, then the pass goes on. */
            if (pEntry->afterResize)
            {
                // Cleared before the batch goes back, so that the entry runs when it is taken
                // again instead of asking for another resize. With no m_fnFlushResizes set it
                // simply runs now.
                pEntry->afterResize = false;
                fResizeFirst = m_fnFlushResizes != nullptr;
                if (fResizeFirst)
                    break;
            }
            // The batch ends at pLast, so the next pointer of that entry is not followed.
            QuilVHWAQueueEntry *pNext = pEntry == pLast ? nullptr : pEntry->next;
            runEntry(pEntry);
            pRan = pEntry;
            if (!pNext)
                break;
            // A new event right behind the very first entry does not end the pass, but a later one
            // does. With entries A, B and C, where B and C start events, A and B run and C goes
            // back to the queue.
            if (fFirstEntry)
                fFirstEntry = false;
            else if (pNext->startsEvent)
                break;
            pEntry = pNext;
        }
        if (fResizeFirst)
        {
            // Cuts the entries already run from the rest, as returnBatch takes the two as separate
            // lists. When the very first entry asked for the resize, nothing has run and both
            // pointers of the second list are null.
            if (pRan)
                pRan->next = nullptr;
            m_queue.returnBatch(pEntry, pLast, pRan ? pFirst : nullptr, pRan);
            quilOverlayTrace("2D overlay: the resize asked before the next command is applied first\n");
            // While the resizes are applied the code counts as outside a pass, so updateViewport
            // shows a moved widget itself. The context may have changed by the time they return,
            // hence the cleared m_fContextCurrent.
            m_fProcessingCommands = false;
            m_fnFlushResizes();
            m_fProcessingCommands = true;
            m_fContextCurrent = false;
            pFirst = m_queue.takeBatch(&pLast, nullptr, nullptr);
            continue;
        }
        if (pRan == pLast)
        {
            QuilVHWAQueueEntry *pNewLast = nullptr;
            // Gives the finished batch back and takes what has been posted since, so the pass goes
            // on until the queue has nothing more or a new event starts.
            pFirst = m_queue.takeBatch(&pNewLast, pFirst, pLast);
            pLast = pNewLast;
            fFirstEntry = false;
        }
        else
        {
            QuilVHWAQueueEntry *pRest = pRan->next;
            pRan->next = nullptr;
            m_queue.returnBatch(pRest, pLast, pFirst, pRan);
            break;
        }
    }
    m_fProcessingCommands = false;
    if (m_fSwapNeeded)
    {
        m_fSwapNeeded = false;
        drawAndSwap();
    }
    // A moved widget is shown only after the drawing, when it already has the picture for its new
    // place. m_fWidgetVisible stayed true during the move, so showWidget would return early and
    // the host is called directly.
    if (m_fShowWidgetLater)
    {
        m_fShowWidgetLater = false;
        m_pHost->setGLWidgetVisible(true);
    }
    flushRepaint();
    m_fContextCurrent = false;
}

void QuilVHWAOverlay::appendPending(uint8_t *pbCommand)
{
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    m_pendingHostCommands.append(pbCommand);
}

// Returns a copy of the list made under the lock. The commands in it still belong to the overlay.
QList<uint8_t *> QuilVHWAOverlay::pendingHostCommands()
{
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    return m_pendingHostCommands;
}

// Stores the new frame buffer data first, since checkPrimary compares against m_resize, and only
// then runs the pending host commands, which thus find the primary already fitted.
void QuilVHWAOverlay::onResizeEvent(const QuilVHWAResizeInfo &info, int xContent, int yContent)
{
    quilOverlayTrace("2D overlay: resize to %ux%u, %u bits, guest memory %d, GL mode %d\n", info.width, info.height,
                     info.bitsPerPixel, info.usesGuestVram && info.vram, m_fGlModeOn);
    m_resize = info;
    m_xContent = xContent;
    m_yContent = yContent;
    if (m_fGlModeOn)
    {
        makeCurrentOnce();
        checkPrimary();
    }
    QList<uint8_t *> pending;
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        // Swapped out so that the commands run without the mutex held; one appended meanwhile
        // waits for the next resize event.
        pending.swap(m_pendingHostCommands);
    }
    for (uint8_t *pb : pending)
    {
        execute(pb);
        freeHostCommand(pb);
    }
    if (m_fSwapNeeded)
    {
        m_fSwapNeeded = false;
        drawAndSwap();
    }
    if (m_fShowWidgetLater)
    {
        m_fShowWidgetLater = false;
        m_pHost->setGLWidgetVisible(true);
    }
    m_fContextCurrent = false;
}

void QuilVHWAOverlay::setContentOffset(int x, int y)
{
    m_xContent = x;
    m_yContent = y;
}

// Places the widget over the part of the overlays that can be seen. With an 800x600 viewport
// scrolled to 100,50 and overlays at 50,40 sized 200x100, the visible part is 100,50 sized 150x90,
// and the widget goes to 0,0 in the viewport. If nothing is visible the widget is hidden.
void QuilVHWAOverlay::updateViewport()
{
    if (!m_fOverlaysActive)
        return showWidget(false);
    QRect const visible = QRect(QPoint(m_xContent, m_yContent), m_pHost->viewportSize()).intersected(m_overlayUnion);
    quilOverlayTrace("2D overlay: visible region %d,%d %dx%d (viewport %dx%d at %d,%d, widget %s)\n", visible.x(),
                     visible.y(), visible.width(), visible.height(), m_pHost->viewportSize().width(),
                     m_pHost->viewportSize().height(), m_xContent, m_yContent, m_fWidgetVisible ? "shown" : "hidden");
    if (visible.isEmpty())
        return showWidget(false);
    if (visible != m_screen.viewport())
    {
        makeCurrentOnce();
        m_fSwapNeeded = true;
    }
    QRect const inViewport = visible.translated(-m_xContent, -m_yContent);
    QRect const current = m_pHost->glWidgetGeometry();
    if (current != inViewport)
    {
        // A shown widget is hidden while it moves, so that it does not appear in the new place
        // with the old picture.
        if (m_fWidgetVisible)
        {
            m_pHost->setGLWidgetVisible(false);
            m_fShowWidgetLater = true;
        }
        m_pHost->setGLWidgetGeometry(inViewport);
    }
    if (!m_fWidgetVisible)
    {
        m_fWidgetVisible = true;
        if (!m_fShowWidgetLater)
            m_pHost->setGLWidgetVisible(true);
        m_fContextCurrent = false;
    }
    /* The display lists are rebuilt for the new viewport: the context must be current. */
    makeCurrentOnce();
    m_screen.setViewport(visible);
    /* Outside a pass (a scroll, a resize of the viewport) nothing else shows a moved widget. */
    if (m_fShowWidgetLater && !m_fProcessingCommands)
    {
        m_fShowWidgetLater = false;
        m_pHost->setGLWidgetVisible(true);
    }
}

// A changed view makes what was known of the widget and the context void. New widgets are made at
// once only if there are surfaces to show and a viewport to hold them; otherwise
// createGLWidgetOnce makes them when a command needs them and the host has none.
void QuilVHWAOverlay::setView(QObject *pView, bool fHasViewport)
{
    quilOverlayTrace("2D overlay: view %p%s\n", static_cast<void *>(pView), fHasViewport ? " with a viewport" : "");
    if (pView != m_pView || fHasViewport != m_fHasViewport)
    {
        m_pView = pView;
        m_fHasViewport = fHasViewport && pView;
        m_fWidgetVisible = false;
        if (m_screen.hasSurfaces() && m_fHasViewport)
        {
            m_pHost->createGLWidgets();
            // As in createGLWidgetOnce, set so that showWidget(false) takes effect on the new
            // widget.
            m_fWidgetVisible = true;
            showWidget(false);
        }
        m_fContextCurrent = false;
    }
    m_queue.setNotifyTarget(pView);
}
