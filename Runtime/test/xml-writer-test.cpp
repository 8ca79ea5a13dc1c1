// The writer's text against libxml2's own serialiser of the same tree (indented, UTF-8), which
// wrote the settings files before: stored files are compared byte for byte, so the text must not
// change. Random documents cover what the settings files hold and more: every character that is
// escaped, multi-byte UTF-8, elements with text beside children, prefixes, nesting deeper than
// the indentation goes, and a document of thousands of elements.
#include "xml-text.h"

#include <xml/xml.h>

#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/tree.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const xmlChar *X(const std::string &rStr)
{
    return reinterpret_cast<const xmlChar *>(rStr.c_str());
}

std::string qualified(const char *pszPrefix, const char *pszName)
{
    return pszPrefix && *pszPrefix ? std::string(pszPrefix) + ":" + pszName : std::string(pszName);
}

void addLibxmlElement(xmlDocPtr pDoc, xmlNodePtr pDst, const xml::ElementNode &rSrc)
{
    for (const xml::ElementNode::Attribute &rAttr : rSrc.attributes())
        xmlNewProp(pDst, X(qualified(rAttr.strPrefix.c_str(), rAttr.strName.c_str())), X(rAttr.strValue.c_str()));
    if (*rSrc.getValue())
        xmlAddChild(pDst, xmlNewDocText(pDoc, reinterpret_cast<const xmlChar *>(rSrc.getValue())));
    for (const auto &pChild : rSrc.children())
    {
        xmlNodePtr pNode = xmlNewDocNode(pDoc, nullptr, X(qualified(pChild->getPrefix(), pChild->getName())), nullptr);
        xmlAddChild(pDst, pNode);
        addLibxmlElement(pDoc, pNode, *pChild);
    }
}

