// The schedule of the new-version check: its period list, the stored form and the next date.
#include <net/UpdateCheckData.h>

#include <QCoreApplication>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace {

/* The list is filled on the GUI thread and read by the settings serializer's thread. */
QMutex g_periodMutex;
QList<UpdateCheckPeriodEntry> g_periods;
QDate (*g_pfnUpdateToday)() = nullptr;

// Every date in the schedule is reckoned from here, so a function given to setTodayFunction()
// moves the due test and the next date together.
QDate updateToday()
{
    return g_pfnUpdateToday ? g_pfnUpdateToday() : QDate::currentDate();
}

// Indexed by the branch index, so the order must follow the Branch constants; decode() compares
// against the same words.
const char *const g_apszUpdateBranchNames[] = {"stable", "allrelease", "withbetas"};

/** The list, filled first when it is empty. */
QList<UpdateCheckPeriodEntry> filledPeriods()
{
    {
        // This lock ends with its block because populate() takes the same non-recursive mutex;
        // holding it across that call would deadlock.
        QMutexLocker lock(&g_periodMutex);
        if (!g_periods.isEmpty())
            return g_periods;
    }
    UpdateCheckData::populate();
    QMutexLocker lock(&g_periodMutex);
    return g_periods;
}

} // namespace

UpdateCheckData::UpdateCheckData(const QString &strData) : m_strData(strData)
{
    decode();
}

// The next date is counted from today, so building a record from indexes also restarts its period.
UpdateCheckData::UpdateCheckData(int iPeriodIndex, int iBranchIndex)
    : m_iPeriodIndex(iPeriodIndex), m_iBranchIndex(iBranchIndex)
{
    encode();
}

void UpdateCheckData::populate()
{
    // The text is translated for display, while the key goes into the settings and must stay the
    // same in every language. encode() splits a key at its space into count and unit, and decode()
    // splits the record at comma and space, so a key must not contain that pair.
    static const struct
    {
        const char *pszText;
        const char *pszKey;
    } s_aPeriods[] = {
        {QT_TRANSLATE_NOOP("QuilUpdateDlg", "1 day"), "1 d"},    {QT_TRANSLATE_NOOP("QuilUpdateDlg", "2 days"), "2 d"},
        {QT_TRANSLATE_NOOP("QuilUpdateDlg", "3 days"), "3 d"},   {QT_TRANSLATE_NOOP("QuilUpdateDlg", "4 days"), "4 d"},
        {QT_TRANSLATE_NOOP("QuilUpdateDlg", "5 days"), "5 d"},   {QT_TRANSLATE_NOOP("QuilUpdateDlg", "6 days"), "6 d"},
        {QT_TRANSLATE_NOOP("QuilUpdateDlg", "1 week"), "1 w"},   {QT_TRANSLATE_NOOP("QuilUpdateDlg", "2 weeks"), "2 w"},
        {QT_TRANSLATE_NOOP("QuilUpdateDlg", "3 weeks"), "3 w"},  {QT_TRANSLATE_NOOP("QuilUpdateDlg", "1 month"), "1 m"},
    };
    QList<UpdateCheckPeriodEntry> periods;
    for (const auto &period : s_aPeriods)
        periods << UpdateCheckPeriodEntry{QCoreApplication::translate("QuilUpdateDlg", period.pszText),
                                          QLatin1String(period.pszKey)};
    // Translation is done before the lock is taken. The list is replaced as a whole, so a further
    // call renews the texts in the current language without adding entries.
    QMutexLocker lock(&g_periodMutex);
    g_periods = periods;
}

QList<UpdateCheckPeriodEntry> UpdateCheckData::list()
{
    QMutexLocker lock(&g_periodMutex);
    return g_periods;
}

void UpdateCheckData::setTodayFunction(QDate (*pfnToday)())
{
    g_pfnUpdateToday = pfnToday;
}

bool UpdateCheckData::isNeedToCheck() const
{
    /* A null date is the earliest date there is. */
    return !isNoNeedToCheck() && (!m_date.isValid() || updateToday() >= m_date);
}

QString UpdateCheckData::branchName() const
{
    // An index outside the name table gives a null string instead of a read past its end.
    if (m_iBranchIndex < 0 || m_iBranchIndex > BranchWithBetas)
        return QString();
    return QLatin1String(g_apszUpdateBranchNames[m_iBranchIndex]);
}

QString UpdateCheckData::date() const
{
    if (isNoNeedToCheck())
        return QCoreApplication::translate("QuilUpdateDlg", "Never");
    /* No date yet (a schedule never written) is a check that is due: today. */
    return QLocale().toString(m_date.isValid() ? m_date : updateToday(), QLocale::ShortFormat);
}

void UpdateCheckData::decode()
{
    // This form carries no date or branch, so both members keep their initial values.
    if (m_strData == QLatin1String("never"))
    {
        m_iPeriodIndex = PeriodNever;
        return;
    }
    const QStringList parts = m_strData.split(QLatin1String(", "), Qt::SkipEmptyParts);
    if (parts.size() > 0)
    {
        const QList<UpdateCheckPeriodEntry> periods = filledPeriods();
        // A key that is not in the list falls back to the first entry, one day.
        m_iPeriodIndex = 0;
        for (int i = 0; i < periods.size(); ++i)
            if (periods.at(i).key == parts.at(0))
            {
                m_iPeriodIndex = i;
                break;
            }
    }
    if (parts.size() > 1)
    {
        m_date = QDate::fromString(parts.at(1), Qt::ISODate);
        // An unreadable date becomes today, which makes the check due at once.
        if (!m_date.isValid())
            m_date = updateToday();
    }
    if (parts.size() > 2)
    {
        if (parts.at(2) == QLatin1String("withbetas"))
            m_iBranchIndex = BranchWithBetas;
        else if (parts.at(2) == QLatin1String("allrelease"))
            m_iBranchIndex = BranchAllRelease;
        else
            m_iBranchIndex = BranchStable;
    }
}

void UpdateCheckData::encode()
{
    if (isNoNeedToCheck())
    {
        m_strData = QLatin1String("never");
        return;
    }
    const QList<UpdateCheckPeriodEntry> periods = filledPeriods();
    // An index outside the list is written as the first period; filledPeriods() supplies ten
    // entries, so entry 0 exists.
    const int iPeriod = m_iPeriodIndex >= 0 && m_iPeriodIndex < periods.size() ? m_iPeriodIndex : 0;
    const QStringList keyParts = periods.at(iPeriod).key.split(QLatin1Char(' '));
    const int cUnits = keyParts.value(0).toInt();
    const QString strUnit = keyParts.value(1);
    const QDate today = updateToday();
    if (strUnit == QLatin1String("w"))
        m_date = today.addDays(7 * cUnits);
    else if (strUnit == QLatin1String("m"))
        m_date = today.addMonths(cUnits); /* calendar months: Jan 31 + 1 is the last of February */
    else
        m_date = today.addDays(cUnits);
    // For "2 w" and the stable branch the date is 14 days from today, and the text is the key,
    // that date in ISO form and "stable", in the order decode() reads them.
    m_strData = QStringLiteral("%1, %2, %3").arg(periods.at(iPeriod).key, m_date.toString(Qt::ISODate), branchName());
}
