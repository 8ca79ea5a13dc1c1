// UpdateCheckData: the schedule of the new-version check as it is kept under "GUI/UpdateDate":
// "never", or the period key, the next check date (ISO) and the release branch, as in
// "1 d, 2011-10-20, stable". The check and the Update settings page share it.
#pragma once

#include <QDate>
#include <QList>
#include <QString>

/** One period of the list: the text shown (translated) and the key stored. */
struct UpdateCheckPeriodEntry
{
    QString text;
    QString key;
    /** Entries are equal when their texts or their keys are. */
    bool operator==(const UpdateCheckPeriodEntry &other) const { return text == other.text || key == other.key; }
};

class UpdateCheckData
{
public:
    enum
    {
        PeriodNever = -2,
    };
    enum
    {
        BranchStable = 0,
        BranchAllRelease = 1,
        BranchWithBetas = 2,
    };

    /** Reads the stored form; an empty one makes a check due at once. */
    explicit UpdateCheckData(const QString &strData);
    /** The schedule of that period and branch, its next check date counted from today. */
    UpdateCheckData(int iPeriodIndex, int iBranchIndex);

    /** Fills the process-wide period list anew, in the current language. */
    static void populate();
    /** A copy of the period list as it is. */
    static QList<UpdateCheckPeriodEntry> list();
    /** The day that counts as today; tests replace it (null: the system's clock). */
    static void setTodayFunction(QDate (*pfnToday)());

    /** A check is due: not never and today is on or after the next check date. */
    bool isNeedToCheck() const;
    bool isNoNeedToCheck() const { return m_iPeriodIndex == PeriodNever; }
    QString data() const { return m_strData; }
    int periodIndex() const { return m_iPeriodIndex; }
    int branchIndex() const { return m_iBranchIndex; }
    /** The branch key; empty for an index out of range. */
    QString branchName() const;
    /** "Never" when off, else the next check date in the locale's short form (empty when unknown). */
    QString date() const;
    QDate nextCheckDate() const { return m_date; }

private:
    void decode();
    void encode();

    QString m_strData;
    int m_iPeriodIndex = 0;
    QDate m_date;
    int m_iBranchIndex = BranchStable;
};
