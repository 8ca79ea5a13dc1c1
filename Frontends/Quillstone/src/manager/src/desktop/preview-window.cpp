// The machine preview. While its machine runs or is paused, the widget holds a shared lock on
// it through a session of its own, to reach the display; every restart drops that lock first,
// and so do a change of machine, hiding and destruction.
#include <manager/desktop/UIVMPreviewWindow.h>

#include "QuilAPI.h"

#include <globals/QuilGlobal.h>
#include <globals/UIQuillstoneEventHandler.h>
#include <globals/extra-data-keys.h>
#include <widgets/UIImageTools.h>

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QList>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {

// One entry of the update menu: the text to translate, the value stored in the extra data, and the
// timer interval in milliseconds, where 0 means no updates.
struct IntervalInfo
{
    const char *pszText;
    const char *pszValue;
    int cMs;
};

// Indexed by the widget's update constants, so the rows must keep their order; m_actions uses the
// same index. The stored strings are what saved settings are matched against: changing one makes
// an older setting fall back to the default.
constexpr IntervalInfo kIntervals[UIVMPreviewWindow::UpdateEnd] = {
    {QT_TRANSLATE_NOOP("UIVMPreviewWindow", "Update Disabled"), "disabled", 0},
    {QT_TRANSLATE_NOOP("UIVMPreviewWindow", "Every 0.5 s"), "500", 500},
    {QT_TRANSLATE_NOOP("UIVMPreviewWindow", "Every 1 s"), "1000", 1000},
    {QT_TRANSLATE_NOOP("UIVMPreviewWindow", "Every 2 s"), "2000", 2000},
    {QT_TRANSLATE_NOOP("UIVMPreviewWindow", "Every 5 s"), "5000", 5000},
    {QT_TRANSLATE_NOOP("UIVMPreviewWindow", "Every 10 s"), "10000", 10000},
};

// Bounds the shrinking loop in fitText(), which would otherwise never end for a text that does not
// fit even at one pixel.
const int kMaxTextTries = 31;

/**
 * A frame and gloss with the size they were made for. Every manager window's preview goes
 * through the same few sizes as it is laid out, and blurring them again took milliseconds of
 * each window's start: the last few made are kept, the latest first.
 */
struct PreviewBackground
{
    QSize size;
    QImage frame;
    QImage gloss;
};

constexpr int kcPreviewBackgroundsKept = 4;

// One list shared by all previews of the process, created on first use. It has no lock, so it is
// for the GUI thread only, where Qt widgets live anyway.
QList<PreviewBackground> &previewBackgrounds()
{
    static QList<PreviewBackground> s_backgrounds;
    return s_backgrounds;
}

} // namespace

// The order matters: the actions must exist before setUpdateInterval() checks one of them and
// before retranslateUi() gives them their texts.
UIVMPreviewWindow::UIVMPreviewWindow(QWidget *pParent)
    : QIWithRetranslateUI<QWidget>(pParent)
    , m_pUpdateTimer(new QTimer(this))
    , m_pMenu(new QMenu(this))
{
    m_session.instantiate(CLSID_Session);
    setContentsMargins(0, 5, 0, 5);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_pUpdateTimer, &QTimer::timeout, this, &UIVMPreviewWindow::sltRecreatePreview);
    connect(UIQuillstoneEventHandler::instance(), &UIQuillstoneEventHandler::sigMachineStateChange, this,
            &UIVMPreviewWindow::sltMachineStateChange);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    auto *pGroup = new QActionGroup(this);
    pGroup->setExclusive(true);
    for (int i = 0; i < UpdateEnd; ++i)
    {
        auto *pAction = new QAction(pGroup);
        pAction->setCheckable(true);
        pAction->setData(i);
        m_actions[i] = pAction;
        m_pMenu->addAction(pAction);
    }
    // Inserted before the first real interval, which sets "Update Disabled" apart from the others.
    m_pMenu->insertSeparator(m_actions[Update500ms]);

    const QString strStored = QuilGlobal::instance().quillstone().GetExtraData(QuilDefs::GUI_PreviewUpdate);
    // Stays in force when the stored value is missing or matches no entry, so an unknown setting
    // means one update per second.
    int iInterval = Update1000ms;
    for (int i = 0; i < UpdateEnd; ++i)
        if (strStored == kIntervals[i].pszValue)
            iInterval = i;
    // Not saved: the value has just been read, or is the default, which should not be written as
    // though the user had picked it.
    setUpdateInterval(iInterval, false);
    retranslateUi();
}

UIVMPreviewWindow::~UIVMPreviewWindow()
{
    // The session must give up its lock while it still exists. The three images are plain pointers
    // without a Qt parent, so they are deleted by hand.
    unlock();
    delete m_pFrameImg;
    delete m_pPreviewImg;
    delete m_pGlossImg;
}

