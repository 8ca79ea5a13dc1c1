#include <widgets/QIArrowSplitter.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QToolButton>
#include <QVBoxLayout>

QIRichToolButton::QIRichToolButton(QWidget *pParent)
    : QWidget(pParent)
    , m_pButton(new QToolButton)
    , m_pLabel(new QLabel)
{
    init();
}

QIRichToolButton::QIRichToolButton(const QString &strName, QWidget *pParent)
    : QWidget(pParent)
    , m_pButton(new QToolButton)
    , m_pLabel(new QLabel(strName))
{
    init();
}

void QIRichToolButton::init()
{
    setFocusPolicy(Qt::StrongFocus);
    m_pButton->setAutoRaise(true);
    m_pButton->setFixedSize(17, 16);
    m_pButton->setFocusPolicy(Qt::NoFocus);
    m_pButton->setStyleSheet("QToolButton {border: 0px none black;}");
    connect(m_pButton, &QToolButton::clicked, this, &QIRichToolButton::buttonClicked);
    m_pLabel->setBuddy(m_pButton);
    m_pLabel->setStyleSheet("QLabel {padding: 2px 0px 2px 0px;}");
    auto *pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    pLayout->addWidget(m_pButton);
    pLayout->addWidget(m_pLabel);
    qApp->installEventFilter(this);
}

void QIRichToolButton::setText(const QString &strName)
{
    m_pLabel->setText(strName);
}

QString QIRichToolButton::text() const
{
    return m_pLabel->text();
}

void QIRichToolButton::animateClick()
{
    m_pButton->animateClick(100);
}

void QIRichToolButton::buttonClicked()
{
    emit clicked();
}

bool QIRichToolButton::isOwn(QObject *pObject) const
{
    return pObject == this || (pObject && pObject->parent() == this);
}

bool QIRichToolButton::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (isOwn(pObject))
    {
        if (pEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(pEvent)->key() == Qt::Key_Space)
            animateClick();
        else if (pObject == m_pLabel
                 && (pEvent->type() == QEvent::MouseButtonPress || pEvent->type() == QEvent::MouseButtonDblClick))
            animateClick();
    }
    return QWidget::eventFilter(pObject, pEvent);
}

void QIRichToolButton::paintEvent(QPaintEvent *pEvent)
{
    if (hasFocus())
    {
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = m_pLabel->frameGeometry();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
    QWidget::paintEvent(pEvent);
}

QIArrowButtonSwitch::QIArrowButtonSwitch(QWidget *pParent)
    : QIRichToolButton(pParent)
{
    updateIcon();
}

QIArrowButtonSwitch::QIArrowButtonSwitch(const QString &strName, QWidget *pParent)
    : QIRichToolButton(strName, pParent)
{
    updateIcon();
}

void QIArrowButtonSwitch::buttonClicked()
{
    m_fExpanded = !m_fExpanded;
    updateIcon();
    QIRichToolButton::buttonClicked();
}

void QIArrowButtonSwitch::updateIcon()
{
    m_pButton->setIcon(QIcon(m_fExpanded ? ":/arrow_down_10px.png" : ":/arrow_right_10px.png"));
}

bool QIArrowButtonSwitch::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (isOwn(pObject) && pEvent->type() == QEvent::KeyPress)
    {
        const int iKey = static_cast<QKeyEvent *>(pEvent)->key();
        if ((iKey == Qt::Key_Minus && m_fExpanded) || (iKey == Qt::Key_Plus && !m_fExpanded))
            animateClick();
    }
    return QIRichToolButton::eventFilter(pObject, pEvent);
}

QIArrowButtonPress::QIArrowButtonPress(QWidget *pParent)
    : QIRichToolButton(pParent)
{
    m_pButton->setIcon(QIcon(":/arrow_right_10px.png"));
}

QIArrowButtonPress::QIArrowButtonPress(bool fNext, const QString &strName, QWidget *pParent)
    : QIRichToolButton(strName, pParent)
    , m_fNext(fNext)
{
    m_pButton->setIcon(QIcon(fNext ? ":/arrow_right_10px.png" : ":/arrow_left_10px.png"));
}

bool QIArrowButtonPress::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (isOwn(pObject) && pEvent->type() == QEvent::KeyPress)
    {
        const int iKey = static_cast<QKeyEvent *>(pEvent)->key();
        if ((m_fNext && iKey == Qt::Key_PageUp) || (!m_fNext && iKey == Qt::Key_PageDown))
            animateClick();
    }
    return QIRichToolButton::eventFilter(pObject, pEvent);
}

QIArrowSplitter::QIArrowSplitter(QWidget *pChild, QWidget *pParent)
    : QWidget(pParent)
    , m_pMainLayout(new QVBoxLayout(this))
    , m_pSwitchButton(new QIArrowButtonSwitch)
    , m_pBackButton(new QIArrowButtonPress(false, tr("&Back")))
    , m_pNextButton(new QIArrowButtonPress(true, tr("&Next")))
    , m_pChild(pChild)
{
    m_pMainLayout->setContentsMargins(0, 0, 0, 0);
    m_pBackButton->setVisible(false);
    m_pNextButton->setVisible(false);
    connect(m_pSwitchButton, &QIArrowButtonSwitch::clicked, this, &QIArrowSplitter::toggleWidget);
    connect(m_pBackButton, &QIArrowButtonPress::clicked, this, &QIArrowSplitter::showBackDetails);
    connect(m_pNextButton, &QIArrowButtonPress::clicked, this, &QIArrowSplitter::showNextDetails);
    auto *pButtonLayout = new QHBoxLayout;
    pButtonLayout->setContentsMargins(0, 0, 0, 0);
    pButtonLayout->setSpacing(0);
    pButtonLayout->addWidget(m_pSwitchButton);
    pButtonLayout->addStretch();
    pButtonLayout->addWidget(m_pBackButton);
    pButtonLayout->addWidget(m_pNextButton);
    m_pMainLayout->addLayout(pButtonLayout);
    m_pMainLayout->addWidget(m_pChild);
    qApp->installEventFilter(this);
}

