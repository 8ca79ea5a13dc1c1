// The collapsible section box.
#include <widgets/UIPopupBox.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

// Besides building the title row, this shapes the arrow and installs the application filter; the
// outline stays unset until the first recalc(), so until then there is no hover state and no
// rounded clip.
UIPopupBox::UIPopupBox(QWidget *pParent)
    : QWidget(pParent)
    , m_pTitleLabel(new QLabel(this))
    , m_pIconLabel(new QLabel(this))
{
    auto *pMainLayout = new QVBoxLayout(this);
    pMainLayout->setContentsMargins(10, 5, 5, 5);
    auto *pTitleLayout = new QHBoxLayout;
    pTitleLayout->addWidget(m_pIconLabel, 0);
    pTitleLayout->addWidget(m_pTitleLabel, 1);
    pMainLayout->addLayout(pTitleLayout);

    // Only a title set as a link can emit this, so a plain bold title leaves just the double click
    // to toggle the box.
    connect(m_pTitleLabel, &QLabel::linkActivated, this, &UIPopupBox::titleClicked);

    // The path starts at (0, 0), so a width of 10 gives the points (0, 0), (5, 5) and (10, 0): a V
    // pointing down, which paintEvent() mirrors when the box is open.
    m_arrow.lineTo(m_iArrowWidth * 0.5, m_iArrowWidth * 0.5);
    m_arrow.lineTo(m_iArrowWidth, 0);

    // The filter sits on the application because the pointer may be over a label, the content or
    // another widget, whose events do not reach this box's own handlers.
    qApp->installEventFilter(this);
}

UIPopupBox::~UIPopupBox()
{
    qApp->removeEventFilter(this);
}

void UIPopupBox::setTitle(const QString &strTitle)
{
    m_strTitle = strTitle;
    // Forced, because the hover state has not changed and the refresh would otherwise leave out
    // the link text, the icon and the repaint.
    updateHover(true);
    recalc();
}

void UIPopupBox::setTitleIcon(const QIcon &icon)
{
    m_icon = icon;
    updateHover(true);
    recalc();
}

// The previous widget only leaves the layout; it is neither hidden nor deleted here. The open
// state reaches the new one with the next setOpen().
void UIPopupBox::setContentWidget(QWidget *pWidget)
{
    if (m_pContentWidget)
        layout()->removeWidget(m_pContentWidget);
    m_pContentWidget = pWidget;
    layout()->addWidget(pWidget);
    recalc();
}

void UIPopupBox::setOpen(bool fOpen)
{
    m_fOpen = fOpen;
    if (m_pContentWidget)
        m_pContentWidget->setVisible(m_fOpen);
    else
        update();
}

// Watches without consuming: the base class's answer lets each event go on to its receiver.
bool UIPopupBox::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    switch (pEvent->type())
    {
        case QEvent::MouseMove:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::Wheel:
            updateHover();
            break;
        case QEvent::Resize:
            // The filter runs before the receiver handles its resize, so the hover test waits
            // until the event loop has gone on.
            updateHoverLater();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

void UIPopupBox::mouseDoubleClickEvent(QMouseEvent *)
{
    toggleOpen();
}

void UIPopupBox::mouseMoveEvent(QMouseEvent *pEvent)
{
    updateHover();
    QWidget::mouseMoveEvent(pEvent);
}

void UIPopupBox::wheelEvent(QWheelEvent *pEvent)
{
    updateHover();
    QWidget::wheelEvent(pEvent);
}

void UIPopupBox::enterEvent(QEvent *pEvent)
{
    updateHover();
    QWidget::enterEvent(pEvent);
}

void UIPopupBox::leaveEvent(QEvent *pEvent)
{
    updateHover();
    QWidget::leaveEvent(pEvent);
}

void UIPopupBox::resizeEvent(QResizeEvent *pEvent)
{
    updateHoverLater();
    recalc();
    QWidget::resizeEvent(pEvent);
}

void UIPopupBox::updateHover(bool fForce)
{
    bool const fOld = m_fHovered;
    // Uses the global cursor position, not the event's, since a filtered event carries the
    // coordinates of some other widget.
    m_fHovered = m_outline && m_outline->contains(QPointF(mapFromGlobal(QCursor::pos())));

    if (!m_fLinkEnabled || m_strLink.isEmpty())
        m_pTitleLabel->setText(QString("<b>%1</b>").arg(m_strTitle));
    /* A forced or hover-changing refresh shows the title as a link, whatever the link state. */
    if (fForce || m_fHovered != fOld)
    {
        QColor const color = m_pTitleLabel->palette().color(m_fHovered ? QPalette::Link : QPalette::WindowText);
        // The three-string arg() fills its places in one pass, so a "%1" inside the title is not
        // taken for a place marker.
        m_pTitleLabel->setText(
            QString("<b><a style=\"text-decoration: none; color: %1\" href=\"%2\">%3</a></b>")
                .arg(color.name(), m_strLink, m_strTitle));
        m_pIconLabel->setPixmap(m_icon.pixmap(16, 16));
        update();
    }
}

void UIPopupBox::updateHoverLater()
{
    // A burst of resizes queues a single update. With this as the context object, the queued call
    // is dropped if the box is destroyed first.
    if (m_fHoverUpdatePending)
        return;
    m_fHoverUpdatePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the update, so that a resize arriving during it can queue another.
            m_fHoverUpdatePending = false;
            updateHover();
        },
        Qt::QueuedConnection);
}

