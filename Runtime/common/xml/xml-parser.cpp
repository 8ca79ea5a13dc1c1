// Parsing: libxml2 reads the text from memory and hands its elements, text and comments over as
// it meets them; they go straight into our tree.
//
// Documents may come from anywhere (a machine folder opened by path, an appliance from the
// network), so the parser fetches nothing, expands no external entity and refuses a DOCTYPE
// outright. Errors are collected per parse through the context's structured-error hook, so
// nothing is printed and nothing throws through libxml2.
#include <xml/xml.h>

#include "libxml-init.h"

#include <rt/err.h>
#include <rt/file.h>

#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xml {

/**
 * Builds our tree from the parser's events as they come (a friend of the node classes), so that
 * libxml2 builds no tree of its own to be copied and freed. The document is what a copy of
 * libxml2's tree would give: each element's text is all its text and CDATA, except that text of
 * blanks only around child elements is layout, not a value; the comment is the last one before
 * the root element; attribute and element names keep their prefixes.
 */
struct TreeBuilder
{
    std::unique_ptr<ElementNode> pRoot;
    RTCString strComment;
    std::vector<ElementNode *> apOpen;      ///< elements whose end tag is still to come
    /** The text of each open element so far, by depth; kept for reuse by the next element. */
    std::vector<std::string> aText;
    std::vector<uint8_t> afTextBlank;       ///< per depth: the text so far is blanks only

    void startElement(const char *pszLocal, const char *pszPrefix, int cAttributes, int cDefaulted,
                      const xmlChar **papszAttributes, uint32_t uLine)
    {
        ElementNode *pParent = apOpen.empty() ? nullptr : apOpen.back();
        std::unique_ptr<ElementNode> pNode(new ElementNode(pParent, pszLocal));
        if (pszPrefix)
            pNode->m_strPrefix = pszPrefix;
        pNode->m_uLine = uLine;
        // Attributes a DTD would default are not in the document (there is none anyway).
        int const cGiven = cAttributes - cDefaulted;
        pNode->m_aAttributes.reserve(static_cast<size_t>(cGiven));
        for (int i = 0; i < cGiven; i++)
        {
            const xmlChar * const *papsz = &papszAttributes[i * 5];
            ElementNode::Attribute Attr{RTCString(reinterpret_cast<const char *>(papsz[0])), RTCString(),
                                        attributeValue(papsz[3], papsz[4])};
            if (papsz[1])
                Attr.strPrefix = reinterpret_cast<const char *>(papsz[1]);
            pNode->m_aAttributes.push_back(std::move(Attr));
        }

        ElementNode *pRaw = pNode.get();
        if (pParent)
            pParent->m_aChildren.push_back(std::move(pNode));
        else
            pRoot = std::move(pNode);
        apOpen.push_back(pRaw);
        if (aText.size() < apOpen.size())
        {
            aText.emplace_back();
            afTextBlank.push_back(true);
        }
    }

    void endElement()
    {
        if (apOpen.empty())
            return;
        size_t const iDepth = apOpen.size() - 1;
        ElementNode *pNode = apOpen.back();
        apOpen.pop_back();
        std::string &rText = aText[iDepth];
        if (!rText.empty() && !(afTextBlank[iDepth] && !pNode->m_aChildren.empty()))
            pNode->m_strValue.assign(rText.data(), rText.size());
        rText.clear();
        afTextBlank[iDepth] = true;
    }

    void text(const char *pch, size_t cch)
    {
        if (apOpen.empty() || !cch)
            return;
        size_t const iDepth = apOpen.size() - 1;
        aText[iDepth].append(pch, cch);
        if (afTextBlank[iDepth] && strspn(aText[iDepth].c_str() + aText[iDepth].size() - cch, " \t\r\n") != cch)
            afTextBlank[iDepth] = false;
    }

    void comment(const char *psz)
    {
        if (!pRoot && apOpen.empty())
            strComment = psz;
    }

    /** Hands the finished document over, replacing what rDoc held. */
    void moveInto(Document &rDoc) noexcept
    {
        rDoc.m_pRoot = std::move(pRoot);
        rDoc.m_strComment = std::move(strComment);
    }

