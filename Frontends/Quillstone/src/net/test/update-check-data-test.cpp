// The schedule of the new-version check: its stored form read and made, on a fixed today.
#include <net/UpdateCheckData.h>

#include <gtest/gtest.h>

namespace updatecheckdatatest {

QDate g_today(2011, 10, 6);
QDate fixedToday()
{
    return g_today;
}

class UpdateCheckDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_today = QDate(2011, 10, 6);
        UpdateCheckData::setTodayFunction(fixedToday);
    }
    void TearDown() override { UpdateCheckData::setTodayFunction(nullptr); }
};

TEST_F(UpdateCheckDataTest, StoredFormsRead)
{
    struct Case
    {
        const char *pszStored;
        int iPeriod;
        QDate date;
        int iBranch;
        bool fDue;
    } const aCases[] = {
        {"", 0, QDate(), 0, true},
        {"never", UpdateCheckData::PeriodNever, QDate(), 0, false},
        {"2 w, 2011-10-20, withbetas", 7, QDate(2011, 10, 20), 2, false},
        {"1 m, 2011-10-06, allrelease", 9, QDate(2011, 10, 6), 1, true},
        {"5 x, 2011-10-20, stable", 0, QDate(2011, 10, 20), 0, false}, /* unknown period: "1 d" */
        {"3 d, yesterday, stable", 2, QDate(2011, 10, 6), 0, true},    /* bad date: today */
        {"1 w, 2011-10-01, nightly", 6, QDate(2011, 10, 1), 0, true},  /* unknown branch: stable */
        {"1 w", 6, QDate(), 0, true},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszStored);
        const UpdateCheckData data{QString::fromLatin1(c.pszStored)};
        EXPECT_EQ(data.periodIndex(), c.iPeriod);
        EXPECT_EQ(data.nextCheckDate(), c.date);
        EXPECT_EQ(data.branchIndex(), c.iBranch);
        EXPECT_EQ(data.isNeedToCheck(), c.fDue);
        EXPECT_EQ(data.isNoNeedToCheck(), c.iPeriod == UpdateCheckData::PeriodNever);
        EXPECT_EQ(data.data(), QString::fromLatin1(c.pszStored));
    }
    EXPECT_EQ(UpdateCheckData("never").date(), "Never");
    /* No date yet: the check is due, today. */
    EXPECT_EQ(UpdateCheckData("").date(), QLocale().toString(g_today, QLocale::ShortFormat));
}

TEST_F(UpdateCheckDataTest, SchedulesMade)
{
    struct Case
    {
        QDate today;
        int iPeriod;
        int iBranch;
        const char *pszStored;
    } const aCases[] = {
        {QDate(2011, 10, 6), 0, 0, "1 d, 2011-10-07, stable"},
        {QDate(2011, 10, 6), 7, 2, "2 w, 2011-10-20, withbetas"},
        {QDate(2011, 10, 6), 8, 1, "3 w, 2011-10-27, allrelease"},
        {QDate(2011, 1, 31), 9, 0, "1 m, 2011-02-28, stable"}, /* a calendar month */
        {QDate(2012, 1, 31), 9, 0, "1 m, 2012-02-29, stable"},
        {QDate(2011, 12, 30), 5, 0, "6 d, 2012-01-05, stable"},
        {QDate(2011, 10, 6), UpdateCheckData::PeriodNever, 2, "never"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszStored);
        g_today = c.today;
        const UpdateCheckData data(c.iPeriod, c.iBranch);
        EXPECT_EQ(data.data(), QString::fromLatin1(c.pszStored));
        /* What was made reads back the same. */
        const UpdateCheckData back(data.data());
        EXPECT_EQ(back.periodIndex(), c.iPeriod);
        EXPECT_EQ(back.branchIndex(), c.iPeriod == UpdateCheckData::PeriodNever ? 0 : c.iBranch);
    }
    EXPECT_EQ(UpdateCheckData(0, 7).branchName(), "");
}

TEST_F(UpdateCheckDataTest, PeriodListInOrder)
{
    UpdateCheckData::populate();
    const QList<UpdateCheckPeriodEntry> periods = UpdateCheckData::list();
    ASSERT_EQ(periods.size(), 10);
    EXPECT_EQ(periods.at(0).text, "1 day");
    EXPECT_EQ(periods.at(7).text, "2 weeks");
    EXPECT_EQ(periods.at(9).key, "1 m");
    EXPECT_TRUE((UpdateCheckPeriodEntry{"x", "1 d"} == periods.at(0))) << "equal by key";
}

} // namespace updatecheckdatatest
