// xml::: the document model, the parsers and the writers of the settings files, the extension
// pack descriptions and the appliance descriptions.
//
// A document is a tree of element nodes with ordered attributes and text. Parsing reads a file
// or a buffer into that tree; writing turns the tree into one fixed text form (UTF-8
// declaration, two-space indentation, attributes and children in the order they were created),
// so the same tree always gives the same bytes. Values that could not be read back (invalid
// UTF-8, control characters) are refused when they are set, never written.
#pragma once

#include <rt/cpp-error.h>
#include <rt/cpp-string.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace xml {

/**
 * True when the text is valid UTF-8 made of XML 1.0 characters only: no control characters but
 * tab, line feed and carriage return, and neither U+FFFE nor U+FFFF. Values that fail it are
 * refused when they are set.
 */
bool isWritableText(const char *psz) noexcept;

/** Misuse of the classes, or a value that cannot be stored in a document. */
class LogicError : public RTCError
{
public:
    explicit LogicError(const char *pszMessage) : RTCError(pszMessage) {}
    explicit LogicError(const RTCString &rMessage) : RTCError(rMessage) {}
protected:
    LogicError() : RTCError("") {}
};

/** Malformed XML, with the document name and the line of the first error. */
class XmlError : public RTCError
{
public:
    explicit XmlError(const RTCString &rMessage) : RTCError(rMessage) {}
};

/** A runtime call failed (reading or writing the file); rc() is its status. */
class EZRTFailure : public RTCError
{
public:
    EZRTFailure(int rc, const RTCString &rMessage) : RTCError(rMessage), m_rc(rc) {}
    int rc() const noexcept { return m_rc; }
private:
    int m_rc;
};

class ElementNode;
using ElementNodesList = std::list<const ElementNode *>;

/** What elements share: a name (local part and optional prefix), a text value and a line. */
class Node
{
public:
    virtual ~Node() = default;
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    /** The local name (without a prefix). */
    const char *getName() const noexcept { return m_strName.c_str(); }
    /** The namespace prefix, or null when the name has none. */
    const char *getPrefix() const noexcept { return m_strPrefix.isEmpty() ? nullptr : m_strPrefix.c_str(); }
    /** Case-sensitive name test; a null pcszNamespace matches any prefix. */
    bool nameEquals(const char *pcszNamespace, const char *pcszName) const noexcept;
    bool nameEquals(const char *pcszName) const noexcept { return nameEquals(nullptr, pcszName); }
    /** The element's text; "" when it has none. */
    const char *getValue() const noexcept { return m_strValue.c_str(); }
    /** The line in the parsed document, 0 for a node that was created. */
    uint32_t getLineNumber() const noexcept { return m_uLine; }

protected:
    Node() = default;
    RTCString m_strName;
    RTCString m_strPrefix;
    RTCString m_strValue;
    uint32_t m_uLine = 0;
};

class ElementNode : public Node
{
public:
    const ElementNode *getParent() const noexcept { return m_pParent; }

    ElementNode *createChild(const char *pcszName);
    /**
     * Appends text that stands where child elements would, written as it stands (no escaping,
     * nothing indented) and followed by the line break that follows a child: for the text of
     * elements kept from an earlier write (elementText, joined by line breaks) in place of the
     * elements, so that a document is built again only where it changed. Only the writer sees
     * the text; it must lie in an element without text of a formatted document, or the write
     * fails.
     */
    void addVerbatimChildren(const char *pch, size_t cch);
    /** Appends text to the element's value. */
    void addContent(const char *pcszText);
    void addContent(const RTCString &rText) { addContent(rText.c_str()); }