    /**
     * An attribute value as the parser hands it over: decoded, except that with entities left
     * unreplaced an ampersand comes as the reference "&#38;", which a tree would decode.
     */
    static RTCString attributeValue(const xmlChar *pbStart, const xmlChar *pbEnd)
    {
        const char *pch = reinterpret_cast<const char *>(pbStart);
        size_t const cch = static_cast<size_t>(pbEnd - pbStart);
        if (!memchr(pch, '&', cch))
            return RTCString(pch, cch);
        static const char s_szAmp[] = "&#38;";
        std::string str;
        str.reserve(cch);
        for (size_t off = 0; off < cch;)
        {
            if (pch[off] == '&' && cch - off >= sizeof(s_szAmp) - 1 && !memcmp(&pch[off], s_szAmp, sizeof(s_szAmp) - 1))
            {
                str += '&';
                off += sizeof(s_szAmp) - 1;
            }
            else
                str += pch[off++];
        }
        return RTCString(str.data(), str.size());
    }
};

namespace {

/** Per-parse state, reached from the context's _private pointer. */
struct ParseState
{
    RTCString strFirstError; ///< The first error text with its line, empty when none.
    TreeBuilder Builder;
    bool fNoMemory = false;  ///< building failed for memory; the parse was stopped
};

ParseState *stateOf(void *pvCtx) noexcept
{
    return static_cast<ParseState *>(static_cast<xmlParserCtxtPtr>(pvCtx)->_private);
}

void recordError(xmlParserCtxtPtr pCtxt, const char *pcszText, int iLine) noexcept
{
    ParseState *pState = static_cast<ParseState *>(pCtxt->_private);
    if (!pState || !pState->strFirstError.isEmpty())
        return;
    try
    {
        // libxml2's messages end in a line feed.
        const char *pcsz = pcszText ? pcszText : "unknown error";
        size_t cch = strlen(pcsz);
        while (cch && (pcsz[cch - 1] == '\n' || pcsz[cch - 1] == ' '))
            cch--;
        pState->strFirstError.printf("%.*s (line %d)", static_cast<int>(cch), pcsz, iLine);
    }
    catch (...)
    {
        // No memory for the text: the parse result still says the document is malformed.
    }
}

void structuredErrorHook(void *pvUser, xmlErrorPtr pError) noexcept
{
    if (pError && pError->level >= XML_ERR_ERROR)
        recordError(static_cast<xmlParserCtxtPtr>(pvUser), pError->message, pError->line);
}

/** Runs a step of the tree building; nothing may throw through libxml2, so a failure stops it. */
template <typename TFn>
void buildStep(void *pvCtx, TFn &&fnStep) noexcept
{
    ParseState *pState = stateOf(pvCtx);
    if (pState->fNoMemory)
        return;
    try
    {
        fnStep(pState->Builder);
    }
    catch (...)
    {
        pState->fNoMemory = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(pvCtx));
    }
}

/** Each element's line is the reading position at its start tag (the library's own field stops at 65,535). */
void startElementHook(void *pvCtx, const xmlChar *pszLocal, const xmlChar *pszPrefix, const xmlChar *, int,
                      const xmlChar **, int cAttributes, int cDefaulted, const xmlChar **papszAttributes) noexcept
{
    xmlParserCtxtPtr pCtxt = static_cast<xmlParserCtxtPtr>(pvCtx);
    uint32_t const uLine = pCtxt->input ? static_cast<uint32_t>(pCtxt->input->line) : 0;
    buildStep(pvCtx, [&](TreeBuilder &rBuilder) {
        rBuilder.startElement(reinterpret_cast<const char *>(pszLocal), reinterpret_cast<const char *>(pszPrefix),
                              cAttributes, cDefaulted, papszAttributes, uLine);
    });
}

void endElementHook(void *pvCtx, const xmlChar *, const xmlChar *, const xmlChar *) noexcept
{
    buildStep(pvCtx, [](TreeBuilder &rBuilder) { rBuilder.endElement(); });
}

