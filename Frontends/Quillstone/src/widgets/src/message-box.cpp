#include <widgets/QIMessageBox.h>

#include <widgets/QIArrowSplitter.h>
#include <widgets/QIDialogButtonBox.h>
#include <widgets/QILabel.h>

#include <globals/UIIconPool.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

/** Characters in a row without a blank beyond which a box's text may break anywhere. */
constexpr int kcchUnbroken = 40;

/** What a box leaves free at either side of its screen for a window manager's frame. */
constexpr int kcxFrameRoom = 16;

/** The zero-width space: a place to break a line that shows nothing. */
constexpr QChar kchBreak(0x200B);

/**
 * The message text with places to break a line in it, so that a long name or path wraps within
 * the box instead of widening it past the screen: a <nobr> element whose text is that long loses
 * the element, and a run of more than kcchUnbroken characters without a blank may break after
 * each of its characters beyond that (tags and character references are never split).
 */
QString withLineBreaks(const QString &strHtml)
{
    static const QRegularExpression s_noBreak(QStringLiteral("<nobr>([^<]*)</nobr>"));
    QString strText;
    int iEnd = 0;
    for (QRegularExpressionMatchIterator it = s_noBreak.globalMatch(strHtml); it.hasNext();)
    {
        const QRegularExpressionMatch match = it.next();
        strText += strHtml.mid(iEnd, match.capturedStart() - iEnd);
        strText += match.capturedLength(1) > kcchUnbroken ? match.captured(1) : match.captured(0);
        iEnd = match.capturedEnd();
    }
    strText += strHtml.mid(iEnd);

    QString strBroken;
    strBroken.reserve(strText.size());
    int cchRun = 0;
    for (int i = 0; i < strText.size(); ++i)
    {
        const QChar ch = strText.at(i);
        if (ch == QLatin1Char('<') || ch == QLatin1Char('&'))
        {
            /* A tag or a character reference, copied whole; a tag ends the run, a reference is one character of it. */
            const int iClose = strText.indexOf(ch == QLatin1Char('<') ? QLatin1Char('>') : QLatin1Char(';'), i);
            const int iLast = iClose < 0 ? strText.size() - 1 : iClose;
            strBroken += strText.midRef(i, iLast - i + 1);
            i = iLast;
            if (ch == QLatin1Char('<'))
            {
                cchRun = 0;
                continue;
            }
        }
        else
            strBroken += ch;
        cchRun = ch.isSpace() ? 0 : cchRun + 1;
        if (cchRun > kcchUnbroken)
            strBroken += kchBreak;
    }
    return strBroken;
}

} // namespace

