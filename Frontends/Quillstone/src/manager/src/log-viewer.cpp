// The log viewer: loading the machine's logs, the tabs, saving and the first show.
#include <manager/QuilLogSearchPanel.h>
#include <manager/QuilLogTextView.h>
#include <manager/QuilSelectorWnd.h>
#include <manager/QuilVMLogViewer.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QIDialogButtonBox.h>
#include <widgets/QITabWidget.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTextEdit>
#include <QVBoxLayout>

#include <memory>

QMap<QString, QuilVMLogViewer *> QuilVMLogViewer::sViewersByMachine;

namespace {

/** What one ReadLog call asks for. */
constexpr LONG64 kLogChunk = 1048576;

} // namespace

void QuilVMLogViewer::createLogViewer(QWidget *pCenter, CMachine &machine)
{
    const QString strName = machine.GetName();
    if (!sViewersByMachine.contains(strName))
    {
        auto *pViewer = new QuilVMLogViewer(nullptr, Qt::Window, machine);
        if (auto *pSelector = qobject_cast<QuilSelectorWnd *>(QuilGlobal::instance().mainWidget()))
            connect(pSelector, &QuilSelectorWnd::closing, pViewer, &QuilVMLogViewer::close);
        pViewer->setAttribute(Qt::WA_DeleteOnClose);
        sViewersByMachine.insert(strName, pViewer);
        /* Centred over the widget once its first show has fitted its width. */
        pViewer->show();
        if (pCenter)
            QuilGlobal::centerWindow(pViewer, pCenter, false);
    }
    QuilVMLogViewer *pViewer = sViewersByMachine.value(strName);
    pViewer->show();
    pViewer->raise();
    pViewer->setWindowState(pViewer->windowState() & ~Qt::WindowMinimized);
    pViewer->activateWindow();
}

QuilVMLogViewer::QuilVMLogViewer(QWidget *pParent, Qt::WindowFlags flags, const CMachine &machine)
    : QIWithRetranslateUI2<QIMainDialog>(pParent, flags)
    , mMachine(machine)
{
    setupUi();
    setWindowIcon(UIIconPool::iconSetFull(QSize(32, 32), QSize(16, 16), ":/vm_show_logs_32px.png",
                                          ":/show_logs_16px.png"));
    setSizeGripEnabled(true);

    auto *pFrameLayout = new QVBoxLayout(mLogsFrame);
    pFrameLayout->setContentsMargins(0, 0, 0, 0);
    mLogTabs = new QITabWidget(mLogsFrame);
    mLogTabs->setObjectName("mLogTabs");
    pFrameLayout->addWidget(mLogTabs);
    connect(mLogTabs, &QTabWidget::currentChanged, this, &QuilVMLogViewer::currentLogPageChanged);

    mSearchBar = new QuilLogSearchPanel(mLogsFrame, this);
    pFrameLayout->addWidget(mSearchBar);
    mSearchBar->hide();

    mHelpButton = mButtonBox->button(QDialogButtonBox::Help);
    mFindButton = mButtonBox->addButton(QString(), QDialogButtonBox::ActionRole);
    mSaveButton = mButtonBox->button(QDialogButtonBox::Save);
    mRefreshButton = mButtonBox->addButton(QString(), QDialogButtonBox::ActionRole);
    mCloseButton = mButtonBox->button(QDialogButtonBox::Close);
    connect(mButtonBox, &QDialogButtonBox::helpRequested, &QuilProblemReporter::instance(),
            &QuilProblemReporter::showHelpHelpDialog);
    connect(mFindButton, &QPushButton::clicked, this, &QuilVMLogViewer::search);
    connect(mSaveButton, &QPushButton::clicked, this, &QuilVMLogViewer::save);
    connect(mRefreshButton, &QPushButton::clicked, this, &QuilVMLogViewer::refresh);

    refresh();
    if (QPushButton *pDefault = defaultButton())
    {
        pDefault->setDefault(true);
        pDefault->setFocus();
    }
    retranslateUi();
}

QuilVMLogViewer::~QuilVMLogViewer()
{
    if (mMachine.hasInterface())
    {
        const QString strName = mMachine.GetName();
        if (sViewersByMachine.value(strName) == this)
            sViewersByMachine.remove(strName);
    }
}

