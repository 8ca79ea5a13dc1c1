#include <widgets/QIArrowSplitter.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QToolButton>
#include <QVBoxLayout>

QIArrowSplitter::QIArrowSplitter(QWidget *pChild, QWidget *pParent)
    : QWidget(pParent)
    , m_pSwitchButton(new QToolButton)
    , m_pBackButton(new QToolButton)
    , m_pNextButton(new QToolButton)
    , m_pChild(pChild)
{
    auto *pMainLayout = new QVBoxLayout(this);
    pMainLayout->setContentsMargins(0, 0, 0, 0);
    pMainLayout->setSpacing(3);
    auto *pButtonLayout = new QHBoxLayout;
    pButtonLayout->setContentsMargins(0, 0, 0, 0);
    pButtonLayout->setSpacing(0);

    m_pSwitchButton->setCheckable(true);
    m_pSwitchButton->setAutoRaise(true);
    m_pSwitchButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_pSwitchButton->setArrowType(Qt::RightArrow);
    m_pBackButton->setAutoRaise(true);
    m_pBackButton->setArrowType(Qt::LeftArrow);
    m_pNextButton->setAutoRaise(true);
    m_pNextButton->setArrowType(Qt::RightArrow);
    m_pBackButton->setVisible(false);
    m_pNextButton->setVisible(false);

    pButtonLayout->addWidget(m_pSwitchButton);
    pButtonLayout->addStretch();
    pButtonLayout->addWidget(m_pBackButton);
    pButtonLayout->addWidget(m_pNextButton);
    pMainLayout->addLayout(pButtonLayout);
    pMainLayout->addWidget(m_pChild);

    connect(m_pSwitchButton, &QToolButton::toggled, this, &QIArrowSplitter::toggleWidget);
    connect(m_pBackButton, &QToolButton::clicked, this, &QIArrowSplitter::showBackDetails);
    connect(m_pNextButton, &QToolButton::clicked, this, &QIArrowSplitter::showNextDetails);
}

void QIArrowSplitter::setName(const QString &strName)
{
    m_pSwitchButton->setText(strName);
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

void QIArrowSplitter::toggleWidget()
{
    const bool fOpen = m_pSwitchButton->isChecked();
    m_pSwitchButton->setArrowType(fOpen ? Qt::DownArrow : Qt::RightArrow);
    m_pChild->setVisible(fOpen);
    if (QWidget *pWindow = window(); pWindow && pWindow != this)
    {
        // Let the window follow the pane: free to grow while it opens, then fitted again.
        pWindow->setMaximumHeight(QWIDGETSIZE_MAX);
        if (QLayout *pLayout = pWindow->layout())
            pLayout->activate();
        pWindow->resize(pWindow->width(), pWindow->minimumSizeHint().height());
    }
}

void QIArrowSplitter::keyPressEvent(QKeyEvent *pEvent)
{
    if (pEvent->key() == Qt::Key_Plus && !m_pSwitchButton->isChecked())
        m_pSwitchButton->setChecked(true);
    else if (pEvent->key() == Qt::Key_Minus && m_pSwitchButton->isChecked())
        m_pSwitchButton->setChecked(false);
    else
        QWidget::keyPressEvent(pEvent);
}
