// The log viewer's page: the line index, painting of the lines on screen, the selection by mouse
// and keyboard, copying.
#include <manager/QuilLogTextView.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>

namespace {

/** Space around the text, in pixels. */
constexpr int kMargin = 4;

// Decides where a double-click selection stops: in "log_file-2" the words are "log_file" and "2".
// It sees one UTF-16 unit at a time, so the halves of a surrogate pair do not count as word
// characters.
bool isWordCharacter(QChar ch)
{
    return ch.isLetterOrNumber() || ch == QLatin1Char('_');
}

} // namespace

// Positions run from 0 to the text's size inclusive, the last one being the place after the final
// character. The cursor is a detached snapshot: moving it changes nothing on screen until it is
// given to setTextCursor.
void QuilLogTextView::Cursor::setPosition(int iPosition, bool fKeepAnchor)
{
    m_iPosition = qBound(0, iPosition, int(m_strText.size()));
    if (!fKeepAnchor)
        m_iAnchor = m_iPosition;
}

// The view keeps one string and the offset at which each line starts, and lays out lines only when
// they are painted, hit or scrolled to. Positions are UTF-16 offsets into that string. The
// vertical scroll bar counts lines, the horizontal one pixels. m_lineStarts holds at least the 0
// appended here, so even an empty text has one line.
QuilLogTextView::QuilLogTextView(QWidget *pParent)
    : QAbstractScrollArea(pParent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    m_lineStarts.append(0);
    updateScrollBars();
}

QuilLogTextView::~QuilLogTextView() = default;

