// The log viewer's page on its own: the line index, selecting with the keyboard and the mouse,
// copying, and a selection far down the text scrolled into view.
#include <manager/QuilLogTextView.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Shows one view of a fixed size in a fixed-width font. The mouse tests turn line and column into
// pixels through pointOf, which counts on that font and on a view that is already on screen.
class LogTextView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFont font = m_view.font();
        // pointOf multiplies the column by the width of "x", which is right only when the
        // characters share one width.
        font.setFamily("Courier New,courier");
        font.setStyleHint(QFont::TypeWriter);
        m_view.setFont(font);
        m_view.resize(400, 200);
        m_view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    }
    /** The viewport point in the middle of the first character of a line on screen. */
    QPoint pointOf(int iLine, int iColumn = 0) const
    {
        const QFontMetrics metrics = m_view.fontMetrics();
        // The point lies one pixel inside the left edge of the column and at half the line's
        // height. The 4 is added in both directions before the text begins. Vertical scrolling is
        // subtracted, horizontal scrolling is not, so the column holds only while the text is not
        // scrolled sideways.
        return QPoint(4 + iColumn * metrics.horizontalAdvance(QLatin1Char('x')) + 1,
                      4 + (iLine - m_view.firstVisibleLine()) * metrics.lineSpacing() + metrics.lineSpacing() / 2);
    }
    QuilLogTextView m_view;
};

TEST_F(LogTextView, IndexesTheLines)
{
    struct Case
    {
        const char *pszText;
        int cLines;
        int iLastStart;
    };
    // A text without a newline is one line, even the empty one, and a closing newline opens
    // another, empty line. "a\nbb\n\nc" has lines starting at 0, 2, 5 and 6, so the last of the
    // four starts at 6 and ends at the text's length, 7.
    for (const Case &c : {Case{"", 1, 0}, Case{"one", 1, 0}, Case{"a\nbb\n\nc", 4, 6}, Case{"a\n", 2, 2}})
    {
        m_view.setPlainText(QString::fromLatin1(c.pszText));
        EXPECT_EQ(m_view.lineCount(), c.cLines) << c.pszText;
        EXPECT_EQ(m_view.lineStart(c.cLines - 1), c.iLastStart) << c.pszText;
        EXPECT_EQ(m_view.lineEnd(c.cLines - 1), int(qstrlen(c.pszText))) << c.pszText;
    }
    m_view.setPlainText("a\nbb\n\nc");
    EXPECT_EQ(m_view.lineOf(0), 0);
    // Position 1 is the newline itself, which belongs to the line it ends. Position 7 is past the
    // last character and still counts as the last line.
    EXPECT_EQ(m_view.lineOf(1), 0);
    EXPECT_EQ(m_view.lineOf(2), 1);
    EXPECT_EQ(m_view.lineOf(5), 2);
    EXPECT_EQ(m_view.lineOf(7), 3);
    // The end of a line is the position of its newline, here 4, not the one after it.
    EXPECT_EQ(m_view.lineEnd(1), 4);
    EXPECT_TRUE(m_view.isReadOnly());
}

