// Linux notes:
// - The line edit's width for a sample text needs no correction for a themed style; the
//   one correction the widget knows is for a style of another platform.
#include <widgets/QILabel.h>
#include <widgets/QILineEdit.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRegExp>
#include <QStyleOptionFocusRect>
#include <QStyleOptionFrame>

namespace {

// Matches "<br>", "<br/>" and "<br />", in lower case only.
const QRegExp &lineSeparator()
{
    static const QRegExp s_re("<br */?>");
    return s_re;
}

// Takes everything from a "<" to the next ">", so plain text such as "a < b > c" loses its middle
// too. Entities such as "&amp;" are left as they are.
const QRegExp &tagRemover()
{
    static const QRegExp s_re("<[^>]*>");
    return s_re;
}

// Captures the whole element, the mode and the inner text. The inner text cannot hold a "<", so an
// element with nested tags does not match.
const QRegExp &compactionElement()
{
    static const QRegExp s_re("(<compact\\s+elipsis=\"(start|middle|end)\"?>([^<]*)</compact>)");
    return s_re;
}

} // namespace

QILabel::QILabel(QWidget *pParent, Qt::WindowFlags flags)
    : QLabel(pParent, flags)
{
    init();
}

QILabel::QILabel(const QString &strText, QWidget *pParent, Qt::WindowFlags flags)
    : QLabel(pParent, flags)
{
    init();
    storeText(strText);
}

void QILabel::init()
{
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QString());
    setOpenExternalLinks(true);
    m_pCopyAction = new QAction(this);
    m_pCopyAction->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the label itself has the focus, so several labels in a window
    // do not compete for it.
    m_pCopyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_pCopyAction, &QAction::triggered, this, &QILabel::copy);
    addAction(m_pCopyAction);
}

// m_strText keeps the text as given, with its markup; what QLabel holds is derived from it and can
// be built again at another width.
void QILabel::storeText(const QString &strText)
{
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wordWrap());
    setSizePolicy(policy);
    // The cached hint belongs to the old text and is worked out anew when a size hint is next
    // asked for.
    m_fHintValid = false;
    m_strText = strText;
    updateText();
}

void QILabel::setText(const QString &strText)
{
    storeText(strText);
    // A label of fixed height grows for a longer text but never shrinks.
    if (minimumHeight() == maximumHeight())
    {
        const int iHeight = heightForWidth(width());
        if (iHeight > minimumHeight())
            setFixedHeight(iHeight);
    }
}

void QILabel::clear()
{
    QLabel::clear();
    // Resets the stored text as well; otherwise the next resize would bring the old text back.
    storeText(QString(""));
}

void QILabel::copy()
{
    /* Zero-width spaces are places to break a line (a message box puts them into long names
       and paths), not part of what is copied. */
    const QString strText = removeHtmlTags(m_strText).remove(QChar(0x200B));
    QApplication::clipboard()->setText(strText, QClipboard::Clipboard);
    // The second call fills the X11 selection, which is pasted with the middle mouse button.
    QApplication::clipboard()->setText(strText, QClipboard::Selection);
}

// Switches between selecting parts of the text with the mouse and treating the label as one item
// that takes the focus, is highlighted, and is copied or dragged whole.
void QILabel::setFullSizeSelection(bool fEnabled)
{
    m_fFullSizeSelection = fEnabled;
    if (fEnabled)
    {
        // Text selection by mouse is turned off, so that a press and move can start a drag
        // instead.
        setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        setFocusPolicy(Qt::StrongFocus);
        setStyleSheet(QString("QLabel::focus {                                background-color: palette(highlight);"
                              "                                }                                QLabel {      "
                              "                          padding: 0px %1px 0px %1px;                                }")
                          .arg(1));
    }
    else
    {
        setTextInteractionFlags(Qt::TextBrowserInteraction);
        setFocusPolicy(Qt::NoFocus);
        setStyleSheet(QString());
    }
}

