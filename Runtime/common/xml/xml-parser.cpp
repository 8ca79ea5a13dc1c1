// Parsing: libxml2 reads the text from memory into its tree, which is copied into ours.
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

namespace xml {

namespace {

/** Per-parse state, reached from the context's _private pointer. */
struct ParseState
{
    RTCString strFirstError; ///< The first error text with its line, empty when none.
};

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

/** Records each element's line from the reading position; the node's own field stops at 65,535. */
void startElementHook(void *pvCtx, const xmlChar *pszLocal, const xmlChar *pszPrefix, const xmlChar *pszUri,
                      int cNamespaces, const xmlChar **papszNamespaces, int cAttributes, int cDefaulted,
                      const xmlChar **papszAttributes) noexcept
{
    xmlParserCtxtPtr pCtxt = static_cast<xmlParserCtxtPtr>(pvCtx);
    xmlSAX2StartElementNs(pvCtx, pszLocal, pszPrefix, pszUri, cNamespaces, papszNamespaces, cAttributes, cDefaulted,
                          papszAttributes);
    if (pCtxt->node && pCtxt->input)
        pCtxt->node->_private = reinterpret_cast<void *>(static_cast<uintptr_t>(pCtxt->input->line));
}

/** A DOCTYPE could declare entities or fetch a DTD: stop at once. */
void internalSubsetHook(void *pvCtx, const xmlChar *, const xmlChar *, const xmlChar *) noexcept
{
    xmlParserCtxtPtr pCtxt = static_cast<xmlParserCtxtPtr>(pvCtx);
    recordError(pCtxt, "Documents with a DOCTYPE declaration are not accepted", pCtxt->input ? pCtxt->input->line : 0);
    xmlStopParser(pCtxt);
}

struct XmlDocFree
{
    void operator()(xmlDocPtr pDoc) const noexcept { xmlFreeDoc(pDoc); }
};
struct XmlCtxtFree
{
    void operator()(xmlParserCtxtPtr pCtxt) const noexcept { xmlFreeParserCtxt(pCtxt); }
};

} // namespace

/** Copies libxml2's tree into ours (a friend of the node classes). */
struct TreeBuilder
{
    static void copyElement(xmlNodePtr pSrc, ElementNode &rDst)
    {
        if (pSrc->ns && pSrc->ns->prefix)
            rDst.m_strPrefix = reinterpret_cast<const char *>(pSrc->ns->prefix);
        rDst.m_uLine = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pSrc->_private));
        for (xmlAttrPtr pAttr = pSrc->properties; pAttr; pAttr = pAttr->next)
        {
            xmlChar *pszValue = xmlNodeListGetString(pSrc->doc, pAttr->children, 1);
            ElementNode::Attribute Attr{RTCString(reinterpret_cast<const char *>(pAttr->name)), RTCString(),
                                        RTCString(pszValue ? reinterpret_cast<const char *>(pszValue) : "")};
            xmlFree(pszValue);
            if (pAttr->ns && pAttr->ns->prefix)
                Attr.strPrefix = reinterpret_cast<const char *>(pAttr->ns->prefix);
            rDst.m_aAttributes.push_back(std::move(Attr));
        }
        for (xmlNodePtr pChild = pSrc->children; pChild; pChild = pChild->next)
        {
            if (pChild->type == XML_ELEMENT_NODE)
            {
                rDst.m_aChildren.push_back(std::unique_ptr<ElementNode>(
                    new ElementNode(&rDst, reinterpret_cast<const char *>(pChild->name))));
                copyElement(pChild, *rDst.m_aChildren.back());
            }
            else if ((pChild->type == XML_TEXT_NODE || pChild->type == XML_CDATA_SECTION_NODE) && pChild->content)
                rDst.m_strValue.append(reinterpret_cast<const char *>(pChild->content));
        }
        // The indentation between child elements is layout, not a value.
        if (!rDst.m_aChildren.empty() && strspn(rDst.m_strValue.c_str(), " \t\r\n") == rDst.m_strValue.length())
            rDst.m_strValue = "";
    }

    static void copyDocument(xmlDocPtr pSrc, Document &rDst)
    {
        rDst.m_pRoot.reset();
        rDst.m_strComment = "";
        for (xmlNodePtr pNode = pSrc->children; pNode; pNode = pNode->next)
        {
            if (pNode->type == XML_COMMENT_NODE && !rDst.m_pRoot && pNode->content)
                rDst.m_strComment = reinterpret_cast<const char *>(pNode->content);
            else if (pNode->type == XML_ELEMENT_NODE)
            {
                rDst.m_pRoot.reset(new ElementNode(nullptr, reinterpret_cast<const char *>(pNode->name)));
                copyElement(pNode, *rDst.m_pRoot);
            }
        }
    }
};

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
    pCtxt->sax->serror = structuredErrorHook;
    pCtxt->sax->startElementNs = startElementHook;
    pCtxt->sax->internalSubset = internalSubsetHook;

    // No network, no entity expansion, no DTD loading or defaulting, no size lifting; the
    // parser's own reports are off because the hook above collects them.
    const int fOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, XmlDocFree> pDoc(xmlCtxtReadMemory(pCtxt.get(), static_cast<const char *>(pvBuf),
                                                               static_cast<int>(cbSize), rName.c_str(), nullptr,
                                                               fOptions));
    if (!pDoc || !pCtxt->wellFormed || !State.strFirstError.isEmpty() || pDoc->intSubset || pDoc->extSubset)
    {
        RTCString strMsg;
        strMsg.printf("Error parsing '%s': %s", rName.c_str(),
                      State.strFirstError.isEmpty() ? "the document is not well-formed" : State.strFirstError.c_str());
        throw XmlError(strMsg);
    }
    TreeBuilder::copyDocument(pDoc.get(), rDoc);
    if (!rDoc.getRootElement())
        throw XmlError(RTCString("Error parsing '").append(rName).append("': no root element"));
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