// The corner points are inclusive: a 200 by 100 box gives right 198 and bottom 98, and the arcs in
// recalc() then reach x 199 and y 99, the last pixels of the widget.
QRect UIPopupBox::outlineRect() const
{
    return QRect(QPoint(0, 0), QPoint(width() - 2, height() - 2));
}

void UIPopupBox::recalc()
{
    QRect const r = outlineRect();
    QPainterPath outline;
    // Runs counter-clockwise from the top edge through four corners of radius 9; arcTo() draws the
    // straight edges itself by joining each arc to the last point.
    outline.moveTo(r.right() - 17, r.top());
    outline.arcTo(QRectF(r.left(), r.top(), 18, 18), 90, 90);
    outline.arcTo(QRectF(r.left(), r.bottom() - 17, 18, 18), 180, 90);
    outline.arcTo(QRectF(r.right() - 17, r.bottom() - 17, 18, 18), 270, 90);
    outline.arcTo(QRectF(r.right() - 17, r.top(), 18, 18), 0, 90);
    outline.closeSubpath();
    m_outline = outline;
    update();
}

void UIPopupBox::paintEvent(QPaintEvent *pEvent)
{
    QPainter painter(this);
    painter.setClipRect(pEvent->rect());
    QColor const color = palette().color(QPalette::Active, QPalette::Window);
    QRect const r = outlineRect();

    if (m_outline)
        painter.setClipPath(*m_outline);
    painter.fillRect(QRect(QPoint(0, 0), QPoint(width() - 1, height() - 1)),
                     palette().brush(QPalette::Active, QPalette::Base));

    int const cyTitleHint = m_pTitleLabel->sizeHint().height();
    // A closed box is all header. The gradient still spans only the title height plus 10, so any
    // area below it keeps the end colour.
    int const cyHeader = m_fOpen ? cyTitleHint + 10 : r.height();
    QLinearGradient gradient(r.left(), r.top(), r.left(), r.top() + cyTitleHint + 10);
    // A factor below 100 makes darker() lighten, so the header runs from slightly lighter to
    // slightly darker than the window colour.
    gradient.setColorAt(0, color.darker(95));
    gradient.setColorAt(1, color.darker(110));
    painter.fillRect(QRect(QPoint(r.left(), r.top()), QPoint(r.right(), r.top() + cyHeader - 1)), gradient);

    // Half of the outline's stroke lies outside the path and would be cut off by the clip.
    painter.setClipping(false);
    if (m_outline)
    {
        painter.setPen(color.darker(110));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(*m_outline);
    }

    if (m_fHovered)
    {
        painter.setBrush(color.darker(106));
        painter.setPen(QPen(QBrush(color.darker(128)), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QRectF const arrowRect = m_arrow.boundingRect();
        double const x = (r.left() + r.width()) - arrowRect.width() - 10;
        if (m_fOpen)
        {
            // Mirroring makes the arrow grow upwards from the origin, hence the shift down by half
            // its height: a header of 27 and an arrow 5 high give y from 15.5 up to 10.5.
            painter.translate(x, cyHeader / 2 + r.top() + arrowRect.height() * 0.5);
            painter.scale(1, -1);
        }
        else
            painter.translate(x, cyHeader / 2 + r.top() - arrowRect.height() * 0.5 + 1);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawPath(m_arrow);
    }
}