QIMessageBox::QIMessageBox(const QString &strTitle, const QString &strMessage, Icon enmIcon, int iButton1,
                           int iButton2, int iButton3, QWidget *pParent, const char *pszName, bool fModal)
    : QIDialog(pParent)
    , m_enmIcon(enmIcon)
    , m_iButton1(iButton1)
    , m_iButton2(iButton2)
    , m_iButton3(iButton3)
    , m_strMessage(strMessage)
{
    setWindowTitle(strTitle);
    setObjectName(pszName);
    setModal(fModal);

    auto *pMainLayout = new QVBoxLayout(this);
    pMainLayout->setContentsMargins(11, 11, 11, 11);
    pMainLayout->setSpacing(10);
    pMainLayout->setSizeConstraint(QLayout::SetMinimumSize);

    auto *pTopRow = new QWidget;
    auto *pTopLayout = new QHBoxLayout(pTopRow);
    pTopLayout->setContentsMargins(0, 0, 0, 0);
    pTopLayout->setSpacing(10);
    m_pIconLabel = new QLabel;
    m_pIconLabel->setPixmap(standardPixmap(enmIcon, this));
    m_pIconLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    pTopLayout->addWidget(m_pIconLabel, 0, Qt::AlignTop | Qt::AlignHCenter);
    auto *pTextColumn = new QVBoxLayout;
    pTextColumn->setContentsMargins(0, 0, 0, 0);
    pTextColumn->setSpacing(10);
    m_pMessageLabel = new QILabel(withLineBreaks(m_strMessage));
    /* The places to break a line are no part of what the user copies from the text (the label's
       own menu and a selection with the mouse put them on the clipboard): a path or a command
       pasted elsewhere must read as it is shown. */
    QClipboard *pClipboard = QApplication::clipboard();
    const auto fnWithoutBreaks = [this, pClipboard](QClipboard::Mode enmMode) {
        if (!isActiveWindow())
            return;
        QString strText = pClipboard->text(enmMode);
        if (strText.contains(kchBreak))
            pClipboard->setText(strText.remove(kchBreak), enmMode);
    };
    connect(pClipboard, &QClipboard::dataChanged, this,
            [fnWithoutBreaks] { fnWithoutBreaks(QClipboard::Clipboard); });
    connect(pClipboard, &QClipboard::selectionChanged, this,
            [fnWithoutBreaks] { fnWithoutBreaks(QClipboard::Selection); });
    m_pMessageLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_pMessageLabel->setWordWrap(true);
    QSizePolicy labelPolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    labelPolicy.setHeightForWidth(true);
    m_pMessageLabel->setSizePolicy(labelPolicy);
    pTextColumn->addWidget(m_pMessageLabel);
    m_pFlagCheckBoxMain = new QCheckBox;
    m_pFlagCheckBoxMain->hide();
    pTextColumn->addWidget(m_pFlagCheckBoxMain);
    // The text takes the row's spare width; the icon keeps its own at the left.
    pTopLayout->addLayout(pTextColumn, 1);
    pMainLayout->addWidget(pTopRow);

    m_pDetailsPane = new QWidget;
    auto *pDetailsLayout = new QVBoxLayout(m_pDetailsPane);
    pDetailsLayout->setContentsMargins(0, 0, 0, 0);
    pDetailsLayout->setSpacing(10);
    m_pDetailsText = new QTextEdit;
    m_pDetailsText->setReadOnly(true);
    const QFontMetrics metrics(m_pDetailsText->font());
    m_pDetailsText->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('m')) * 40, metrics.lineSpacing() * 4 + 8);
    m_pDetailsText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    m_pDetailsSplitter = new QIArrowSplitter(m_pDetailsText);
    connect(m_pDetailsSplitter, &QIArrowSplitter::showBackDetails, this, &QIMessageBox::detailsBack);
    connect(m_pDetailsSplitter, &QIArrowSplitter::showNextDetails, this, &QIMessageBox::detailsNext);
    pDetailsLayout->addWidget(m_pDetailsSplitter);
    m_pFlagCheckBoxDetails = new QCheckBox;
    m_pFlagCheckBoxDetails->hide();
    pDetailsLayout->addWidget(m_pFlagCheckBoxDetails);
    pMainLayout->addWidget(m_pDetailsPane);

    m_pSpacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    pMainLayout->addItem(m_pSpacer);
    m_pButtonBox = new QIDialogButtonBox;
    m_pButtonBox->setCenterButtons(true);
    pMainLayout->addWidget(m_pButtonBox);

    m_pButton1 = createButton(m_iButton1);
    if (m_pButton1)
        connect(m_pButton1, &QPushButton::clicked, this, &QIMessageBox::done0);
    m_pButton2 = createButton(m_iButton2);
    if (m_pButton2)
        connect(m_pButton2, &QPushButton::clicked, this, &QIMessageBox::done1);
    m_pButton3 = createButton(m_iButton3);
    if (m_pButton3)
        connect(m_pButton3, &QPushButton::clicked, this, &QIMessageBox::done2);

    // The pane starts hidden with the main check box active; the swap below needs the other
    // box active first, so that it takes the main one's (hidden) state.
    m_pFlagCheckBox = m_pFlagCheckBoxDetails;
    setDetailsShown(false);
}

