// Text and size formatting shared by the whole GUI: byte sizes and their parsing, HTML
// escaping and highlighting of message texts, accelerator marks and host-key hints, port
// names, list joins and the host platform description.
//
// Linux notes:
// - hostPlatformInfo names this build's target ("linux.64") and describes the distribution
//   from os-release and the kernel release instead of the version of another system.
#include <globals/QuilGlobal.h>

#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLocale>
#include <QRegExp>
#include <QSysInfo>
#include <QTextStream>

#include <array>

namespace {

struct PortConfig
{
    const char *pszName;
    ulong uIRQ;
    ulong uIOBase;
};

constexpr PortConfig g_aCOMPorts[] = {
    {"COM1", 4, 0x3F8},
    {"COM2", 3, 0x2F8},
    {"COM3", 4, 0x3E8},
    {"COM4", 3, 0x2E8},
};

constexpr PortConfig g_aLPTPorts[] = {
    {"LPT1", 7, 0x3BC},
    {"LPT2", 5, 0x378},
    {"LPT3", 5, 0x278},
};

/** The six size suffixes in the current language, from bytes to petabytes. */
std::array<QString, 6> sizeSuffixes()
{
    return {
        QuilGlobal::tr("B", "size suffix Bytes"),
        QuilGlobal::tr("KB", "size suffix KBytes=1024 Bytes"),
        QuilGlobal::tr("MB", "size suffix MBytes=1024 KBytes"),
        QuilGlobal::tr("GB", "size suffix GBytes=1024 MBytes"),
        QuilGlobal::tr("TB", "size suffix TBytes=1024 GBytes"),
        QuilGlobal::tr("PB", "size suffix PBytes=1024 TBytes"),
    };
}

template <size_t N>
QString portName(const PortConfig (&aPorts)[N], ulong uIRQ, ulong uIOBase, const QString &strUserDefined)
{
    for (const PortConfig &port : aPorts)
        if (port.uIRQ == uIRQ && port.uIOBase == uIOBase)
            return QString::fromLatin1(port.pszName);
    return strUserDefined;
}

template <size_t N>
bool portNumbers(const PortConfig (&aPorts)[N], const QString &strName, ulong &uIRQ, ulong &uIOBase)
{
    const QByteArray name = strName.toUtf8();
    for (const PortConfig &port : aPorts)
        if (name == port.pszName)
        {
            uIRQ = port.uIRQ;
            uIOBase = port.uIOBase;
            return true;
        }
    return false;
}

/** Marks quoted words and braced UUIDs with the given tags; newlines become strNewline. */
QString markUp(const QString &strText, const QString &strWordOpen, const QString &strWordClose,
               const QString &strUuidOpen, const QString &strUuidClose, const QString &strNewline)
{
    QString strResult = QuilGlobal::replaceHtmlEntities(strText);

    QRegExp quoted("((?:^|\\s)[(]?)'([^']*)'(?=[:.-!);]?(?:\\s|$))");
    quoted.setMinimal(true);
    strResult.replace(quoted, QString("\\1%1<nobr>'\\2'</nobr>%2").arg(strWordOpen, strWordClose));

    QRegExp uuid("((?:^|\\s)[(]?)(\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                 "[0-9A-Fa-f]{12}\\})(?=[:.-!);]?(?:\\s|$))");
    strResult.replace(uuid, QString("\\1%1<nobr>\\2</nobr>%2").arg(strUuidOpen, strUuidClose));

    strResult.replace('\n', strNewline);
    return strResult;
}

QString osReleaseName()
{
    for (const char *pszPath : {"/etc/os-release", "/usr/lib/os-release"})
    {
        QFile file(QString::fromLatin1(pszPath));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QTextStream stream(&file);
        QString strLine;
        while (stream.readLineInto(&strLine))
            if (strLine.startsWith("PRETTY_NAME="))
            {
                QString strValue = strLine.mid(12).trimmed();
                if (strValue.size() >= 2 && strValue.startsWith('"') && strValue.endsWith('"'))
                    strValue = strValue.mid(1, strValue.size() - 2);
                return strValue;
            }
    }
    return QStringLiteral("Unknown");
}

} // namespace

