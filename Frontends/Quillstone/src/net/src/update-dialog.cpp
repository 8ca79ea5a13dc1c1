// The new-version check: the request, the reading of the answer and the schedule's next date.
#include <net/QuilUpdateDlg.h>

#include <net/QIHttp.h>
#include <net/UpdateCheckData.h>
#include <net/server-address.h>

#include <globals/QuilDefs.h>
#include <globals/extra-data-keys.h>
#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>
#include <messages/QuilProblemReporter.h>
#include <messages/product-sites.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace Ui {

/** The dialog's two pages; the dialog is never shown, every outcome goes through messages. */
struct QuilUpdateDlg
{
    // The pointers are null until setupUi() has run. The widgets belong to their Qt parents, so
    // this struct deletes nothing.
    QStackedWidget *mPageStack = nullptr;
    QWidget *mPageUpdate = nullptr;
    QWidget *mPageFinish = nullptr;
    QTextBrowser *mTextUpdateInfo = nullptr;
    QProgressBar *mPbCheck = nullptr;
    QPushButton *mBtnCheck = nullptr;
    QPushButton *mBtnCancel = nullptr;
    QTextBrowser *mTextSuccessInfo = nullptr;
    QTextBrowser *mTextFailureInfo = nullptr;
    QTextBrowser *mTextNotFoundInfo = nullptr;
    QPushButton *mBtnFinish = nullptr;

    // Creates a child of pParent, names it for lookup by object name and appends it to the layout,
    // so the order of the calls is the order on the page.
    template <class W>
    static W *named(QWidget *pParent, QLayout *pLayout, const char *pszName)
    {
        W *pWidget = new W(pParent);
        pWidget->setObjectName(QLatin1String(pszName));
        pLayout->addWidget(pWidget);
        return pWidget;
    }

    void setupUi(QDialog *pDialog)
    {
        pDialog->setObjectName(QStringLiteral("QuilUpdateDlg"));
        pDialog->resize(578, 417);
        auto *pMain = new QVBoxLayout(pDialog);
        mPageStack = named<QStackedWidget>(pDialog, pMain, "mPageStack");
        // The update page is built first and so gets index 0, which the stack shows at the start.
        for (bool fFinish : {false, true})
        {
            QWidget *pPage = new QWidget;
            pPage->setObjectName(fFinish ? QStringLiteral("mPageFinish") : QStringLiteral("mPageUpdate"));
            auto *pRow = new QHBoxLayout(pPage);
            auto *pLogo = new QLabel(pPage);
            pLogo->setPixmap(QPixmap(QStringLiteral(":/vmw_new_user.png")));
            pRow->addWidget(pLogo);
            auto *pColumn = new QVBoxLayout;
            pRow->addLayout(pColumn);
            named<QLabel>(pPage, pColumn, "mLogoUpdate");
            if (fFinish)
            {
                mPageFinish = pPage;
                mTextSuccessInfo = named<QTextBrowser>(pPage, pColumn, "mTextSuccessInfo");
                mTextFailureInfo = named<QTextBrowser>(pPage, pColumn, "mTextFailureInfo");
                mTextNotFoundInfo = named<QTextBrowser>(pPage, pColumn, "mTextNotFoundInfo");
                mBtnFinish = named<QPushButton>(pPage, pColumn, "mBtnFinish");
            }
            else
            {
                mPageUpdate = pPage;
                mTextUpdateInfo = named<QTextBrowser>(pPage, pColumn, "mTextUpdateInfo");
                mPbCheck = named<QProgressBar>(pPage, pColumn, "mPbCheck");
                // An equal minimum and maximum turn the bar into a busy indicator, as the length
                // of a check is not known.
                mPbCheck->setRange(0, 0);
                mBtnCheck = named<QPushButton>(pPage, pColumn, "mBtnCheck");
                mBtnCancel = named<QPushButton>(pPage, pColumn, "mBtnCancel");
            }
            // The page was created without a parent; the stack takes ownership of it here.
            mPageStack->addWidget(pPage);
        }
    }
};

} // namespace Ui