// May be called at any time: without a session, or with one that holds no lock, it does nothing.
void UIVMPreviewWindow::unlock()
{
    if (m_session.hasInterface() && m_session.GetState() == KSessionState_Locked)
        m_session.UnlockMachine();
}

void UIVMPreviewWindow::setMachine(const CMachine &machine)
{
    m_pUpdateTimer->stop();
    m_machine = machine;
    // The name is read again at the next paint that needs it; without this the previous machine's
    // name would stay on screen.
    m_name.reset();
    // The old machine's lock is released in here although m_machine is already the new one: the
    // lock belongs to m_session, not to m_machine.
    restart();
}

void UIVMPreviewWindow::setUpdateInterval(int iInterval, bool fSave)
{
    if (iInterval < 0 || iInterval >= UpdateEnd)
        return;
    if (fSave)
        QuilGlobal::instance().quillstone().SetExtraData(QuilDefs::GUI_PreviewUpdate, kIntervals[iInterval].pszValue);
    m_pUpdateTimer->setInterval(kIntervals[iInterval].cMs);
    // A running QTimer with interval 0 would fire without pause, so "disabled" has to stop it.
    // Starting the timer is left to restart(), which also knows the machine's state.
    if (!kIntervals[iInterval].cMs)
        m_pUpdateTimer->stop();
    m_actions[iInterval]->setChecked(true);
}

// Brings lock, picture and timer in line with the machine. The steps build on each other: the old
// lock goes first, the state decides about a new one, the picture needs that lock, and the timer
// starts last.
void UIVMPreviewWindow::restart()
{
    /* The timer runs only while the machine runs: a pause arriving while it ran stops it. */
    m_pUpdateTimer->stop();
    unlock();
    if (m_machine.hasInterface())
    {
        m_enmState = m_machine.GetState();
        // A paused machine is locked too, since its display is still read for the dimmed picture.
        // Whether the lock was obtained is not tested here; sltRecreatePreview() looks at the
        // session's state before using it.
        if ((m_enmState == KMachineState_Running || m_enmState == KMachineState_Paused) && m_session.hasInterface())
            m_machine.LockMachine(m_session, KLockType_Shared);
    }
    sltRecreatePreview();
    // A paused machine gets its one picture from the call above and no timer. The interval test
    // keeps a disabled preview from starting a timer of 0 ms.
    if (m_machine.hasInterface() && m_pUpdateTimer->interval() > 0 && m_enmState == KMachineState_Running)
        m_pUpdateTimer->start();
}

void UIVMPreviewWindow::sltMachineStateChange(QString strId, KMachineState enmState)
{
    // The signal comes for any machine, so those with another id are ignored.
    if (!m_machine.hasInterface() || m_machine.GetId() != strId)
        return;
    m_enmState = enmState;
    restart();
}