/** The same tree as a libxml2 document, serialised by libxml2. */
std::string libxmlText(const xml::Document &rDoc)
{
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> pDoc(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")), xmlFreeDoc);
    if (!rDoc.getComment().isEmpty())
        xmlAddChild(reinterpret_cast<xmlNodePtr>(pDoc.get()), xmlNewDocComment(pDoc.get(), X(rDoc.getComment().c_str())));
    const xml::ElementNode *pRoot = rDoc.getRootElement();
    xmlNodePtr pRootNode = xmlNewDocNode(pDoc.get(), nullptr, X(qualified(pRoot->getPrefix(), pRoot->getName())), nullptr);
    xmlDocSetRootElement(pDoc.get(), pRootNode);
    addLibxmlElement(pDoc.get(), pRootNode, *pRoot);
    xmlIndentTreeOutput = 1;
    xmlTreeIndentString = "  ";
    xmlSaveNoEmptyTags = 0;
    xmlChar *pbBuf = nullptr;
    int cbBuf = 0;
    xmlDocDumpFormatMemoryEnc(pDoc.get(), &pbBuf, &cbBuf, "UTF-8", 1);
    std::string strText(reinterpret_cast<const char *>(pbBuf), static_cast<size_t>(cbBuf));
    xmlFree(pbBuf);
    return strText;
}

class RandomDocument
{
public:
    explicit RandomDocument(unsigned uSeed) : m_Random(uSeed) {}

    /** A document of about cElements elements, some of them in a chain deeper than 30 levels. */
    void build(xml::Document &rDoc, int cElements, bool fPrefixes)
    {
        m_fPrefixes = fPrefixes;
        std::string strComment = text();
        std::erase(strComment, '-'); // a comment holds no "--" and does not end in "-"
        // One draw a statement: the order in which a call's arguments are evaluated is the
        // compiler's, and each compiler would build other documents from the same seed.
        std::string const strRoot = name();
        const bool fComment = pick(4) == 0;
        xml::ElementNode *pRoot = rDoc.createRootElement(strRoot.c_str(), fComment ? strComment.c_str() : nullptr);
        fill(*pRoot);
        std::vector<xml::ElementNode *> apAll{pRoot};
        while (static_cast<int>(apAll.size()) < cElements)
        {
            xml::ElementNode *pParent = apAll[pick(static_cast<unsigned>(apAll.size()))];
            // Now and then a chain, one element in the other, without text (which would end the
            // indentation).
            const bool fChain = pick(20) == 0;
            for (unsigned i = 0, c = fChain ? 40 : 1; i < c; i++)
            {
                pParent = pParent->createChild(name().c_str());
                fill(*pParent, !fChain);
                apAll.push_back(pParent);
            }
        }
    }

private:
    unsigned pick(unsigned cChoices) { return std::uniform_int_distribution<unsigned>(0, cChoices - 1)(m_Random); }

    std::string name()
    {
        static const char * const s_apszNames[] = {"Machine", "E", "ExtraDataItem", "a-b.c_d", "\xC3\xA9l\xC3\xA9ment"};
        std::string strName = s_apszNames[pick(5)];
        return m_fPrefixes && pick(4) == 0 ? "p:" + strName : strName;
    }

    std::string text()
    {
        // Everything that is escaped somewhere, blanks, and UTF-8 of two, three and four bytes.
        static const char * const s_apszPieces[] = {"<", ">", "&", "\"", "'", "\t", "\n", "\r", " ", "]]>", "&amp;",
                                                    "x", "Name 12", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "-"};
        std::string str;
        for (unsigned i = 0, c = pick(8); i < c; i++)
            str += s_apszPieces[pick(sizeof(s_apszPieces) / sizeof(s_apszPieces[0]))];
        return str;
    }

    void fill(xml::ElementNode &rElement, bool fText = true)
    {
        for (unsigned i = 0, c = pick(4); i < c; i++)
        {
            std::string const strName = (m_fPrefixes && pick(3) == 0 ? "p:a" : "a") + std::to_string(i);
            std::string const strValue = text();
            rElement.setAttribute(strName.c_str(), strValue.c_str());
        }
        if (fText && pick(3) == 0)
            rElement.addContent(text().c_str());
    }

    std::mt19937 m_Random;
    bool m_fPrefixes = false;
};

TEST(XmlMemWriter, WritesTheSameBytesAsTheLibrarySerialiser)
{
    for (unsigned uSeed = 1; uSeed <= 200; uSeed++)
    {
        xml::Document Doc;
        RandomDocument(uSeed).build(Doc, uSeed == 200 ? 20000 : static_cast<int>(uSeed % 60) + 1, false);
        const std::string strOurs = xmlText(Doc);
        ASSERT_EQ(strOurs, libxmlText(Doc)) << "seed " << uSeed;

        // Names with prefixes come only from parsing, with their namespaces declared.
        xml::Document Prefixed;
        RandomDocument(uSeed).build(Prefixed, static_cast<int>(uSeed % 60) + 1, true);
        std::string strText = xmlText(Prefixed);
        size_t offRoot = strText.find("?>\n") + 3;
        // The comment's end lies after its opening "<!--": a comment that begins with ">" reads
        // "<!-->", whose last three characters are not its end.
        if (strText.compare(offRoot, 4, "<!--") == 0)
            offRoot = strText.find("-->\n", offRoot + 4) + 4;
        strText.insert(strText.find_first_of(" />", offRoot + 1), " xmlns:p=\"urn:p\"");
        xml::Document Parsed;
        xml::XmlMemParser().read(strText.data(), strText.size(), RTCString("prefixed.xml"), Parsed);
        ASSERT_EQ(xmlText(Parsed), libxmlText(Parsed)) << "seed " << uSeed;
    }
}

/** Elements whose children are written as lines of their own: neither they nor an element above them hold text. */
void formattedElements(const xml::ElementNode &rElement, std::vector<const xml::ElementNode *> &rList)
{
    if (*rElement.getValue())
        return;
    rList.push_back(&rElement);
    for (const auto &pChild : rElement.children())
        formattedElements(*pChild, rList);
}

/** Copies the element under rDst, but for the children of pKept: their text kept (elementText) stands in for them. */
void copyWithKeptText(const xml::ElementNode &rSrc, xml::ElementNode &rDst, const xml::ElementNode *pKept, unsigned uLevel)
{
    for (const xml::ElementNode::Attribute &rAttr : rSrc.attributes())
        rDst.setAttribute(rAttr.strName.c_str(), rAttr.strValue.c_str());
    if (*rSrc.getValue())
        rDst.addContent(rSrc.getValue());
    if (&rSrc == pKept)
    {
        std::string strKept;
        for (const auto &pChild : rSrc.children())
            strKept.append(strKept.empty() ? "" : "\n").append(xml::elementText(*pChild, uLevel + 1));
        rDst.addVerbatimChildren(strKept.data(), strKept.size());
        return;
    }
    for (const auto &pChild : rSrc.children())
        copyWithKeptText(*pChild, *rDst.createChild(pChild->getName()), pKept, uLevel + 1);
}

TEST(XmlMemWriter, KeptElementTextWritesTheBytesOfTheElements)
{
    for (unsigned uSeed = 1; uSeed <= 200; uSeed++)
    {
        xml::Document Doc;
        RandomDocument(uSeed).build(Doc, uSeed == 200 ? 5000 : static_cast<int>(uSeed % 60) + 1, false);
        std::vector<const xml::ElementNode *> apFormatted;
        formattedElements(*Doc.getRootElement(), apFormatted);
        if (apFormatted.empty())
            continue; // the root holds text
        // Kept text in an element of every depth, also one without children.
        const xml::ElementNode *pKept = apFormatted[uSeed * 7919u % apFormatted.size()];
        xml::Document Kept;
        copyWithKeptText(*Doc.getRootElement(), *Kept.createRootElement(Doc.getRootElement()->getName(),
                                                                         Doc.getComment().isEmpty() ? nullptr : Doc.getComment().c_str()),
                         pKept, 0);
        ASSERT_EQ(xmlText(Kept), xmlText(Doc)) << "seed " << uSeed;
    }

    // Kept text beside an element's text would change the text read back.
    xml::Document Doc;
    xml::ElementNode *pText = Doc.createRootElement("R")->createChild("T");
    pText->addContent("text");
    pText->addVerbatimChildren("<A/>", 4);
    xml::XmlMemWriter Writer;
    void *pv = nullptr;
    size_t cb = 0;
    EXPECT_THROW(Writer.write(Doc, &pv, &cb), xml::LogicError);
}

} // namespace