    // Setters replace an attribute of the same name in place, or append a new one.
    void setAttribute(const char *pcszName, const char *pcszValue);
    void setAttribute(const char *pcszName, const RTCString &rValue) { setAttribute(pcszName, rValue.c_str()); }
    /** Takes the value over instead of copying it. */
    void setAttribute(const char *pcszName, RTCString &&rValue);
    void setAttribute(const char *pcszName, int32_t i);
    void setAttribute(const char *pcszName, uint32_t u);
    void setAttribute(const char *pcszName, int64_t i);
    void setAttribute(const char *pcszName, uint64_t u);
    void setAttribute(const char *pcszName, bool f);
    /** "0x%X"; the unsigned 32-bit getter reads it back. */
    void setAttributeHex(const char *pcszName, uint32_t u);
    /** The path as it stands (no separator translation on this host). */
    void setAttributePath(const char *pcszName, const RTCString &rPath) { setAttribute(pcszName, rPath); }

    /** The attribute's value, or null when it is absent; a null namespace matches any prefix. */
    const char *findAttributeValue(const char *pcszName, const char *pcszNamespace = nullptr) const noexcept;

    // Getters: true with the output set when the attribute is present (and, for numbers and
    // flags, well-formed); false with the output untouched otherwise.
    bool getAttributeValue(const char *pcszName, const char *&rpcsz, const char *pcszNamespace = nullptr) const noexcept;
    bool getAttributeValue(const char *pcszName, RTCString &rStr, const char *pcszNamespace = nullptr) const;
    bool getAttributeValue(const char *pcszName, int32_t &ri, const char *pcszNamespace = nullptr) const noexcept;
    /** Decimal, or hexadecimal with "0x" (base chosen by the prefix). */
    bool getAttributeValue(const char *pcszName, uint32_t &ru, const char *pcszNamespace = nullptr) const noexcept;
    bool getAttributeValue(const char *pcszName, int64_t &ri, const char *pcszNamespace = nullptr) const noexcept;
    bool getAttributeValue(const char *pcszName, uint64_t &ru, const char *pcszNamespace = nullptr) const noexcept;
    /** "true"/"yes"/"on"/"1" and "false"/"no"/"off"/"0", any letter case. */
    bool getAttributeValue(const char *pcszName, bool &rf, const char *pcszNamespace = nullptr) const noexcept;
    bool getAttributeValuePath(const char *pcszName, RTCString &rStr, const char *pcszNamespace = nullptr) const
    {
        return getAttributeValue(pcszName, rStr, pcszNamespace);
    }

    /** The first child element with the name (a null namespace matches any prefix), or null. */
    const ElementNode *findChildElement(const char *pcszNamespace, const char *pcszName) const noexcept;
    const ElementNode *findChildElement(const char *pcszName) const noexcept { return findChildElement(nullptr, pcszName); }
    /** The first child element whose attribute "id" (any prefix) equals pcszId exactly, or null. */
    const ElementNode *findChildElementFromId(const char *pcszId) const noexcept;
    /** Appends the child elements with the name (all for a null name) in order; returns how many. */
    int getChildElements(ElementNodesList &rList, const char *pcszName = nullptr,
                         const char *pcszNamespace = nullptr) const;

    /** One attribute, in the order it was created or parsed. */
    struct Attribute
    {
        RTCString strName;   ///< Local name.
        RTCString strPrefix; ///< Empty when none.
        RTCString strValue;
    };
    const std::vector<Attribute> &attributes() const noexcept { return m_aAttributes; }
    const std::vector<std::unique_ptr<ElementNode>> &children() const noexcept { return m_aChildren; }

private:
    friend class Document;
    friend struct TreeBuilder;
    friend struct TreeWriter;
    ElementNode(const ElementNode *pParent, const char *pcszName);
    /** Replaces an attribute of the name in place or appends it; the value was checked. */
    void storeAttribute(const char *pcszName, RTCString &&rValue);

    const ElementNode *m_pParent;
    /** The node is text of addVerbatimChildren (in m_strValue), not an element. */
    bool m_fVerbatim = false;
    std::vector<Attribute> m_aAttributes;
    std::vector<std::unique_ptr<ElementNode>> m_aChildren;
};

