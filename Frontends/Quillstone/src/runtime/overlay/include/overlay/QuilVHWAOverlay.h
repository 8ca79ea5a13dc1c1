// The 2D video overlay of one guest screen: takes 2D acceleration commands on console threads,
// answers some at once, queues the rest and runs them on the GUI thread against its screen,
// keeps the GL widget over the visible overlays, and saves, loads and resets the guest's state.
// The widgets, the display and the saved-state calls are reached through QuilVHWAOverlayHost.
#pragma once

#include <overlay/QuilVHWACommandQueue.h>
#include <overlay/QuilVHWAScreen.h>

#include <QList>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

class QObject;
class QuilGLContextIf;
class QuilVHWAOptions;
class QuilVHWASavedStateIf;

/** What the overlay needs from the window it sits in and from the console. */
class QuilVHWAOverlayHost
{
public:
    virtual ~QuilVHWAOverlayHost() = default;
    /** Hands a finished guest command back to the display (CDisplay::CompleteVHWACommand). */
    virtual void completeCommand(uint8_t *pbCommand) = 0;
    /** Creates the share widget (once) and the GL widget on the viewport, hidden. */
    virtual void createGLWidgets() = 0;
    virtual bool hasGLWidget() const = 0;
    /** The GL widget's context (made current by makeCurrent). */
    virtual QuilGLContextIf *glContext() = 0;
    virtual void makeCurrent() = 0;
    virtual void setGLWidgetVisible(bool fVisible) = 0;
    virtual QRect glWidgetGeometry() const = 0;
    virtual void setGLWidgetGeometry(const QRect &rect) = 0;
    virtual void swapBuffers() = 0;
    /** Repaints a rectangle of the viewport widget (viewport coordinates). */
    virtual void repaintViewport(const QRect &rect) = 0;
    virtual QSize viewportSize() const = 0;
    /** The problem reporter's colour-depth reminder. */
    virtual void remindAboutWrongColorDepth(unsigned long uRealBpp, unsigned long uWantedBpp) = 0;
};

class QuilVHWAOverlay
{
public:
    QuilVHWAOverlay(QuilVHWAOverlayHost *pHost, QObject *pView, QuilVHWASavedStateIf *pSSM, uint32_t uScreenId,
                    const QuilVHWAOptions *pOptions);
    ~QuilVHWAOverlay();
    QuilVHWAOverlay(const QuilVHWAOverlay &) = delete;
    QuilVHWAOverlay &operator=(const QuilVHWAOverlay &) = delete;

    /* Console threads. */
    void onVHWACommand(uint8_t *pbCommand);
    bool postUpdateRect(int x, int y, int cx, int cy);
    bool allowResize();

    /* GUI thread. */
    void processQueuedCommands();
    void onResizeEvent(const QuilVHWAResizeInfo &info, int xContent, int yContent);
    void updateViewport();
    void setContentOffset(int x, int y);
    /** A (new) view: pView null detaches; fHasViewport says whether it has a viewport widget. */
    void setView(QObject *pView, bool fHasViewport);
    /** Delivers the resize events still on their way to the view (they call onResizeEvent): run
     *  before an entry posted after a resize request, outside any batch. */
    void setResizeFlush(std::function<void()> fn) { m_fnFlushResizes = std::move(fn); }

    /* Saved state and reset (console thread; the load routine also from the registered unit). */
    int save(void *pvSSM);
    int loadCommand(void *pvSSM);
    int load(void *pvSSM, uint32_t uVersion);
    int reset();

    QuilVHWAScreen &screen() noexcept { return m_screen; }
    QuilVHWACommandQueue &queue() noexcept { return m_queue; }
    bool glModeOn() const noexcept { return m_fGlModeOn; }
    bool overlaysActive() const noexcept { return m_fOverlaysActive; }
    const QRect &overlayUnion() const noexcept { return m_overlayUnion; }
    /** The pending host-built commands (from a load), run at the next resize. */
    QList<uint8_t *> pendingHostCommands();
    /** Whether a record is one the overlay built itself (by address, never by its flag). */
    bool isOwnCommand(const uint8_t *pbCommand);

    /** A zeroed host-built command of cb bytes (flag set, known by address); null on no memory. */
    uint8_t *allocHostCommand(size_t cb, uint32_t uType);
    void freeHostCommand(uint8_t *pbCommand);

private:
    static int loadUnit(void *pvSSM, void *pvUser, uint32_t uVersion);
    /** The pending list is filled on a console thread and run on the GUI thread. */
    void appendPending(uint8_t *pbCommand);
    /** Bytes the record may use: its allocation (own), up to the VRAM end (guest), or unbounded
     *  (a host record of the display); 0 when not even the header fits. */
    size_t commandLength(const uint8_t *pbCommand);
    bool inVram(const uint8_t *pbCommand) const noexcept;
    int execute(uint8_t *pbCommand);
    int executeChecked(uint8_t *pbCommand, size_t cb);
    void finish(uint8_t *pbCommand);
    void runEntry(QuilVHWAQueueEntry *pEntry);
    /** The hidden GL widget on the viewport, made at the first command that needs it. */
    void createGLWidgetOnce();
    void prepareGL();
    void makeCurrentOnce();
    void setGlMode(bool fOn);
    void checkPrimary();
    void surfaceCheck();
    void overlayCheck();
    void showWidget(bool fShow);
    void flushRepaint();
    void drawAndSwap();

    QuilVHWAOverlayHost *m_pHost;
    QuilVHWAScreen m_screen;
    bool m_fGlModeOn = false;
    bool m_fWidgetVisible = false;
    bool m_fOverlaysActive = false;
    bool m_fContextCurrent = false;
    bool m_fProcessingCommands = false;
    std::function<void()> m_fnFlushResizes;
    bool m_fSwapNeeded = false;
    bool m_fShowWidgetLater = false;
    QRect m_overlayUnion;
    QuilVHWADirtyRegion m_pendingRepaint;
    QuilVHWACommandQueue m_queue;
    QObject *m_pView;
    std::mutex m_pendingMutex;
    QList<uint8_t *> m_pendingHostCommands;
    const QuilVHWAOptions *m_pOptions;
    QuilVHWASavedStateIf *m_pSSM;
    QuilVHWAResizeInfo m_resize;
    int m_xContent = 0, m_yContent = 0;
    uint32_t m_uScreenId;
    /** The VM whose saved state holds the overlay's unit (registered at the first construct). */
    bool m_fUnitRegistered = false;
    void *m_pvUnitVM = nullptr;
    bool m_fHasViewport = true;
    /* The VRAM as HostConstruct gave it; read on console threads. */
    std::atomic<uint8_t *> m_pbVram{nullptr};
    std::atomic<uint32_t> m_cbVram{0};
    std::mutex m_ownMutex;
    std::unordered_map<const uint8_t *, size_t> m_ownCommands;
};