/** Text, blanks and CDATA alike. */
void textHook(void *pvCtx, const xmlChar *pch, int cch) noexcept
{
    buildStep(pvCtx, [&](TreeBuilder &rBuilder) {
        rBuilder.text(reinterpret_cast<const char *>(pch), static_cast<size_t>(cch));
    });
}

void commentHook(void *pvCtx, const xmlChar *psz) noexcept
{
    buildStep(pvCtx, [&](TreeBuilder &rBuilder) { rBuilder.comment(reinterpret_cast<const char *>(psz)); });
}

/** A DOCTYPE could declare entities or fetch a DTD: stop at once. */
void internalSubsetHook(void *pvCtx, const xmlChar *, const xmlChar *, const xmlChar *) noexcept
{
    xmlParserCtxtPtr pCtxt = static_cast<xmlParserCtxtPtr>(pvCtx);
    recordError(pCtxt, "Documents with a DOCTYPE declaration are not accepted", pCtxt->input ? pCtxt->input->line : 0);
    xmlStopParser(pCtxt);
}

struct XmlCtxtFree
{
    void operator()(xmlParserCtxtPtr pCtxt) const noexcept { xmlFreeParserCtxt(pCtxt); }
};

} // namespace

void XmlMemParser::read(const void *pvBuf, size_t cbSize, const RTCString &rName, Document &rDoc)
{
    initLibXml();
    if (cbSize > INT32_MAX)
        throw XmlError(RTCString("Document too large: ").append(rName));

    std::unique_ptr<xmlParserCtxt, XmlCtxtFree> pCtxt(xmlNewParserCtxt());
    if (!pCtxt || !pCtxt->sax)
        throw std::bad_alloc();
    ParseState State;
    pCtxt->_private = &State;
    xmlSAXHandler *pSax = pCtxt->sax;
    pSax->serror = structuredErrorHook;
    pSax->internalSubset = internalSubsetHook;
    pSax->startElementNs = startElementHook;
    pSax->endElementNs = endElementHook;
    pSax->characters = textHook;
    pSax->ignorableWhitespace = textHook;
    pSax->cdataBlock = textHook;
    pSax->comment = commentHook;

    // No network, no entity expansion, no DTD loading or defaulting, no size lifting; the
    // parser's own reports are off because the hook above collects them.
    const int fOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, XmlDocFree> pDoc(xmlCtxtReadMemory(pCtxt.get(), static_cast<const char *>(pvBuf),
                                                               static_cast<int>(cbSize), rName.c_str(), nullptr,
                                                               fOptions));
    if (State.fNoMemory)
        throw std::bad_alloc();
    if (!pDoc || !pCtxt->wellFormed || !State.strFirstError.isEmpty() || pDoc->intSubset || pDoc->extSubset)
    {
        RTCString strMsg;
        strMsg.printf("Error parsing '%s': %s", rName.c_str(),
                      State.strFirstError.isEmpty() ? "the document is not well-formed" : State.strFirstError.c_str());
        throw XmlError(strMsg);
    }
    if (!State.Builder.pRoot)
        throw XmlError(RTCString("Error parsing '").append(rName).append("': no root element"));
    State.Builder.moveInto(rDoc);
}

void XmlFileParser::read(const RTCString &rPath, Document &rDoc)
{
    void *pvFile = nullptr;
    size_t cbFile = 0;
    int rc = RTFileReadAllEx(rPath.c_str(), 0, static_cast<int64_t>(s_cbMaxFile), 0, &pvFile, &cbFile);
    if (RT_FAILURE(rc))
    {
        RTCString strMsg;
        strMsg.printf("Runtime error opening '%s' for reading: %Rrc", rPath.c_str(), rc);
        throw EZRTFailure(rc, strMsg);
    }
    struct Free
    {
        void *pv;
        size_t cb;
        ~Free() { RTFileReadAllFree(pv, cb); }
    } AutoFree{pvFile, cbFile};
    XmlMemParser().read(pvFile, cbFile, rPath, rDoc);
}

} // namespace xml
