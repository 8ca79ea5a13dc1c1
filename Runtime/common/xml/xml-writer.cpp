// Writing: the tree is serialised straight into one buffer, then either handed out or written
// to a file.
//
// Linux notes
// - The safe write relies on POSIX semantics: rename() replaces the target atomically, link()
//   keeps the previous file under its "-prev" name without copying, and the directory is
//   flushed after the rename so the new name survives a crash. Where a file system has no
//   hard links, the previous file is copied instead.
// - New files get mode 0600: settings may hold secrets.
// - Removing the last name of a file frees its blocks at once, which takes as long as the rest
//   of a write of a big file. A descriptor of the older version (O_PATH: nothing of the file is
//   opened, whatever it is) puts that off until the writer closes it.
#include <xml/xml.h>
#include <xml/xml-test-hooks.h>

#include <xml/file-link.h>
#include "libxml-init.h"

#include <rt/err.h>
#include <rt/file.h>

#include <libxml/parserInternals.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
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

/** The references of the characters that are replaced, by their index in the tables below. */
constexpr const char *s_apszReferences[] = {nullptr, "&lt;", "&gt;", "&amp;", "&#13;", "&quot;", "&#10;", "&#9;"};

struct EscapeTable
{
    uint8_t aiReference[256] = {};
};

/** Text replaces <, >, & and CR; attribute values the quote, LF and tab as well. */
constexpr EscapeTable escapeTable(bool fAttribute)
{
    EscapeTable Table;
    Table.aiReference[uint8_t('<')] = 1;
    Table.aiReference[uint8_t('>')] = 2;
    Table.aiReference[uint8_t('&')] = 3;
    Table.aiReference[uint8_t('\r')] = 4;
    if (fAttribute)
    {
        Table.aiReference[uint8_t('"')] = 5;
        Table.aiReference[uint8_t('\n')] = 6;
        Table.aiReference[uint8_t('\t')] = 7;
    }
    return Table;
}
constexpr EscapeTable s_TextEscapes = escapeTable(false);
constexpr EscapeTable s_AttributeEscapes = escapeTable(true);

} // namespace

/**
 * The fixed text form of a document, written straight into one buffer: the UTF-8 declaration,
 * the comment, then the elements two spaces deeper per level (at most 60 spaces). An element
 * with text keeps its content as it stands: its text and the elements under it are written
 * without line breaks or indentation, since either would change the text read back. Only ASCII
 * characters are replaced by references; UTF-8 sequences stand as they are.
 */
struct TreeWriter
{
    std::string &rOut;

    /** The length of the kept text under the element: written in one piece, it is room to make first. */
    static size_t keptLength(const ElementNode &rElement) noexcept
    {
        size_t cch = rElement.m_fVerbatim ? rElement.m_strValue.length() : 0;
        for (const auto &pChild : rElement.m_aChildren)
            cch += keptLength(*pChild);
        return cch;
    }

    void document(const Document &rDoc)
    {
        const ElementNode *pRoot = rDoc.getRootElement();
        if (!pRoot)
            throw LogicError("Cannot write a document without a root element");
        if (size_t const cchKept = keptLength(*pRoot))
            rOut.reserve(rOut.size() + cchKept + 64 * 1024);
        rOut.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        if (!rDoc.getComment().isEmpty())
            rOut.append("<!--").append(rDoc.getComment().c_str(), rDoc.getComment().length()).append("-->\n");
        element(*pRoot, 0, true);
        rOut.push_back('\n');
    }

    static constexpr unsigned s_cMaxIndentLevels = 30;

    void indent(unsigned uLevel) { rOut.append(2 * std::min(uLevel, s_cMaxIndentLevels), ' '); }

    void append(const RTCString &rStr) { rOut.append(rStr.c_str(), rStr.length()); }

    void name(const RTCString &rPrefix, const RTCString &rName)
    {
        if (!rPrefix.isEmpty())
        {
            append(rPrefix);
            rOut.push_back(':');
        }
        append(rName);
    }

    void escaped(const RTCString &rText, const EscapeTable &rTable)
    {
        const unsigned char *pb = reinterpret_cast<const unsigned char *>(rText.c_str());
        const unsigned char *const pbEnd = pb + rText.length();
        const unsigned char *pbRun = pb;
        for (; pb < pbEnd; ++pb)
            if (uint8_t const iReference = rTable.aiReference[*pb])
            {
                rOut.append(reinterpret_cast<const char *>(pbRun), static_cast<size_t>(pb - pbRun))
                    .append(s_apszReferences[iReference]);
                pbRun = pb + 1;
            }
        rOut.append(reinterpret_cast<const char *>(pbRun), static_cast<size_t>(pb - pbRun));
    }