void UIVMPreviewWindow::sltRecreatePreview()
{
    // No screenshot is fetched for a hidden widget; showEvent() catches up through restart().
    if (!isVisible())
        return;
    // The old picture goes first, so if nothing can be drawn below, the pointer stays null and
    // paintEvent() shows the name instead.
    delete m_pPreviewImg;
    m_pPreviewImg = nullptr;
    if (m_machine.hasInterface() && m_screenRect.width() > 0 && m_screenRect.height() > 0)
    {
        // As large as the whole widget, not just the screen area, so paintEvent() can draw it at
        // 0, 0 and the shots land at m_screenRect.
        auto *pImage = new QImage(size(), QImage::Format_ARGB32_Premultiplied);
        pImage->fill(Qt::transparent);
        bool fDrawn = false;
        {
            QPainter painter(pImage);
            if (m_pUpdateTimer->interval() > 0)
            {
                switch (m_enmState)
                {
                case KMachineState_Saved:
                case KMachineState_Restoring:
                {
                    ULONG uWidth = 0, uHeight = 0;
                    const QVector<BYTE> data = m_machine.ReadSavedScreenshotPNGToArray(0, uWidth, uHeight);
                    if (!data.isEmpty())
                    {
                        QImage shot = QImage::fromData(reinterpret_cast<const uchar *>(data.constData()), data.size(), "PNG")
                                          .scaled(m_screenRect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                          .convertToFormat(QImage::Format_ARGB32);
                        dimImage(shot);
                        painter.drawImage(m_screenRect.topLeft(), shot);
                        fDrawn = true;
                    }
                    break;
                }
                case KMachineState_Running:
                case KMachineState_Paused:
                {
                    if (m_session.hasInterface() && m_session.GetState() == KSessionState_Locked &&
                        QuilGlobal::instance().quillstone().hasInterface())
                    {
                        const CDisplay display = m_session.GetConsole().GetDisplay();
                        const QVector<BYTE> data =
                            display.TakeScreenShotToArray(0, m_screenRect.width(), m_screenRect.height());
                        // Four bytes per pixel are read below, so a shorter answer is refused: a
                        // 200 x 150 area has 30000 pixels and needs 120000 bytes. The product is
                        // formed in qsizetype, not int.
                        const qsizetype cPixels = qsizetype(m_screenRect.width()) * m_screenRect.height();
                        if (display.succeeded() && data.size() >= cPixels * 4)
                        {
                            QImage shot(m_screenRect.size(), QImage::Format_RGB32);
                            for (int y = 0; y < shot.height(); ++y)
                            {
                                auto *pLine = reinterpret_cast<QRgb *>(shot.scanLine(y));
                                const BYTE *pSrc = data.constData() + qsizetype(y) * shot.width() * 4;
                                // The bytes come as red, green, blue, alpha, while a QRgb holds
                                // them in one integer, so each pixel is put together separately.
                                // Going through scanLine() keeps this independent of the image's
                                // line length.
                                for (int x = 0; x < shot.width(); ++x, pSrc += 4)
                                    pLine[x] = qRgba(pSrc[0], pSrc[1], pSrc[2], pSrc[3]);
                            }
                            if (m_enmState == KMachineState_Paused)
                            {
                                shot = shot.convertToFormat(QImage::Format_ARGB32);
                                dimImage(shot);
                            }
                            painter.drawImage(m_screenRect.topLeft(), shot);
                            fDrawn = true;
                        }
                    }
                    break;
                }
                default: break;
                }
            }
        }
        // The painter's block has ended by now, as a QImage must not be deleted while a painter is
        // active on it. Either the member takes over the image or it is freed here.
        if (fDrawn)
            m_pPreviewImg = pImage;
        else
            delete pImage;
    }
    update();
}

void UIVMPreviewWindow::contextMenuEvent(QContextMenuEvent *pEvent)
{
    QAction *pChosen = m_pMenu->exec(pEvent->globalPos());
    // The menu was closed without a choice, so setting and preview stay as they are.
    if (!pChosen)
        return;
    setUpdateInterval(pChosen->data().toInt(), true);
    restart();
}

void UIVMPreviewWindow::resizeEvent(QResizeEvent *pEvent)
{
    // Must come before the picture is made, because it computes the m_screenRect that the picture
    // is scaled to.
    repaintBackground();
    sltRecreatePreview();
    QWidget::resizeEvent(pEvent);
}

void UIVMPreviewWindow::showEvent(QShowEvent *pEvent)
{
    // Reads the state afresh and draws; Qt already counts the widget as visible when this event
    // arrives, so sltRecreatePreview() does not turn back.
    restart();
    QWidget::showEvent(pEvent);
}

void UIVMPreviewWindow::hideEvent(QHideEvent *pEvent)
{
    m_pUpdateTimer->stop();
    QWidget::hideEvent(pEvent);
}

// Works out the frame and screen areas and sets the two images that depend only on the size, from
// the shared list where possible.
void UIVMPreviewWindow::repaintBackground()
{
    delete m_pFrameImg;
    m_pFrameImg = nullptr;
    delete m_pGlossImg;
    m_pGlossImg = nullptr;
    const QRect contents = contentsRect();
    // The rounded box below runs from 10 to width - 11. At a width of 41 that is 10 to 30, just
    // room for two corners of radius 10; anything smaller gets no frame.
    if (contents.width() < 41 || contents.height() < 41)
        return;
    m_frameRect = contents.adjusted(m_iMargin, m_iMargin, -m_iMargin, -m_iMargin);
    // In total the screen lies 2 * m_iMargin - 3 pixels inside the contents on each side.
    m_screenRect = m_frameRect.adjusted(m_iMargin - 3, m_iMargin - 3, -(m_iMargin - 3), -(m_iMargin - 3));

    QList<PreviewBackground> &backgrounds = previewBackgrounds();
    int iKept = 0;
    while (iKept < backgrounds.size() && backgrounds.at(iKept).size != contents.size())
        ++iKept;
    if (iKept < backgrounds.size())
        backgrounds.move(iKept, 0);
    else
    {
        const QRectF rounded(QPointF(10, 10), QPointF(contents.width() - 11, contents.height() - 11));
        QImage shadow(contents.size(), QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        {
            QPainter painter(&shadow);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(30, 30, 30, 255));
            painter.drawRoundedRect(rounded, 10, 10, Qt::AbsoluteSize);
        }
        QImage frame(contents.size(), QImage::Format_ARGB32_Premultiplied);
        // The shadow starts 10 pixels inside the image, which leaves a clear border for the blur
        // to spread into. The sharp box is then painted over it at the same place, so only the
        // soft edge stays visible.
        blurImage(shadow, frame, 10);
        {
            QPainter painter(&frame);
            const QColor base(200, 200, 200, 255);
            QLinearGradient gradient(QPointF(0, 10), QPointF(0, contents.height() - 20));
            gradient.setColorAt(0, base);
            gradient.setColorAt(0.4, base.darker(300));
            gradient.setColorAt(0.5, base.darker(400));
            gradient.setColorAt(0.7, base.darker(300));
            gradient.setColorAt(1, base);
            painter.setBrush(gradient);
            painter.setPen(QPen(base.darker(150), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.drawRoundedRect(rounded, 10, 10, Qt::AbsoluteSize);
        }

        const qreal w = m_screenRect.width();
        const qreal h = m_screenRect.height();
        QPainterPath path;
        path.moveTo(0, 0);
        path.lineTo(w, 0);
        path.lineTo(w, h / 3);
        // The shine covers the top of the screen down to a curve that falls from a third of the
        // height on the right to two thirds on the left: for a height of 150, from 50 to 100.
        path.cubicTo(w / 2, h / 3, w / 2, 2 * h / 3, 0, 2 * h / 3);
        path.closeSubpath();
        QImage shine(m_screenRect.size(), QImage::Format_ARGB32_Premultiplied);
        shine.fill(Qt::transparent);
        {
            QPainter painter(&shine);
            painter.fillPath(path, QColor(255, 255, 255, 80));
        }
        QImage gloss(m_screenRect.size(), QImage::Format_ARGB32_Premultiplied);
        blurImage(shine, gloss, 7);
        backgrounds.prepend(PreviewBackground{contents.size(), frame, gloss});
        while (backgrounds.size() > kcPreviewBackgroundsKept)
            backgrounds.removeLast();
    }
    // Either branch has left the wanted entry in front. Copying a QImage shares its pixels, so
    // these copies cost little and stay valid when the entry leaves the list.
    m_pFrameImg = new QImage(backgrounds.first().frame);
    m_pGlossImg = new QImage(backgrounds.first().gloss);
    update();
}

// Returns the pixel size and the number of tries. The size shrinks by a fifth before each try, the
// first included: a height of 100 starts from 20 and tries 16, 12, 10 and so on. If nothing fits,
// the last size tried is returned.
std::pair<int, int> UIVMPreviewWindow::fitText(const QFont &baseFont, const QRect &rect, const QString &strText)
{
    QFont font = baseFont;
    font.setWeight(75);
    qreal size = rect.height() * 0.2;
    int cTries = 0;
    int iPixels = int(size);
    while (cTries < kMaxTextTries)
    {
        ++cTries;
        size *= 0.8;
        // QFont::setPixelSize() needs a value above zero, which int() would not give once size
        // falls below 1.
        iPixels = qMax(1, int(size));
        font.setPixelSize(iPixels);
        const QRect bounds =
            QFontMetrics(font).boundingRect(rect, Qt::AlignCenter | Qt::TextWordWrap, strText);
        if (bounds.width() <= rect.width() && bounds.height() <= rect.height())
            break;
    }
    return {iPixels, cTries};
}

void UIVMPreviewWindow::paintEvent(QPaintEvent *pEvent)
{
    QPainter painter(this);
    painter.setClipRect(pEvent->rect());
    if (m_pFrameImg)
        painter.drawImage(contentsRect().topLeft(), *m_pFrameImg);
    // The layers go from back to front: frame, then picture or name, then gloss over both.
    if (m_pPreviewImg)
        painter.drawImage(0, 0, *m_pPreviewImg);
    else if (m_screenRect.isValid())
    {
        painter.fillRect(m_screenRect, Qt::black);
        // Read on the first paint that shows the name and kept until setMachine() resets it, so
        // repainting does not ask the server each time.
        if (m_machine.hasInterface() && !m_name)
            m_name = m_machine.GetName();
        const QString strName = !m_machine.hasInterface() ? tr("No Preview") : *m_name;
        const auto [iPixels, cTries] = fitText(font(), m_screenRect, strName);
        m_iTextPixelSize = iPixels;
        m_cTextTries = cTries;
        QFont textFont = font();
        // Weight, font and text flags must match those in fitText(), or the measured size would
        // not hold for what is drawn.
        textFont.setWeight(75);
        textFont.setPixelSize(iPixels);
        painter.setFont(textFont);
        painter.setPen(Qt::white);
        painter.drawText(m_screenRect, Qt::AlignCenter | Qt::TextWordWrap, strName);
    }
    if (m_pGlossImg)
        painter.drawImage(m_screenRect.topLeft(), *m_pGlossImg);
}

void UIVMPreviewWindow::retranslateUi()
{
    for (int i = 0; i < UpdateEnd; ++i)
        m_actions[i]->setText(tr(kIntervals[i].pszText));
}