class Document
{
public:
    Document();
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    const ElementNode *getRootElement() const noexcept { return m_pRoot.get(); }
    ElementNode *getRootElement() noexcept { return m_pRoot.get(); }
    /** Replaces the content with a new root; the comment (optional) is written before it. */
    ElementNode *createRootElement(const char *pcszRootName, const char *pcszComment = nullptr);
    const RTCString &getComment() const noexcept { return m_strComment; }

private:
    friend struct TreeBuilder;
    std::unique_ptr<ElementNode> m_pRoot;
    RTCString m_strComment;
};

/**
 * Iterates the child elements of an element (those with the name, or all) in document order;
 * children added after the loop was made are not visited.
 */
class NodesLoop
{
public:
    NodesLoop(const ElementNode &rNode, const char *pcszMatch = nullptr);
    /** The next child, then null. */
    const ElementNode *forAllNodes() noexcept;
private:
    const ElementNode &m_rNode;
    RTCString m_strMatch;
    bool m_fMatchAll;
    size_t m_iNext = 0;
    size_t m_cChildren;
};

/** Parses a buffer. Documents with a DOCTYPE are refused; nothing is fetched from anywhere. */
class XmlMemParser
{
public:
    /** pcszName names the document in error messages. */
    void read(const void *pvBuf, size_t cbSize, const RTCString &rName, Document &rDoc);
};

/** Reads a whole file (size-capped) and parses it as XmlMemParser does. */
class XmlFileParser
{
public:
    /** Largest file read; settings files are a few hundred KiB even with many machines. */
    static constexpr size_t s_cbMaxFile = 64 * 1024 * 1024;
    void read(const RTCString &rPath, Document &rDoc);
};

/** Serialises a document into one buffer owned by the writer. */
class XmlMemWriter
{
public:
    XmlMemWriter() = default;
    XmlMemWriter(const XmlMemWriter &) = delete;
    XmlMemWriter &operator=(const XmlMemWriter &) = delete;
    /**
     * Points *ppvBuf and *pcbSize at the text (followed by a zero byte); valid until the next
     * write or destruction.
     */
    void write(const Document &rDoc, void **ppvBuf, size_t *pcbSize);
private:
    std::string m_strText;
};

/** The text XmlMemWriter and XmlFileWriter write for the document. */
std::string documentText(const Document &rDoc);

/**
 * The text written for the element as a child at the level (the root's children are at 1) of a
 * formatted document, from its indentation to its end tag, without the line break after it.
 */
std::string elementText(const ElementNode &rElement, unsigned uLevel);

class XmlFileWriter
{
public:
    explicit XmlFileWriter(const Document &rDoc) : m_pDoc(&rDoc) {}
    /** For a document's text made before (documentText), so that the write only writes. */
    explicit XmlFileWriter(const std::string &rText) : m_pText(&rText) {}
    /** Frees the storage of the version the last safe write dropped (see write). */
    ~XmlFileWriter();
    XmlFileWriter(const XmlFileWriter &) = delete;
    XmlFileWriter &operator=(const XmlFileWriter &) = delete;
    /**
     * Writes the document to the path. Safe mode writes path + s_pszTmpSuff first (mode 0600),
     * keeps the previous file as path + s_pszPrevSuff and renames the new file over the path,
     * so the path always holds a complete file. The older version that "-prev" named is gone
     * from the folder when the write returns; its storage goes with the writer. Throws
     * EZRTFailure; VERR_FILE_TOO_BIG, before anything is written, for a text XmlFileParser
     * would not read back (longer than it reads, or one it gives up on).
     */
    void write(const char *pcszFilename, bool fSafe);

    static const char * const s_pszTmpSuff;
    static const char * const s_pszPrevSuff;
private:
    void releaseReplaced() noexcept;

    const Document *m_pDoc = nullptr;
    const std::string *m_pText = nullptr;
    int m_fdReplaced = -1;
};

} // namespace xml
