// The host-key editor: a sequence of up to three keys is committed by releasing all of them
// within 200 ms of each other; a key released earlier leaves the combination.
//
// Linux notes:
// - Keys come from Qt's key events, read before Qt's own handling, with the key's keysym as
//   the native key; no native window is needed. Auto-repeated presses and releases are
//   ignored, and keys the editor takes are claimed from the window's shortcuts first.
#include <widgets/UIHotKeyEditor.h>

#include <globals/UIHotKeyCombination.h>
#include <hostinput/UIHostKeys.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTimer>

UIHotKeyEditor::UIHotKeyEditor(QWidget *pParent)
    : QLabel(pParent)
    , m_pReleaseTimer(new QTimer(this))
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    /* Looks like an edit field. */
    setColors(QPalette::Text, QPalette::Base);

    m_pReleaseTimer->setInterval(200);
    connect(m_pReleaseTimer, &QTimer::timeout, this, &UIHotKeyEditor::sltReleasePendingKeys);
}

void UIHotKeyEditor::setCombo(const QString &strKeyCombo)
{
    m_shownKeys.clear();
    for (int iCode : UIHotKeyCombination::toKeyCodeList(strKeyCombo))
        m_shownKeys.insert(iCode, UIHotKeyCombination::keyName(iCode));
    updateText();
}

QString UIHotKeyEditor::combo() const
{
    QStringList codes;
    for (auto it = m_shownKeys.cbegin(); it != m_shownKeys.cend(); ++it)
        codes << QString::number(it.key());
    return codes.isEmpty() ? QString("0") : codes.join(',');
}

bool UIHotKeyEditor::processKeyEvent(int iKeyCode, bool fKeyPress)
{
    if (!UIHotKeyCombination::isValidKey(iKeyCode))
        return false;

    m_pReleaseTimer->stop();
    if (fKeyPress)
    {
        if (m_fStartNewSequence)
            m_shownKeys.clear();
        sltReleasePendingKeys();
        if (m_shownKeys.size() < UIHotKeyCombination::maxComboSize)
        {
            m_pressedKeys.insert(iKeyCode);
            m_shownKeys.insert(iKeyCode, UIHotKeyCombination::keyName(iKeyCode));
            m_fStartNewSequence = false;
        }
    }
    else
    {
        m_releasedKeys.insert(iKeyCode);
        if (m_releasedKeys == m_pressedKeys)
        {
            /* All keys up within the settling time: the combination stays on display. */
            m_releasedKeys.clear();
            m_pressedKeys.clear();
            m_fStartNewSequence = true;
        }
        else
            m_pReleaseTimer->start();
    }
    updateText();
    return true;
}

void UIHotKeyEditor::sltClear()
{
    m_shownKeys.clear();
    updateText();
}

void UIHotKeyEditor::sltReleasePendingKeys()
{
    m_pReleaseTimer->stop();
    if (!m_releasedKeys.isEmpty())
    {
        for (int iCode : qAsConst(m_releasedKeys))
        {
            m_pressedKeys.remove(iCode);
            m_shownKeys.remove(iCode);
        }
        m_releasedKeys.clear();
        if (m_pressedKeys.isEmpty())
            m_fStartNewSequence = true;
    }
    updateText();
}

bool UIHotKeyEditor::event(QEvent *pEvent)
{
    QEvent::Type const enmType = pEvent->type();
    if (enmType == QEvent::KeyPress || enmType == QEvent::KeyRelease || enmType == QEvent::ShortcutOverride)
    {
        auto *pKeyEvent = static_cast<QKeyEvent *>(pEvent);
        int const iKeyCode = UIHostKeys::toVKey(pKeyEvent->nativeVirtualKey());
        if (UIHotKeyCombination::isValidKey(iKeyCode))
        {
            /* A function key may be some action's shortcut: claim it before the window does. */
            if (enmType != QEvent::ShortcutOverride && !pKeyEvent->isAutoRepeat())
                processKeyEvent(iKeyCode, enmType == QEvent::KeyPress);
            pEvent->accept();
            return true;
        }
    }
    return QLabel::event(pEvent);
}

void UIHotKeyEditor::focusInEvent(QFocusEvent *pEvent)
{
    QLabel::focusInEvent(pEvent);
    setColors(QPalette::HighlightedText, QPalette::Highlight);
}

void UIHotKeyEditor::focusOutEvent(QFocusEvent *pEvent)
{
    QLabel::focusOutEvent(pEvent);
    setColors(QPalette::Text, QPalette::Base);
}

void UIHotKeyEditor::paintEvent(QPaintEvent *pEvent)
{
    if (hasFocus())
    {
        QStylePainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.backgroundColor = palette().color(QPalette::Window);
        option.rect = contentsRect();
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
    QLabel::paintEvent(pEvent);
}

QSize UIHotKeyEditor::sizeHint() const
{
    ensurePolished();
    QFontMetrics const metrics(font());
    int const cy = qMax(metrics.lineSpacing(), 14);
    int const cx = metrics.horizontalAdvance('x') * 17;
    int const iFrame = frameWidth();
    QStyleOption option;
    option.initFrom(this);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                     QSize(cx + 2 * iFrame, cy + 2 * iFrame + 2).expandedTo(QApplication::globalStrut()),
                                     this);
}

QSize UIHotKeyEditor::minimumSizeHint() const
{
    ensurePolished();
    QFontMetrics const metrics(font());
    int const iFrame = frameWidth();
    return QSize(metrics.maxWidth() + 2 * iFrame, metrics.height() + qMax(metrics.leading(), 2) + 2 * iFrame);
}

void UIHotKeyEditor::updateText()
{
    QStringList const names = m_shownKeys.values(); /* ascending code order */
    setText(names.isEmpty() ? tr("None") : names.join(" + "));
}

void UIHotKeyEditor::setColors(QPalette::ColorRole textRole, QPalette::ColorRole backgroundRole)
{
    QPalette pal = palette();
    pal.setBrush(QPalette::Active, QPalette::WindowText, pal.color(QPalette::Active, textRole));
    pal.setBrush(QPalette::Active, QPalette::Window, pal.color(QPalette::Active, backgroundRole));
    setPalette(pal);
}
