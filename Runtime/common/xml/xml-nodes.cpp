// The document tree: element nodes, attributes and their typed values.
#include <xml/xml.h>

#include <rt/err.h>
#include <rt/strtonum.h>
#include <rt/utf8.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace xml {

namespace {

/**
 * True when the text is printable ASCII only (no byte below 0x20 or above 0x7F), which most
 * values are: eight bytes are checked at a time.
 */
bool isPrintableAscii(const char *pch, size_t cch) noexcept
{
    // Each constant repeats one byte eight times, so one subtraction and one mask test eight
    // characters. For a byte of 0x1F, 0x1F - 0x20 wraps to 0xFF and sets bit 7; 'A' gives 0x41 -
    // 0x20 = 0x21 and leaves it clear. A borrow into the next byte cannot cause a wrong refusal,
    // since it starts only at a byte that is refused anyway.
    constexpr uint64_t kLow = 0x2020202020202020, kHigh = 0x8080808080808080;
    size_t off = 0;
    for (; off + 8 <= cch; off += 8)
    {
        uint64_t u;
        // Copying avoids an unaligned access, as pch may start anywhere. Byte order does not
        // matter, because all eight bytes get the same test.
        std::memcpy(&u, pch + off, 8);
        // A byte of 0x80 or more, or one below 0x20 (whose subtraction borrows into bit 7).
        if ((u | ((u - kLow) & ~u)) & kHigh)
            return false;
    }
    // The remaining zero to seven bytes: of 13 characters, eight are checked above and five here.
    for (; off < cch; off++)
        if (static_cast<unsigned char>(pch[off]) < 0x20 || static_cast<unsigned char>(pch[off]) >= 0x80)
            return false;
    return true;
}

} // namespace

// Plain ASCII is accepted at once. Text that fails that test is not refused yet: "a\tb" holds a
// byte below 0x20 but passes the slower check, which allows tab, line feed and carriage return.
bool isWritableText(const char *psz) noexcept
{
    if (psz && isPrintableAscii(psz, std::strlen(psz)))
        return true;
    if (RT_FAILURE(RTStrValidateEncoding(psz)))
        return false;
    for (const unsigned char *pb = reinterpret_cast<const unsigned char *>(psz); *pb; pb++)
    {
        if (*pb < 0x20 && *pb != '\t' && *pb != '\n' && *pb != '\r')
            return false;
        // EF BF BE and EF BF BF encode U+FFFE and U+FFFF, which XML does not allow. Looking ahead
        // stays inside the string, because the terminating zero fails a comparison and ends the &&
        // chain.
        if (pb[0] == 0xEF && pb[1] == 0xBF && (pb[2] == 0xBE || pb[2] == 0xBF))
            return false;
    }
    return true;
}

namespace {

// Callers run this before they store anything, so a refused value leaves the element or document
// as it was.
void checkWritable(const char *pcszWhat, const char *pcszName, const char *pcszValue)
{
    if (!isWritableText(pcszValue))
    {
        RTCString strMsg;
        strMsg.printf("The %s '%s' holds a control character or invalid UTF-8 and cannot be stored",
                      pcszWhat, pcszName);
        throw LogicError(strMsg);
    }
}

// A null namespace accepts any prefix. The comparison is with the prefix as written in the
// document, not with a namespace URI.
bool prefixMatches(const RTCString &rPrefix, const char *pcszNamespace) noexcept
{
    return !pcszNamespace || rPrefix.equals(pcszNamespace);
}

/** The lookups compare a name with many others: most differ in the first byte already. */
bool nameMatches(const RTCString &rName, const char *pcszName) noexcept
{
    return *rName.c_str() == *pcszName && rName.equals(pcszName);
}

} // namespace

bool Node::nameEquals(const char *pcszNamespace, const char *pcszName) const noexcept
{
    // The null test must come first, since nameMatches reads the first byte of pcszName.
    return pcszName && nameMatches(m_strName, pcszName) && prefixMatches(m_strPrefix, pcszNamespace);
}

// The parent pointer does not own anything: parents own their children, and a root has a null
// parent.
ElementNode::ElementNode(const ElementNode *pParent, const char *pcszName) : m_pParent(pParent)
{
    m_strName = pcszName;
}

ElementNode *ElementNode::createChild(const char *pcszName)
{
    if (!pcszName || !*pcszName)
        throw LogicError("Element names must not be empty");
    // The list holds pointers to separately allocated nodes, so the returned pointer stays valid
    // when the list grows.
    m_aChildren.push_back(std::unique_ptr<ElementNode>(new ElementNode(this, pcszName)));
    return m_aChildren.back().get();
}

void ElementNode::addVerbatimChildren(const char *pch, size_t cch)
{
    if (cch == 0)
        return; // an element without children keeps its short form
    // The text goes into a child with an empty name, which keeps its position among the other
    // children. createChild refuses empty names, so no ordinary child made there looks like it.
    auto pText = std::unique_ptr<ElementNode>(new ElementNode(this, ""));
    pText->m_fVerbatim = true;
    pText->m_strValue.assign(pch, cch);
    m_aChildren.push_back(std::move(pText));
}

