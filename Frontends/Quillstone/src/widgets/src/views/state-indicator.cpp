// The state indicator.
#include <widgets/QIStateIndicator.h>

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

QIStateIndicator::QIStateIndicator(QWidget *pParent)
    : QFrame(pParent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QIStateIndicator::QIStateIndicator(int iState)
    : m_iState(iState)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QIStateIndicator::setStateIcon(int iState, const QPixmap &pixmap)
{
    m_stateIcons.insert(iState, pixmap);
    if (m_size.width() == 0 && m_size.height() == 0)
        m_size = pixmap.size();
}

void QIStateIndicator::setState(int iState)
{
    m_iState = iState;
    repaint();
}

void QIStateIndicator::mouseDoubleClickEvent(QMouseEvent *pEvent)
{
    emit mouseDoubleClicked(this, pEvent);
}

void QIStateIndicator::paintEvent(QPaintEvent *)
{
    /* The frame itself is not drawn. */
    QPainter painter(this);
    drawContents(&painter);
}

void QIStateIndicator::contextMenuEvent(QContextMenuEvent *pEvent)
{
    emit contextMenuRequested(this, pEvent);
}

void QIStateIndicator::drawContents(QPainter *pPainter)
{
    auto const it = m_stateIcons.constFind(m_iState);
    if (it != m_stateIcons.constEnd())
        pPainter->drawPixmap(contentsRect(), *it);
}
