// The XML document services through their public classes: values in and out, parsing
// errors, refused input and what a failing safe write leaves on disk.
#include "xml-text.h"

#include <xml/xml.h>
#include <xml/xml-test-hooks.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Parses rText into rDoc and lets the parser's exceptions through to the test. The fixed name
// "test.xml" turns up in error messages, which one of the error cases below relies on.
void parse(const std::string &rText, xml::Document &rDoc)
{
    xml::XmlMemParser().read(rText.data(), rText.size(), RTCString("test.xml"), rDoc);
}

// Reads the bytes as they are on disk. A file that cannot be opened gives an empty string, so a
// comparison with the expected text fails instead of throwing.
std::string readFile(const std::string &rPath)
{
    std::ifstream In(rPath, std::ios::binary);
    std::stringstream Ss;
    Ss << In.rdbuf();
    return Ss.str();
}

// A fresh folder for each instance, removed with everything in it by the destructor, also when an
// ASSERT leaves the test early.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp replaces the six X in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char szTemplate[] = "/tmp/quilxml-XXXXXX";
        m_strPath = mkdtemp(szTemplate);
    }
    ~TempDir() { std::system(("rm -rf '" + m_strPath + "'").c_str()); }
    // Joins the names without creating anything; an empty name gives the folder itself.
    std::string path(const char *pszName) const { return m_strPath + "/" + pszName; }
private:
    std::string m_strPath;
};

TEST(XmlDocument, WritesInCreationOrderAndReadsBack)
{
    xml::Document Doc;
    xml::ElementNode *pRoot = Doc.createRootElement("Root", "\n** header\n");
    pRoot->setAttribute("b", "1");
    pRoot->setAttribute("a", "2");
    pRoot->setAttribute("b", "3"); // replaced in place, not added
    xml::ElementNode *pChild = pRoot->createChild("Child");
    // Tab, line feed and carriage return must be written as character references, because an XML
    // parser turns raw ones in an attribute into spaces. The comparison after parsing depends on
    // it.
    pChild->setAttribute("text", "tab\tlf\ncr\r quote\" amp& lt< gt>");
    pChild->setAttribute("i32", int32_t(-5));
    // The largest 64-bit value would come out as -1 if it went through a signed type on the way.
    pChild->setAttribute("u64", uint64_t(18446744073709551615ULL));
    pChild->setAttribute("flag", true);
    pChild->setAttributeHex("hex", 0x3F8u);
    pChild->setAttributePath("path", RTCString("/home/u/VMs/a\\b.xml"));
    pRoot->createChild("Leaf")->addContent("a < b & c");

    const std::string strText = xmlText(Doc);
    EXPECT_EQ(strText,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!--\n** header\n-->\n"
              "<Root b=\"3\" a=\"2\">\n"
              "  <Child text=\"tab&#9;lf&#10;cr&#13; quote&quot; amp&amp; lt&lt; gt&gt;\" i32=\"-5\" "
              "u64=\"18446744073709551615\" flag=\"true\" hex=\"0x3F8\" path=\"/home/u/VMs/a\\b.xml\"/>\n"
              "  <Leaf>a &lt; b &amp; c</Leaf>\n"
              "</Root>\n");

    xml::Document Back;
    parse(strText, Back);
    // Equal text after a round trip covers the header comment, the attribute order and the escapes
    // together.
    EXPECT_EQ(xmlText(Back), strText);
    const xml::ElementNode *pBackChild = Back.getRootElement()->findChildElement("Child");
    ASSERT_NE(pBackChild, nullptr);
    EXPECT_EQ(pBackChild->getLineNumber(), 6u);
    RTCString str;
    EXPECT_TRUE(pBackChild->getAttributeValue("text", str));
    EXPECT_STREQ(str.c_str(), "tab\tlf\ncr\r quote\" amp& lt< gt>");
    uint32_t u = 0;
    EXPECT_TRUE(pBackChild->getAttributeValue("hex", u)); // the plain getter reads "0x"
    EXPECT_EQ(u, 0x3F8u);
    uint64_t u64 = 0;
    EXPECT_TRUE(pBackChild->getAttributeValue("u64", u64));
    EXPECT_EQ(u64, 18446744073709551615ULL);
    EXPECT_STREQ(Back.getRootElement()->findChildElement("Leaf")->getValue(), "a < b & c");
}

