// Writing: our tree becomes a libxml2 tree, serialised by one fixed call, then either handed
// out as a buffer or written to a file.
//
// Linux notes
// - The safe write relies on POSIX semantics: rename() replaces the target atomically, link()
//   keeps the previous file under its "-prev" name without copying, and the directory is
//   flushed after the rename so the new name survives a crash. Where a file system has no
//   hard links, the previous file is copied instead.
// - New files get mode 0600: settings may hold secrets.
#include <xml/xml.h>
#include <xml/xml-test-hooks.h>

#include <xml/file-link.h>
#include "libxml-init.h"

#include <rt/err.h>
#include <rt/file.h>

#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace xml {

const char * const XmlFileWriter::s_pszTmpSuff = "-tmp";
const char * const XmlFileWriter::s_pszPrevSuff = "-prev";

namespace testing {
int (*g_pfnSafeWriteFault)(SafeWriteStep enmStep) = nullptr;
}

namespace {

void silentGenericError(void *, const char *, ...) noexcept
{
}


const xmlChar *X(const RTCString &rStr) noexcept
{
    return reinterpret_cast<const xmlChar *>(rStr.c_str());
}

/** The element's name as written: "prefix:name" for parsed prefixed names. */
RTCString qualifiedName(const RTCString &rPrefix, const char *pcszName)
{
    if (rPrefix.isEmpty())
        return RTCString(pcszName);
    return RTCString(rPrefix).append(':').append(pcszName);
}

void buildElement(xmlDocPtr pDoc, xmlNodePtr pDst, const ElementNode &rSrc)
{
    for (const ElementNode::Attribute &rAttr : rSrc.attributes())
    {
        // Most names have no prefix: those are taken as they stand, without a copy.
        xmlAttrPtr const pAttr =
            rAttr.strPrefix.isEmpty() ? xmlNewProp(pDst, X(rAttr.strName), X(rAttr.strValue))
                                      : xmlNewProp(pDst, X(qualifiedName(rAttr.strPrefix, rAttr.strName.c_str())),
                                                   X(rAttr.strValue));
        if (!pAttr)
            throw std::bad_alloc();
    }
    if (*rSrc.getValue())
    {
        // A text node is escaped by the serialiser; the value was checked when it was set.
        xmlNodePtr pText = xmlNewDocText(pDoc, reinterpret_cast<const xmlChar *>(rSrc.getValue()));
        if (!pText)
            throw std::bad_alloc();
        xmlAddChild(pDst, pText);
    }
    for (const auto &pChild : rSrc.children())
    {
        const char *pcszPrefix = pChild->getPrefix();
        xmlNodePtr pNode =
            pcszPrefix && *pcszPrefix
                ? xmlNewDocNode(pDoc, nullptr, X(qualifiedName(RTCString(pcszPrefix), pChild->getName())), nullptr)
                : xmlNewDocNode(pDoc, nullptr, reinterpret_cast<const xmlChar *>(pChild->getName()), nullptr);
        if (!pNode)
            throw std::bad_alloc();
        xmlAddChild(pDst, pNode);
        buildElement(pDoc, pNode, *pChild);
    }
}

/** Serialises the document; the buffer is freed with xmlFree. */
void serialise(const Document &rDoc, xmlChar **ppbBuf, int *pcbBuf)
{
    initLibXml();
    const ElementNode *pRoot = rDoc.getRootElement();
    if (!pRoot)
        throw LogicError("Cannot write a document without a root element");
    std::unique_ptr<xmlDoc, XmlDocFree> pDoc(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")));
    if (!pDoc)
        throw std::bad_alloc();
    // Element and attribute names repeat throughout a settings file: kept once in the
    // document's dictionary instead of a copy for each node (the document frees it).
    pDoc->dict = xmlDictCreate();
    if (!pDoc->dict)
        throw std::bad_alloc();
    if (!rDoc.getComment().isEmpty())
        xmlAddChild(reinterpret_cast<xmlNodePtr>(pDoc.get()), xmlNewDocComment(pDoc.get(), X(rDoc.getComment())));
    RTCString strRoot = qualifiedName(RTCString(pRoot->getPrefix() ? pRoot->getPrefix() : ""), pRoot->getName());
    xmlNodePtr pRootNode = xmlNewDocNode(pDoc.get(), nullptr, X(strRoot), nullptr);
    if (!pRootNode)
        throw std::bad_alloc();
    xmlDocSetRootElement(pDoc.get(), pRootNode);
    buildElement(pDoc.get(), pRootNode, *pRoot);

    // The indentation settings are per thread; set them so the text never depends on the caller.
    xmlIndentTreeOutput = 1;
    xmlTreeIndentString = "  ";
    xmlSaveNoEmptyTags = 0;
    *ppbBuf = nullptr;
    xmlDocDumpFormatMemoryEnc(pDoc.get(), ppbBuf, pcbBuf, "UTF-8", 1);
    if (!*ppbBuf)
        throw std::bad_alloc();
}

[[noreturn]] void throwFileError(int rc, const char *pcszWhat, const RTCString &rPath)
{
    RTCString strMsg;
    strMsg.printf("Runtime error %s '%s': %Rrc", pcszWhat, rPath.c_str(), rc);
    throw EZRTFailure(rc, strMsg);
}

int faultAt(testing::SafeWriteStep enmStep) noexcept
{
    return testing::g_pfnSafeWriteFault ? testing::g_pfnSafeWriteFault(enmStep) : VINF_SUCCESS;
}

/** Writes the whole buffer into a new file (mode 0600) and flushes it. */
int writeNewFile(const char *pcszPath, const void *pv, size_t cb, bool fExclusive) noexcept
{
    int fd = open(pcszPath, O_WRONLY | O_CREAT | O_CLOEXEC | (fExclusive ? O_EXCL : O_TRUNC), 0600);
    if (fd < 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    const char *pb = static_cast<const char *>(pv);
    int rc = VINF_SUCCESS;
    while (cb > 0)
    {
        ssize_t cbDone = ::write(fd, pb, cb);
        if (cbDone < 0)
        {
            if (errno == EINTR)
                continue;
            rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
            break;
        }
        pb += cbDone;
        cb -= static_cast<size_t>(cbDone);
    }
    if (RT_SUCCESS(rc) && fsync(fd) != 0)
        rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
    if (close(fd) != 0 && RT_SUCCESS(rc))
        rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
    return rc;
}

void flushDirectoryOf(const RTCString &rPath) noexcept
{
    ssize_t offSlash = -1;
    for (size_t off = 0; off < rPath.length(); off++)
        if (rPath.c_str()[off] == '/')
            offSlash = static_cast<ssize_t>(off);
    RTCString strDir = offSlash < 0 ? RTCString(".") : offSlash == 0 ? RTCString("/") : rPath.substr(0, static_cast<size_t>(offSlash));
    int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        fsync(fd); // Best effort: some file systems refuse to flush directories.
        close(fd);
    }
}

} // namespace

void initLibXml() noexcept
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        xmlInitParser();
        xmlParserMaxDepth = 4096;
    });
    xmlSetGenericErrorFunc(nullptr, silentGenericError);
}