void QuilVMLogViewer::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("QuilVMLogViewer");
    resize(588, 409);
    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");
    auto *pLayout = new QVBoxLayout(centralwidget);
    mLogsFrame = new QWidget(centralwidget);
    mLogsFrame->setObjectName("mLogsFrame");
    mLogsFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    pLayout->addWidget(mLogsFrame);
    mButtonBox = new QIDialogButtonBox(centralwidget);
    mButtonBox->setObjectName("mButtonBox");
    mButtonBox->setStandardButtons(QDialogButtonBox::Help | QDialogButtonBox::Close | QDialogButtonBox::Save);
    pLayout->addWidget(mButtonBox);
    setCentralWidget(centralwidget);
    connect(mButtonBox, &QDialogButtonBox::rejected, this, &QuilVMLogViewer::close);
}

void QuilVMLogViewer::retranslateUi()
{
    setWindowTitle(tr("Log Viewer"));
    if (mMachine.hasInterface())
        setWindowTitle(tr("%1 - Quillstone Log Viewer").arg(mMachine.GetName()));
    mFindButton->setText(tr("&Find"));
    mRefreshButton->setText(tr("&Refresh"));
    mSaveButton->setText(tr("&Save"));
    mCloseButton->setText(tr("Close"));
}

QuilLogTextView *QuilVMLogViewer::currentPageEditor() const
{
    if (!mLogTabs->isEnabled())
        return nullptr;
    QWidget *pPage = mLogTabs->currentWidget();
    return pPage ? pPage->findChild<QuilLogTextView *>() : nullptr;
}

namespace {

/** A tab page holding the one widget with the page's margins. */
QWidget *makePage(QWidget *pContent)
{
    auto *pPage = new QWidget;
    auto *pLayout = new QVBoxLayout(pPage);
    pLayout->setContentsMargins(10, 10, 10, 10);
    pContent->setParent(pPage);
    pLayout->addWidget(pContent);
    return pPage;
}

} // namespace

QuilLogTextView *QuilVMLogViewer::addLogPage(const QString &strName)
{
    /* A view of its own rather than a text document: a log of a million lines loads at once. */
    auto *pEditor = new QuilLogTextView;
    QFont font = pEditor->font();
    font.setFamily("Courier New,courier");
    font.setStyleHint(QFont::TypeWriter);
    pEditor->setFont(font);
    pEditor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLogTabs->addTab(makePage(pEditor), QFileInfo(strName).fileName());
    return pEditor;
}

void QuilVMLogViewer::addPlaceholderPage()
{
    auto *pText = new QTextEdit;
    pText->setReadOnly(true);
    pText->setLineWrapMode(QTextEdit::WidgetWidth);
    pText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pText->setHtml(tr("<p>No log files found. Press the <b>Refresh</b> button to rescan the log "
                      "folder <nobr><b>%1</b></nobr>.</p>")
                       .arg(mMachine.GetLogFolder().toHtmlEscaped()));
    QPalette palette = pText->palette();
    for (int iGroup = 0; iGroup < QPalette::NColorGroups; ++iGroup)
    {
        const auto enmGroup = QPalette::ColorGroup(iGroup);
        palette.setColor(enmGroup, QPalette::Base, palette.color(enmGroup, QPalette::Window));
    }
    pText->setPalette(palette);
    mLogTabs->addTab(makePage(pText), "Quil.log");
}

QStringList QuilVMLogViewer::logFiles() const
{
    QStringList files;
    for (const auto &page : mLogPages)
        files << page.first;
    return files;
}

bool QuilVMLogViewer::readLog(ULONG aIndex, QString &strText) const
{
    /* One decoder for the whole file: a character split between two chunks comes out whole. */
    const std::unique_ptr<QTextDecoder> pDecoder(QTextCodec::codecForName("UTF-8")->makeDecoder());
    LONG64 offset = 0;
    for (;;)
    {
        const QVector<BYTE> data = mMachine.ReadLog(aIndex, offset, kLogChunk);
        if (data.isEmpty())
            break;
        strText += pDecoder->toUnicode(reinterpret_cast<const char *>(data.constData()), data.size());
        offset += data.size();
    }
    /* A character cut off by the end of the file shows as one replacement character. */
    if (pDecoder->needsMoreData())
        strText += QChar::ReplacementCharacter;
    return offset > 0;
}