namespace {

CQuillstone root()
{
    return QuilGlobal::instance().quillstone();
}

} // namespace

// The environment variable QUIL_UPDATE_URL, when not empty, replaces the built-in query address.
QUrl QuilUpdateDlg::updateUrl()
{
    return QUrl(quilnet::serverAddress("QUIL_UPDATE_URL", QStringLiteral(QUIL_PRODUCT_SITE "/query.php")));
}

bool QuilUpdateDlg::isNecessary()
{
    return UpdateCheckData(root().GetExtraData(QuilDefs::GUI_UpdateDate)).isNeedToCheck();
}

// ppSelf may be null. Otherwise it must outlive the dialog, because the constructor stores the
// dialog there and the destructor sets it back to null. Construction only prepares the connection;
// search() sends the request.
QuilUpdateDlg::QuilUpdateDlg(QuilUpdateDlg **ppSelf, bool aForceRun, QWidget *pParent)
    : QIWithRetranslateUI<QDialog>(pParent)
    , m_pUi(std::make_unique<Ui::QuilUpdateDlg>())
    , m_ppSelf(ppSelf)
    , m_url(updateUrl())
    , m_pHttp(new QIHttp(this))
    , m_fForceRun(aForceRun)
{
    if (m_ppSelf)
        *m_ppSelf = this;
    m_pUi->setupUi(this);
    setWindowIcon(UIIconPool::iconSetFull(QSize(32, 32), QSize(16, 16), QStringLiteral(":/refresh_32px.png"),
                                          QStringLiteral(":/refresh_16px.png")));

    /* The answer is one line. */
    m_pHttp->setMaxBodySize(4 * 1024);
    quilnet::setProxyOf(*m_pHttp);
    quilnet::setHostOf(*m_pHttp, m_url);
}

QuilUpdateDlg::~QuilUpdateDlg()
{
    root().SetExtraData(QuilDefs::GUI_UpdateDlgWinID, QString());
    if (m_ppSelf)
        *m_ppSelf = nullptr;
}

// Sends the product's platform, version, check count and branch as the query of a POST without a
// body. The outcome arrives later in searchResponse().
void QuilUpdateDlg::search()
{
    CQuillstone quillstone = root();
    bool fOk = false;
    int cChecks = quillstone.GetExtraData(QuilDefs::GUI_UpdateCheckCount).toInt(&fOk);
    // With no readable count stored, this is reported as check number 1.
    if (!fOk)
        cChecks = 1;

    QuilGlobal &global = QuilGlobal::instance();
    const QString strVersion = quillstone.GetVersion();
    const QString strRevision = QString::number(quillstone.GetRevision());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), quillstone.GetPackageType());
    // Version and revision are joined by an underscore, so version 4.1.0 with revision 7 gives
    // "4.1.0_7"; active branding appends its suffix as a third part.
    query.addQueryItem(QStringLiteral("version"),
                       global.brandingIsActive()
                           ? QString("%1_%2_%3").arg(strVersion, strRevision, global.brandingGetKey("VerSuffix"))
                           : QString("%1_%2").arg(strVersion, strRevision));
    query.addQueryItem(QStringLiteral("count"), QString::number(cChecks));
    query.addQueryItem(QStringLiteral("branch"),
                       UpdateCheckData(quillstone.GetExtraData(QuilDefs::GUI_UpdateDate)).branchName());
    QUrl url = m_url;
    url.setQuery(query);

    const QString strUserAgent = QString("Quillstone %1 <%2>").arg(strVersion, QuilGlobal::hostPlatformInfo());
    QHttpRequestHeader header(QStringLiteral("POST"), QString::fromLatin1(url.toEncoded()), 1, 1);
    header.setValue(QStringLiteral("Host"), url.host());
    header.setValue(QStringLiteral("User-Agent"), strUserAgent);

    // Dropping earlier connections first keeps a repeated search from delivering one answer to
    // searchResponse() twice.
    m_pHttp->disconnect(this);
    connect(m_pHttp, &QIHttp::allIsDone, this, &QuilUpdateDlg::searchResponse);
    m_pHttp->request(header);
}

