#include <globals/QuilGlobal.h>

#include <gtest/gtest.h>

namespace {

TEST(Formatting, SizesRoundByMode)
{
    struct Case
    {
        quint64 cb;
        uint cDecimals;
        int iMode;
        const char *pszText;
    };
    const Case aCases[] = {
        {0, 2, 0, "0 B"},
        {1023, 2, 0, "1023 B"},
        {1024, 2, 0, "1.00 KB"},
        {1536, 2, 0, "1.50 KB"},
        {1047552, 2, 0, "1023.00 KB"},
        {1048575, 2, 0, "1.00 MB"},
        {1048575, 2, 1, "1023.99 KB"},
        {1073741823, 2, 0, "1.00 GB"},
        {1073741823, 2, 1, "1023.99 MB"},
        {1536, 0, 0, "2 KB"},
        {1536, 0, 1, "1 KB"},
        {1025, 2, 2, "1.01 KB"},
        {1025, 2, 1, "1.00 KB"},
        /* Past the last suffix the integer keeps growing. */
        {quint64(1024) << 50, 2, 0, "1024.00 PB"},
        {(quint64(1024) << 50) - 1, 2, 0, "1024.00 PB"},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(QuilGlobal::formatSize(c.cb, c.cDecimals, c.iMode), c.pszText) << c.cb << " " << c.iMode;
}

TEST(Formatting, ParsesSizes)
{
    struct Case
    {
        const char *pszText;
        quint64 cb;
    };
    const Case aCases[] = {
        {"2 GB", 2147483648ULL},
        {"1.5 KB", 1536},
        {"1.25MB", 1310720},
        {"10", 10},
        {"10 B", 10},
        {".5 KB", 512},
        {"1.5", 0},  // decimals need a suffix of kilobytes or more
        {"1.5 B", 0},
        {"1x5 KB", 0}, // the decimal point is matched as itself
        {"2 gb", 0},   // suffixes are case-sensitive
        {"1.123 KB", 0},
        {"", 0},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(QuilGlobal::parseSize(c.pszText), c.cb) << c.pszText;
}

TEST(Formatting, AcceleratorMarksAndHostKeys)
{
    EXPECT_EQ(QuilGlobal::removeAccelMark("&File"), "File");
    EXPECT_EQ(QuilGlobal::removeAccelMark("File (&F)"), "File ");
    EXPECT_EQ(QuilGlobal::removeAccelMark("Save && &Quit"), "Save & &Quit");
    EXPECT_EQ(QuilGlobal::removeAccelMark("Plain"), "Plain");

    const QString strText = QuilGlobal::insertKeyToActionText("Pause", "P");
    EXPECT_EQ(strText, "Pause \tHost+P");
    EXPECT_EQ(QuilGlobal::extractKeyFromActionText(strText), "P");
    EXPECT_EQ(QuilGlobal::insertKeyToActionText("Pause", "none"), "Pause");
    EXPECT_EQ(QuilGlobal::insertKeyToActionText("Pause", ""), "Pause");
    EXPECT_TRUE(QuilGlobal::extractKeyFromActionText("Pause").isNull());
}

TEST(Formatting, Ports)
{
    QuilGlobal &global = QuilGlobal::instance();
    EXPECT_EQ(global.toCOMPortName(4, 0x3E8), "COM3");
    EXPECT_EQ(global.toCOMPortName(4, 0x3E9), "User-defined");
    EXPECT_EQ(global.toLPTPortName(5, 0x278), "LPT3");
    ulong uIRQ = 99, uIOBase = 99;
    EXPECT_FALSE(QuilGlobal::toCOMPortNumbers("com2", uIRQ, uIOBase));
    EXPECT_EQ(uIRQ, 99u);
    EXPECT_TRUE(QuilGlobal::toCOMPortNumbers("COM2", uIRQ, uIOBase));
    EXPECT_EQ(uIRQ, 3u);
    EXPECT_EQ(uIOBase, 0x2F8u);
    EXPECT_EQ(QuilGlobal::COMPortNames(), QStringList({"COM1", "COM2", "COM3", "COM4"}));
}

TEST(Formatting, Html)
{
    EXPECT_EQ(QuilGlobal::replaceHtmlEntities("a&b<c>\"d\""), "a&amp;b&lt;c&gt;&quot;d&quot;");
    EXPECT_EQ(QuilGlobal::emphasizeHtml("Cannot open 'disk.qdi' of {12345678-1234-1234-1234-123456789abc}.\nx<y"),
              "Cannot open <b><nobr>'disk.qdi'</nobr></b> of "
              "<i><nobr>{12345678-1234-1234-1234-123456789abc}</nobr></i>.</p><p>x&lt;y");
    /* Minimal matching: two quoted words stay two. */
    EXPECT_EQ(QuilGlobal::emphasizeHtml("'a' and 'b'"), "<b><nobr>'a'</nobr></b> and <b><nobr>'b'</nobr></b>");
    EXPECT_EQ(QuilGlobal::highlightHtml("('a')\nb", true), "(<nobr>'a'</nobr>)<br>b");
    EXPECT_EQ(QuilGlobal::highlightHtml("'a'"), "<font color=#0000CC><nobr>'a'</nobr></font>");
}

TEST(Formatting, ListsAndVariants)
{
    EXPECT_EQ(QuilGlobal::joinNames({}), "");
    EXPECT_EQ(QuilGlobal::joinNames({"a"}), "a");
    EXPECT_EQ(QuilGlobal::joinNames({"a", "b"}), "a and b");
    EXPECT_EQ(QuilGlobal::joinNames({"a", "b", "c"}), "a, b and c");
    EXPECT_EQ(QuilGlobal::shortLocation("/home/u/disk.qdi"), "disk.qdi");
    EXPECT_EQ(QuilGlobal::toString(KMediumVariant(0x10001)), "Fixed size storage split into files of less than 2GB");
    EXPECT_TRUE(QuilGlobal::toString(KMediumVariant_VmdkESX).isNull());
}

TEST(Formatting, HostPlatformInfo)
{
    const QString strInfo = QuilGlobal::hostPlatformInfo();
    EXPECT_TRUE(strInfo.startsWith("linux.64 [Distribution: ")) << qPrintable(strInfo);
    EXPECT_TRUE(QRegExp(".* \\| Version: \\d+\\.\\d+ \\| Build: \\d+\\]").exactMatch(strInfo)) << qPrintable(strInfo);
}

} // namespace
