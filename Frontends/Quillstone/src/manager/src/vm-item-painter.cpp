// The machine row painter.
#include <manager/UIVMItemPainter.h>

#include <manager/UIVMItemModel.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmapCache>

namespace {

// Disabled is tested before selected, so a row that is both gets the disabled icon.
QIcon::Mode iconModeOf(const QStyleOptionViewItem &option)
{
    if (!(option.state & QStyle::State_Enabled))
        return QIcon::Disabled;
    if (option.state & QStyle::State_Selected)
        return QIcon::Selected;
    return QIcon::Normal;
}

QIcon::State iconStateOf(const QStyleOptionViewItem &option)
{
    return option.state & QStyle::State_Open ? QIcon::On : QIcon::Off;
}

// The name in brackets: "Base" becomes "(Base)". Without a snapshot the text is empty, for which
// partRect gives a null rectangle and drawParts draws nothing.
QString snapshotTextOf(const QModelIndex &index)
{
    const QString strSnapshot = index.data(UIVMItemModel::SnapshotNameRole).toString();
    return strSnapshot.isEmpty() ? QString() : QString("(%1)").arg(strSnapshot);
}

/** The pen and font of the widget, as painting on its behalf starts. */
void initFromWidget(QPainter &painter, const QWidget *pWidget)
{
    painter.setPen(pWidget->palette().color(pWidget->foregroundRole()));
    painter.setFont(pWidget->font());
}

} // namespace

// The margin of 8 pixels goes around the row's parts, the spacing of 12 between the system icon
// and the name. The parent matters too: when it is an item view, renderRow takes the ground
// colour, pen and font from its viewport.
UIVMItemPainter::UIVMItemPainter(QObject *pParent)
    : QIItemDelegate(pParent)
    , m_iMargin(8)
    , m_iSpacing(12)
{
}

// Measures with the model's font for the role, the one drawParts draws with. With another font the
// rectangles would no longer fit the texts.
QFontMetrics UIVMItemPainter::fontMetricsFor(const QModelIndex &index, int iRole)
{
    return QFontMetrics(index.data(iRole).value<QFont>());
}

// Gives a part its size only, placed at (0, 0); layoutParts moves it to its place in the row.
QRect UIVMItemPainter::partRect(const QStyleOptionViewItem &option, const QModelIndex &index, Part enmPart) const
{
    switch (enmPart)
    {
        case Part_OSIcon:
            // An icon can be smaller than the size asked for. drawParts asks for the pixmap with
            // the same size, mode and state, so that it fits this rectangle; change both together.
            return QRect(QPoint(0, 0), index.data(Qt::DecorationRole).value<QIcon>().actualSize(
                                           option.decorationSize, iconModeOf(option), iconStateOf(option)));
        case Part_Name:
            return QRect(QPoint(0, 0), fontMetricsFor(index, Qt::FontRole).size(0, index.data(Qt::DisplayRole).toString()));
        case Part_Snapshot:
        {
            const QString strText = snapshotTextOf(index);
            if (strText.isEmpty())
                return QRect();
            return QRect(QPoint(0, 0), fontMetricsFor(index, UIVMItemModel::SnapshotFontRole).size(0, strText));
        }
        case Part_StateIcon:
            return QRect(QPoint(0, 0), index.data(UIVMItemModel::MachineStateIconRole).value<QIcon>().actualSize(
                                           QSize(16, 16), iconModeOf(option), iconStateOf(option)));
        case Part_StateText:
            return QRect(QPoint(0, 0), fontMetricsFor(index, UIVMItemModel::MachineStateFontRole)
                                           .size(0, index.data(UIVMItemModel::MachineStateTextRole).toString()));
        default:
            return QRect();
    }
}

// Brings the reference and the rest of the group to one middle line. If the others together are
// wider, only the reference moves, else each of the others moves to it. For example, a state icon
// from y 23 to 38 has its middle at 30 and a wider text from y 23 to 42 at 32, so the icon moves
// down by 2.
void UIVMItemPainter::centerVertically(QRect (&rects)[Part_Count], std::initializer_list<Part> group, Part enmReference)
{
    QRect others;
    // A null rectangle adds nothing to the union, so a row without a snapshot is measured by its
    // other parts alone.
    for (Part enmPart : group)
        if (enmPart != enmReference)
            others |= rects[enmPart];
    QRect &reference = rects[enmReference];
    /* Widths, as the layout has always compared them. */
    if (others.width() > reference.width())
        reference.moveTop(reference.top() + (others.top() + others.bottom()) / 2 -
                          (reference.top() + reference.bottom()) / 2);
    else
        for (Part enmPart : group)
            if (enmPart != enmReference)
            {
                QRect &rect = rects[enmPart];
                rect.moveTop(rect.top() + (reference.top() + reference.bottom()) / 2 - (rect.top() + rect.bottom()) / 2);
            }
}