    /** fFormat: the element starts a line of its own, indented by its level. */
    void element(const ElementNode &rElement, unsigned uLevel, bool fFormat)
    {
        if (rElement.m_fVerbatim)
        {
            // Kept elements' text, indented when it was made: only where lines are formatted.
            if (!fFormat)
                throw LogicError("Kept element text cannot stand beside an element's text");
            append(rElement.m_strValue);
            return;
        }
        if (fFormat)
            indent(uLevel);
        rOut.push_back('<');
        name(rElement.m_strPrefix, rElement.m_strName);
        for (const ElementNode::Attribute &rAttr : rElement.m_aAttributes)
        {
            rOut.push_back(' ');
            name(rAttr.strPrefix, rAttr.strName);
            rOut.append("=\"");
            escaped(rAttr.strValue, s_AttributeEscapes);
            rOut.push_back('"');
        }
        const bool fText = !rElement.m_strValue.isEmpty();
        if (!fText && rElement.m_aChildren.empty())
        {
            rOut.append("/>");
            return;
        }
        const bool fFormatChildren = fFormat && !fText;
        rOut.push_back('>');
        if (fFormatChildren)
            rOut.push_back('\n');
        if (fText)
            escaped(rElement.m_strValue, s_TextEscapes);
        for (const auto &pChild : rElement.m_aChildren)
        {
            element(*pChild, uLevel + 1, fFormatChildren);
            if (fFormatChildren)
                rOut.push_back('\n');
        }
        if (fFormatChildren)
            indent(uLevel);
        rOut.append("</");
        name(rElement.m_strPrefix, rElement.m_strName);
        rOut.push_back('>');
    }
};

namespace {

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

/**
 * From this size on a text is parsed before it is written. The parser gives up on a document
 * of more than ten million bytes whose long values (as long as a line or more) keep it from
 * letting go of what it read (its "huge input" limit, which only its "huge" option lifts);
 * smaller ones it always reads.
 */
constexpr size_t kcbReadBackFrom = 8 * 1024 * 1024;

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

std::string documentText(const Document &rDoc)
{
    std::string strText;
    TreeWriter{strText}.document(rDoc);
    return strText;
}

std::string elementText(const ElementNode &rElement, unsigned uLevel)
{
    std::string strText;
    TreeWriter Writer{strText};
    Writer.element(rElement, uLevel, true);
    return strText;
}

void XmlMemWriter::write(const Document &rDoc, void **ppvBuf, size_t *pcbSize)
{
    m_strText.clear();
    TreeWriter{m_strText}.document(rDoc);
    *ppvBuf = m_strText.data();
    *pcbSize = m_strText.size();
}

void XmlFileWriter::write(const char *pcszFilename, bool fSafe)
{
    std::string strOwnText;
    if (!m_pText)
        strOwnText = documentText(*m_pDoc);
    const std::string &rText = m_pText ? *m_pText : strOwnText;
    const char *const pbBuf = rText.data();
    const size_t cbBuf = rText.size();
    RTCString strPath(pcszFilename);
    // A file the parser would not read back is never written: the file there (and its
    // "-prev") stay what they were.
    RTCString strTooBig;
    if (cbBuf > XmlFileParser::s_cbMaxFile)
        strTooBig.printf("The settings for '%s' take %zu bytes, more than the %zu bytes a settings file is read with",
                         pcszFilename, cbBuf, XmlFileParser::s_cbMaxFile);
    else if (cbBuf > kcbReadBackFrom)
    {
        try
        {
            Document Back;
            XmlMemParser().read(pbBuf, cbBuf, strPath, Back);
        }
        catch (const XmlError &rErr)
        {
            strTooBig.printf("The settings for '%s' (%zu bytes) could not be read back: %s", pcszFilename, cbBuf,
                             rErr.what());
        }
    }
    if (strTooBig.isNotEmpty())
    {
        strTooBig.append(": nothing was written (VERR_FILE_TOO_BIG)");
        throw EZRTFailure(VERR_FILE_TOO_BIG, strTooBig);
    }

    if (!fSafe)
    {
        int rc = writeNewFile(pcszFilename, pbBuf, cbBuf, false /*fExclusive*/);
        if (RT_FAILURE(rc))
            throwFileError(rc, "writing", strPath);
        return;
    }

    // 1. The new content goes to the temporary file; a stale one from a crash is replaced.
    RTCString strTmp = RTCString(strPath).append(s_pszTmpSuff);
    if (unlink(strTmp.c_str()) != 0 && errno != ENOENT)
        throwFileError(RTErrConvertFromErrno(static_cast<unsigned>(errno)), "removing", strTmp);
    int rc = writeNewFile(strTmp.c_str(), pbBuf, cbBuf, true /*fExclusive*/);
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
        // Held open, the older version gives its blocks back only when the writer goes: a
        // caller that writes under a lock of its own then frees them after the lock.
        releaseReplaced();
        m_fdReplaced = open(strPrev.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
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

XmlFileWriter::~XmlFileWriter()
{
    releaseReplaced();
}

void XmlFileWriter::releaseReplaced() noexcept
{
    if (m_fdReplaced >= 0)
        close(m_fdReplaced);
    m_fdReplaced = -1;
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
