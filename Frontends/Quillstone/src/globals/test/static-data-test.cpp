#include <globals/QuilGlobal.h>
#include <globals/static-data.h>

#include <gtest/gtest.h>

namespace {

TEST(StaticData, GuessesTheGuestOSTypeFromAMachineName)
{
    struct Case
    {
        const char *pszName;
        const char *pszTypeId; ///< null: no row matches
    };
    const Case aCases[] = {
        {"My Windows 7 x64 machine", "Windows7_64"},
        {"Windows 95", "Windows95"},
        {"Win2k", "Windows2000"},
        {"Windows 3.1", "Windows31"},
        {"Windows", "WindowsXP"},
        {"windows server 2008", "WindowsVista"},
        {"XP", "WindowsXP"},
        {"my XP box 64", "WindowsXP_64"},
        {"OS/2 Warp 4.5", "OS2Warp45"},
        {"OS2 Warp 3", "OS2Warp3"},
        {"Ubuntu lucid 64", "Ubuntu_64"},
        {"Linux 2.6", "Linux26"},
        {"lnx24", "Linux24"},
        {"Tessel 64", "Tessel_64"},
        {"MakerOS 11", "MakerOS11"},
        {"zzz", nullptr},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(guessOSTypeId(c.pszName), c.pszTypeId ? QString(c.pszTypeId) : QString()) << c.pszName;

    /* "XPS" has no word boundary after the XP, so row 7 does not take it. */
    const QList<OSTypePattern> &rows = gOSTypePatterns();
    ASSERT_EQ(rows.size(), 75);
    EXPECT_STREQ(rows.at(6).pszTypeId, "WindowsXP");
    EXPECT_FALSE(QString("XPS").contains(rows.at(6).pattern));
    EXPECT_TRUE(QString("XP").contains(rows.at(6).pattern));
    EXPECT_STREQ(rows.last().pszTypeId, "Other");
}

TEST(StaticData, EveryPatternIsValidAndEvery64BitRowPrecedesItsTwin)
{
    const QList<OSTypePattern> &rows = gOSTypePatterns();
    for (qsizetype i = 0; i < rows.size(); ++i)
    {
        EXPECT_TRUE(rows.at(i).pattern.isValid()) << qPrintable(rows.at(i).pattern.pattern());
        const QString strId = QString::fromLatin1(rows.at(i).pszTypeId);
        if (strId.endsWith("_64") && i + 1 < rows.size())
        {
            const QString strNext = QString::fromLatin1(rows.at(i + 1).pszTypeId);
            if (strNext + "_64" == strId)
                continue;
            /* Only the catch-all Linux row has no twin right after it. */
            EXPECT_EQ(strId, "Linux26_64") << i;
        }
    }
    /* Every guessed id has an icon. */
    const QStringList iconIds = QuilGlobal::osTypeIconIds();
    for (const OSTypePattern &row : rows)
        EXPECT_TRUE(iconIds.contains(row.pszTypeId)) << row.pszTypeId;
}

TEST(StaticData, FileExtensionsAndPatterns)
{
    EXPECT_TRUE(QuilGlobal::hasAllowedExtension("Machine.XML", gMachineFileExtensions()));
    EXPECT_TRUE(QuilGlobal::hasAllowedExtension("machinexml", gMachineFileExtensions()));
    EXPECT_FALSE(QuilGlobal::hasAllowedExtension("machine.ova", gMachineFileExtensions()));
    EXPECT_TRUE(QuilGlobal::hasAllowedExtension("a.quil-extpack", gExtPackFileExtensions()));
    EXPECT_TRUE(QuilGlobal::hasAllowedExtension("a.OVA", gApplianceFileExtensions()));
    EXPECT_FALSE(QuilGlobal::hasAllowedExtension("a.ova", {}));

    QRegExp ellipsis = gCompactEllipsis();
    ASSERT_GE(ellipsis.indexIn("x <compact elipsis=\"middle\">/long/path</compact> y"), 0);
    EXPECT_EQ(ellipsis.cap(2), "middle");
    EXPECT_EQ(ellipsis.cap(3), "/long/path");
    EXPECT_EQ(QString("<b>bold</b> text").remove(gTagStripper()), "bold text");
    EXPECT_TRUE(QRegExp(gLanguageIdPattern).exactMatch("de_DE"));
    EXPECT_FALSE(QRegExp(gLanguageIdPattern).exactMatch("DE"));
    EXPECT_EQ(QString(gDetailsKeyValueRow).arg("Name", "m"), "<tr><td><nobr>Name:</nobr></td><td/><td>m</td></tr>");
}

} // namespace