void QuilVMLogViewer::refresh()
{
    mLogPages.clear();
    mLogTabs->setEnabled(true);
    while (mLogTabs->count())
    {
        QWidget *pPage = mLogTabs->widget(0);
        mLogTabs->removeTab(0);
        delete pPage;
    }

    const ULONG cHistory = QuilGlobal::instance().quillstone().GetSystemProperties().GetLogHistoryCount();
    for (ULONG i = 0; i <= cHistory; ++i)
    {
        const QString strFile = mMachine.QueryLogFilename(i);
        if (strFile.isEmpty())
            continue;
        QString strText;
        /* Room for the whole file at once (a hint: a log of plain characters needs exactly that). */
        const qint64 cbFile = QFileInfo(strFile).size();
        if (cbFile > 0 && cbFile < (qint64(1) << 29))
            strText.reserve(int(cbFile));
        if (!readLog(i, strText))
            continue;
        QuilLogTextView *pEditor = addLogPage(strFile);
        pEditor->setPlainText(strText);
        mLogPages.append(qMakePair(strFile, pEditor));
    }

    const bool fLogs = !mLogPages.isEmpty();
    if (!fLogs)
        addPlaceholderPage();

    mLogTabs->setCurrentIndex(0);
    if (fLogs)
        setFileForProxyIcon(mLogPages.first().first);

    mFindButton->setEnabled(fLogs);
    mSaveButton->setEnabled(fLogs);
    mLogTabs->setEnabled(fLogs);
    setDefaultButton(fLogs ? mSaveButton : mCloseButton);
}

void QuilVMLogViewer::currentLogPageChanged(int aIndex)
{
    if (aIndex >= 0 && aIndex < mLogPages.size())
        setFileForProxyIcon(mLogPages.at(aIndex).first);
}

void QuilVMLogViewer::showEvent(QShowEvent *pEvent)
{
    QIWithRetranslateUI2<QIMainDialog>::showEvent(pEvent);
    if (mShownOnce)
        return;
    mShownOnce = true;
    QuilLogTextView *pEditor = currentPageEditor();
    if (mFitWidthPending && pEditor)
    {
        const int iWidth = 80 * pEditor->fontMetrics().horizontalAdvance(QLatin1Char('x'))
                         + 2 * pEditor->frameWidth() + pEditor->verticalScrollBar()->sizeHint().width() + 40;
        resize(iWidth, height());
        mFitWidthPending = false;
    }
    if (pEditor)
        pEditor->setFocus();
}

void QuilVMLogViewer::save()
{
    const int iPage = mLogTabs->currentIndex();
    if (iPage < 0 || iPage >= mLogPages.size())
        return;
    const QString strSource = mLogPages.at(iPage).first;
    const QString strStamp = QFileInfo(strSource).lastModified().toString("yyyy-MM-dd-hh-mm-ss");
    const QString strProposed = QDir::toNativeSeparators(
        QDir::home().absolutePath() + "/" + QString("%1-%2.log").arg(mMachine.GetName(), strStamp));

    /* Qt's own dialog asks before an existing file is replaced. */
    const QString strTarget =
        QFileDialog::getSaveFileName(this, tr("Save Quillstone Log As"), strProposed, QString());
    if (strTarget.isEmpty())
        return;

    /* The copy goes to a new file beside the target, which then replaces it in one step. */
    QFile source(strSource);
    QSaveFile target(strTarget);
    QString strError;
    if (!source.open(QIODevice::ReadOnly))
        strError = source.errorString();
    else if (!target.open(QIODevice::WriteOnly))
        strError = target.errorString();
    else
    {
        while (!source.atEnd() && strError.isEmpty())
        {
            const QByteArray chunk = source.read(kLogChunk);
            if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
                strError = source.errorString();
            else if (target.write(chunk) != chunk.size())
                strError = target.errorString();
        }
        if (strError.isEmpty() && !target.commit())
            strError = target.errorString();
    }
    if (!strError.isEmpty())
        QuilProblemReporter::instance().message(
            this, QuilProblemReporter::Error,
            tr("Failed to save the log file <nobr><b>%1</b></nobr>.").arg(strTarget.toHtmlEscaped()),
            strError.toHtmlEscaped());
}

void QuilVMLogViewer::search()
{
    mSearchBar->setHidden(!mSearchBar->isHidden());
}

bool QuilVMLogViewer::close()
{
    mSearchBar->hide();
    return QIWithRetranslateUI2<QIMainDialog>::close();
}