QPixmap QIMessageBox::standardPixmap(Icon enmIcon, QWidget *pWidget)
{
    QIcon icon;
    switch (enmIcon)
    {
    case Information: icon = UIIconPool::defaultIcon(UIIconPool::MessageBoxInformationIcon, pWidget); break;
    case Warning: icon = UIIconPool::defaultIcon(UIIconPool::MessageBoxWarningIcon, pWidget); break;
    case Critical: icon = UIIconPool::defaultIcon(UIIconPool::MessageBoxCriticalIcon, pWidget); break;
    case Question: icon = UIIconPool::defaultIcon(UIIconPool::MessageBoxQuestionIcon, pWidget); break;
    case GuruMeditation: icon = QIcon(":/meditation_32px.png"); break;
    default: break;
    }
    if (icon.isNull())
        return QPixmap();
    QStyle *pStyle = pWidget ? pWidget->style() : QApplication::style();
    const int iSize = pStyle->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, pWidget);
    return icon.pixmap(iSize, iSize);
}

QPushButton *QIMessageBox::createButton(int iButton)
{
    QString strText;
    QDialogButtonBox::ButtonRole role;
    switch (iButton & ButtonMask)
    {
    case Ok: strText = tr("OK"); role = QDialogButtonBox::AcceptRole; break;
    case Cancel: strText = tr("Cancel"); role = QDialogButtonBox::RejectRole; break;
    case Yes: strText = tr("Yes"); role = QDialogButtonBox::YesRole; break;
    case No: strText = tr("No"); role = QDialogButtonBox::NoRole; break;
    case Ignore: strText = tr("Ignore"); role = QDialogButtonBox::AcceptRole; break;
    default: return nullptr;
    }
    QPushButton *pButton = m_pButtonBox->addButton(strText, role);
    if (iButton & Default)
    {
        pButton->setDefault(true);
        pButton->setFocus();
    }
    if (iButton & Escape)
        m_iButtonEsc = iButton & ButtonMask;
    return pButton;
}

QPushButton *QIMessageBox::button(int i) const
{
    switch (i)
    {
    case 0: return m_pButton1;
    case 1: return m_pButton2;
    case 2: return m_pButton3;
    default: return nullptr;
    }
}

QString QIMessageBox::buttonText(int i) const
{
    QPushButton *pButton = button(i);
    return pButton ? pButton->text() : QString();
}

void QIMessageBox::setButtonText(int i, const QString &strText)
{
    if (QPushButton *pButton = button(i))
        pButton->setText(strText);
}

QString QIMessageBox::flagText() const
{
    return m_pFlagCheckBox->isHidden() ? QString() : m_pFlagCheckBox->text();
}

void QIMessageBox::setFlagText(const QString &strText)
{
    if (strText.isNull())
        m_pFlagCheckBox->hide();
    else
    {
        m_pFlagCheckBox->setText(strText);
        m_pFlagCheckBox->show();
        m_pFlagCheckBox->setFocus();
    }
}

bool QIMessageBox::isFlagChecked() const
{
    return m_pFlagCheckBox->isChecked();
}

void QIMessageBox::setFlagChecked(bool fChecked)
{
    m_pFlagCheckBox->setChecked(fChecked);
}

QString QIMessageBox::detailsText() const
{
    return m_pDetailsText->toHtml();
}

void QIMessageBox::setDetailsShown(bool fShown)
{
    QCheckBox *pWanted = fShown ? m_pFlagCheckBoxDetails : m_pFlagCheckBoxMain;
    if (m_pFlagCheckBox != pWanted)
    {
        // isHidden, not isVisible: the box itself may not be on screen yet.
        pWanted->setVisible(!m_pFlagCheckBox->isHidden());
        pWanted->setChecked(m_pFlagCheckBox->isChecked());
        pWanted->setText(m_pFlagCheckBox->text());
        if (m_pFlagCheckBox->hasFocus())
            pWanted->setFocus();
        m_pFlagCheckBox->hide();
        m_pFlagCheckBox = pWanted;
    }
    if (fShown)
        m_pSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    else
        m_pSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    m_pDetailsPane->setVisible(fShown);
}

