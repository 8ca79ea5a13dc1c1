// The HTML details of failed calls: pages per chained record, the rows of the table and the
// printed result codes.
#include "reporter-test.h"

#include <gtest/gtest.h>

namespace {

using R = QuilProblemReporter;

class ErrorFormatTest : public ReporterTest
{
protected:
    /** A machine call failing with rc that leaves the chain on the thread. */
    CMachine failing(HRESULT rc, std::vector<fakeapi::ErrorEntry> chain)
    {
        fakeapi::Machine *pRaw = m_pRoot->addMachine(u"vm");
        // The fake's next calls return rc and leave the chain as their error records. This has to
        // be set before the call below, which is there only to fail; its result is dropped.
        pRaw->script = {rc, std::move(chain)};
        CMachine machine(static_cast<IMachine *>(pRaw));
        machine.GetName();
        return machine;
    }
};

TEST_F(ErrorFormatTest, AChainGivesOnePagePerRecord)
{
    // The three records differ on purpose: one with an interface id, one with markup in its text,
    // and one with markup in its component and no text at all.
    const CMachine machine = failing(E_FAIL, {{E_FAIL, u"{11111111-2222-3333-4444-555555555555}", u"First", u"one"},
                                              {E_INVALIDARG, u"", u"Second", u"two <b>"},
                                              {E_ACCESSDENIED, u"", u"Third<i>", u""}});
    const QString strDetails = R::formatErrorInfo(machine);
    ASSERT_TRUE(strDetails.startsWith("<qt>") && strDetails.endsWith("</qt>"));
    // Cuts off "<qt>" (4 characters) and "</qt>" (5), 9 in all, so that the split leaves only the
    // pages.
    const QStringList pages = strDetails.mid(4, strDetails.size() - 9).split("<!--EOP-->");
    ASSERT_EQ(pages.size(), 3);
    // A text gets a closing full stop and its markup is escaped. An empty text gives no paragraph,
    // not an empty one.
    const char *const texts[] = {"<p>one.</p>", "<p>two &lt;b&gt;.</p>", ""};
    for (int i = 0; i < 3; ++i)
    {
        const QStringList parts = pages[i].split("<!--EOM-->");
        // The marker stands once in each page, with the message before it and the table after it.
        ASSERT_EQ(parts.size(), 2) << i;
        EXPECT_EQ(parts[0], texts[i]) << i;
        EXPECT_TRUE(parts[1].startsWith("<table bgcolor=#EEEEEE border=0 cellspacing=0 cellpadding=0 width=100%>"));
        EXPECT_TRUE(parts[1].endsWith("</table>"));
    }
    // The first page carries the wrapper's own code, so it has no callee row.
    EXPECT_TRUE(pages[0].contains("<tr><td>Result&nbsp;Code: </td><td><tt>"));
    EXPECT_TRUE(pages[0].contains("<tr><td>Component: </td><td>First</td></tr>"));
    EXPECT_FALSE(pages[0].contains("Callee&nbsp;RC"));
    EXPECT_TRUE(pages[2].contains("<td>Third&lt;i&gt;</td>"));
}

TEST_F(ErrorFormatTest, AServersSourcePlaceGoesToTheDetails)
{
    /* The two forms of the server's texts that name a place in its sources: an assertion's, and
       the last line of an exception's text. */
    const struct
    {
        const char16_t *pwszText;
        const char *pszKeptEnd; ///< the end of the text that stays, as HTML
        const char *pszPlace;   ///< the details' source row
        const char *pszGone;    ///< what the text no longer holds
    } aCases[] = {
        {u"Assertion failed: [a && b] at '/src/x.cpp' (12) in X::y.\nCOM RC = E_FAIL (0x80004005).\n"
         u"Please contact the product vendor!",
         "<p>Assertion failed: [a &amp;&amp; b].</p><p>COM RC = E_FAIL (0x80004005).</p><p>Please contact the product "
         "vendor!.</p>",
         "/src/x.cpp:12 (X::y)", "x.cpp"},
        {u"Error parsing '/home/u/a.quil': Start tag expected, '<' not found (line 1).\n"
         u"/src/Main/src-server/src/machine/machine.cpp[368] (Machine::init)",
         "Start tag expected, <b><nobr>'&lt;'</nobr></b> not found (line 1).</p>",
         "/src/Main/src-server/src/machine/machine.cpp:368 (Machine::init)", "machine.cpp"},
        {u"Unknown exception\n/src/y.cpp[7] (Y::z)", "<p>Unknown exception.</p>", "/src/y.cpp:7 (Y::z)", "y.cpp"},
    };
    // In the first case "at '/src/x.cpp' (12) in X::y" leaves the message and becomes the row
    // "/src/x.cpp:12 (X::y)". The other two have "/src/y.cpp[7] (Y::z)" as their last line, which
    // turns into "/src/y.cpp:7 (Y::z)".
    for (const auto &c : aCases)
    {
        const std::string strCase = QString::fromStdU16String(c.pwszText).toStdString();
        const CMachine machine = failing(E_FAIL, {{E_FAIL, u"", u"Quillstone", c.pwszText}});
        const QStringList parts = R::formatErrorInfo(machine).split("<!--EOM-->");
        ASSERT_EQ(parts.size(), 2) << strCase;
        EXPECT_FALSE(parts[0].contains(c.pszGone)) << parts[0].toStdString();
        // Only the end is compared, because the second case's opening, with the file name, has
        // markup of its own that is not at issue here. Each remaining line becomes a paragraph and
        // gets a full stop, even after "vendor!".
        EXPECT_TRUE(parts[0].endsWith(c.pszKeptEnd)) << parts[0].toStdString();
        EXPECT_TRUE(parts[1].contains(QString("<tr><td>Source: </td><td><tt>%1</tt></td></tr>").arg(c.pszPlace)))
            << parts[1].toStdString();
    }

    /* Any other text stays whole, with no such row. */
    for (const char16_t *pwszText : {u"Machine 'a' at 'b' (1) in c.", u"The name x[1] (y) is taken",
                                     u"Two lines\nthe second [1] (of them)"})
    {
        // These texts come close to the two forms: a quoted name with a number, but no failed
        // assertion, and a number in brackets followed by parentheses inside an ordinary sentence.
        // Taking them for source places would cut words out of the message.
        const CMachine plain = failing(E_FAIL, {{E_FAIL, u"", u"Quillstone", pwszText}});
        EXPECT_FALSE(R::formatErrorInfo(plain).contains("Source: "))
            << QString::fromStdU16String(pwszText).toStdString();
    }
}

TEST_F(ErrorFormatTest, AFileOperationsStatusIsGivenInWordsAndKeptInTheDetails)
{
    const struct
    {
        const char16_t *pwszText;
        const char *pszWords; ///< null: no reason known
    } aCases[] = {
        {u"Runtime error writing '/vms/Small/Small.quil-tmp': VERR_DISK_FULL", "the disk is full"},
        {u"Could not rename the directory '/vms/Alpha' to '/vms/Bravo' to save the settings file (VERR_ALREADY_EXISTS)",
         "a folder named <b>Bravo</b> already exists in <b><nobr>/vms</nobr></b>"},
        {u"Could not rename the settings file '/vms/a.quil' to '/vms/b.quil' (VERR_ALREADY_EXISTS)",
         "a file or folder of that name already exists"},
        {u"Opening '/vms/a.quil' failed (VERR_ACCESS_DENIED)", "access to a file or folder was denied"},
        {u"Writing '/vms/a.quil' failed (VERR_FILE_TOO_BIG)", "the file would be larger than this system allows"},
        {u"Something failed (VERR_NOT_SUPPORTED)", nullptr},
        {u"A machine name cannot consist of blanks only", nullptr},
    };
    // The status alone does not settle the words. VERR_ALREADY_EXISTS names the folder Bravo and
    // its parent /vms when a directory was renamed, but gives a general sentence for a settings
    // file. VERR_NOT_SUPPORTED is a status too, yet it has no words and counts as no reason.
    for (const auto &c : aCases)
    {
        const CMachine machine = failing(E_FAIL, {{E_FAIL, u"", u"Machine", c.pwszText}});
        const QString strText = QString::fromUtf16(c.pwszText);
        // Qt holds a null and an empty string equal, so either one passes as "no reason".
        EXPECT_EQ(R::failureReason(machine.errorInfo()), c.pszWords ? QString(c.pszWords) : QString())
            << strText.toStdString();
        const QStringList parts = R::formatErrorInfoBehindReason(machine).split("<!--EOM-->");
        ASSERT_EQ(parts.size(), 2) << strText.toStdString();
        // The reason already stands in the message, so the part before the marker must be empty.
        // The server's full text moves behind it, into the details, ahead of the table.
        EXPECT_TRUE(parts[0].isEmpty()) << parts[0].toStdString();
        EXPECT_TRUE(parts[1].startsWith("<qt><p>")) << parts[1].toStdString();
        EXPECT_TRUE(parts[1].contains("<tr><td>Result&nbsp;Code: </td>")) << parts[1].toStdString();
    }
}

TEST_F(ErrorFormatTest, CalleeRowOnlyForADifferentFailingWrapperCode)
{
    // An empty record has no text, code or component, so the callee's row is all that is left in
    // the table.
    EXPECT_EQ(R::formatErrorInfo(COMErrorRecord(), E_FAIL),
              "<qt><!--EOM--><table bgcolor=#EEEEEE border=0 cellspacing=0 cellpadding=0 width=100%>"
              "<tr><td>Callee&nbsp;RC: </td><td><tt>" + R::formatResultCode(E_FAIL) + "</tt></td></tr></table></qt>");
    // S_OK is no failure, and neither is 1: an HRESULT fails only when its top bit is set, that
    // is, when it is negative.
    EXPECT_FALSE(R::formatErrorInfo(COMErrorRecord(), S_OK).contains("Callee&nbsp;RC"));
    EXPECT_FALSE(R::formatErrorInfo(COMErrorRecord(), 1).contains("Callee&nbsp;RC"));

    // The record says E_INVALIDARG while the call itself returned E_FAIL. The two differ and the
    // call's code is a failure, so it gets a row of its own.
    const CMachine other = failing(E_FAIL, {{E_INVALIDARG, u"", u"C", u"t"}});
    EXPECT_TRUE(R::formatErrorInfo(other).contains("Callee&nbsp;RC: </td><td><tt>" + R::formatResultCode(E_FAIL)));
}

TEST_F(ErrorFormatTest, ResultCodesArePrintedWithTheirNames)
{
    EXPECT_EQ(R::formatResultCode(E_FAIL), "E_FAIL (0x80004005)");
    EXPECT_EQ(R::formatResultCode(E_NOTIMPL), "E_NOTIMPL (0x80004001)");
    // Unknown everywhere: the bare number.
    EXPECT_EQ(R::formatResultCode(int32_t(0x80ABFEDC)), "0x80ABFEDC");
}

TEST_F(ErrorFormatTest, AWarningCodeIsLookedUpWithTheSeverityBit)
{
    // 0x00004005 names nothing itself; with bit 31 it is E_FAIL, printed without the bit.
    EXPECT_EQ(R::formatResultCode(0x00004005), "E_FAIL (0x00004005)");
}

} // namespace