QString QuilGlobal::formatSize(quint64 cbSize, uint cDecimals, int iMode)
{
    /* The suffixes are read on every call, so a language change shows at once. */
    const std::array<QString, 6> suffixes = sizeSuffixes();

    int iPower = 0;
    quint64 uDenominator = 1;
    while (iPower < 5 && cbSize >= uDenominator * 1024)
    {
        uDenominator *= 1024;
        ++iPower;
    }

    quint64 uMultiplier = 1;
    for (uint i = 0; i < cDecimals; ++i)
        uMultiplier *= 10;

    quint64 uInteger = cbSize / uDenominator;
    quint64 uRemainder = cbSize % uDenominator;
    QString strNumber;
    if (iPower == 0)
        strNumber = QString::number(uInteger);
    else
    {
        if (uRemainder)
        {
            quint64 uAdjust = uDenominator / 2;
            if (iMode == 1)
                uAdjust = 0;
            else if (iMode == 2)
                uAdjust = uDenominator - 1;
            uRemainder = (uRemainder * uMultiplier + uAdjust) / uDenominator;
        }
        if (uRemainder == uMultiplier)
        {
            uRemainder = 0;
            if (uInteger + 1 == 1024 && iPower < 5)
            {
                ++iPower;
                uInteger = 1;
            }
            else
                ++uInteger;
        }
        strNumber = QString::number(uInteger);
        if (cDecimals)
            strNumber += QString("%1%2").arg(decimalSeparator()).arg(uRemainder, int(cDecimals), 10, QChar('0'));
    }
    return QString("%1 %2").arg(strNumber, suffixes[size_t(iPower)]);
}

QString QuilGlobal::sizePattern()
{
    /* The decimal point is escaped: unescaped, "." would match any character and "1x5 KB"
       would be read as 1.5 KB. */
    const std::array<QString, 6> s = sizeSuffixes();
    return QString("^(?:(?:(\\d+)(?:\\s?(%2|%3|%4|%5|%6|%7))?)|(?:(\\d*)%1(\\d{1,2})(?:\\s?(%3|%4|%5|%6|%7))))$")
        .arg(QRegExp::escape(QString(decimalSeparator())), s[0], s[1], s[2], s[3], s[4], s[5]);
}

quint64 QuilGlobal::parseSize(const QString &strText)
{
    QRegExp regExp(sizePattern());
    if (regExp.indexIn(strText) < 0)
        return 0;

    QString strInteger = regExp.cap(1);
    QString strDecimals;
    QString strSuffix = regExp.cap(2);
    if (strInteger.isEmpty())
    {
        strInteger = regExp.cap(3);
        strDecimals = regExp.cap(4);
        strSuffix = regExp.cap(5);
    }

    const std::array<QString, 6> suffixes = sizeSuffixes();
    quint64 uDenominator = 0;
    if (strSuffix.isEmpty())
        uDenominator = 1;
    else
        for (size_t i = 0, uPower = 1; i < suffixes.size(); ++i, uPower *= 1024)
            if (strSuffix == suffixes[i])
            {
                uDenominator = uPower;
                break;
            }

    const quint64 uInteger = strInteger.toULongLong();
    if (uDenominator == 1)
        return uInteger;
    const quint64 uHundredths = strDecimals.leftJustified(2, '0').toULongLong();
    return uDenominator * uHundredths / 100 + uDenominator * uInteger;
}

QChar QuilGlobal::decimalSeparator()
{
    return QLocale::system().decimalPoint();
}

QString QuilGlobal::toString(KMediumVariant enmVariant)
{
    switch (int32_t(enmVariant))
    {
    case 0: return tr("Dynamically allocated storage");
    case 1: return tr("Dynamically allocated storage split into files of less than 2GB");
    case 0x10000: return tr("Fixed size storage");
    case 0x10001: return tr("Fixed size storage split into files of less than 2GB");
    default: return QString();
    }
}

