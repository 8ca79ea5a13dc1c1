// The snapshot details dialog and the screenshot viewer.
#include <manager/desktop/QuilSnapshotDetailsDlg.h>

#include <globals/QuilGlobal.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QIDialogButtonBox.h>

#include <QDateTime>
#include <QLocale>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

// Builds the dialog with no snapshot in it yet. The caller then passes one to getFromSnapshot,
// which fills the fields and loads both pictures, runs the dialog, and calls putBackToSnapshot if
// it was accepted. The thumbnail reaches its label only in showEvent, and a click on it opens a
// QuilScreenshotViewer with the full picture. The viewer shows that picture either stretched to
// its window or at its own size, and a click swaps the two. Both classes set their texts in
// retranslateUi, which in the dialog also refreshes the title, tool tip and report of the
// snapshot.
QuilSnapshotDetailsDlg::QuilSnapshotDetailsDlg(QWidget *pParent)
    : QIWithRetranslateUI<QDialog>(pParent)
{
    if (objectName().isEmpty())
        setObjectName("QuilSnapshotDetailsDlg");
    resize(450, 450);
    setWindowIcon(QIcon(":/settings_16px.png"));
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName("gridLayout");
    auto label = [this](const char *pszName, Qt::Alignment align) {
        auto *pLabel = new QLabel(this);
        pLabel->setObjectName(pszName);
        pLabel->setAlignment(align);
        return pLabel;
    };
    mLbName = label("mLbName", Qt::AlignRight | Qt::AlignVCenter);
    gridLayout->addWidget(mLbName, 0, 0, 1, 1);
    mLeName = new QLineEdit(this);
    mLeName->setObjectName("mLeName");
    mLeName->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    gridLayout->addWidget(mLeName, 0, 1, 1, 1);
    mLbThumbnail = new QLabel(this);
    mLbThumbnail->setObjectName("mLbThumbnail");
    mLbThumbnail->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    mLbThumbnail->setFrameShape(QFrame::Panel);
    mLbThumbnail->setFrameShadow(QFrame::Sunken);
    // The thumbnail spans the name and the time rows. getFromSnapshot gives its column to those
    // two fields when there is no picture.
    gridLayout->addWidget(mLbThumbnail, 0, 2, 2, 1);
    mLbTaken = label("mLbTaken", Qt::AlignRight | Qt::AlignVCenter);
    gridLayout->addWidget(mLbTaken, 1, 0, 1, 1);
    mTxTaken = new QLabel(this);
    mTxTaken->setObjectName("mTxTaken");
    mTxTaken->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    gridLayout->addWidget(mTxTaken, 1, 1, 1, 1);
    mLbDescription = label("mLbDescription", Qt::AlignRight | Qt::AlignTop);
    gridLayout->addWidget(mLbDescription, 2, 0, 1, 1);
    mTeDescription = new QTextEdit(this);
    mTeDescription->setObjectName("mTeDescription");
    mTeDescription->setTabChangesFocus(true);
    // Pasted formatting is dropped, because putBackToSnapshot stores the description as plain
    // text.
    mTeDescription->setAcceptRichText(false);
    gridLayout->addWidget(mTeDescription, 2, 1, 1, 2);
    mLbDetails = label("mLbDetails", Qt::AlignRight | Qt::AlignTop);
    gridLayout->addWidget(mLbDetails, 3, 0, 1, 1);
    mTeDetails = new QTextEdit(this);
    mTeDetails->setObjectName("mTeDetails");
    mTeDetails->setFrameShape(QFrame::NoFrame);
    mTeDetails->setFrameShadow(QFrame::Plain);
    mTeDetails->setReadOnly(true);
    gridLayout->addWidget(mTeDetails, 3, 1, 1, 2);
    mButtonBox = new QIDialogButtonBox(this);
    mButtonBox->setObjectName("mButtonBox");
    mButtonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    gridLayout->addWidget(mButtonBox, 4, 0, 1, 3);
    // The buddies make the mnemonics of the label texts, such as the N of "&Name:", move the focus
    // to the matching field.
    mLbName->setBuddy(mLeName);
    mLbDescription->setBuddy(mTeDescription);
    mLbDetails->setBuddy(mTeDetails);
    connect(mButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(mButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    mLbThumbnail->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so its mouse presses are caught in eventFilter.
    mLbThumbnail->installEventFilter(this);
    mTeDetails->viewport()->setAutoFillBackground(false);
    mTeDetails->setFocus(Qt::OtherFocusReason);
    // Connected before any name is filled in, so that the setText call in getFromSnapshot already
    // updates the OK button.
    connect(mLeName, &QLineEdit::textChanged, this, &QuilSnapshotDetailsDlg::onNameChanged);
    connect(mButtonBox, &QDialogButtonBox::helpRequested, &QuilProblemReporter::instance(),
            &QuilProblemReporter::showHelpHelpDialog);
    // No snapshot is set at this point, so this call fills in the labels only.
    retranslateUi();
}

// Takes milliseconds since the epoch and drops the fraction of a second: 1500 becomes second 1. A
// time of today is shown without its date.
QString QuilSnapshotDetailsDlg::takenText(qint64 cMsTimeStamp)
{
    const QDateTime taken = QDateTime::fromSecsSinceEpoch(cMsTimeStamp / 1000);
    return taken.date() == QDate::currentDate() ? QLocale::system().toString(taken.time(), QLocale::ShortFormat)
                                                : QLocale::system().toString(taken, QLocale::ShortFormat);
}

void QuilSnapshotDetailsDlg::getFromSnapshot(const CSnapshot &snapshot)
{
    // Kept for later: retranslateUi, eventFilter and putBackToSnapshot all work on this member.
    m_snapshot = snapshot;
    const CMachine machine = snapshot.GetMachine();
    mLeName->setText(snapshot.GetName());
    mTeDescription->setText(snapshot.GetDescription());
    mTxTaken->setText(takenText(snapshot.GetTimeStamp()));

    ULONG uWidth = 0, uHeight = 0;
    const QVector<BYTE> thumbnail = machine.ReadSavedThumbnailToArray(0, true, uWidth, uHeight);
    m_thumbnail = QPixmap();
    // The pixels are read as 32-bit values, so a 64 x 48 picture needs 64 * 48 * 4 = 12288 bytes.
    // A shorter array is ignored and the thumbnail stays null. QImage only wraps the buffer it is
    // given, hence the deep copy, which does not depend on the local array.
    if (!thumbnail.isEmpty() && qsizetype(uWidth) * uHeight * 4 <= thumbnail.size())
        m_thumbnail = QPixmap::fromImage(
            QImage(reinterpret_cast<const uchar *>(thumbnail.constData()), int(uWidth), int(uHeight), QImage::Format_RGB32)
                .copy());
    const QVector<BYTE> screenshot = machine.ReadSavedScreenshotPNGToArray(0, uWidth, uHeight);
    m_screenshot = QPixmap();
    if (!screenshot.isEmpty())
        m_screenshot.loadFromData(reinterpret_cast<const uchar *>(screenshot.constData()), uint(screenshot.size()), "PNG");

    // Both fields are taken out of the grid and added again, because their column span depends on
    // the thumbnail: two columns without it, one beside it.
    gridLayout->removeWidget(mLeName);
    gridLayout->removeWidget(mTxTaken);
    if (m_thumbnail.isNull())
    {
        gridLayout->removeWidget(mLbThumbnail);
        mLbThumbnail->setHidden(true);
        gridLayout->addWidget(mLeName, 0, 1, 1, 2);
        gridLayout->addWidget(mTxTaken, 1, 1, 1, 2);
    }
    else
    {
        gridLayout->addWidget(mLeName, 0, 1, 1, 1);
        gridLayout->addWidget(mTxTaken, 1, 1, 1, 1);
        gridLayout->removeWidget(mLbThumbnail);
        gridLayout->addWidget(mLbThumbnail, 0, 2, 2, 1);
        mLbThumbnail->setHidden(false);
    }
    // Has to come after the screenshot is loaded, since the tool tip of the thumbnail depends on
    // it.
    retranslateUi();
}

// Writes the edited name and description to the snapshot. Nothing is written if no snapshot was
// set or no session could be opened, and the session is unlocked after both values are set.
void QuilSnapshotDetailsDlg::putBackToSnapshot()
{
    if (!m_snapshot.hasInterface())
        return;
    CSession session = QuilGlobal::instance().openSession(m_snapshot.GetMachine().GetId(), true);
    if (!session.hasInterface())
        return;
    m_snapshot.SetName(mLeName->text());
    m_snapshot.SetDescription(mTeDescription->toPlainText());
    session.UnlockMachine();
}

// Keeps OK disabled while the name is empty or consists of white space only.
void QuilSnapshotDetailsDlg::onNameChanged(const QString &strName)
{
    mButtonBox->button(QDialogButtonBox::Ok)->setEnabled(!strName.trimmed().isEmpty());
}

void QuilSnapshotDetailsDlg::showEvent(QShowEvent *pEvent)
{
    // Runs for the first show only, as the label has a pixmap afterwards. The scaling waits until
    // now because it uses the label's height, which comes from the layout.
    if (mLbThumbnail->pixmap(Qt::ReturnByValue).isNull() && !m_thumbnail.isNull())
    {
        // A width of 1 with an expanding aspect ratio makes the height decide: a 64 x 48 thumbnail
        // in a label 96 high becomes 128 x 96.
        mLbThumbnail->setPixmap(m_thumbnail.scaled(QSize(1, mLbThumbnail->height()), Qt::KeepAspectRatioByExpanding,
                                                   Qt::SmoothTransformation));
        retranslateUi();
    }
    QDialog::showEvent(pEvent);
}

// The filter is installed on the thumbnail label alone, so the watched object is not checked. The
// press is passed on to the base class, not consumed.
bool QuilSnapshotDetailsDlg::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (pEvent->type() == QEvent::MouseButtonPress && !m_screenshot.isNull())
    {
        auto *pViewer = new QuilScreenshotViewer(this, m_screenshot, m_snapshot.GetMachine().GetName(),
                                                 m_snapshot.GetName());
        pViewer->show();
    }
    return QDialog::eventFilter(pObject, pEvent);
}

void QuilSnapshotDetailsDlg::retranslateUi()
{
    mLbName->setText(tr("&Name:"));
    mLbTaken->setText(tr("Taken:"));
    mLbDescription->setText(tr("&Description:"));
    mLbDetails->setText(tr("D&etails:"));
    // Everything below asks the snapshot or its machine, so it has to wait until getFromSnapshot
    // has stored one.
    if (!m_snapshot.hasInterface())
        return;
    const CMachine machine = m_snapshot.GetMachine();
    setWindowTitle(tr("Details of %1 (%2)").arg(m_snapshot.GetName(), machine.GetName()));
    mLbThumbnail->setToolTip(m_screenshot.isNull() ? QString() : tr("Click to enlarge the screenshot."));
    mTeDetails->setText(QuilGlobal::instance().detailsReport(machine, false));
}

// The viewer is a tool window that blocks the rest of the application while it is open. As a child
// of its parent it is destroyed with it at the latest.
QuilScreenshotViewer::QuilScreenshotViewer(QWidget *pParent, const QPixmap &screenshot, const QString &strMachineName,
                                           const QString &strSnapshotName)
    : QIWithRetranslateUI2<QWidget>(pParent, Qt::Tool)
    , m_pScrollArea(new QScrollArea(this))
    , m_pLabel(new QLabel(m_pScrollArea))
    , m_screenshot(screenshot)
    , m_strMachine(strMachineName)
    , m_strSnapshot(strSnapshotName)
{
    setWindowModality(Qt::ApplicationModal);
    setCursor(Qt::PointingHandCursor);
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_pScrollArea);
    m_pScrollArea->setWidget(m_pLabel);
    m_pScrollArea->setWidgetResizable(true);
    const int iFrame = m_pScrollArea->frameWidth() * 2;
    // The window cannot grow beyond the picture plus the frame on both sides, so stretching does
    // not enlarge it past its own size.
    const QSize maxSize = m_screenshot.size() + QSize(iFrame, iFrame);
    setMaximumSize(maxSize);
    // Starts 640 wide with the height in proportion: 1024 x 768 gives 640 x 480. A smaller picture
    // is cut down to the maximum size, and a zero width gives height 0 in place of a division by
    // zero.
    const QSize initial(640, m_screenshot.width() > 0 ? int(double(m_screenshot.height()) / m_screenshot.width() * 640) : 0);
    resize(initial.boundedTo(maxSize));
    if (pParent)
        move(pParent->geometry().center() - rect().center());
    retranslateUi();
}