TEST(XmlDocument, GettersLeaveTheOutputAloneWhenAbsentOrMalformed)
{
    xml::Document Doc;
    // Each attribute fails or passes for a reason of its own: "12x" has a character after the
    // digits, 4294967296 is one more than 32 bits hold, "maybe" is no boolean, and "YES" shows
    // that the boolean getter takes upper case.
    parse("<R n=\"12x\" big=\"4294967296\" neg=\"-1\" b=\"maybe\" on=\"YES\"/>", Doc);
    const xml::ElementNode *pRoot = Doc.getRootElement();
    // The three failing calls share this value, so a single check after them shows that none of
    // them wrote to it.
    uint32_t u = 7;
    EXPECT_FALSE(pRoot->getAttributeValue("missing", u));
    EXPECT_FALSE(pRoot->getAttributeValue("n", u));
    EXPECT_FALSE(pRoot->getAttributeValue("big", u));
    EXPECT_EQ(u, 7u);
    int32_t i = 0;
    EXPECT_TRUE(pRoot->getAttributeValue("neg", i));
    EXPECT_EQ(i, -1);
    bool f = false;
    EXPECT_FALSE(pRoot->getAttributeValue("b", f));
    EXPECT_TRUE(pRoot->getAttributeValue("on", f));
    EXPECT_TRUE(f);
    RTCString str("keep");
    EXPECT_FALSE(pRoot->getAttributeValuePath("missing", str));
    EXPECT_STREQ(str.c_str(), "keep");
}

