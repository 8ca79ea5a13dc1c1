// The widget that shows one guest screen: a scroll area whose viewport the screen's frame
// buffer paints. The base class makes and attaches the frame buffer, turns its posted updates
// into repaints, keeps the scroll bars in step with the guest size, shows a dimmed still
// picture while the machine is paused, decides which guest modes are acceptable and remembers
// the last guest size of its screen. The mode views derive from it and handle the resize
// (1101) and region (1103) events.
//
// Linux notes:
// - The largest acceptable guest size is handed to the frame buffer as one atomic value each
//   time the policy or a size changes (publishGuestSizeLimit) instead of being asked from the
//   view on the display's thread.
#pragma once

#include "QuilGuiWrappers.h"

#include <QAbstractScrollArea>
#include <QPixmap>
#include <QSize>

class QImage;
class UIFrameBuffer;
class UIMachineWindow;
class UISession;
enum UIVisualStateType : int;

/** How the largest guest size is chosen ("GUI/MaxGuestResolution"). */
enum GuestSizeLimitPolicy
{
    GuestSizeLimitPolicy_None = 0,
    GuestSizeLimitPolicy_Fixed = 1,
    GuestSizeLimitPolicy_Automatic = 2,
    GuestSizeLimitPolicy_Any = 3,
};

class UIMachineView : public QAbstractScrollArea
{
    Q_OBJECT

signals:
    void resizeHintDone();

public slots:
    /** Follows the machine's state: pause picture on Paused, dropped again on Running. */
    virtual void sltMachineStateChanged(KMachineState enmState);

public:
    UIMachineView(QWidget *pParent, const CConsole &console, ULONG uScreenId);
    ~UIMachineView() override;

    /* The view of a presentation and its end; defined with the mode views. None for an unknown one. */
    static UIMachineView *create(UIMachineWindow *pMachineWindow, ulong uScreenId, UIVisualStateType enmVisualStateType,
                                 bool fAccelerate2DVideo);
    static void destroy(UIMachineView *pView);
    /** Fits the window to the guest display (with fAdjustPosition kept on the desktop); the modes decide. */
    virtual void normalizeGeometry(bool /*fAdjustPosition*/) {}
    /** Guest display auto-resize on or off; the modes decide what it means. */
    virtual void setGuestAutoresizeEnabled(bool /*fEnabled*/) {}

    /** Width by height of the guest screen; 0.0 without a frame buffer. */
    double aspectRatio() const;

    ULONG screenId() const { return m_uScreenId; }
    UIFrameBuffer *frameBuffer() const { return m_pFrameBuffer; }
    const CConsole &console() const { return m_console; }
    int contentsX() const;
    int contentsY() const;
    int contentsWidth() const;
    int contentsHeight() const;
    const QPixmap &pausePixmap() const { return m_pausePixmap; }

    QSize guestSizeLimit() const;
    GuestSizeLimitPolicy guestSizeLimitPolicy() const { return m_enmMaxGuestSizePolicy; }
    void setRequestedGuestSize(const QSize &size);
    QSize requestedGuestSize() const { return m_requestedGuestSize; }
    /** The last guest size of this screen, 800 x 600 when none was stored or it does not read. */
    QSize guestSizeHint() const;
    void storeGuestSizeHint(const QSize &size);

    QSize sizeHint() const override;

    /** Greys a picture in place: odd rows darker than even ones. */
    static void dimImage(QImage &image);

protected:
    virtual void loadViewSettings();
    virtual void prepareViewport();
    /**
     * With 2D video acceleration the frame buffer carries the overlay and outlives the view: the
     * session keeps one per screen, and each view of the screen takes it over (set before
     * prepareFrameBuffer). Without a session the view keeps its overlay frame buffer itself.
     */
    void setAccelerate2DVideo(bool fAccelerate2DVideo, UISession *pSession)
    {
        m_fAccelerate2DVideo = fAccelerate2DVideo;
        m_pSession = pSession;
    }
    virtual void prepareFrameBuffer();
    virtual void prepareCommon();
    virtual void prepareFilters();
    virtual void cleanupFrameBuffer();
    virtual void grabPausePixmapLive();
    virtual void grabPausePixmapSaved();
    virtual void dropPausePixmap() { m_pausePixmap = QPixmap(); }
    /** The picture painted instead of the guest while the machine is paused. */
    void setPausePixmap(const QPixmap &pixmap) { m_pausePixmap = pixmap; }
    virtual void updateScrollBars();
    /** For the mode views' automatic policy: the size computed from the host's screens. */
    void setMaxGuestSize(const QSize &size);
    /** Hands the current limit to the frame buffer, which answers the display's mode checks. */
    void publishGuestSizeLimit();

    bool event(QEvent *pEvent) override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    CConsole m_console;
    ULONG m_uScreenId;
    UIFrameBuffer *m_pFrameBuffer = nullptr;
    bool m_fAccelerate2DVideo = false;
    UISession *m_pSession = nullptr;
    /** The frame buffer is the session's: the view only binds it and lets it go again. */
    bool m_fSessionFrameBuffer = false;
    KMachineState m_enmPreviousState = KMachineState_Null;
    GuestSizeLimitPolicy m_enmMaxGuestSizePolicy = GuestSizeLimitPolicy_None;
    QSize m_maxGuestSize;
    QSize m_requestedGuestSize;
    QPixmap m_pausePixmap;
};