void UIVMItemPainter::layoutParts(const QStyleOptionViewItem &option, const QModelIndex &index,
                                  QRect (&rects)[Part_Count]) const
{
    for (int i = 0; i < Part_Count; ++i)
        rects[i] = partRect(option, index, Part(i));
    const int cxNameSpace = fontMetricsFor(index, Qt::FontRole).horizontalAdvance(QLatin1Char(' '));
    const int cxStateSpace = fontMetricsFor(index, UIVMItemModel::MachineStateFontRole).horizontalAdvance(QLatin1Char(' '));
    // Parts are placed from parts placed before them, so the order counts. With a system icon of
    // 32 by 32 at 8, right() and bottom() are 39: the name starts at x 51, and a state icon 16
    // high starts at y 23.
    rects[Part_OSIcon].moveTo(m_iMargin, m_iMargin);
    rects[Part_Name].moveTo(rects[Part_OSIcon].right() + m_iSpacing, m_iMargin);
    if (!rects[Part_Snapshot].isNull())
        rects[Part_Snapshot].moveTo(rects[Part_Name].right() + cxNameSpace, rects[Part_Name].top());
    rects[Part_StateIcon].moveTo(rects[Part_Name].left(), rects[Part_OSIcon].bottom() - rects[Part_StateIcon].height());
    rects[Part_StateText].moveTo(rects[Part_StateIcon].right() + cxStateSpace, rects[Part_StateIcon].top());
    // The state line is settled first, because the next call measures the other parts with that
    // line among them.
    centerVertically(rects, {Part_StateIcon, Part_StateText}, Part_StateIcon);
    centerVertically(rects, {Part_OSIcon, Part_Name, Part_Snapshot, Part_StateIcon, Part_StateText}, Part_OSIcon);
}

QSize UIVMItemPainter::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QRect rects[Part_Count];
    layoutParts(option, index, rects);
    QRect all;
    for (const QRect &rect : rects)
        all |= rect;
    // The union leaves out the margins, so each side adds one: parts covering 200 by 40 give a
    // hint of 216 by 56.
    return QSize(all.width() + 2 * m_iMargin, all.height() + 2 * m_iMargin);
}

// The row's position is not part of the key: the pixmap is painted from its own corner, so a row
// that moves from y 56 to y 112 can use it again. The width is part of it, since the fade in
// renderRow depends on the width.
QString UIVMItemPainter::cacheKey(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *pView = qobject_cast<const QWidget *>(parent());
    return QString("quil:%1:%2:%3:%4:%5:%6:%7:%8:%9")
        .arg(index.data(Qt::DisplayRole).toString())
        .arg(index.data(UIVMItemModel::GuestOSTypeRole).toString())
        .arg(index.data(UIVMItemModel::SnapshotNameRole).toString())
        .arg(index.data(UIVMItemModel::MachineStateTextRole).toString())
        .arg(index.data(UIVMItemModel::SessionStateTextRole).toString())
        .arg(int(option.state))
        .arg(option.rect.width())
        .arg(pView && pView->hasFocus() ? 1 : 0)
        .arg(QApplication::focusWidget() ? 0 : 1);
}

// A row is painted into a pixmap, which is then drawn again for as long as the key stays the same
// and the cache keeps it. Only a miss goes through renderRow and the layout.
void UIVMItemPainter::paint(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString strKey = cacheKey(option, index);
    QPixmap row;
    if (!QPixmapCache::find(strKey, &row))
    {
        QStyleOptionViewItem copy(option);
        copy.showDecorationSelected = true;
        row = QPixmap(option.rect.size());
        row.fill(Qt::transparent);
        QPainter painter(&row);
        // option.rect is in the coordinates of the view, while the pixmap starts at (0, 0): a row
        // at y 56 is shifted up by 56 to land in it.
        painter.translate(-option.rect.topLeft());
        drawBackground(&painter, copy, index);
        renderRow(&painter, copy, index);
        // Comes after renderRow, whose image covers the whole row and would hide the focus mark.
        drawFocus(&painter, copy, copy.rect);
        // The painter has to let go of the pixmap before the cache takes it; the end of the block
        // would be too late.
        painter.end();
        QPixmapCache::insert(strKey, row);
    }
    pPainter->drawPixmap(option.rect, row);
}