// Rebuilds the line index: "ab\ncd\n" gives the starts 0, 3 and 6, so a final line break leaves an
// empty last line. The old selection must be reset, since its offsets may lie beyond the new text,
// and m_cxWidest because it was measured on the old lines.
void QuilLogTextView::setPlainText(const QString &strText)
{
    m_strText = strText;
    m_lineStarts.clear();
    m_lineStarts.append(0);
    /* indexOf looks for one character many at a time. */
    int cchLongest = 0;
    for (int i = m_strText.indexOf(QLatin1Char('\n')); i >= 0; i = m_strText.indexOf(QLatin1Char('\n'), i + 1))
    {
        // Measured before the append, while the last entry is still the start of the line that
        // ends at i.
        cchLongest = qMax(cchLongest, i - m_lineStarts.constLast());
        m_lineStarts.append(i + 1);
    }
    // The last line has no line break behind it, so the loop has not measured it.
    m_cchLongestLine = qMax(cchLongest, int(m_strText.size()) - m_lineStarts.constLast());
    m_cxWidest = 0;
    m_iPosition = m_iAnchor = 0;
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

QuilLogTextView::Cursor QuilLogTextView::textCursor() const
{
    Cursor cursor;
    cursor.m_strText = m_strText;
    cursor.m_iPosition = m_iPosition;
    cursor.m_iAnchor = m_iAnchor;
    return cursor;
}

void QuilLogTextView::setTextCursor(const Cursor &cursor)
{
    setSelection(cursor.anchor(), cursor.position());
}

// The anchor may lie after the position, as in a selection dragged backwards; readers of the pair
// sort it themselves. The position is the end that gets scrolled into view.
void QuilLogTextView::setSelection(int iAnchor, int iPosition)
{
    m_iAnchor = qBound(0, iAnchor, int(m_strText.size()));
    m_iPosition = qBound(0, iPosition, int(m_strText.size()));
    ensureVisible(m_iPosition);
    viewport()->update();
}

int QuilLogTextView::lineOf(int iPosition) const
{
    /* The last line start at or before the position. */
    const auto it = std::upper_bound(m_lineStarts.cbegin(), m_lineStarts.cend(), iPosition);
    return qMax(0, int(it - m_lineStarts.cbegin()) - 1);
}

int QuilLogTextView::lineEnd(int iLine) const
{
    return iLine + 1 < m_lineStarts.size() ? m_lineStarts.at(iLine + 1) - 1 : m_strText.size();
}

int QuilLogTextView::firstVisibleLine() const
{
    return verticalScrollBar()->value();
}

void QuilLogTextView::copy() const
{
    if (m_iPosition != m_iAnchor)
        QApplication::clipboard()->setText(textCursor().selectedText());
}

// Sets the pair directly instead of through setSelection, so the view does not scroll to the end
// of the text.
void QuilLogTextView::selectAll()
{
    m_iAnchor = 0;
    m_iPosition = m_strText.size();
    viewport()->update();
}

// Counts whole lines only, and at least 1 so that paging and scrolling still advance in a tiny
// viewport. A height of 204 with a spacing of 15 gives 200 / 15 = 13.
int QuilLogTextView::visibleLineCount() const
{
    return qMax(1, (viewport()->height() - kMargin) / qMax(1, fontMetrics().lineSpacing()));
}

void QuilLogTextView::updateScrollBars()
{
    const int cVisible = visibleLineCount();
    QScrollBar *pVertical = verticalScrollBar();
    pVertical->setRange(0, qMax(0, lineCount() - cVisible));
    pVertical->setPageStep(cVisible);
    pVertical->setSingleStep(1);

    const int cxText = qMax(m_cxWidest, m_cchLongestLine * fontMetrics().horizontalAdvance(QLatin1Char('x')));
    QScrollBar *pHorizontal = horizontalScrollBar();
    pHorizontal->setRange(0, qMax(0, cxText + 2 * kMargin - viewport()->width()));
    pHorizontal->setPageStep(viewport()->width());
    pHorizontal->setSingleStep(qMax(1, fontMetrics().averageCharWidth()));
}

// Produces exactly one unwrapped line, for empty text too, which is why callers read lineAt(0)
// without a check. Offsets inside the layout are relative to the start of the line.
void QuilLogTextView::layoutLine(int iLine, QTextLayout &layout) const
{
    const int iStart = lineStart(iLine);
    QString strLine = m_strText.mid(iStart, lineEnd(iLine) - iStart);
    /* A carriage return before the line break is not shown. */
    if (strLine.endsWith(QLatin1Char('\r')))
        strLine.chop(1);
    layout.setText(strLine);
    layout.setFont(font());
    QTextOption option = layout.textOption();
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(qreal(INT_MAX / 4));
    layout.endLayout();
}

void QuilLogTextView::paintEvent(QPaintEvent *pEvent)
{
    QPainter painter(viewport());
    painter.fillRect(pEvent->rect(), palette().brush(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(font());

    const int cyLine = fontMetrics().lineSpacing();
    const int xOrigin = kMargin - horizontalScrollBar()->value();
    const int iFirst = firstVisibleLine();
    // The extra 1 takes in a line that is only partly visible at the bottom; qMin stops at the
    // last line of the text.
    const int iLast = qMin(lineCount() - 1, iFirst + (pEvent->rect().bottom() - kMargin) / cyLine + 1);
    const int iSelStart = qMin(m_iPosition, m_iAnchor);
    const int iSelEnd = qMax(m_iPosition, m_iAnchor);

    QTextLayout::FormatRange selection;
    selection.format.setBackground(palette().brush(QPalette::Highlight));
    selection.format.setForeground(palette().brush(QPalette::HighlightedText));
    int cxWidest = m_cxWidest;
    for (int iLine = iFirst; iLine <= iLast; ++iLine)
    {
        const int y = kMargin + (iLine - iFirst) * cyLine;
        if (y + cyLine < pEvent->rect().top())
            continue;
        QTextLayout layout;
        layoutLine(iLine, layout);
        cxWidest = qMax(cxWidest, int(layout.lineAt(0).naturalTextWidth()) + 1);
        QVector<QTextLayout::FormatRange> selections;
        const int iStart = lineStart(iLine);
        const int iEnd = lineEnd(iLine);
        // The start may equal iEnd, so a selection of just the line break still gets its cell; an
        // end equal to iStart touches nothing on this line. For a line from 3 to 8 and a selection
        // from 5 to 20, the range starts at 2 with length 3, and the cell follows.
        if (iSelStart < iSelEnd && iSelStart <= iEnd && iSelEnd > iStart)
        {
            selection.start = qMax(iSelStart, iStart) - iStart;
            selection.length = qMin(iSelEnd, iEnd) - iStart - selection.start;
            if (selection.length > 0)
                selections.append(selection);
            /* A selected line break shows as a small highlighted cell at the end of the line. */
            if (iSelEnd > iEnd && iEnd < m_strText.size())
            {
                const qreal x = xOrigin + layout.lineAt(0).naturalTextWidth();
                painter.fillRect(QRectF(x, y, fontMetrics().averageCharWidth(), cyLine),
                                 palette().brush(QPalette::Highlight));
            }
        }
        layout.draw(&painter, QPointF(xOrigin, y), selections);
        if (hasFocus() && m_iPosition >= iStart && m_iPosition <= iEnd)
            layout.drawCursor(&painter, QPointF(xOrigin, y), m_iPosition - iStart);
    }
    // Lines are measured as they are painted, so the horizontal range can grow while scrolling.
    // Updating only on growth keeps repaints from setting off further updates without end.
    if (cxWidest > m_cxWidest)
    {
        m_cxWidest = cxWidest;
        updateScrollBars();
    }
}

void QuilLogTextView::resizeEvent(QResizeEvent *pEvent)
{
    QAbstractScrollArea::resizeEvent(pEvent);
    updateScrollBars();
}

void QuilLogTextView::changeEvent(QEvent *pEvent)
{
    QAbstractScrollArea::changeEvent(pEvent);
    if (pEvent->type() == QEvent::FontChange)
    {
        // The widths were measured in the old font and could keep the range too wide.
        m_cxWidest = 0;
        updateScrollBars();
        viewport()->update();
    }
}

// The vertical delta is in lines, not pixels, so the viewport is repainted whole instead of being
// shifted.
void QuilLogTextView::scrollContentsBy(int, int)
{
    viewport()->update();
}

int QuilLogTextView::positionAt(const QPoint &point) const
{
    const int cyLine = qMax(1, fontMetrics().lineSpacing());
    const int dy = point.y() - kMargin;
    // Integer division rounds toward zero, so points above the text need their own formula: with a
    // line height of 15, dy from -1 to -15 gives one line up and -16 gives two. Together with
    // ensureVisible this scrolls the text when a drag leaves the viewport.
    int iLine = firstVisibleLine() + (dy < 0 ? -1 - (-dy - 1) / cyLine : dy / cyLine);
    if (iLine < 0)
        return 0;
    if (iLine >= lineCount())
        return m_strText.size();
    QTextLayout layout;
    layoutLine(iLine, layout);
    const qreal x = point.x() - kMargin + horizontalScrollBar()->value();
    const int iColumn = layout.lineAt(0).xToCursor(qMax<qreal>(0, x));
    return lineStart(iLine) + qBound(0, iColumn, lineEnd(iLine) - lineStart(iLine));
}

void QuilLogTextView::ensureVisible(int iPosition)
{
    const int iLine = lineOf(iPosition);
    QScrollBar *pVertical = verticalScrollBar();
    const int cVisible = visibleLineCount();
    if (iLine < pVertical->value())
        pVertical->setValue(iLine);
    else if (iLine >= pVertical->value() + cVisible)
        pVertical->setValue(iLine - cVisible + 1);

    QTextLayout layout;
    layoutLine(iLine, layout);
    const int x = int(layout.lineAt(0).cursorToX(iPosition - lineStart(iLine)));
    // The range must be widened before setValue below, which would otherwise clamp to the old
    // maximum.
    m_cxWidest = qMax(m_cxWidest, int(layout.lineAt(0).naturalTextWidth()) + 1);
    updateScrollBars();
    QScrollBar *pHorizontal = horizontalScrollBar();
    const int cxVisible = viewport()->width() - 2 * kMargin;
    // Leaves context around the position instead of putting it on the edge. With 400 visible
    // pixels and x at 1000, the bar goes to 700, so the position sits 300 pixels in.
    if (x < pHorizontal->value())
        pHorizontal->setValue(qMax(0, x - cxVisible / 4));
    else if (x > pHorizontal->value() + cxVisible)
        pHorizontal->setValue(x - cxVisible * 3 / 4);
}

void QuilLogTextView::moveCursor(int iPosition, bool fKeepAnchor)
{
    setSelection(fKeepAnchor ? m_iAnchor : iPosition, iPosition);
}

// Steps over a surrogate pair as one character: with its halves at 4 and 5, position 4 leads to 6.
// previousPosition is the mirror image, so the cursor does not land between them.
int QuilLogTextView::nextPosition(int iPosition) const
{
    if (iPosition >= m_strText.size())
        return m_strText.size();
    ++iPosition;
    if (iPosition < m_strText.size() && m_strText.at(iPosition).isLowSurrogate()
        && m_strText.at(iPosition - 1).isHighSurrogate())
        ++iPosition;
    return iPosition;
}

int QuilLogTextView::previousPosition(int iPosition) const
{
    if (iPosition <= 0)
        return 0;
    --iPosition;
    if (iPosition > 0 && m_strText.at(iPosition).isLowSurrogate() && m_strText.at(iPosition - 1).isHighSurrogate())
        --iPosition;
    return iPosition;
}

void QuilLogTextView::keyPressEvent(QKeyEvent *pEvent)
{
    if (pEvent == QKeySequence::Copy)
    {
        copy();
        return;
    }
    if (pEvent == QKeySequence::SelectAll)
    {
        selectAll();
        return;
    }
    const bool fShift = pEvent->modifiers() & Qt::ShiftModifier;
    const bool fControl = pEvent->modifiers() & Qt::ControlModifier;
    const int iLine = lineOf(m_iPosition);
    // The column is taken afresh from the position on each key and not remembered: going down from
    // column 10 through a line of 4 characters continues at column 4.
    const int iColumn = m_iPosition - lineStart(iLine);
    const auto toLine = [this, iColumn](int iTarget) {
        iTarget = qBound(0, iTarget, lineCount() - 1);
        const int iTargetPosition = qMin(lineStart(iTarget) + iColumn, lineEnd(iTarget));
        /* Not between the two halves of a surrogate pair. */
        return iTargetPosition > 0 && m_strText.at(iTargetPosition - 1).isHighSurrogate()
                       && iTargetPosition < m_strText.size() && m_strText.at(iTargetPosition).isLowSurrogate()
                   ? iTargetPosition - 1
                   : iTargetPosition;
    };
    switch (pEvent->key())
    {
        case Qt::Key_Left:
            moveCursor(previousPosition(m_iPosition), fShift);
            break;
        case Qt::Key_Right:
            moveCursor(nextPosition(m_iPosition), fShift);
            break;
        case Qt::Key_Up:
            // Up on the first line goes to the start of the text, and Down on the last line to its
            // end.
            moveCursor(iLine > 0 ? toLine(iLine - 1) : 0, fShift);
            break;
        case Qt::Key_Down:
            moveCursor(iLine + 1 < lineCount() ? toLine(iLine + 1) : m_strText.size(), fShift);
            break;
        case Qt::Key_PageUp:
            // The view scrolls first and the cursor follows by the same number of lines, so it
            // keeps its row on screen unless either reaches an end of the text.
            verticalScrollBar()->setValue(verticalScrollBar()->value() - visibleLineCount());
            moveCursor(toLine(iLine - visibleLineCount()), fShift);
            break;
        case Qt::Key_PageDown:
            verticalScrollBar()->setValue(verticalScrollBar()->value() + visibleLineCount());
            moveCursor(toLine(iLine + visibleLineCount()), fShift);
            break;
        case Qt::Key_Home:
            moveCursor(fControl ? 0 : lineStart(iLine), fShift);
            break;
        case Qt::Key_End:
            moveCursor(fControl ? m_strText.size() : lineEnd(iLine), fShift);
            break;
        default:
            // Ignored keys travel on to the parent widget.
            pEvent->ignore();
            return;
    }
    pEvent->accept();
}

void QuilLogTextView::mousePressEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(pEvent);
    // Marks a drag begun in this view; move and release events extend the selection only while it
    // is set. Shift keeps the old anchor, so a click then extends the selection.
    m_fSelecting = true;
    moveCursor(positionAt(pEvent->pos()), pEvent->modifiers() & Qt::ShiftModifier);
}

void QuilLogTextView::mouseMoveEvent(QMouseEvent *pEvent)
{
    if (!m_fSelecting || !(pEvent->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(pEvent);
    moveCursor(positionAt(pEvent->pos()), true);
}

void QuilLogTextView::mouseReleaseEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton || !m_fSelecting)
        return QAbstractScrollArea::mouseReleaseEvent(pEvent);
    m_fSelecting = false;
    moveCursor(positionAt(pEvent->pos()), true);
    // Where the platform has a separate mouse selection, as X11 does, the text goes there; the
    // ordinary clipboard is left to copy().
    if (m_iPosition != m_iAnchor && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(textCursor().selectedText(), QClipboard::Selection);
}

void QuilLogTextView::mouseDoubleClickEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseDoubleClickEvent(pEvent);
    /* The word under the pointer. */
    const int iPosition = positionAt(pEvent->pos());
    const int iLine = lineOf(iPosition);
    int iStart = iPosition;
    int iEnd = iPosition;
    while (iStart > lineStart(iLine) && isWordCharacter(m_strText.at(iStart - 1)))
        --iStart;
    while (iEnd < lineEnd(iLine) && isWordCharacter(m_strText.at(iEnd)))
        ++iEnd;
    // The release that ends the double click would otherwise move the position to the pointer and
    // cut the selected word short.
    m_fSelecting = false;
    setSelection(iStart, iEnd);
}

void QuilLogTextView::contextMenuEvent(QContextMenuEvent *pEvent)
{
    QMenu menu(this);
    QAction *pCopy = menu.addAction(tr("&Copy"), this, &QuilLogTextView::copy, QKeySequence::Copy);
    pCopy->setEnabled(m_iPosition != m_iAnchor);
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, &QuilLogTextView::selectAll, QKeySequence::SelectAll);
    menu.exec(pEvent->globalPos());
}

void QuilLogTextView::focusInEvent(QFocusEvent *pEvent)
{
    QAbstractScrollArea::focusInEvent(pEvent);
    // The text cursor is drawn only with focus, so gaining or losing focus needs a repaint.
    viewport()->update();
}

void QuilLogTextView::focusOutEvent(QFocusEvent *pEvent)
{
    QAbstractScrollArea::focusOutEvent(pEvent);
    viewport()->update();
}