TEST_F(LogTextView, SelectsWithTheKeyboardAndCopies)
{
    /* A four-byte character is one step of the cursor. */
    const QString strText = QString::fromUtf8("first line\nsecond \xF0\x9F\x98\x80 line\nthird\n");
    m_view.setPlainText(strText);
    m_view.setFocus();
    QTest::keyClick(&m_view, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(m_view.textCursor().selectedText(), "first line");
    // Down keeps the column, counted in UTF-16 units: column 10 of the second line is 7 for
    // "second ", 2 for the four-byte character and 1 for the space.
    QTest::keyClick(&m_view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(m_view.textCursor().selectedText(), QString::fromUtf8("first line\nsecond \xF0\x9F\x98\x80 "));
    QTest::keyClick(&m_view, Qt::Key_Home);
    QTest::keyClick(&m_view, Qt::Key_Right);
    EXPECT_FALSE(m_view.textCursor().hasSelection());
    EXPECT_EQ(m_view.textCursor().position(), strText.indexOf("second") + 1);
    // Seven steps cover eight UTF-16 units: six for "econd " and one step for the surrogate pair.
    // A step that stopped inside the pair would copy half a character.
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(&m_view, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(m_view.textCursor().selectedText(), QString::fromUtf8("econd \xF0\x9F\x98\x80"));
    QTest::keyClick(&m_view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("econd \xF0\x9F\x98\x80"));

    QTest::keyClick(&m_view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(m_view.textCursor().position(), strText.size());
    QTest::keyClick(&m_view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&m_view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), strText);
}

TEST_F(LogTextView, SelectsWithTheMouse)
{
    m_view.setPlainText("alpha beta\ngamma_delta epsilon\nzeta\n");
    QWidget *pViewport = m_view.viewport();
    QTest::mousePress(pViewport, Qt::LeftButton, Qt::NoModifier, pointOf(0, 6));
    // The move is built by hand so that it reports the left button as held, which makes it a drag.
    // No button changes in a move, hence NoButton before it.
    QMouseEvent drag(QEvent::MouseMove, pointOf(1, 3), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pViewport, &drag);
    EXPECT_EQ(m_view.textCursor().selectedText(), "beta\ngam");
    // The release is at column 5, further than the drag's column 3, so the release point must
    // extend the selection too.
    QTest::mouseRelease(pViewport, Qt::LeftButton, Qt::NoModifier, pointOf(1, 5));
    EXPECT_EQ(m_view.textCursor().selectedText(), "beta\ngamma");
    // Shift keeps the anchor at the "b" of "beta" from the first press and moves just the other
    // end.
    QTest::mouseClick(pViewport, Qt::LeftButton, Qt::ShiftModifier, pointOf(2, 2));
    EXPECT_EQ(m_view.textCursor().selectedText(), "beta\ngamma_delta epsilon\nze");
    QTest::mouseDClick(pViewport, Qt::LeftButton, Qt::NoModifier, pointOf(1, 3));
    EXPECT_EQ(m_view.textCursor().selectedText(), "gamma_delta");
}

TEST_F(LogTextView, ScrollsASelectionFarDownIntoView)
{
    QString strText;
    for (int i = 0; i < 20000; ++i)
        strText += QString("line %1\n").arg(i);
    strText += QString(300, 'w') + "end\n";
    m_view.setPlainText(strText);
    // The vertical bar counts in lines: its range and one page make up the 20002 lines, which are
    // 20000 numbered ones, the long one and the empty one after the last newline.
    EXPECT_EQ(m_view.verticalScrollBar()->maximum() + m_view.verticalScrollBar()->pageStep(), m_view.lineCount());

    const int iMatch = strText.indexOf("line 15000\n");
    m_view.setSelection(iMatch, iMatch + 10);
    const int iFirst = m_view.firstVisibleLine();
    EXPECT_LE(iFirst, 15000);
    EXPECT_GT(iFirst + m_view.verticalScrollBar()->pageStep(), 15000);
    EXPECT_EQ(m_view.textCursor().selectedText(), "line 15000");

    /* The end of the long last line brings the horizontal bar along. */
    const int iEnd = strText.indexOf("end\n") + 3;
    // An empty selection is a bare cursor, and it must be scrolled into view like a real one.
    m_view.setSelection(iEnd, iEnd);
    EXPECT_GT(m_view.horizontalScrollBar()->value(), 0);
    // The page is scrolled sideways now, so the click aims at the left edge and only the line it
    // lands on is compared.
    QTest::mouseClick(m_view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      pointOf(m_view.lineOf(iEnd)) + QPoint(-4, 0));
    EXPECT_EQ(m_view.lineOf(m_view.textCursor().position()), m_view.lineOf(iEnd));
    // Grabbing paints the page while it is scrolled both ways.
    EXPECT_FALSE(m_view.grab().isNull());
}

} // namespace