QString QuilGlobal::replaceHtmlEntities(QString strText)
{
    return strText.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;").replace('\"', "&quot;");
}

QString QuilGlobal::emphasizeHtml(const QString &strText)
{
    return markUp(strText, "<b>", "</b>", "<i>", "</i>", "</p><p>");
}

QString QuilGlobal::highlightHtml(const QString &strText, bool fToolTip)
{
    if (fToolTip)
        return markUp(strText, QString(), QString(), QString(), QString(), "<br>");
    return markUp(strText, "<font color=#0000CC>", "</font>", "<font color=#008000>", "</font>", "</p><p>");
}

QString QuilGlobal::removeAccelMark(const QString &strText)
{
    QString strResult = strText;
    QRegExp accelInParens("\\(&[a-zA-Z]\\)");
    const int iPos = accelInParens.indexIn(strResult);
    if (iPos >= 0)
        strResult.remove(iPos, accelInParens.matchedLength());
    else
    {
        const int iAmp = strResult.indexOf('&');
        if (iAmp >= 0)
            strResult.remove(iAmp, 1);
    }
    return strResult;
}

QString QuilGlobal::insertKeyToActionText(const QString &strText, const QString &strKey)
{
    if (strKey.isEmpty() || strKey.compare("None", Qt::CaseInsensitive) == 0)
        return strText;
    return QString("%1 \tHost+%2").arg(strText, QKeySequence(strKey).toString(QKeySequence::NativeText));
}

QString QuilGlobal::extractKeyFromActionText(const QString &strText)
{
    QRegExp regExp(".* \\t\\Host\\+(.+)");
    if (regExp.exactMatch(strText))
        return regExp.cap(1);
    return QString();
}

QString QuilGlobal::toCOMPortName(ulong uIRQ, ulong uIOBase) const
{
    return portName(g_aCOMPorts, uIRQ, uIOBase, m_strUserDefinedPort);
}

QString QuilGlobal::toLPTPortName(ulong uIRQ, ulong uIOBase) const
{
    return portName(g_aLPTPorts, uIRQ, uIOBase, m_strUserDefinedPort);
}

bool QuilGlobal::toCOMPortNumbers(const QString &strName, ulong &uIRQ, ulong &uIOBase)
{
    return portNumbers(g_aCOMPorts, strName, uIRQ, uIOBase);
}

bool QuilGlobal::toLPTPortNumbers(const QString &strName, ulong &uIRQ, ulong &uIOBase)
{
    return portNumbers(g_aLPTPorts, strName, uIRQ, uIOBase);
}

QStringList QuilGlobal::COMPortNames()
{
    QStringList names;
    for (const PortConfig &port : g_aCOMPorts)
        names << QString::fromLatin1(port.pszName);
    return names;
}

QString QuilGlobal::joinNames(const QStringList &names)
{
    if (names.size() < 2)
        return names.value(0);
    return QString("%1 %2 %3").arg(names.mid(0, names.size() - 1).join(", "), tr("and"), names.last());
}

QString QuilGlobal::shortLocation(const QString &strPath)
{
    return QFileInfo(strPath).fileName();
}

QString QuilGlobal::hostPlatformInfo()
{
    QString strPlatform = QString("linux.%1").arg(QSysInfo::WordSize);
    /* The kernel release ("6.1.0-18-amd64"): major.minor as the version, the rest as the build. */
    const QString strKernel = QSysInfo::kernelVersion();
    QRegExp kernel("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?");
    QString strVersion = strKernel;
    QString strBuild = QStringLiteral("0");
    if (kernel.indexIn(strKernel) >= 0)
    {
        strVersion = QString("%1.%2").arg(kernel.cap(1), kernel.cap(2));
        if (!kernel.cap(3).isEmpty())
            strBuild = kernel.cap(3);
    }
    strPlatform += QString(" [Distribution: %1 | Version: %2 | Build: %3]").arg(osReleaseName(), strVersion, strBuild);
    return strPlatform;
}