// Ends the check in one of three ways: a transport error goes to searchAbort(), a well-formed
// answer is announced, and anything else counts as no new version. The last two also raise the
// check count; an error leaves it as it was.
void QuilUpdateDlg::searchResponse(bool aError)
{
    m_pHttp->disconnect(this);
    if (aError)
    {
        searchAbort(m_pHttp->errorString());
        return;
    }

    QuilProblemReporter &messages = msgCenter();
    const QString strResponse = QString::fromUtf8(m_pHttp->readAll());
    // The whole answer must be a three-part version, one space and a word without white space. The
    // anchors cover the full text, so even a trailing newline makes it no match.
    static const QRegularExpression s_reply(QStringLiteral("\\A\\d+\\.\\d+\\.\\d+ \\S+\\z"));
    const QStringList parts = strResponse.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    /* The link is shown as one to follow: only an address of the web counts as an answer. */
    const QUrl link(parts.value(1), QUrl::StrictMode);
    // value(1) above yields an empty string for a short answer, which fails here. A match
    // guarantees exactly two parts, so at(0) and at(1) below stay in range.
    const bool fAnnounced = s_reply.match(strResponse).hasMatch() && link.isValid()
                         && (link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https"))
                         && !link.host().isEmpty();
    // A new version is announced after any check, but "not found" is reported only for a forced
    // one, so a scheduled check without news stays silent.
    if (fAnnounced)
        messages.showUpdateSuccess(QuilGlobal::instance().mainWidget(), parts.at(0), parts.at(1));
    else if (m_fForceRun)
        messages.showUpdateNotFound(QuilGlobal::instance().mainWidget());
    // accept() runs from the event loop after this handler has returned, so the new count is
    // stored before the dialog closes.
    QTimer::singleShot(0, this, &QuilUpdateDlg::accept);

    CQuillstone quillstone = root();
    const QString strCount = quillstone.GetExtraData(QuilDefs::GUI_UpdateCheckCount);
    // A missing count stands for the check just made, number 1, so 2 is stored and search() sends
    // 2 next time.
    const qulonglong cCount = strCount.isEmpty() ? 1 : strCount.toULongLong();
    quillstone.SetExtraData(QuilDefs::GUI_UpdateCheckCount, QString::number(cCount + 1));
}

// The reason is shown only for a forced check. The dialog still ends through accept(), so a failed
// check also moves the schedule on and is not repeated until the next period is over.
void QuilUpdateDlg::searchAbort(const QString &strReason)
{
    if (m_fForceRun)
        msgCenter().showUpdateFailure(QuilGlobal::instance().mainWidget(), strReason);
    QTimer::singleShot(0, this, &QuilUpdateDlg::accept);
}

// Rebuilds the schedule from the stored period and branch, which sets the date anew from today. A
// stored "1 w" has index 6 and becomes due again in 7 days; "never" stays "never". It reads the
// settings afresh, so a period changed while the check was running is kept.
void QuilUpdateDlg::accept()
{
    CQuillstone quillstone = root();
    const UpdateCheckData current(quillstone.GetExtraData(QuilDefs::GUI_UpdateDate));
    const UpdateCheckData next(current.periodIndex(), current.branchIndex());
    quillstone.SetExtraData(QuilDefs::GUI_UpdateDate, next.data());
    QDialog::accept();
}

// Registers the due test and the creator with QuilGlobal. The creator passes no parent and does
// not start the check.
void installUpdateDialog()
{
    QuilGlobal::setUpdateDialogFactory({&QuilUpdateDlg::isNecessary, [](QuilUpdateDlg **ppSelf, bool fForce) -> QWidget * {
                                            return new QuilUpdateDlg(ppSelf, fForce);
                                        }});
}
