// Manifests of (file, digest) pairs: the appliance form written from pairs and checked
// against them.
#include "manifest-internal.h"

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/path.h>

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kszManifestSha1Word = "SHA1";

/** The file-name part of a pair's path; empty when there is none. */
std::string_view manifestFileName(const char *pszPath) noexcept
{
    const char *pszName = pszPath ? RTPathFilename(pszPath) : nullptr;
    return pszName ? std::string_view(pszName) : std::string_view();
}

bool manifestHasLineBreak(std::string_view sv) noexcept
{
    return sv.find_first_of("\r\n") != std::string_view::npos;
}

struct ManifestLine
{
    std::string_view svName;
    std::string strDigest;      ///< lower case
    bool fTaken = false;
};

/** Every non-blank line of the text. */
int manifestParseFileLines(std::string_view svText, std::vector<ManifestLine> &raLines)
{
    while (!svText.empty())
    {
        size_t const offEol = svText.find('\n');
        std::string_view svLine = svText.substr(0, offEol);
        svText.remove_prefix(offEol == std::string_view::npos ? svText.size() : offEol + 1);
        if (!svLine.empty() && svLine.back() == '\r')
            svLine.remove_suffix(1);
        if (rt::manifest::trimBlanks(svLine).empty())
            continue;
        std::string_view svWord, svName, svDigest;
        if (!rt::manifest::splitLine(svLine, &svWord, &svName, &svDigest))
            return VERR_MANIFEST_WRONG_FILE_FORMAT;
        if (svWord != kszManifestSha1Word)
            return VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE;
        ManifestLine Line;
        Line.svName = svName;
        if (!rt::manifest::toLowerHex(svDigest, Line.strDigest))
            return VERR_MANIFEST_WRONG_FILE_FORMAT;
        raLines.push_back(std::move(Line));
    }
    return VINF_SUCCESS;
}

} // namespace

int RTManifestWriteFilesBuf(void **ppvBuf, size_t *pcbSize, PCRTMANIFESTTEST paFiles, size_t cFiles) noexcept
{
    if (!ppvBuf || !pcbSize || (cFiles && !paFiles))
        return VERR_INVALID_POINTER;
    *ppvBuf = nullptr;
    *pcbSize = 0;
    try
    {
        std::string strText;
        for (size_t i = 0; i < cFiles; i++)
        {
            std::string_view const svName = manifestFileName(paFiles[i].pszTestFile);
            const char *pszDigest = paFiles[i].pszTestDigest;
            // A line break would cut the line in two and the manifest with it.
            if (svName.empty() || !pszDigest || manifestHasLineBreak(svName) || manifestHasLineBreak(pszDigest))
                return VERR_INVALID_PARAMETER;
            strText.append(kszManifestSha1Word).append(" (").append(svName).append(")= ").append(pszDigest);
            strText += '\n';
        }
        void *pvBuf = RTMemAlloc(strText.size() ? strText.size() : 1);
        if (!pvBuf)
            return VERR_NO_MEMORY;
        std::memcpy(pvBuf, strText.data(), strText.size());
        *ppvBuf = pvBuf;
        *pcbSize = strText.size();
        return VINF_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

int RTManifestVerifyFilesBuf(const void *pvBuf, size_t cbSize, PCRTMANIFESTTEST paTests, size_t cTests,
                             size_t *piFailed) noexcept
{
    if ((cbSize && !pvBuf) || (cTests && !paTests))
        return VERR_INVALID_POINTER;
    try
    {
        std::vector<ManifestLine> aLines;
        int rc = manifestParseFileLines(std::string_view(static_cast<const char *>(pvBuf), cbSize), aLines);
        if (RT_FAILURE(rc))
            return rc;

        std::string strDigest;
        for (size_t i = 0; i < cTests; i++)
        {
            std::string_view const svName = manifestFileName(paTests[i].pszTestFile);
            ManifestLine *pLine = nullptr;
            for (ManifestLine &rLine : aLines)
                if (!rLine.fTaken && rLine.svName == svName)
                {
                    pLine = &rLine;
                    break;
                }
            if (!pLine)
                return VERR_MANIFEST_FILE_MISMATCH;
            pLine->fTaken = true;
            const char *pszDigest = paTests[i].pszTestDigest;
            if (!pszDigest || !rt::manifest::toLowerHex(pszDigest, strDigest) || strDigest != pLine->strDigest)
            {
                if (piFailed)
                    *piFailed = i;
                return VERR_MANIFEST_DIGEST_MISMATCH;
            }
        }
        for (const ManifestLine &rLine : aLines)
            if (!rLine.fTaken)
                return VERR_MANIFEST_FILE_MISMATCH;
        return VINF_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}
