// QuilLogTextView: a read-only plain-text view for large logs. It keeps the text as one string
// with an index of line starts and lays out only the lines on screen, so a log of a million
// lines shows at once. The vertical scroll bar moves by lines. The text can be selected with
// the mouse and the keyboard and copied; the search panel moves the selection through it.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QVector>

class QTextLayout;

class QuilLogTextView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    /** A position and an anchor in the text; the selection lies between them. */
    class Cursor
    {
    public:
        int position() const { return m_iPosition; }
        int anchor() const { return m_iAnchor; }
        int selectionStart() const { return qMin(m_iPosition, m_iAnchor); }
        int selectionEnd() const { return qMax(m_iPosition, m_iAnchor); }
        bool hasSelection() const { return m_iPosition != m_iAnchor; }
        /** The selected characters; empty without a selection. */
        QString selectedText() const { return m_strText.mid(selectionStart(), selectionEnd() - selectionStart()); }
        /** Moves the position; without fKeepAnchor the anchor follows (no selection). */
        void setPosition(int iPosition, bool fKeepAnchor = false);

    private:
        friend class QuilLogTextView;
        QString m_strText;
        int m_iPosition = 0;
        int m_iAnchor = 0;
    };

    explicit QuilLogTextView(QWidget *pParent = nullptr);
    ~QuilLogTextView() override;

    /** Replaces the text (shared, not copied); the cursor goes to the start. */
    void setPlainText(const QString &strText);
    const QString &toPlainText() const { return m_strText; }
    bool isReadOnly() const { return true; }

    Cursor textCursor() const;
    /** Takes the cursor's position and anchor (clamped to the text) and scrolls the position into view. */
    void setTextCursor(const Cursor &cursor);
    /** Selects from iAnchor to iPosition and scrolls iPosition into view. */
    void setSelection(int iAnchor, int iPosition);

    int lineCount() const { return m_lineStarts.size(); }
    /** The line holding the text position. */
    int lineOf(int iPosition) const;
    int lineStart(int iLine) const { return m_lineStarts.at(iLine); }
    /** The end of the line's characters, before its line break. */
    int lineEnd(int iLine) const;
    /** The first line on screen. */
    int firstVisibleLine() const;

public slots:
    void copy() const;
    void selectAll();

protected:
    void paintEvent(QPaintEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;
    void changeEvent(QEvent *pEvent) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *pEvent) override;
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    void mouseReleaseEvent(QMouseEvent *pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *pEvent) override;
    void contextMenuEvent(QContextMenuEvent *pEvent) override;
    void focusInEvent(QFocusEvent *pEvent) override;
    void focusOutEvent(QFocusEvent *pEvent) override;

private:
    void updateScrollBars();
    int visibleLineCount() const;
    /** Lays out one line (without its line break) in the view's font. */
    void layoutLine(int iLine, QTextLayout &layout) const;
    /** The text position under a point of the viewport. */
    int positionAt(const QPoint &point) const;
    void moveCursor(int iPosition, bool fKeepAnchor);
    void ensureVisible(int iPosition);
    /** The next or previous character position, never inside a surrogate pair. */
    int nextPosition(int iPosition) const;
    int previousPosition(int iPosition) const;

    QString m_strText;
    /** The start of every line; the first is 0, a final line break starts an empty line. */
    QVector<int> m_lineStarts;
    int m_cchLongestLine = 0;
    /** The widest line laid out so far, in pixels; widens the horizontal range. */
    int m_cxWidest = 0;
    int m_iPosition = 0;
    int m_iAnchor = 0;
    bool m_fSelecting = false;
};
