// The HTML details of a failed API call: one page per record of the error chain, each page
// a message part (the record's text) and a details part (a table of the record's items).
#include <messages/QuilProblemReporter.h>

#include <globals/QuilGlobal.h>

#include <rt/err.h>

#include <QRegularExpression>

QString QuilProblemReporter::formatErrorInfo(const COMErrorRecord &info, HRESULT wrapperRC)
{
    return QString("<qt>%1</qt>").arg(doFormatErrorInfo(info, wrapperRC));
}

QString QuilProblemReporter::formatErrorInfo(const CQuillstoneErrorInfo &info)
{
    return formatErrorInfo(COMErrorRecord(info));
}

QString QuilProblemReporter::formatErrorInfo(const COMBaseWithEI &wrapper)
{
    return formatErrorInfo(wrapper.errorInfo(), wrapper.lastResult());
}

QString QuilProblemReporter::formatErrorInfo(const COMCallResult &rc)
{
    return formatErrorInfo(rc.errorInfo(), rc.rc());
}

namespace {

/**
 * The server names a place in its sources in two forms of its texts: an assertion's ("Assertion
 * failed: [expr] at '<file>' (<line>) in <function>."), and the last line of the text of an
 * exception it caught ("<file>[<line>] (<function>)"). The text keeps what the user can read,
 * the place goes to the details as "<file>:<line> (<function>)" (null when the text names none).
 */
QString takeSourcePlace(QString &strText)
{
    static const QRegularExpression s_assertion(
        QStringLiteral("^(Assertion failed: \\[.*\\]) at '([^']*)' \\((\\d+)\\) in ([^\\n]*)\\.(\\n|$)"));
    static const QRegularExpression s_lastLine(
        QStringLiteral("(^|\\n)([^\\n\\[\\]]+\\.(?:c|cc|cpp|cxx|h|hpp))\\[(\\d+)\\] \\(([^\\n()]*)\\)\\n?$"));
    /* File, line and function are the second to fourth captures of either form. */
    const auto fnPlace = [](const QRegularExpressionMatch &m) {
        return QStringLiteral("%1:%2 (%3)").arg(m.captured(2), m.captured(3), m.captured(4));
    };
    QRegularExpressionMatch match = s_assertion.match(strText);
    if (match.hasMatch())
    {
        const QString strPlace = fnPlace(match);
        strText = match.captured(1) + QLatin1Char('.') + match.captured(5) + strText.mid(match.capturedEnd());
        return strPlace;
    }
    match = s_lastLine.match(strText);
    if (match.hasMatch())
    {
        const QString strPlace = fnPlace(match);
        strText.truncate(match.capturedStart());
        /* The sentence before it ends with its own full stop, which the page adds again. */
        if (strText.endsWith(QLatin1Char('.')))
            strText.chop(1);
        return strPlace;
    }
    return QString();
}

} // namespace

QString QuilProblemReporter::doFormatErrorInfo(const COMErrorRecord &info, HRESULT wrapperRC)
{
    QString strFormatted;
    QString strText = info.text();
    const QString strSourcePlace = takeSourcePlace(strText);
    if (!strText.isEmpty())
    {
        QString strShown = strText;
        if (QString::fromLatin1(strText.toLatin1()) == strText)
        {
            const QByteArray source = strText.toLatin1();
            const QString strTranslated = tr(source.constData());
            if (strTranslated != strText)
                strShown = strTranslated;
        }
        strFormatted += QString("<p>%1.</p>").arg(QuilGlobal::emphasizeHtml(strShown));
    }

    strFormatted += "<!--EOM--><table bgcolor=#EEEEEE border=0 cellspacing=0 cellpadding=0 width=100%>";

    const bool fHaveResultCode = info.hasBasicInfo() && info.hasFullInfo();
    if (info.hasBasicInfo())
    {
        const QString strRow("<tr><td>%1</td><td>%2</td></tr>");
        if (fHaveResultCode)
            strFormatted += QString("<tr><td>%1</td><td><tt>%2</tt></td></tr>")
                                .arg(tr("Result&nbsp;Code: ", "error info"), formatResultCode(info.resultCode()));
        // Names come from the API and the registry: shown as text, never as mark-up.
        strFormatted += strRow.arg(tr("Component: ", "error info"), QuilGlobal::replaceHtmlEntities(info.component()));
        QString strInterface = info.interfaceID().toString();
        if (!info.registeredInterfaceName().isEmpty())
            strInterface = QuilGlobal::replaceHtmlEntities(info.registeredInterfaceName()) + ' ' + strInterface;
        strFormatted += strRow.arg(tr("Interface: ", "error info"), strInterface);
        if (!info.calleeInterfaceId().isNull() && info.calleeInterfaceId() != info.interfaceID())
        {
            QString strCallee = info.calleeInterfaceId().toString();
            if (!info.calleeInterfaceName().isEmpty())
                strCallee = QuilGlobal::replaceHtmlEntities(info.calleeInterfaceName()) + ' ' + strCallee;
            strFormatted += strRow.arg(tr("Callee: ", "error info"), strCallee);
        }
    }

    if (!strSourcePlace.isNull())
        strFormatted += QString("<tr><td>%1</td><td><tt>%2</tt></td></tr>")
                            .arg(tr("Source: ", "error info"), QuilGlobal::replaceHtmlEntities(strSourcePlace));
    if (FAILED(wrapperRC) && (!fHaveResultCode || wrapperRC != info.resultCode()))
        strFormatted += QString("<tr><td>%1</td><td><tt>%2</tt></td></tr>")
                            .arg(tr("Callee&nbsp;RC: ", "error info"), formatResultCode(wrapperRC));

    strFormatted += "</table>";

    if (info.next())
        strFormatted += "<!--EOP-->" + doFormatErrorInfo(*info.next());
    return strFormatted;
}

