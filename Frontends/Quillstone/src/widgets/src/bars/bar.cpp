// The banner bars.
#include <widgets/UIBar.h>
#include <widgets/UIImageTools.h>

#include <globals/QuilGlobal.h>

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QVBoxLayout>

UIBar::UIBar(QWidget *pParent)
    : QWidget(pParent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 2, 0, 2);
}

void UIBar::setContentWidget(QWidget *pWidget)
{
    if (m_pContentWidget)
        layout()->removeWidget(m_pContentWidget);
    layout()->addWidget(pWidget);
    m_pContentWidget = pWidget;
}

void UIBar::paintEvent(QPaintEvent *pEvent)
{
    QPainter painter(this);
    painter.setClipRect(pEvent->rect());

    int const w = width();
    int const h = height();
    QColor const color = palette().color(QPalette::Active, QPalette::Window);
    QLinearGradient gradient(0, 1, 0, h - 2);
    gradient.setColorAt(0, color);
    gradient.setColorAt(0.49, color.darker(102));
    gradient.setColorAt(0.5, color.darker(104));
    gradient.setColorAt(1, color.darker(106));

    painter.setPen(color.darker(60));
    painter.drawLine(0, 0, w, 0);
    painter.setPen(color.darker(125));
    painter.drawLine(0, h - 1, w, h - 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRect(QRect(QPoint(0, 1), QPoint(w - 1, h - 2)));
}

UIMainBar::UIMainBar(QWidget *pParent)
    : UIBar(pParent)
    , m_fShowBetaLabel(QuilGlobal::instance().isBeta())
{
}

void UIMainBar::paintEvent(QPaintEvent *pEvent)
{
    UIBar::paintEvent(pEvent);
    if (!m_fShowBetaLabel)
        return;
    QPixmap sleeve;
    if (!QPixmapCache::find("quil:betaLabelSleeve", &sleeve))
    {
        sleeve = betaLabelSleeve(QSize(80, 16));
        QPixmapCache::insert("quil:betaLabelSleeve", sleeve);
    }
    QPainter painter(this);
    painter.setClipRect(pEvent->rect());
    painter.drawPixmap(width() - sleeve.width(), 0, sleeve);
}
