/*
 * Runs one machine session for the VM window: it powers the machine up, mirrors what the console
 * reports, holds a frame buffer per screen and turns the guest's pointer shapes into cursors.
 * Console events arrive through UIConsoleEventHandler; the slots that keep a copy store it first
 * and then emit a signal without arguments, so listeners read the new values from the model. The
 * power-up leans on the same flow, because events handled while its dialogs run change the machine
 * state it tests next. When a start fails or is given up, closing is put off to the event loop and
 * repeated until no modal widget, popup or message box is left.
 */
#include <vmwindow/UISession.h>

#include <vmwindow/UIConsoleEventHandler.h>
#include <vmwindow/UIFrameBuffer.h>

#include <globals/QuilGlobal.h>
#include <messages/QuilProblemReporter.h>
#include <wizards/UIFirstRunWzd.h>

#include <rt/log.h>

#include <QApplication>
#include <QBitmap>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstring>

UISession::UISession(QObject *pParent, CSession &session) : QObject(pParent), m_session(session)
{
    // The size fixed here is the bound that setFrameBuffer() and frameBuffer() check; an entry
    // stays null until a view sets its buffer.
    m_frameBuffers.resize(m_session.GetMachine().GetMonitorCount(), nullptr);

    UIConsoleEventHandler *pHandler = UIConsoleEventHandler::instance(this);
    connect(pHandler, &UIConsoleEventHandler::sigMousePointerShapeChange, this,
            &UISession::sltMousePointerShapeChange);
    connect(pHandler, &UIConsoleEventHandler::sigMouseCapabilityChange, this, &UISession::sltMouseCapabilityChange);
    connect(pHandler, &UIConsoleEventHandler::sigKeyboardLedsChangeEvent, this,
            &UISession::sltKeyboardLedsChangeEvent);
    connect(pHandler, &UIConsoleEventHandler::sigStateChange, this, &UISession::sltStateChange);
    connect(pHandler, &UIConsoleEventHandler::sigAdditionsChange, this, &UISession::sltAdditionsChange);
    connect(pHandler, &UIConsoleEventHandler::sigQRDEChange, this, &UISession::sltQRDEChange);
    // From here on signals are joined to signals: the model passes these events on and keeps
    // nothing of them.
    connect(pHandler, &UIConsoleEventHandler::sigNetworkAdapterChange, this, &UISession::sigNetworkAdapterChange);
    connect(pHandler, &UIConsoleEventHandler::sigMediumChange, this, &UISession::sigMediumChange);
    connect(pHandler, &UIConsoleEventHandler::sigUSBControllerChange, this, &UISession::sigUSBControllerChange);
    connect(pHandler, &UIConsoleEventHandler::sigUSBDeviceStateChange, this, &UISession::sigUSBDeviceStateChange);
    connect(pHandler, &UIConsoleEventHandler::sigSharedFolderChange, this, &UISession::sigSharedFolderChange);
    connect(pHandler, &UIConsoleEventHandler::sigRuntimeError, this, &UISession::sigRuntimeError);
    connect(pHandler, &UIConsoleEventHandler::sigCPUExecutionCapChange, this, &UISession::sigCPUExecutionCapChange);

    loadSessionSettings();
}

UISession::~UISession()
{
    saveSessionSettings();
    UIConsoleEventHandler::destroy();
    CDisplay const display = m_session.GetConsole().GetDisplay();
    // The test comes before the decrement, so two screens give 1 and then 0, and an empty list
    // ends at once without the unsigned index wrapping.
    for (size_t i = m_frameBuffers.size(); i-- > 0;)
        if (UIFrameBuffer *pFrameBuffer = m_frameBuffers[i])
        {
            // The model's reference is dropped last, so the buffer still exists while it is marked
            // detached and the display is given an empty one in its place.
            pFrameBuffer->setDetached(true);
            display.SetFramebuffer(ULONG(i), CFramebuffer());
            pFrameBuffer->Release();
            m_frameBuffers[i] = nullptr;
        }
}

void UISession::loadSessionSettings()
{
    CMachine const machine = m_session.GetConsole().GetMachine();
    // The two defaults differ: an empty value means no first run, but does mean that media mounted
    // at runtime are saved.
    m_fIsFirstRun = machine.GetExtraData(QuilDefs::GUI_FirstRun) == "yes";
    m_fIsSaveMountedAtRuntime = machine.GetExtraData(QuilDefs::GUI_SaveMountedAtRuntime) != "no";
}

// Called by the destructor, so the mark goes when the session model does, even if the machine
// never started.
void UISession::saveSessionSettings()
{
    /* An empty value removes the first-run mark. */
    m_session.GetConsole().GetMachine().SetExtraData(QuilDefs::GUI_FirstRun, QString());
}