QString QuilProblemReporter::formatResultCode(HRESULT rc)
{
    // Warning codes are listed with the severity bit set.
    const int32_t iLookup = rc > 0 ? int32_t(uint32_t(rc) | 0x80000000u) : rc;
    // The runtime answers an unknown code with a made-up record of code 0.
    auto known = [](PCRTWINERRMSG pMsg, int32_t iCode) { return pMsg && (pMsg->iCode != 0 || iCode == 0); };
    PCRTWINERRMSG pMsg = RTErrCOMGet(iLookup);
    if (!known(pMsg, iLookup))
    {
        pMsg = RTErrWinGet(rc & 0xFFFF);
        if (!known(pMsg, rc & 0xFFFF))
            pMsg = nullptr;
    }
    if (pMsg && pMsg->pszDefine && *pMsg->pszDefine)
        return QString::asprintf("%s (0x%08X)", pMsg->pszDefine, uint32_t(rc));
    return QString::asprintf("0x%08X", uint32_t(rc));
}

QString QuilProblemReporter::failureReason(const COMErrorRecord &info)
{
    const QString strText = info.text();
    static const QRegularExpression s_status(QStringLiteral("\\b(VERR_[A-Z0-9_]+)\\b"));
    const QString strStatus = s_status.match(strText).captured(1);
    if (strStatus.isEmpty())
        return QString();
    /* A folder renamed to one that is there already: the folder named with its place. */
    static const QRegularExpression s_rename(QStringLiteral("rename the directory '[^']*' to '([^']*)'"));
    const QRegularExpressionMatch rename = s_rename.match(strText);
    if (strStatus == QLatin1String("VERR_ALREADY_EXISTS") && rename.hasMatch())
    {
        const QString strTarget = rename.captured(1);
        const int iSlash = strTarget.lastIndexOf(QLatin1Char('/'));
        return tr("a folder named <b>%1</b> already exists in <b><nobr>%2</nobr></b>")
            .arg(QuilGlobal::replaceHtmlEntities(strTarget.mid(iSlash + 1)),
                 QuilGlobal::replaceHtmlEntities(iSlash > 0 ? strTarget.left(iSlash) : QStringLiteral("/")));
    }
    static const struct
    {
        const char *pszStatus;
        const char *pszWords;
    } s_words[] = {
        {"VERR_DISK_FULL", QT_TRANSLATE_NOOP("QuilProblemReporter", "the disk is full")},
        {"VERR_FILE_TOO_BIG",
         QT_TRANSLATE_NOOP("QuilProblemReporter", "the file would be larger than this system allows")},
        {"VERR_ALREADY_EXISTS",
         QT_TRANSLATE_NOOP("QuilProblemReporter", "a file or folder of that name already exists")},
        {"VERR_ACCESS_DENIED", QT_TRANSLATE_NOOP("QuilProblemReporter", "access to a file or folder was denied")},
        {"VERR_PERMISSION_DENIED", QT_TRANSLATE_NOOP("QuilProblemReporter", "access to a file or folder was denied")},
        {"VERR_WRITE_PROTECT", QT_TRANSLATE_NOOP("QuilProblemReporter", "the disk is read-only")},
        {"VERR_PATH_NOT_FOUND", QT_TRANSLATE_NOOP("QuilProblemReporter", "a folder on the way does not exist")},
    };
    for (const auto &row : s_words)
        if (strStatus == QLatin1String(row.pszStatus))
            return tr(row.pszWords);
    return QString();
}

QString QuilProblemReporter::formatErrorInfoBehindReason(const COMBaseWithEI &wrapper)
{
    /* The first page's message part goes into its details part, above the table. */
    const QString strFormatted = doFormatErrorInfo(wrapper.errorInfo(), wrapper.lastResult());
    const QString strMarker = QStringLiteral("<!--EOM-->");
    const int iMarker = strFormatted.indexOf(strMarker);
    if (iMarker < 0)
        return formatErrorInfo(wrapper);
    return QStringLiteral("%1<qt>%2%3</qt>")
        .arg(strMarker, strFormatted.left(iMarker), strFormatted.mid(iMarker + strMarker.size()));
}