void QILabel::useSizeHintForWidth(int iWidthHint)
{
    m_iWidthHint = iWidthHint;
    updateSizeHint();
}

void QILabel::updateSizeHint()
{
    // A width hint of -1 stands for none and stores an invalid size, which makes both hint
    // functions fall back to QLabel's own. A hint of 300 gives 300 by the height the text needs at
    // that width.
    m_ownSizeHint = m_iWidthHint == -1 ? QSize(-1, -1) : QSize(m_iWidthHint, heightForWidth(m_iWidthHint));
    m_fHintValid = true;
}

QSize QILabel::sizeHint() const
{
    // Worked out on first use; the cast is needed because the hint functions are const but fill
    // the cache.
    if (!m_fHintValid)
        const_cast<QILabel *>(this)->updateSizeHint();
    return m_ownSizeHint.width() < 0 || m_ownSizeHint.height() < 0 ? QLabel::sizeHint() : m_ownSizeHint;
}

QSize QILabel::minimumSizeHint() const
{
    if (!m_fHintValid)
        const_cast<QILabel *>(this)->updateSizeHint();
    return m_ownSizeHint.width() < 0 || m_ownSizeHint.height() < 0 ? QLabel::minimumSizeHint() : m_ownSizeHint;
}

void QILabel::mousePressEvent(QMouseEvent *pEvent)
{
    // As the widget always did: the press position, in the label's coordinates, is tested
    // against the label's geometry, which is in its parent's.
    if (m_fFullSizeSelection && pEvent->button() == Qt::LeftButton && geometry().contains(pEvent->pos()))
        m_fStartDragging = true;
    else
        QLabel::mousePressEvent(pEvent);
}

void QILabel::mouseReleaseEvent(QMouseEvent *pEvent)
{
    m_fStartDragging = false;
    QLabel::mouseReleaseEvent(pEvent);
}

void QILabel::mouseMoveEvent(QMouseEvent *pEvent)
{
    if (!m_fStartDragging)
    {
        QLabel::mouseMoveEvent(pEvent);
        return;
    }
    // Cleared before exec(), which runs its own event loop and takes the button's release, so
    // mouseReleaseEvent() cannot be relied on to clear it.
    m_fStartDragging = false;
    auto *pDrag = new QDrag(this);
    auto *pData = new QMimeData;
    pData->setText(removeHtmlTags(m_strText));
    pDrag->setMimeData(pData);
    pDrag->exec();
}

void QILabel::focusInEvent(QFocusEvent *)
{
    if (!m_fFullSizeSelection)
        return;
    // Starts from the application's palette, so repeated focus changes do not pile up, and
    // recolours only the text to suit the highlight background of the style sheet.
    QPalette palette = QApplication::palette();
    const QBrush highlighted = palette.brush(palette.currentColorGroup(), QPalette::HighlightedText);
    palette.setBrush(QPalette::All, QPalette::WindowText, highlighted);
    setPalette(palette);
}

void QILabel::focusOutEvent(QFocusEvent *pEvent)
{
    // The Copy menu takes the focus as a popup; the label keeps its highlighted look meanwhile.
    if (m_fFullSizeSelection && pEvent->reason() != Qt::PopupFocusReason)
        setPalette(QApplication::palette());
}