void UISession::setMainMachineWindow(QWidget *pWindow)
{
    m_pMainWindow = pWindow;
    // The id is kept in an atomic so that another thread can read it without touching the widget;
    // 0 stands for no window.
    m_llMainWindowId.store(pWindow ? LONG64(pWindow->winId()) : 0, std::memory_order_release);
}

// Blocks in nested event loops until the start has succeeded or been given up. sigMachineStarted
// is emitted only at the very end, so a machine that already runs, or any early return, gives no
// signal.
void UISession::runPowerUp()
{
    switch (m_enmMachineState)
    {
        case KMachineState_Running:
        case KMachineState_Paused:
        case KMachineState_Teleporting:
        case KMachineState_LiveSnapshotting:
        case KMachineState_TeleportingPausedVM:
            return;
        default:
            break;
    }
    QuilGlobal &global = QuilGlobal::instance();
    QuilProblemReporter &reporter = QuilProblemReporter::instance();

    /* The notices, the wizard and the progress below each run an event loop of their own: a
       server lost meanwhile ends the program once its box is answered, and the start goes no
       further (its calls would fail, and their boxes say less than that one). */
    auto const fnServerGone = [&global] { return global.checkServerGone(); };

    /* handleFirstRun */
    if (global.guiSettings().autoCapture())
        reporter.remindAboutAutoCapture();
    if (fnServerGone())
        return;
    CConsole console = m_session.GetConsole();
    CMachine machine = console.GetMachine();
    // Asked of the machine itself, as the teleport test below needs the present state and not the
    // last one reported.
    m_enmMachineState = machine.GetState();
    /* A new machine's first start offers its installation media, unless it waits for a teleport. */
    bool const fTeleportTarget = (m_enmMachineState == KMachineState_PoweredOff ||
                                  m_enmMachineState == KMachineState_Teleported ||
                                  m_enmMachineState == KMachineState_Aborted) &&
                                 machine.GetTeleporterEnabled();
    if (m_fIsFirstRun && !fTeleportTarget)
    {
        // The wizard's result is not looked at: the machine is started even if the user cancels
        // it.
        UIFirstRunWzd wizard(mainMachineWindow(), m_session.GetMachine());
        wizard.exec();
        if (fnServerGone())
            return;
    }

    // Either condition is enough for a paused start, since || binds tighter than the conditional
    // operator.
    CProgress progress = global.isStartPausedEnabled() || global.debuggerAutoShowFor(machine)
                             ? console.PowerUpPaused()
                             : console.PowerUp();
    // This catches a start that was refused at once; one that fails while under way shows up in
    // the progress result further down.
    if (!console.succeeded() || !progress.hasInterface())
    {
        if (fnServerGone())
            return;
        if (global.showStartVMErrors())
            reporter.cannotStartMachine(console);
        scheduleCloseVirtualSession();
        return;
    }

    // Read once, before the dialog handles further state events, so picture and duration agree: a
    // restore has a minimum duration of 0, a plain start one of 2000.
    bool const fSaved = isSaved();
    reporter.showModalProgressDialog(progress, machine.GetName(),
                                     fSaved ? ":/progress_state_restore_90px.png" : ":/progress_start_90px.png",
                                     mainMachineWindow(), true, fSaved ? 0 : 2000);
    if (fnServerGone())
        return;
    if (progress.GetResultCode() != 0)
    {
        if (global.showStartVMErrors())
            reporter.cannotStartMachine(progress);
        scheduleCloseVirtualSession();
        return;
    }
    // Relies on sltStateChange() having stored the states reported during the dialog; a value left
    // from before the start, such as PoweredOff, would close the session of a running machine.
    switch (m_enmMachineState)
    {
        case KMachineState_PoweredOff:
        case KMachineState_Saved:
        case KMachineState_Teleported:
        case KMachineState_Aborted:
            /* The guest stopped while the dialog ran. */
            scheduleCloseVirtualSession();
            return;
        default:
            break;
    }

    /* A guest type that wants hardware virtualisation on a machine running without it. */
    CGuestOSType const osType = global.quillstone().GetGuestOSType(console.GetGuest().GetOSTypeId());
    if (osType.GetRecommendedVirtEx() && !console.GetDebugger().GetHWVirtExEnabled())
    {
        bool const fSupported = global.quillstone().GetHost().GetProcessorFeature(KProcessorFeature_HWVirtEx);
        // Lets waiting events, state changes among them, be handled before the pause.
        QCoreApplication::processEvents();
        // The guest stands still while the question is open, and is resumed below only if the user
        // carries on.
        setPause(true);
        bool const fClose = osType.GetIs64Bit() ? reporter.warnAboutVirtNotEnabled64BitsGuest(fSupported)
                                                : reporter.warnAboutVirtNotEnabledGuestRequired(fSupported);
        if (fnServerGone())
            return;
        if (fClose)
        {
            // The power-down can fail at the call or later in its progress. Each has its own box,
            // and the session is closed in either case.
            CProgress powerDown = console.PowerDown();
            if (!console.succeeded())
                reporter.cannotStopMachine(console);
            else
            {
                reporter.showModalProgressDialog(powerDown, machine.GetName(), ":/progress_poweroff_90px.png",
                                                 mainMachineWindow(), true, 2000);
                if (powerDown.GetResultCode() != 0)
                    reporter.cannotStopMachine(powerDown);
            }
            scheduleCloseVirtualSession();
            return;
        }
        setPause(false);
    }

    bool const f2D = machine.GetAccelerate2DVideoEnabled() && QuilGlobal::isAcceleration2DVideoAvailable();
    RTLogRelPrintf("2D video acceleration is %s.\n", f2D ? "enabled" : "disabled");
    emit sigMachineStarted();
}