XmlMemWriter::~XmlMemWriter()
{
    xmlFree(m_pbBuf);
}

void XmlMemWriter::write(const Document &rDoc, void **ppvBuf, size_t *pcbSize)
{
    xmlChar *pbBuf = nullptr;
    int cbBuf = 0;
    serialise(rDoc, &pbBuf, &cbBuf);
    xmlFree(m_pbBuf);
    m_pbBuf = pbBuf;
    *ppvBuf = m_pbBuf;
    *pcbSize = static_cast<size_t>(cbBuf);
}

void XmlFileWriter::write(const char *pcszFilename, bool fSafe)
{
    xmlChar *pbBuf = nullptr;
    int cbBuf = 0;
    serialise(m_rDoc, &pbBuf, &cbBuf);
    std::unique_ptr<xmlChar, decltype(xmlFree)> pAutoFree(pbBuf, xmlFree);
    RTCString strPath(pcszFilename);

    if (!fSafe)
    {
        int rc = writeNewFile(pcszFilename, pbBuf, static_cast<size_t>(cbBuf), false /*fExclusive*/);
        if (RT_FAILURE(rc))
            throwFileError(rc, "writing", strPath);
        return;
    }

    // 1. The new content goes to the temporary file; a stale one from a crash is replaced.
    RTCString strTmp = RTCString(strPath).append(s_pszTmpSuff);
    if (unlink(strTmp.c_str()) != 0 && errno != ENOENT)
        throwFileError(RTErrConvertFromErrno(static_cast<unsigned>(errno)), "removing", strTmp);
    int rc = writeNewFile(strTmp.c_str(), pbBuf, static_cast<size_t>(cbBuf), true /*fExclusive*/);
    if (RT_SUCCESS(rc))
        rc = faultAt(testing::SafeWriteStep::TempWritten);
    if (RT_FAILURE(rc))
    {
        unlink(strTmp.c_str());
        throwFileError(rc, "writing", strTmp);
    }

    // 2. The current file stays reachable as "-prev"; the path itself is never removed.
    if (access(pcszFilename, F_OK) == 0)
    {
        RTCString strPrev = RTCString(strPath).append(s_pszPrevSuff);
        if (unlink(strPrev.c_str()) != 0 && errno != ENOENT)
            rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
        if (RT_SUCCESS(rc))
            rc = linkOrCopyFile(pcszFilename, strPrev.c_str());
        if (RT_SUCCESS(rc))
            rc = faultAt(testing::SafeWriteStep::PrevLinked);
        if (RT_FAILURE(rc))
            throwFileError(rc, "keeping the previous version of", strPath);
    }

    // 3. One atomic step from the old content to the new.
    rc = faultAt(testing::SafeWriteStep::BeforeRename);
    if (RT_SUCCESS(rc) && rename(strTmp.c_str(), pcszFilename) != 0)
        rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
    if (RT_FAILURE(rc))
        throwFileError(rc, "replacing", strPath);
    flushDirectoryOf(strPath);
}

int linkOrCopyFile(const char *pcszSrc, const char *pcszDst) noexcept
{
    if (link(pcszSrc, pcszDst) == 0)
        return VINF_SUCCESS;
    int iErr = errno;
    if (iErr != EPERM && iErr != ENOTSUP && iErr != EOPNOTSUPP && iErr != EXDEV && iErr != EMLINK)
        return RTErrConvertFromErrno(static_cast<unsigned>(iErr));

    void *pv = nullptr;
    size_t cb = 0;
    int rc = RTFileReadAllEx(pcszSrc, 0, INT64_MAX, 0, &pv, &cb);
    if (RT_FAILURE(rc))
        return rc;
    rc = writeNewFile(pcszDst, pv, cb, true /*fExclusive*/);
    RTFileReadAllFree(pv, cb);
    return rc;
}

} // namespace xml
