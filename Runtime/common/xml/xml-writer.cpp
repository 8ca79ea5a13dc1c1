// Writing: the tree is serialised straight into one buffer, then either handed out or written
// to a file.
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

/**
 * The fixed text form of a document, written straight into one buffer: the UTF-8 declaration,
 * the comment, then the elements two spaces deeper per level (at most 60 spaces). An element
 * with text keeps its content as it stands: its text and the elements under it are written
 * without line breaks or indentation, since either would change the text read back.
 */
class Serialiser
{
public:
    explicit Serialiser(std::string &rOut) : m_rOut(rOut) {}

    void document(const Document &rDoc)
    {
        const ElementNode *pRoot = rDoc.getRootElement();
        if (!pRoot)
            throw LogicError("Cannot write a document without a root element");
        m_rOut.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        if (!rDoc.getComment().isEmpty())
            m_rOut.append("<!--").append(rDoc.getComment().c_str()).append("-->\n");
        element(*pRoot, 0, true);
        m_rOut.push_back('\n');
    }

private:
    static constexpr unsigned s_cMaxIndentLevels = 30;

    void indent(unsigned uLevel) { m_rOut.append(2 * std::min(uLevel, s_cMaxIndentLevels), ' '); }

    void name(const char *pcszPrefix, const char *pcszName)
    {
        if (pcszPrefix && *pcszPrefix)
            m_rOut.append(pcszPrefix).push_back(':');
        m_rOut.append(pcszName);
    }

    /**
     * Appends the text with the characters of the set as references. Only ASCII characters are
     * replaced; UTF-8 sequences stand as they are.
     */
    void escaped(const char *pcszText, size_t cchText, bool fAttribute)
    {
        const char *pch = pcszText;
        const char *const pchEnd = pch + cchText;
        const char *pchRun = pch;
        for (; pch < pchEnd; ++pch)
        {
            const char *pcszRef;
            switch (*pch)
            {
                case '<': pcszRef = "&lt;"; break;
                case '>': pcszRef = "&gt;"; break;
                case '&': pcszRef = "&amp;"; break;
                case '\r': pcszRef = "&#13;"; break;
                case '"': if (!fAttribute) continue; pcszRef = "&quot;"; break;
                case '\n': if (!fAttribute) continue; pcszRef = "&#10;"; break;
                case '\t': if (!fAttribute) continue; pcszRef = "&#9;"; break;
                default: continue;
            }
            m_rOut.append(pchRun, static_cast<size_t>(pch - pchRun)).append(pcszRef);
            pchRun = pch + 1;
        }
        m_rOut.append(pchRun, static_cast<size_t>(pch - pchRun));
    }

    /** fFormat: the element starts a line of its own, indented by its level. */
    void element(const ElementNode &rElement, unsigned uLevel, bool fFormat)
    {
        if (fFormat)
            indent(uLevel);
        m_rOut.push_back('<');
        name(rElement.getPrefix(), rElement.getName());
        for (const ElementNode::Attribute &rAttr : rElement.attributes())
        {
            m_rOut.push_back(' ');
            name(rAttr.strPrefix.c_str(), rAttr.strName.c_str());
            m_rOut.append("=\"");
            escaped(rAttr.strValue.c_str(), rAttr.strValue.length(), true);
            m_rOut.push_back('"');
        }
        const char *const pcszText = rElement.getValue();
        const bool fText = *pcszText != '\0';
        if (!fText && rElement.children().empty())
        {
            m_rOut.append("/>");
            return;
        }
        const bool fFormatChildren = fFormat && !fText;
        m_rOut.push_back('>');
        if (fFormatChildren)
            m_rOut.push_back('\n');
        if (fText)
            escaped(pcszText, strlen(pcszText), false);
        for (const auto &pChild : rElement.children())
        {
            element(*pChild, uLevel + 1, fFormatChildren);
            if (fFormatChildren)
                m_rOut.push_back('\n');
        }
        if (fFormatChildren)
            indent(uLevel);
        m_rOut.append("</");
        name(rElement.getPrefix(), rElement.getName());
        m_rOut.push_back('>');
    }

    std::string &m_rOut;
};

/** Serialises the document into the string, which it replaces. */
void serialise(const Document &rDoc, std::string &rOut)
{
    rOut.clear();
    Serialiser(rOut).document(rDoc);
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

void XmlMemWriter::write(const Document &rDoc, void **ppvBuf, size_t *pcbSize)
{
    serialise(rDoc, m_strText);
    *ppvBuf = m_strText.data();
    *pcbSize = m_strText.size();
}

void XmlFileWriter::write(const char *pcszFilename, bool fSafe)
{
    std::string strText;
    serialise(m_rDoc, strText);
    const char *const pbBuf = strText.data();
    const size_t cbBuf = strText.size();
    RTCString strPath(pcszFilename);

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