// True means only that the console accepted the request. The stored machine state is left alone
// here and changes when the console's event reaches sltStateChange().
bool UISession::setPause(bool fPaused)
{
    CConsole console = m_session.GetConsole();
    if (fPaused)
        console.Pause();
    else
        console.Resume();
    if (console.hasInterface() && console.succeeded())
        return true;
    if (fPaused)
        QuilProblemReporter::instance().cannotPauseMachine(console);
    else
        QuilProblemReporter::instance().cannotResumeMachine(console);
    return false;
}

// Stores the pointer without adding a reference, yet the destructor releases whatever is stored,
// so the caller hands its reference over. A replaced pointer is not released here. With two
// monitors, ids 0 and 1 are accepted and 2 returns -2.
int UISession::setFrameBuffer(ULONG uScreenId, UIFrameBuffer *pFrameBuffer)
{
    if (uScreenId >= m_frameBuffers.size())
        return -2;
    m_frameBuffers[uScreenId] = pFrameBuffer;
    return 0;
}

// Null means either an unknown screen or one without a buffer yet. No reference is added for the
// caller.
UIFrameBuffer *UISession::frameBuffer(ULONG uScreenId) const
{
    return uScreenId < m_frameBuffers.size() ? m_frameBuffers[uScreenId] : nullptr;
}

// The zero timer runs the slot from the event loop, after the present caller has returned. With
// this object as its context, the call is dropped if the session is deleted first.
void UISession::scheduleCloseVirtualSession()
{
    QTimer::singleShot(0, this, &UISession::sltCloseVirtualSession);
}

void UISession::sltCloseVirtualSession()
{
    /* A machine that its console powered off because the server has gone: the box about the
       server is shown (not closed with the others), and its answer ends the program. */
    if (QuilGlobal::instance().checkServerGone())
        return;
    /* Modal and popup widgets go first, one turn of the event loop at a time. */
    QWidget *pWidget = QApplication::activeModalWidget();
    if (!pWidget)
        pWidget = QApplication::activePopupWidget();
    if (pWidget)
    {
        // Hiding a dialog only asks its nested loop to end; the code that opened it must still
        // return, so the check is made again on a later turn.
        pWidget->hide();
        scheduleCloseVirtualSession();
        return;
    }
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    if (reporter.hasOpenMessageBoxes())
    {
        // The boxes are asked to close, then counted again on the next turn; the session is not
        // torn down under an open one.
        emit reporter.sigToCloseAllWarnings();
        scheduleCloseVirtualSession();
        return;
    }
    /* The root object deletes itself, this session and every window. */
    if (parent())
        QMetaObject::invokeMethod(parent(), "sltCloseVirtualMachine", Qt::QueuedConnection);
}

// A repeated state is dropped, so listeners hear only of real changes.
void UISession::sltStateChange(KMachineState state)
{
    if (state == m_enmMachineState)
        return;
    m_enmMachineState = state;
    emit sigMachineStateChange();
}

void UISession::sltMouseCapabilityChange(bool fSupportsAbsolute, bool fSupportsRelative, bool fNeedsHostCursor)
{
    if (fSupportsAbsolute == m_fMouseAbsolute && fSupportsRelative == m_fMouseRelative &&
        fNeedsHostCursor == m_fMouseNeedsHostCursor)
        return;
    m_fMouseAbsolute = fSupportsAbsolute;
    m_fMouseRelative = fSupportsRelative;
    m_fMouseNeedsHostCursor = fNeedsHostCursor;
    emit sigMouseCapabilityChange();
}