void QILabel::paintEvent(QPaintEvent *pEvent)
{
    QLabel::paintEvent(pEvent);
    if (m_fFullSizeSelection && hasFocus())
    {
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void QILabel::resizeEvent(QResizeEvent *pEvent)
{
    QLabel::resizeEvent(pEvent);
    // The room for compact elements has changed, so they are shortened again from the stored text,
    // not from the text already cut.
    updateText();
}

void QILabel::contextMenuEvent(QContextMenuEvent *pEvent)
{
    if (!m_fFullSizeSelection)
    {
        QLabel::contextMenuEvent(pEvent);
        return;
    }
    // Set each time the menu opens, so the current translation is used.
    m_pCopyAction->setText(tr("&Copy"));
    QMenu menu;
    menu.addAction(m_pCopyAction);
    menu.exec(pEvent->globalPos());
}

void QILabel::showEvent(QShowEvent *pEvent)
{
    QLabel::showEvent(pEvent);
    emit shown();
}

void QILabel::updateText()
{
    const QString strCompressed = compressText(m_strText);
    QLabel::setText(strCompressed);
    const QString strFull = removeHtmlTags(m_strText);
    // The full text appears as a tool tip only when something was cut; tags are removed from both
    // sides because the compact element itself is gone from the compressed text.
    setToolTip(removeHtmlTags(strCompressed) == strFull ? QString() : strFull);
}

QString QILabel::compressText(const QString &strText) const
{
    // Empty parts are kept, so blank lines survive the split and join.
    QStringList lines = strText.split(lineSeparator(), Qt::KeepEmptyParts);
    for (QString &strLine : lines)
    {
        // A copy, because indexIn() stores its captures in the expression and the shared one is
        // const.
        QRegExp element = compactionElement();
        if (element.indexIn(strLine) == -1)
            continue;
        const QString strElement = element.cap(1);
        const QString strMode = element.cap(2);
        const QString strInner = element.cap(3);
        QString strRest = strLine;
        strRest.remove(strElement);
        strRest = removeHtmlTags(strRest);
        const QFontMetrics metrics = fontMetrics();
        const int iWidth = metrics.horizontalAdvance(strRest);
        // What the rest of the line leaves over: in a label 200 wide with 80 of other text, 199 -
        // 80 - 1 = 118 pixels remain for the inner text.
        const int iAvailable = rect().right() - rect().left() - iWidth - 1;
        Qt::TextElideMode enmMode = Qt::ElideNone;
        if (strMode == "start")
            enmMode = Qt::ElideLeft;
        else if (strMode == "middle")
            enmMode = Qt::ElideMiddle;
        else if (strMode == "end")
            enmMode = Qt::ElideRight;
        strLine.replace(strElement, metrics.elidedText(strInner, enmMode, iAvailable));
    }
    return lines.join("<br />");
}

QString QILabel::removeHtmlTags(QString strText)
{
    return strText.remove(tagRemover());
}

QILabelSeparator::QILabelSeparator(QWidget *pParent, Qt::WindowFlags flags)
    : QWidget(pParent, flags)
{
    init();
}

QILabelSeparator::QILabelSeparator(const QString &strText, QWidget *pParent, Qt::WindowFlags flags)
    : QWidget(pParent, flags)
{
    // Must come before setText(), which writes to the label made there.
    init();
    setText(strText);
}

void QILabelSeparator::init()
{
    m_pLabel = new QLabel;
    auto *pLine = new QFrame;
    pLine->setFrameShape(QFrame::HLine);
    pLine->setFrameShadow(QFrame::Sunken);
    pLine->setEnabled(false);
    pLine->setContentsMargins(0, 0, 0, 0);
    pLine->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    auto *pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_pLabel, 0);
    pLayout->addWidget(pLine, 64);
}

QString QILabelSeparator::text() const
{
    return m_pLabel->text();
}

void QILabelSeparator::setBuddy(QWidget *pBuddy)
{
    m_pLabel->setBuddy(pBuddy);
}

void QILabelSeparator::clear()
{
    m_pLabel->clear();
}

void QILabelSeparator::setText(const QString &strText)
{
    m_pLabel->setText(strText);
}

// Returns the whole widget size for the text, not only a width: a text 100 pixels wide asks for
// 104, and the style then adds its frame.
QSize QILineEdit::widthForText(const QString &strText) const
{
    QStyleOptionFrame option;
    option.initFrom(this);
    option.rect = contentsRect();
    option.lineWidth = hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QSize contents(fontMetrics().horizontalAdvance(strText) + 4, fontMetrics().xHeight() + 2);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, this);
}