void QIArrowSplitter::setName(const QString &strName)
{
    m_pSwitchButton->setText(strName);
    relayout();
}

QString QIArrowSplitter::name() const
{
    return m_pSwitchButton->text();
}

void QIArrowSplitter::setMultiPaging(bool fMultiPage)
{
    m_pBackButton->setVisible(fMultiPage);
    m_pNextButton->setVisible(fMultiPage);
}

void QIArrowSplitter::setButtonEnabled(bool fNext, bool fEnabled)
{
    (fNext ? m_pNextButton : m_pBackButton)->setEnabled(fEnabled);
}

void QIArrowSplitter::toggleWidget()
{
    m_pChild->setVisible(m_pSwitchButton->isExpanded());
    relayout();
}

void QIArrowSplitter::relayout()
{
    for (QLayout *pLayout : findChildren<QLayout *>())
    {
        pLayout->update();
        pLayout->activate();
    }
    QWidget *pWindow = window();
    if (pWindow->layout())
    {
        pWindow->layout()->update();
        pWindow->layout()->activate();
    }
    // Only layout requests run here, not every pending event: the owner (a message box in
    // its first show, say) must not be deleted under this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // An opened pane frees the height first, so that a window whose layout does not raise
    // its own minimum can grow to the pane as well.
    if (m_pSwitchButton->isExpanded())
        pWindow->setMaximumHeight(QWIDGETSIZE_MAX);
    pWindow->resize(pWindow->minimumSizeHint());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (m_pSwitchButton->isExpanded())
        pWindow->setMaximumHeight(QWIDGETSIZE_MAX);
    else
        pWindow->setFixedHeight(pWindow->minimumSizeHint().height());
}

bool QIArrowSplitter::eventFilter(QObject *pObject, QEvent *pEvent)
{
    QWidget *pWindow = window();
    const bool fOurs = pObject == pWindow || (pObject && pObject->parent() == pWindow);
    auto isButtonOrChild = [pObject](QWidget *pButton) {
        return pObject == pButton || (pObject && pObject->parent() == pButton);
    };
    if (fOurs && !isButtonOrChild(m_pSwitchButton) && !isButtonOrChild(m_pBackButton)
        && !isButtonOrChild(m_pNextButton) && pEvent->type() == QEvent::KeyPress)
    {
        const int iKey = static_cast<QKeyEvent *>(pEvent)->key();
        if ((iKey == Qt::Key_Plus && !m_pSwitchButton->isExpanded())
            || (iKey == Qt::Key_Minus && m_pSwitchButton->isExpanded()))
            m_pSwitchButton->animateClick();
        else if (iKey == Qt::Key_PageUp && m_pNextButton->isEnabled())
            m_pNextButton->animateClick();
        else if (iKey == Qt::Key_PageDown && m_pBackButton->isEnabled())
            m_pBackButton->animateClick();
    }
    return QWidget::eventFilter(pObject, pEvent);
}

QISplitter::QISplitter(QWidget *pParent)
    : QSplitter(pParent)
{
    qApp->installEventFilter(this);
}

QISplitter::QISplitter(Qt::Orientation enmOrientation, QWidget *pParent)
    : QSplitter(enmOrientation, pParent)
{
    qApp->installEventFilter(this);
}

bool QISplitter::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (pEvent->type() == QEvent::MouseButtonDblClick && count() > 1 && pObject == handle(1))
        restoreState(m_baseState);
    return QSplitter::eventFilter(pObject, pEvent);
}

void QISplitter::showEvent(QShowEvent *pEvent)
{
    if (!m_fPolished)
    {
        m_fPolished = true;
        m_baseState = saveState();
    }
    QSplitter::showEvent(pEvent);
}

QSplitterHandle *QISplitter::createHandle()
{
    if (m_enmType == Shade)
        return new QIShadeSplitterHandle(orientation(), this);
    return new QSplitterHandle(orientation(), this);
}

QIShadeSplitterHandle::QIShadeSplitterHandle(Qt::Orientation enmOrientation, QISplitter *pParent)
    : QSplitterHandle(enmOrientation, pParent)
{
}

void QIShadeSplitterHandle::paintEvent(QPaintEvent *pEvent)
{
    QPainter painter(this);
    const QRect r = pEvent->rect();
    QLinearGradient gradient;
    if (orientation() == Qt::Horizontal)
    {
        gradient.setStart(r.left(), height() / 2);
        gradient.setFinalStop(r.right(), height() / 2);
    }
    else
    {
        gradient.setStart(width() / 2, r.top());
        gradient.setFinalStop(width() / 2, r.bottom());
    }
    painter.fillRect(r, gradient);
}