void UISession::sltKeyboardLedsChangeEvent(bool fNumLock, bool fCapsLock, bool fScrollLock)
{
    if (fNumLock == m_fNumLock && fCapsLock == m_fCapsLock && fScrollLock == m_fScrollLock)
        return;
    // Only the lock that changed gets its counter set again: if Caps Lock alone toggles, the Num
    // Lock counter keeps its value. Scroll Lock has no counter.
    if (fNumLock != m_fNumLock)
    {
        m_fNumLock = fNumLock;
        m_cNumLockAdaptions = 2;
    }
    if (fCapsLock != m_fCapsLock)
    {
        m_fCapsLock = fCapsLock;
        m_cCapsLockAdaptions = 2;
    }
    m_fScrollLock = fScrollLock;
    emit sigKeyboardLedsChange();
}

// The event carries no values, so the guest is asked for its run level and both facilities each
// time. The timestamp is only there because the call needs somewhere to write it.
void UISession::sltAdditionsChange()
{
    CGuest const guest = m_session.GetConsole().GetGuest();
    ULONG const uRunLevel = ULONG(guest.GetAdditionsRunLevel());
    LONG64 llTimestamp = 0;
    bool const fGraphics = guest.GetFacilityStatus(KAdditionsFacilityType_Graphics, llTimestamp) ==
                           KAdditionsFacilityStatus_Active;
    bool const fSeamless = guest.GetFacilityStatus(KAdditionsFacilityType_Seamless, llTimestamp) ==
                           KAdditionsFacilityStatus_Active;
    if (uRunLevel == m_uAdditionsRunLevel && fGraphics == m_fGraphicsActive && fSeamless == m_fSeamlessActive)
        return;
    m_uAdditionsRunLevel = uRunLevel;
    m_fGraphicsActive = fGraphics;
    m_fSeamlessActive = fSeamless;
    emit sigAdditionsStateChange();
}

void UISession::sltQRDEChange()
{
    /* The remote display action follows once the window's actions are wired to the session. */
    emit sigQRDEChange();
}

void UISession::sltMousePointerShapeChange(bool fVisible, bool fAlpha, QPoint hotCorner, QSize size,
                                           QVector<uint8_t> shape)
{
    // Without shape data only the visibility changes and the last cursor is kept. With data the
    // host pointer counts as shown, whatever fVisible says.
    if (shape.isEmpty())
        m_fHidingHostPointer = !fVisible;
    else
    {
        m_fHidingHostPointer = false;
        setPointerShape(shape.constData(), size_t(shape.size()), fAlpha, hotCorner.x(), hotCorner.y(), size.width(),
                        size.height());
    }
    emit sigMousePointerShapeChange();
}

// Expects a one-bit AND mask, padded to four bytes, followed by rows of 32-bit pixels. The valid
// flag is cleared first and set last, so a rejected shape leaves it false while m_cursor still
// holds the older cursor.
void UISession::setPointerShape(const uint8_t *pbShape, size_t cbShape, bool fAlpha, int xHot, int yHot, int cx,
                                int cy)
{
    m_fValidPointerShape = false;
    if (cx <= 0 || cy <= 0)
        return;
    // For 33 by 3 pixels a mask line takes 5 bytes, and the 15 bytes of mask are padded to 16. A
    // colour line takes 132, so at least 16 + 396 = 412 bytes are needed.
    size_t const cbMaskLine = size_t(cx + 7) / 8;
    size_t const cbMask = (cbMaskLine * size_t(cy) + 3) & ~size_t(3);
    size_t const cbColourLine = size_t(cx) * 4;
    if (cbShape < cbMask + cbColourLine * size_t(cy))
        return; /* a short shape would be read past its end */

    QImage image(cx, cy, QImage::Format_ARGB32);
    for (int y = 0; y < cy; ++y)
    {
        auto *pDst = reinterpret_cast<QRgb *>(image.scanLine(y));
        const uint8_t *pbSrc = pbShape + cbMask + size_t(y) * cbColourLine;
        for (int x = 0; x < cx; ++x)
        {
            uint32_t uPixel;
            // Copied bytewise because the shape is a plain byte buffer with no promised alignment
            // for 32-bit reads.
            std::memcpy(&uPixel, pbSrc + size_t(x) * 4, 4);
            if (fAlpha)
                pDst[x] = uPixel;
            else
            {
                // The leftmost pixel is the highest bit of its mask byte: x = 10 reads byte 1 of
                // the line with 0x80 >> 2 = 0x20.
                bool const fAndSet = pbShape[size_t(y) * cbMaskLine + size_t(x) / 8] & (0x80 >> (x % 8));
                uint32_t const uColour = uPixel & 0xFFFFFF;
                // A set mask bit over black becomes transparent. A set bit over a colour would
                // classically invert the screen, which an ARGB image cannot express, so that pixel
                // is drawn opaque, like those with a clear bit.
                pDst[x] = fAndSet && !uColour ? 0 : (0xFF000000 | uColour);
            }
        }
    }
    m_cursor = QCursor(QPixmap::fromImage(image), xHot, yHot);
    m_fValidPointerShape = true;
}