void ElementNode::addContent(const char *pcszText)
{
    checkWritable("text of element", getName(), pcszText);
    // Repeated calls add up: "a" and then "b" leave the value "ab".
    m_strValue.append(pcszText);
}

void ElementNode::setAttribute(const char *pcszName, const char *pcszValue)
{
    if (!pcszName || !*pcszName)
        throw LogicError("Attribute names must not be empty");
    checkWritable("value of attribute", pcszName, pcszValue);
    storeAttribute(pcszName, RTCString(pcszValue));
}

void ElementNode::setAttribute(const char *pcszName, RTCString &&rValue)
{
    if (!pcszName || !*pcszName)
        throw LogicError("Attribute names must not be empty");
    checkWritable("value of attribute", pcszName, rValue.c_str());
    storeAttribute(pcszName, std::move(rValue));
}

void ElementNode::storeAttribute(const char *pcszName, RTCString &&rValue)
{
    // Only an attribute without a prefix is replaced, and it keeps its position; a prefixed one of
    // the same name is left alone and a new entry is added.
    for (Attribute &rAttr : m_aAttributes)
        if (rAttr.strPrefix.isEmpty() && rAttr.strName.equals(pcszName))
        {
            rAttr.strValue = std::move(rValue);
            return;
        }
    // An element that is given attributes mostly gets several: one allocation for them.
    if (m_aAttributes.empty())
        m_aAttributes.reserve(4);
    m_aAttributes.push_back(Attribute{RTCString(pcszName), RTCString(), std::move(rValue)});
}

void ElementNode::setAttribute(const char *pcszName, int32_t i)
{
    // The longest value, -2147483648, takes 11 characters and the terminator.
    char sz[16];
    snprintf(sz, sizeof(sz), "%" PRId32, i);
    setAttribute(pcszName, sz);
}

void ElementNode::setAttribute(const char *pcszName, uint32_t u)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "%" PRIu32, u);
    setAttribute(pcszName, sz);
}

void ElementNode::setAttribute(const char *pcszName, int64_t i)
{
    // The longest value, -9223372036854775808, takes 20 characters and the terminator.
    char sz[32];
    snprintf(sz, sizeof(sz), "%" PRId64, i);
    setAttribute(pcszName, sz);
}

void ElementNode::setAttribute(const char *pcszName, uint64_t u)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "%" PRIu64, u);
    setAttribute(pcszName, sz);
}

void ElementNode::setAttribute(const char *pcszName, bool f)
{
    setAttribute(pcszName, f ? "true" : "false");
}

void ElementNode::setAttributeHex(const char *pcszName, uint32_t u)
{
    char sz[16];
    // The 0x prefix lets the numeric getters, which take the base from the text, read the value
    // back: 255 is stored as "0xFF" and read as 255.
    snprintf(sz, sizeof(sz), "0x%" PRIX32, u);
    setAttribute(pcszName, sz);
}

// Returns the first match in list order. The pointer refers to the attribute's own string, so it
// must not be used after that attribute is changed or its element destroyed.
const char *ElementNode::findAttributeValue(const char *pcszName, const char *pcszNamespace) const noexcept
{
    if (!pcszName)
        return nullptr;
    for (const Attribute &rAttr : m_aAttributes)
        if (nameMatches(rAttr.strName, pcszName) && prefixMatches(rAttr.strPrefix, pcszNamespace))
            return rAttr.strValue.c_str();
    return nullptr;
}

bool ElementNode::getAttributeValue(const char *pcszName, const char *&rpcsz, const char *pcszNamespace) const noexcept
{
    const char *pcsz = findAttributeValue(pcszName, pcszNamespace);
    if (!pcsz)
        return false;
    // The output is written only when the attribute exists, so a caller can preset a default and
    // ignore the result.
    rpcsz = pcsz;
    return true;
}

bool ElementNode::getAttributeValue(const char *pcszName, RTCString &rStr, const char *pcszNamespace) const
{
    const char *pcsz = findAttributeValue(pcszName, pcszNamespace);
    if (!pcsz)
        return false;
    rStr = pcsz;
    return true;
}

// The numbers: the runtime's full conversion with the base taken from the prefix; anything
// but the plain number (trailing text or blanks, overflow) counts as no value.
bool ElementNode::getAttributeValue(const char *pcszName, int32_t &ri, const char *pcszNamespace) const noexcept
{
    const char *pcsz = findAttributeValue(pcszName, pcszNamespace);
    int32_t i;
    // Comparing with VINF_SUCCESS instead of using RT_FAILURE matters: the conversion reports
    // trailing text and overflow as warnings, which RT_FAILURE would let through. The local
    // variable keeps ri unchanged when the conversion is refused.
    if (!pcsz || RTStrToInt32Full(pcsz, 0, &i) != VINF_SUCCESS)
        return false;
    ri = i;
    return true;
}

