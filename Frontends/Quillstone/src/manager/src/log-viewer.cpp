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

#include <api/com-base.h>

#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

QMap<QString, QuilVMLogViewer *> QuilVMLogViewer::sViewersByMachine;

namespace {

/** What one ReadLog call asks for. */
constexpr LONG64 kLogChunk = 1048576;

/** Pieces of a large log that helper threads read side by side. */
constexpr LONG64 kLogPiece = 4 * 1048576;
/** The most pieces read ahead of the one being converted. */
constexpr int kLogPiecesAhead = 8;
/** The most helper threads. */
constexpr int kLogHelpers = 3;

/**
 * Reads a log whose size was cbFile when it was looked at. A ReadLog call answers at most 32 KiB
 * and waits for the server, so a large log takes thousands of calls: up to kLogHelpers helper
 * threads read its pieces side by side, a few ahead of the GUI thread, which converts the pieces
 * in file order (one decoder: a character split between two chunks comes out whole) and reads a
 * piece itself where no helper took it. The first piece that ends short ends the text, as the
 * first empty answer ends it; what the file grew by beyond cbFile is read at the end.
 */
class LogReader
{
public:
    LogReader(const CMachine &machine, ULONG aIndex, LONG64 cbFile)
        : m_machine(machine)
        , m_aIndex(aIndex)
        , m_pieces(size_t(cbFile / kLogPiece))
    {
    }

    /** The text of the log; false when not a byte was read. */
    bool read(QString &strText)
    {
        const std::unique_ptr<QTextDecoder> pDecoder(QTextCodec::codecForName("UTF-8")->makeDecoder());
        std::vector<std::thread> helpers;
        const int cHelpers = qMin(qBound(0, QThread::idealThreadCount() - 1, kLogHelpers), int(m_pieces.size()) - 1);
        for (int i = 0; i < cHelpers; ++i)
        {
            try
            {
                helpers.emplace_back([this] { help(); });
            }
            catch (const std::system_error &)
            {
                break;
            }
        }
        const auto convert = [&](const QVector<BYTE> &data) {
            strText += pDecoder->toUnicode(reinterpret_cast<const char *>(data.constData()), data.size());
        };
        LONG64 offset = 0;
        bool fShort = false;
        for (size_t i = 0; i < m_pieces.size() && !fShort; ++i)
        {
            Piece &piece = waitForPiece(i);
            for (const QVector<BYTE> &data : piece.chunks)
                convert(data);
            offset += piece.cb;
            fShort = piece.cb < kLogPiece;
            piece.chunks.clear();
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_fEnd = true;
        }
        m_cond.notify_all();
        for (std::thread &helper : helpers)
            helper.join();
        /* The rest of the file, or all of a small one. */
        while (!fShort)
        {
            const QVector<BYTE> data = m_machine.ReadLog(m_aIndex, offset, kLogChunk);
            if (data.isEmpty())
                break;
            convert(data);
            offset += data.size();
        }
        /* A character cut off by the end of the file shows as one replacement character. */
        if (pDecoder->needsMoreData())
            strText += QChar::ReplacementCharacter;
        return offset > 0;
    }

private:
    enum class State { Free, Taken, Read };
    struct Piece
    {
        State enmState = State::Free;
        std::vector<QVector<BYTE>> chunks;
        LONG64 cb = 0;
    };

    /** A helper thread: takes the next free piece not too far ahead and reads it, until the end. */
    void help()
    {
        /* The wrappers need COM on the thread; without it the GUI thread reads the pieces. */
        if (FAILED(COMBase::initCom(false)))
            return;
        {
            const CMachine machine = m_machine;   /* a wrapper of its own: each keeps its last result */
            std::unique_lock<std::mutex> guard(m_lock);
            for (;;)
            {
                m_cond.wait(guard, [this] { return m_fEnd || nextFree() <= m_iConverting + kLogPiecesAhead; });
                const size_t i = nextFree();
                if (m_fEnd || i >= m_pieces.size())
                    break;
                readFreePiece(i, machine, guard);
            }
        }
        COMBase::cleanupCom();
    }

    /** Piece i once read: read here when no helper took it, else waited for. */
    Piece &waitForPiece(size_t i)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_iConverting = i;
        m_cond.notify_all();
        if (m_pieces[i].enmState == State::Free)
            readFreePiece(i, m_machine, guard);
        m_cond.wait(guard, [&] { return m_pieces[i].enmState == State::Read; });
        return m_pieces[i];
    }

    /** Reads the free piece i; m_lock is held through guard, and given up while it reads. */
    void readFreePiece(size_t i, const CMachine &machine, std::unique_lock<std::mutex> &guard)
    {
        m_pieces[i].enmState = State::Taken;
        guard.unlock();
        Piece piece = readPiece(machine, i);
        guard.lock();
        m_pieces[i].chunks = std::move(piece.chunks);
        m_pieces[i].cb = piece.cb;
        m_pieces[i].enmState = State::Read;
        m_cond.notify_all();
    }

    Piece readPiece(const CMachine &machine, size_t i) const
    {
        Piece piece;
        const LONG64 offStart = LONG64(i) * kLogPiece;
        while (piece.cb < kLogPiece)
        {
            const QVector<BYTE> data = machine.ReadLog(m_aIndex, offStart + piece.cb, qMin(kLogChunk, kLogPiece - piece.cb));
            if (data.isEmpty())
                break;
            piece.cb += data.size();
            piece.chunks.push_back(data);
        }
        return piece;
    }

    /** The first piece no one took (m_lock held). */
    size_t nextFree() const
    {
        size_t i = m_iConverting;
        while (i < m_pieces.size() && m_pieces[i].enmState != State::Free)
            ++i;
        return i;
    }

    const CMachine m_machine;
    const ULONG m_aIndex;
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Piece> m_pieces;      ///< guarded by m_lock; a piece's chunks are its reader's until Read
    size_t m_iConverting = 0;         ///< the piece the GUI thread converts or reads
    bool m_fEnd = false;
};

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

bool QuilVMLogViewer::readLog(ULONG aIndex, qint64 cbFile, QString &strText) const
{
    return LogReader(mMachine, aIndex, cbFile).read(strText);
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
        if (!readLog(i, cbFile, strText))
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