void QuilScreenshotViewer::retranslateUi()
{
    setWindowTitle(tr("Screenshot of %1 (%2)").arg(m_strMachine, m_strSnapshot));
}

// Shows the picture for the current mode. It is called on show, on resize and on each click,
// because the stretched pixmap depends on the viewport size at that moment.
void QuilScreenshotViewer::adjustPicture()
{
    if (m_fZoomMode)
    {
        // The scroll bars go first, so that they take no room from the viewport whose size is used
        // for scaling.
        m_pScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_pScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_pLabel->setPixmap(
            m_screenshot.scaled(m_pScrollArea->viewport()->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_pLabel->setToolTip(tr("Click to view non-scaled screenshot."));
    }
    else
    {
        m_pScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_pScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_pLabel->setPixmap(m_screenshot);
        m_pLabel->setToolTip(tr("Click to view scaled screenshot."));
    }
}

void QuilScreenshotViewer::showEvent(QShowEvent *pEvent)
{
    adjustPicture();
    QWidget::showEvent(pEvent);
}

void QuilScreenshotViewer::resizeEvent(QResizeEvent *pEvent)
{
    adjustPicture();
    QWidget::resizeEvent(pEvent);
}

void QuilScreenshotViewer::mousePressEvent(QMouseEvent *pEvent)
{
    m_fZoomMode = !m_fZoomMode;
    adjustPicture();
    QWidget::mousePressEvent(pEvent);
}

void QuilScreenshotViewer::keyPressEvent(QKeyEvent *pEvent)
{
    // The deletion is deferred to the event loop, so the object still exists for the base class
    // call below.
    if (pEvent->key() == Qt::Key_Escape)
        deleteLater();
    QWidget::keyPressEvent(pEvent);
}