bool ElementNode::getAttributeValue(const char *pcszName, uint32_t &ru, const char *pcszNamespace) const noexcept
{
    const char *pcsz = findAttributeValue(pcszName, pcszNamespace);
    uint32_t u;
    if (!pcsz || RTStrToUInt32Full(pcsz, 0, &u) != VINF_SUCCESS)
        return false;
    ru = u;
    return true;
}

bool ElementNode::getAttributeValue(const char *pcszName, int64_t &ri, const char *pcszNamespace) const noexcept
{
    const char *pcsz = findAttributeValue(pcszName, pcszNamespace);
    int64_t i;
    if (!pcsz || RTStrToInt64Full(pcsz, 0, &i) != VINF_SUCCESS)
        return false;
    ri = i;
    return true;
}

bool ElementNode::getAttributeValue(const char *pcszName, uint64_t &ru, const char *pcszNamespace) const noexcept
{
    const char *pcsz = findAttributeValue(pcszName, pcszNamespace);
    uint64_t u;
    if (!pcsz || RTStrToUInt64Full(pcsz, 0, &u) != VINF_SUCCESS)
        return false;
    ru = u;
    return true;
}

// Accepts the listed words in any letter case, so "Yes" is true. Other text, such as "2" or "
// true", counts as no value and leaves rf unchanged.
bool ElementNode::getAttributeValue(const char *pcszName, bool &rf, const char *pcszNamespace) const noexcept
{
    const char *pcsz = findAttributeValue(pcszName, pcszNamespace);
    if (!pcsz)
        return false;
    static const char * const s_apszTrue[] = {"true", "yes", "on", "1"};
    static const char * const s_apszFalse[] = {"false", "no", "off", "0"};
    for (const char *pcszWord : s_apszTrue)
        if (!strcasecmp(pcsz, pcszWord))
        {
            rf = true;
            return true;
        }
    for (const char *pcszWord : s_apszFalse)
        if (!strcasecmp(pcsz, pcszWord))
        {
            rf = false;
            return true;
        }
    return false;
}

// Looks at direct children only, not deeper levels, and returns the first match.
const ElementNode *ElementNode::findChildElement(const char *pcszNamespace, const char *pcszName) const noexcept
{
    for (const auto &pChild : m_aChildren)
        if (pChild->nameEquals(pcszNamespace, pcszName))
            return pChild.get();
    return nullptr;
}

const ElementNode *ElementNode::findChildElementFromId(const char *pcszId) const noexcept
{
    if (!pcszId)
        return nullptr;
    for (const auto &pChild : m_aChildren)
    {
        const char *pcszValue = pChild->findAttributeValue("id");
        if (pcszValue && !strcmp(pcszValue, pcszId))
            return pChild.get();
    }
    return nullptr;
}

// Appends to rList without clearing it, and returns only the number added by this call. With a
// null name every child is taken, verbatim ones included, and the namespace is ignored.
int ElementNode::getChildElements(ElementNodesList &rList, const char *pcszName, const char *pcszNamespace) const
{
    int cFound = 0;
    for (const auto &pChild : m_aChildren)
        if (!pcszName || pChild->nameEquals(pcszNamespace, pcszName))
        {
            rList.push_back(pChild.get());
            cFound++;
        }
    return cFound;
}

Document::Document() = default;
Document::~Document() = default;

ElementNode *Document::createRootElement(const char *pcszRootName, const char *pcszComment)
{
    if (!pcszRootName || !*pcszRootName)
        throw LogicError("Element names must not be empty");
    // A comment cannot hold "--" nor end in "-"; the writer would emit an unreadable file.
    if (pcszComment && (strstr(pcszComment, "--") || (*pcszComment && pcszComment[strlen(pcszComment) - 1] == '-')))
        throw LogicError("A document comment must not contain \"--\" or end in \"-\"");
    if (pcszComment)
        checkWritable("document comment", pcszRootName, pcszComment);
    // Replacing the root destroys the previous tree, so pointers to its nodes become invalid. The
    // checks come first so that a refused name or comment leaves the old tree in place.
    m_pRoot.reset(new ElementNode(nullptr, pcszRootName));
    m_strComment = pcszComment ? pcszComment : "";
    return m_pRoot.get();
}

// Keeps a reference to the node, which must outlive the loop. The child count is taken here, so
// children appended during the loop are not visited.
NodesLoop::NodesLoop(const ElementNode &rNode, const char *pcszMatch)
    : m_rNode(rNode), m_strMatch(pcszMatch), m_fMatchAll(!pcszMatch), m_cChildren(rNode.children().size())
{
}

const ElementNode *NodesLoop::forAllNodes() noexcept
{
    while (m_iNext < m_cChildren)
    {
        // The index moves on before the name test, so the next call resumes after this child
        // whether or not it matched. Once the children are used up, further calls keep returning
        // null.
        const ElementNode *pChild = m_rNode.children()[m_iNext++].get();
        if (m_fMatchAll || pChild->nameEquals(m_strMatch.c_str()))
            return pChild;
    }
    return nullptr;
}

} // namespace xml