void QIMessageBox::setDetailsText(const QString &strText)
{
    m_strDetailsSource = strText;
    m_detailsList.clear();
    const QStringList pages = strText.split("<!--EOP-->", Qt::SkipEmptyParts);
    for (const QString &strPage : pages)
    {
        const QStringList parts = strPage.split("<!--EOM-->", Qt::KeepEmptyParts);
        // A page without the marker has only a message part.
        m_detailsList.append(qMakePair(parts.value(0), parts.value(1)));
    }
    m_pDetailsSplitter->setMultiPaging(m_detailsList.size() > 1);
    m_iDetailsIndex = 0;
    refreshDetails();
}

void QIMessageBox::refreshDetails()
{
    if (m_iDetailsIndex < 0 || m_iDetailsIndex >= m_detailsList.size())
        return;
    const QPair<QString, QString> &page = m_detailsList.at(m_iDetailsIndex);
    m_pMessageLabel->setText(withLineBreaks(m_strMessage + page.first));
    m_pDetailsText->setText(page.second);
    setDetailsShown(!m_pDetailsText->toPlainText().isEmpty());
    if (m_detailsList.size() > 1)
    {
        m_pDetailsSplitter->nextButton()->setEnabled(m_iDetailsIndex < m_detailsList.size() - 1);
        m_pDetailsSplitter->backButton()->setEnabled(m_iDetailsIndex > 0);
        m_pDetailsSplitter->setName(tr("&Details (%1 of %2)").arg(m_iDetailsIndex + 1).arg(m_detailsList.size()));
    }
    else
        m_pDetailsSplitter->setName(tr("&Details"));
}

void QIMessageBox::detailsBack()
{
    if (m_iDetailsIndex > 0)
    {
        --m_iDetailsIndex;
        refreshDetails();
    }
}

void QIMessageBox::detailsNext()
{
    if (m_iDetailsIndex < m_detailsList.size() - 1)
    {
        ++m_iDetailsIndex;
        refreshDetails();
    }
}

void QIMessageBox::done0()
{
    m_fDone = true;
    done(m_iButton1 & ButtonMask);
}

void QIMessageBox::done1()
{
    m_fDone = true;
    done(m_iButton2 & ButtonMask);
}

void QIMessageBox::done2()
{
    m_fDone = true;
    done(m_iButton3 & ButtonMask);
}

void QIMessageBox::reject()
{
    if (m_iButtonEsc)
    {
        QDialog::reject();
        setResult(m_iButtonEsc);
    }
}

void QIMessageBox::closeEvent(QCloseEvent *pEvent)
{
    if (m_fDone)
        pEvent->accept();
    else
        pEvent->ignore();
}

void QIMessageBox::showEvent(QShowEvent *pEvent)
{
    if (!m_fPolished)
    {
        // Only the layout requests are run here: any other pending event (a queued call that
        // closes all boxes, say) could delete the box in the middle of its own show.
        resize(minimumSizeHint());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        m_pMessageLabel->useSizeHintForWidth(m_pMessageLabel->width());
        m_pMessageLabel->updateGeometry();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        /* Never wider than the screen it shows on (with room for a window manager's frame). */
        if (const QScreen *pScreen = screen(); pScreen && width() > pScreen->availableGeometry().width() - 2 * kcxFrameRoom)
        {
            const int cxFit = pScreen->availableGeometry().width() - 2 * kcxFrameRoom;
            m_pMessageLabel->useSizeHintForWidth(m_pMessageLabel->width() - (width() - cxFit));
            m_pMessageLabel->updateGeometry();
            resize(cxFit, height());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        setFixedWidth(width());
        // The switch starts closed: the details text stays hidden until the user opens it,
        // and the window is refitted to the closed pane.
        m_pDetailsSplitter->toggleWidget();
        m_fPolished = true;
    }
    QIDialog::showEvent(pEvent);
}
