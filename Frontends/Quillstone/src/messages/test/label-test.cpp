// Labels: shortened paths with the full text as tool tip, sizes, copying; the separator.
#include <widgets/QILabel.h>
#include <widgets/QILineEdit.h>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Has to stay too wide for a label of 200 pixels, and its last component is what the first test
// looks for at the end of the shortened text.
const QString g_strPath = "/home/user/machines/very/long/folder/names/that/do/not/fit/Disk.img";

TEST(LabelTest, ShortensTheMarkedPartFromTheStart)
{
    QILabel label;
    label.show();
    label.resize(200, 20);
    label.setText(QString("Location: <compact elipsis=\"start\">%1</compact>").arg(g_strPath));
    // The qualified call reads what the base class displays, while the label's own text() still
    // returns the marked-up string as it was set, which the last check of this block compares.
    const QString strShown = label.QLabel::text();
    EXPECT_TRUE(strShown.startsWith(QString("Location: ") + QChar(0x2026))) << strShown.toStdString();
    EXPECT_TRUE(strShown.endsWith("Disk.img"));
    EXPECT_EQ(label.toolTip(), "Location: " + g_strPath);
    EXPECT_EQ(label.text(), QString("Location: <compact elipsis=\"start\">%1</compact>").arg(g_strPath));

    // Wider: more of the path.
    label.resize(400, 20);
    // No new setText() here: the resize alone has to work out the shortening again from the stored
    // text.
    EXPECT_GT(label.QLabel::text().size(), strShown.size());
    label.resize(2000, 20);
    EXPECT_EQ(label.QLabel::text(), "Location: " + g_strPath);
    // The tool tip exists only while something is cut off, so it must go once the whole path fits.
    EXPECT_EQ(label.toolTip(), QString());
}

TEST(LabelTest, AFixedHeightLabelGrowsButNeverShrinks)
{
    QILabel label;
    label.setWordWrap(true);
    label.resize(100, 20);
    // Sets minimum and maximum to 20 alike. When the label grows, both limits have to move
    // together, or its height would no longer be fixed.
    label.setFixedHeight(20);
    label.setText("many words that need several lines at a width of one hundred pixels, surely more than one");
    const int iGrown = label.height();
    EXPECT_GT(iGrown, 20);
    EXPECT_EQ(label.minimumHeight(), label.maximumHeight());
    // One word needs a single line, yet the height reached for the long text is kept.
    label.setText("short");
    EXPECT_EQ(label.height(), iGrown);
}

TEST(LabelTest, SizeHintFollowsTheGivenWidth)
{
    QILabel label("A long text that wraps over several lines when it is narrow enough to need it.");
    label.setWordWrap(true);
    const QSize base = label.sizeHint();
    label.useSizeHintForWidth(300);
    EXPECT_EQ(label.sizeHint(), QSize(300, label.heightForWidth(300)));
    EXPECT_EQ(label.minimumSizeHint(), QSize(300, label.heightForWidth(300)));
    // A negative width drops the override, so the hint must equal the one taken before any width
    // was given.
    label.useSizeHintForWidth(-1);
    EXPECT_EQ(label.sizeHint(), base);
}

TEST(LabelTest, TheCopyKeyCopiesThePlainText)
{
    QILabel label("<b>bold</b> and <i>plain</i>");
    label.setFocusPolicy(Qt::StrongFocus);
    label.show();
    // Qt hands the keyboard focus only to a widget in the active window, so activation comes
    // before setFocus().
    QApplication::setActiveWindow(&label);
    label.setFocus();
    // Emptied first so that text left over from elsewhere cannot satisfy the comparison.
    QApplication::clipboard()->clear();
    QTest::keySequence(&label, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), "bold and plain");
    // The selection clipboard exists only on some platforms, such as X11, hence the query.
    if (QApplication::clipboard()->supportsSelection())
    {
        EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Selection), "bold and plain");
    }
}

TEST(LabelTest, FullSizeSelectionKeepsItsLookWhileItsMenuIsOpen)
{
    QILabel label("item");
    label.setFullSizeSelection(true);
    EXPECT_EQ(label.focusPolicy(), Qt::StrongFocus);
    label.show();
    QApplication::setActiveWindow(&label);
    const QColor highlighted = QApplication::palette().color(QPalette::HighlightedText);
    // The focus events are built by hand because the reason decides the outcome: losing focus to a
    // popup keeps the highlight colour, losing it to the Tab key brings the normal one back.
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(&label, &in);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), highlighted);
    QFocusEvent toMenu(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(&label, &toMenu);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), highlighted);
    QFocusEvent away(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&label, &away);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::WindowText));

    label.setFullSizeSelection(false);
    EXPECT_EQ(label.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(label.textInteractionFlags(), Qt::TextBrowserInteraction);
}

TEST(LabelTest, SeparatorAndLineEdit)
{
    QILabelSeparator separator("Caption");
    separator.resize(300, 20);
    separator.show();
    EXPECT_EQ(separator.text(), "Caption");

    QILineEdit edit;
    const int iShort = edit.widthForText("ab").width();
    edit.setFixedWidthByText("a much longer sample text");
    EXPECT_GT(edit.width(), iShort);
    // Equal limits show that the width was really fixed, not merely resized once.
    EXPECT_EQ(edit.minimumWidth(), edit.maximumWidth());
}

} // namespace