void UIVMItemPainter::renderRow(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int w = option.rect.width();
    const int h = option.rect.height();
    const auto *pView = qobject_cast<const QAbstractItemView *>(parent());
    const QWidget *pViewport = pView ? pView->viewport() : nullptr;

    QPixmap base(w, h);
    base.fill(pViewport ? pViewport->palette().color(QPalette::Base) : option.palette.color(QPalette::Base));
    QRect covered;
    {
        // The block ends this painter before base is drawn into the image below.
        QPainter painter(&base);
        if (pViewport)
            initFromWidget(painter, pViewport);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.save();
        painter.translate(-option.rect.topLeft());
        drawBackground(&painter, option, index);
        painter.restore();
        // The parts are laid out from the row's own corner, so they are drawn without the shift
        // that the background needs.
        QStyleOptionViewItem local(option);
        local.rect.moveTo(0, 0);
        covered = drawParts(&painter, local, index);
    }

    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        if (pViewport)
            initFromWidget(painter, pViewport);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        // A new image holds undefined pixels. Source mode replaces them, where the default mode
        // would blend with them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(0, 0, base);
        if (covered.left() + covered.width() > w)
        {
            const int m = qMin(w, 30);
            // Keeps the pixels by the alpha of the fade, whose colour plays no part. In a row 250
            // wide whose parts reach to 308, the content is whole at x 220 and gone from about x
            // 248, and what paint drew beneath shows through there.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QLinearGradient fade(w - m, 0, w, 0);
            fade.setColorAt(0, Qt::white);
            fade.setColorAt(0.95, Qt::transparent);
            fade.setColorAt(1, Qt::transparent);
            painter.fillRect(w - m, 0, m, h, fade);
        }
    }
    pPainter->drawImage(option.rect.topLeft(), image);
}

QRect UIVMItemPainter::drawParts(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QRect rects[Part_Count];
    layoutParts(option, index, rects);
    const QIcon::Mode enmMode = iconModeOf(option);
    const QIcon::State enmState = iconStateOf(option);
    const QPixmap osIcon =
        index.data(Qt::DecorationRole).value<QIcon>().pixmap(option.decorationSize, enmMode, enmState);
    const QPixmap stateIcon =
        index.data(UIVMItemModel::MachineStateIconRole).value<QIcon>().pixmap(QSize(16, 16), enmMode, enmState);

    QColor penColor = option.palette.color(QPalette::Active, QPalette::Text);
    const bool fChangeOnFocus = QApplication::style()->styleHint(QStyle::SH_ItemView_ChangeHighlightOnFocus, &option);
    // A selected row without focus keeps the normal text colour if the style changes its highlight
    // with the focus; otherwise the text would not match the background.
    if ((option.state & QStyle::State_Selected) && ((option.state & QStyle::State_HasFocus) || !fChangeOnFocus))
        penColor = option.palette.color(QPalette::Active, QPalette::HighlightedText);

    pPainter->save();
    pPainter->setPen(penColor);
    pPainter->drawPixmap(rects[Part_OSIcon], osIcon);
    pPainter->setFont(index.data(Qt::FontRole).value<QFont>());
    pPainter->drawText(rects[Part_Name], index.data(Qt::DisplayRole).toString(), QTextOption());
    const QString strSnapshot = snapshotTextOf(index);
    if (!strSnapshot.isEmpty())
    {
        pPainter->setFont(index.data(UIVMItemModel::SnapshotFontRole).value<QFont>());
        pPainter->drawText(rects[Part_Snapshot], strSnapshot, QTextOption());
    }
    pPainter->drawPixmap(rects[Part_StateIcon], stateIcon);
    pPainter->setFont(index.data(UIVMItemModel::MachineStateFontRole).value<QFont>());
    pPainter->drawText(rects[Part_StateText], index.data(UIVMItemModel::MachineStateTextRole).toString(), QTextOption());
    pPainter->restore();

    // renderRow compares the right end of this union with the row's width to decide on the fade.
    QRect all;
    for (const QRect &rect : rects)
        all |= rect;
    return all;
}