TEST(XmlDocument, ChildLookupsAndNamespaces)
{
    xml::Document Doc;
    parse("<ovf:Envelope xmlns:ovf=\"urn:a\" xmlns:x=\"urn:b\">"
          "<ovf:Item ovf:id=\"1\"/><x:Item x:id=\"2\"/><Other/><ovf:Item ovf:id=\"3\"/></ovf:Envelope>",
          Doc);
    const xml::ElementNode *pRoot = Doc.getRootElement();
    // Without a prefix argument just the local name counts; with one, both must match. Case
    // matters either way.
    EXPECT_TRUE(pRoot->nameEquals("Envelope"));
    EXPECT_TRUE(pRoot->nameEquals("ovf", "Envelope"));
    EXPECT_FALSE(pRoot->nameEquals("x", "Envelope"));
    EXPECT_FALSE(pRoot->nameEquals("envelope"));

    EXPECT_STREQ(pRoot->findChildElement("x", "Item")->findAttributeValue("id"), "2");
    EXPECT_EQ(pRoot->findChildElement("x", "Item")->findAttributeValue("id", "ovf"), nullptr);
    xml::ElementNodesList List;
    EXPECT_EQ(pRoot->getChildElements(List, "Item"), 3);
    // The list is appended to, not cleared, while the return value counts the matches of this call
    // alone: 3 and then 2, so the list holds 5.
    EXPECT_EQ(pRoot->getChildElements(List, "Item", "ovf"), 2);
    EXPECT_EQ(List.size(), 5u);
    // By id: any prefix of the attribute, the first match, exact text; elements without one pass.
    EXPECT_EQ(pRoot->findChildElementFromId("3"), List.back());
    EXPECT_STREQ(pRoot->findChildElementFromId("2")->getPrefix(), "x");
    EXPECT_EQ(pRoot->findChildElementFromId("03"), nullptr);
    // An empty id finds nothing, not even the element that has no id attribute.
    EXPECT_EQ(pRoot->findChildElementFromId(""), nullptr);
    EXPECT_EQ(pRoot->findChildElementFromId(nullptr), nullptr);

    xml::NodesLoop Loop(*pRoot, "Item");
    std::string strIds;
    // forAllNodes returns null after the last match, which ends the loop. The matches come in
    // document order across both prefixes, hence "123".
    while (const xml::ElementNode *pItem = Loop.forAllNodes())
        strIds += pItem->findAttributeValue("id");
    EXPECT_EQ(strIds, "123");
    xml::NodesLoop All(*pRoot);
    int c = 0;
    while (All.forAllNodes())
        c++;
    // Without a name the loop visits every child element, "Other" included.
    EXPECT_EQ(c, 4);

    // Written back, the prefixes stand where they were read.
    EXPECT_EQ(xmlText(Doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<ovf:Envelope>\n"
                           "  <ovf:Item ovf:id=\"1\"/>\n"
                           "  <x:Item x:id=\"2\"/>\n"
                           "  <Other/>\n"
                           "  <ovf:Item ovf:id=\"3\"/>\n"
                           "</ovf:Envelope>\n");
}

// What the parser keeps of text, references, comments and prefixes, and that a document that
// fails to parse leaves the target as it was.
TEST(XmlParser, TextReferencesCommentsAndFailures)
{
    xml::Document Doc;
    parse("<!--one--><!--two-->\n"
          "<p:R xmlns:p=\"urn:p\" a=\"x&amp;#38;y\" p:b=\"&#38;&lt;&#x41;\">\n"
          "  <A>  </A><B>\n</B><C><!--in--><D/>\n</C>\n"
          "  mixed <![CDATA[c&d]]> &amp; end\n"
          "</p:R><!--after-->",
          Doc);
    const xml::ElementNode *pRoot = Doc.getRootElement();
    ASSERT_NE(pRoot, nullptr);
    // Of several comments the last one before the root is kept; those inside the root or after it
    // do not replace it.
    EXPECT_STREQ(Doc.getComment().c_str(), "two");
    EXPECT_STREQ(pRoot->getPrefix(), "p");
    ASSERT_EQ(pRoot->attributes().size(), 2u);   // the namespace declaration is none
    // References are expanded once. "&amp;#38;" becomes "&" followed by the plain text "#38;"; a
    // second pass would wrongly give "x&y".
    EXPECT_STREQ(pRoot->findAttributeValue("a"), "x&#38;y");
    EXPECT_STREQ(pRoot->findAttributeValue("b", "p"), "&<A");
    // Text of blanks only is layout next to child elements and a value without them; any other
    // text is kept whole, the blanks between the children included.
    EXPECT_STREQ(pRoot->getValue(), "\n  \n  mixed c&d & end\n");
    EXPECT_STREQ(pRoot->findChildElement("A")->getValue(), "  ");
    EXPECT_STREQ(pRoot->findChildElement("B")->getValue(), "\n");
    // The line feed after the nested element is layout here, while the same line feed in "B",
    // which has no child elements, is its value.
    EXPECT_STREQ(pRoot->findChildElement("C")->getValue(), "");
    EXPECT_EQ(pRoot->findChildElement("C")->findChildElement("D")->getLineNumber(), 4u);

    EXPECT_THROW(parse("<Other><X></Other>", Doc), xml::XmlError);
    EXPECT_THROW(parse("<u:Other/>", Doc), xml::XmlError);   // a prefix without a namespace
    EXPECT_THROW(parse("<Other u:a=\"1\"/>", Doc), xml::XmlError);
    // The same pointer as before the three failures: the old tree was neither freed nor rebuilt,
    // so elements taken from it stay usable.
    ASSERT_EQ(Doc.getRootElement(), pRoot);
    EXPECT_STREQ(Doc.getComment().c_str(), "two");
}

TEST(XmlDocument, RefusesValuesThatCannotBeReadBack)
{
    xml::Document Doc;
    xml::ElementNode *pRoot = Doc.createRootElement("R");
    // In order: a control character, a two-byte sequence broken off after its lead byte, U+FFFF
    // and a surrogate. XML 1.0 has no way to write any of them, not even as a character reference.
    static const char * const s_apszBad[] = {"x\x01y", "bad \xC3(", "\xEF\xBF\xBF", "\xED\xA0\x80"};
    for (const char *pszBad : s_apszBad)
    {
        EXPECT_THROW(pRoot->setAttribute("a", pszBad), xml::LogicError) << pszBad;
        EXPECT_THROW(pRoot->addContent(pszBad), xml::LogicError) << pszBad;
    }
    // A refused value must not leave an empty or partial attribute behind.
    EXPECT_EQ(pRoot->findAttributeValue("a"), nullptr);
    // XML does not allow two hyphens in a row inside a comment.
    EXPECT_THROW(Doc.createRootElement("R", "a -- b"), xml::LogicError);
    // A new root replaces the one used above, so pRoot has to be fetched again. The text below
    // shows no trace of the refused comment or content.
    pRoot = Doc.createRootElement("R");
    pRoot->setAttribute("a", "\xC3\xA9 ok");
    EXPECT_EQ(xmlText(Doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R a=\"\xC3\xA9 ok\"/>\n");
}

// Plain ASCII is checked eight bytes at a time: whatever refuses or needs a closer look is
// found at every position, in the words and in the bytes after them.
TEST(XmlDocument, ValuesAreCheckedAtEveryPosition)
{
    struct Case
    {
        const char *pszPiece;
        bool fWritable;
    };
    static const Case s_aCases[] = {{"\x01", false}, {"\x1F", false}, {"\x7F", true},  {"\t", true},
                                    {"\n", true},    {"\r", true},    {"\xC3\xA9", true}, {"\xC3(", false},
                                    {"\xEF\xBF\xBF", false}, {" ", true}};
    for (const Case &rCase : s_aCases)
        for (size_t off = 0; off <= 17; off++)
        {
            // The filler adds up to 17 bytes, so each string has two full words and a tail. The
            // piece starts in the first word for off 0 to 7, in the second for 8 to 15 and in the
            // tail for 16 and 17; at off 7 a longer piece crosses from one word into the next.
            std::string const strValue = std::string(off, 'a') + rCase.pszPiece + std::string(17 - off, 'b');
            EXPECT_EQ(xml::isWritableText(strValue.c_str()), rCase.fWritable) << off << " " << strValue;
        }
    EXPECT_TRUE(xml::isWritableText(""));
}

TEST(XmlParser, ReportsTheFirstErrorWithItsLine)
{
    struct Case
    {
        std::string strText;
        const char *pszExpect;
    };
    std::string strLong = "<R>\n";
    for (int i = 0; i < 70000; i++)
        strLong += "<E/>\n";
    strLong += "<E a=\"1\" a=\"2\"/></R>"; // line 70,002
    const Case aCases[] = {
        {"<R>\n<A></B>\n</R>", "(line 2)"},
        {strLong, "(line 70002)"},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<R>&x;</R>", "DOCTYPE"},
        {"", "test.xml"},
        {"<R a=\"\x01\"/>", "(line 1)"},
    };
    for (const Case &rCase : aCases)
    {
        xml::Document Doc;
        try
        {
            parse(rCase.strText, Doc);
            // Reached when parse did not throw. The text is cut to 40 characters to keep the long
            // case out of the log.
            ADD_FAILURE() << "accepted: " << rCase.strText.substr(0, 40);
        }
        catch (const xml::XmlError &rErr)
        {
            // Just a part of the message is compared: the line where one is expected, the word
            // DOCTYPE for the refused declaration, and the document's name for empty input.
            EXPECT_NE(std::string(rErr.what()).find(rCase.pszExpect), std::string::npos) << rErr.what();
        }
    }
}

TEST(XmlParser, LineNumbersPastTheLibraryLimitAndDeepNesting)
{
    std::string strText = "<R>\n";
    for (int i = 0; i < 70000; i++)
        strText += "<E/>\n";
    strText += "<Last/>\n";
    // A parser with a lower nesting limit would throw here, and the loop at the end counts the
    // levels to show that none was dropped.
    for (int i = 0; i < 1000; i++)
        strText += "<D>";
    for (int i = 0; i < 1000; i++)
        strText += "</D>";
    strText += "</R>";
    xml::Document Doc;
    parse(strText, Doc);
    EXPECT_EQ(Doc.getRootElement()->findChildElement("Last")->getLineNumber(), 70002u);
    int cDepth = 0;
    // Each step goes one level down, and the innermost element has no such child, so the lookup
    // returns null and ends the walk.
    for (const xml::ElementNode *p = Doc.getRootElement()->findChildElement("D"); p; p = p->findChildElement("D"))
        cDepth++;
    EXPECT_EQ(cDepth, 1000);
}

TEST(XmlFileParser, UnreadableFileCarriesTheRuntimeStatus)
{
    TempDir Dir;
    xml::Document Doc;
    // EXPECT_THROW would check the type alone; the status has to be read from the caught
    // exception.
    try
    {
        xml::XmlFileParser().read(RTCString(Dir.path("missing.xml").c_str()), Doc);
        ADD_FAILURE();
    }
    catch (const xml::EZRTFailure &rErr)
    {
        EXPECT_EQ(rErr.rc(), VERR_FILE_NOT_FOUND);
    }
}

// The step failAtStep is to fail. It is a global because the hook is a plain function that
// receives nothing but the step; -1 matches no step.
int g_iFailStep = -1;
int failAtStep(xml::testing::SafeWriteStep enmStep)
{
    return static_cast<int>(enmStep) == g_iFailStep ? VERR_WRITE_ERROR : VINF_SUCCESS;
}

TEST(XmlFileWriter, SafeWriteKeepsTheLastGoodFileAtEveryFailure)
{
    TempDir Dir;
    const std::string strPath = Dir.path("s.xml");
    xml::Document Old;
    Old.createRootElement("R")->setAttribute("v", "old");
    xml::XmlFileWriter(Old).write(strPath.c_str(), true);
    const std::string strOld = readFile(strPath);
    struct stat St;
    ASSERT_EQ(stat(strPath.c_str(), &St), 0);
    // The file is readable and writable by its owner alone.
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    EXPECT_NE(access((strPath + "-prev").c_str(), F_OK), 0); // nothing to keep on the first write

    xml::Document New;
    New.createRootElement("R")->setAttribute("v", "new");
    xml::testing::g_pfnSafeWriteFault = failAtStep;
    // The numbers are the values of SafeWriteStep. With a further step in that enumeration this
    // bound has to grow, or its failure goes untested.
    for (int iStep = 0; iStep < 3; iStep++)
    {
        g_iFailStep = iStep;
        EXPECT_THROW(xml::XmlFileWriter(New).write(strPath.c_str(), true), xml::EZRTFailure);
        // The old content must be at the real path after each failure, byte for byte, and must
        // still parse.
        EXPECT_EQ(readFile(strPath), strOld) << iStep;
        xml::Document Back;
        xml::XmlFileParser().read(RTCString(strPath.c_str()), Back);
        EXPECT_STREQ(Back.getRootElement()->findAttributeValue("v"), "old");
    }
    // The hook is global and g_iFailStep still holds 2, so without this reset the writes below and
    // those of later tests would fail.
    xml::testing::g_pfnSafeWriteFault = nullptr;

    // A stale temporary file from an earlier failure is replaced.
    std::ofstream(strPath + "-tmp") << "stale";
    xml::XmlFileWriter(New).write(strPath.c_str(), true);
    EXPECT_NE(readFile(strPath).find("v=\"new\""), std::string::npos);
    // The successful write moves the previous content to "-prev" and leaves no temporary file.
    EXPECT_EQ(readFile(strPath + "-prev"), strOld);
    EXPECT_NE(access((strPath + "-tmp").c_str(), F_OK), 0);
}

TEST(XmlFileWriter, ATextTheParserWouldNotReadBackIsNeverWritten)
{
    TempDir Dir;
    const std::string strPath = Dir.path("s.xml");
    xml::Document Old;
    Old.createRootElement("R")->setAttribute("v", "old");
    xml::XmlFileWriter(Old).write(strPath.c_str(), true);
    const std::string strOld = readFile(strPath);

    std::string const strFile = "more than the 67108864 bytes a settings file is read with";
    // The message names the real path, not that of a temporary file.
    std::string const strBack = "could not be read back: Error parsing '" + strPath + "': ";
    // A quote takes six bytes in an attribute: what is short in memory is long in the file.
    struct
    {
        // Number of child elements, each with one attribute. Together with cchValue it decides
        // which limit is hit: 7 elements of 1666666 quotes come to 69999972 bytes for the values
        // alone, more than the 67108864 of the first message.
        size_t cElements;
        size_t cchValue; ///< of each element's attribute
        char ch;
        std::string strRefusal; ///< empty: written and read back
    } const aCases[] = {
        {1, 1500000, '"', ""},             // 9 MB
        {200000, 60, 'a', ""},             // 20 MB of short values
        {2, 1000000, '"', strBack},        // 12 MB of long ones
        {1, 11200000, 'a', strBack},       // one value longer than a value is read
        {7, 1666666, '"', strFile},        // 70 MB
    };
    for (const auto &rCase : aCases)
    {
        xml::Document Big;
        xml::ElementNode *pRoot = Big.createRootElement("R");
        std::string const strValue(rCase.cchValue, rCase.ch);
        for (size_t i = 0; i < rCase.cElements; i++)
            pRoot->createChild("E")->setAttribute("v", strValue.c_str());
        // A plain write has to refuse the same documents as a safe one.
        for (bool fSafe : {true, false})
        {
            std::string const strCase = std::to_string(rCase.cElements) + " x " + std::to_string(rCase.cchValue)
                                      + rCase.ch + ", safe " + std::to_string(fSafe);
            if (rCase.strRefusal.empty())
            {
                // Cases that fit go to a file of their own, so that the one at strPath keeps the
                // old text for the comparisons of the refused cases.
                ASSERT_NO_THROW(xml::XmlFileWriter(Big).write((strPath + "-fits").c_str(), fSafe)) << strCase;
                xml::Document Back;
                ASSERT_NO_THROW(xml::XmlFileParser().read(RTCString((strPath + "-fits").c_str()), Back)) << strCase;
                xml::ElementNodesList children;
                EXPECT_EQ(size_t(Back.getRootElement()->getChildElements(children)), rCase.cElements);
                continue;
            }
            try
            {
                xml::XmlFileWriter(Big).write(strPath.c_str(), fSafe);
                ADD_FAILURE() << strCase;
            }
            catch (const xml::EZRTFailure &rErr)
            {
                EXPECT_EQ(rErr.rc(), VERR_FILE_TOO_BIG);
                EXPECT_NE(std::string(rErr.what()).find(rCase.strRefusal), std::string::npos) << rErr.what();
                EXPECT_NE(std::string(rErr.what()).find(": nothing was written (VERR_FILE_TOO_BIG)"), std::string::npos);
            }
            // This matters most for the plain write: opening the target for writing would already
            // empty it, so the refusal has to come before that.
            EXPECT_EQ(readFile(strPath), strOld) << strCase;
            EXPECT_NE(access((strPath + "-tmp").c_str(), F_OK), 0);
            // The file at strPath was written once and never replaced, so no earlier version may
            // exist either.
            EXPECT_NE(access((strPath + "-prev").c_str(), F_OK), 0);
        }
    }
}

// The version older than "-prev" leaves the folder with each write; a writer that holds it until
// it goes (to free it after a caller's lock) keeps one descriptor at most, and none after.
TEST(XmlFileWriter, EachWriteDropsTheOlderVersionAndNoDescriptorStays)
{
    TempDir Dir;
    const std::string strPath = Dir.path("s.xml");
    // Counts the entries of /proc/self/fd, which exists on Linux. Listing the folder opens a
    // descriptor too, but that one is in each count and cancels out when two counts are compared.
    const auto cOpen = [] {
        size_t c = 0;
        for (const auto &rEntry : std::filesystem::directory_iterator("/proc/self/fd"))
            c += rEntry.is_symlink() ? 1 : 0;
        return c;
    };
    const size_t cBefore = cOpen();
    std::vector<std::string> astrTexts;
    {
        // The writer refers to this string and writes what it holds at the time of each call. It
        // is declared first so that it outlives the writer.
        std::string strText;
        xml::XmlFileWriter Writer(strText);
        for (int i = 0; i < 5; i++)
        {
            xml::Document Doc;
            Doc.createRootElement("R")->setAttribute("v", int32_t(i));
            strText = xml::documentText(Doc);
            // The texts are kept because strText is overwritten in each round, while the "-prev"
            // check needs the one before. After the round with i = 3 the file holds 3 and "-prev"
            // holds 2.
            astrTexts.push_back(strText);
            Writer.write(strPath.c_str(), true);
            EXPECT_EQ(readFile(strPath), astrTexts[size_t(i)]);
            if (i > 0)
            {
                EXPECT_EQ(readFile(strPath + "-prev"), astrTexts[size_t(i) - 1]);
            }
            // One descriptor above the start is allowed while the writer lives, and the number
            // must not grow with the rounds.
            EXPECT_LE(cOpen(), cBefore + 1) << i;
        }
    }
    // The writer went out of scope with the block above, so anything it still held has to be
    // closed by now.
    EXPECT_EQ(cOpen(), cBefore);
    size_t cFiles = 0;
    for ([[maybe_unused]] const auto &rEntry : std::filesystem::directory_iterator(Dir.path("")))
        cFiles++;
    EXPECT_EQ(cFiles, 2u); // the file and "-prev"
}

} // namespace
