// The reader of the standard manifest form: "<WORD> (<name>) = <value>" per line.
#include "manifest-internal.h"

#include <rt/err.h>

#include <iterator>
#include <memory>
#include <new>
#include <string_view>

namespace {

constexpr size_t kcbManifestReadChunk = 64 * 1024;
/** Longest line accepted: a name of a few KiB and the longest digest fit well. */
constexpr size_t kcchManifestMaxLine = 16 * 1024;

/** Expected length of each attribute's value in hexadecimal digits; 0 for the decimal size. */
constexpr size_t g_acchManifestHex[] = {0, 32, 40, 64, 128};
static_assert(std::size(g_acchManifestHex) == rt::manifest::g_apszAttrWords.size());

/** The value in its stored form (decimal without leading zeros, lower-case hex); false when malformed. */
bool manifestNormalizeValue(size_t iAttr, std::string_view svValue, std::string &rstrOut)
{
    size_t const cchHex = g_acchManifestHex[iAttr];
    if (cchHex == 0)
    {
        if (svValue.empty() || svValue.size() > 20)
            return false;
        uint64_t u = 0;
        for (char ch : svValue)
        {
            if (ch < '0' || ch > '9')
                return false;
            unsigned const uDigit = static_cast<unsigned>(ch - '0');
            if (u > (UINT64_MAX - uDigit) / 10)
                return false;
            u = u * 10 + uDigit;
        }
        rstrOut = std::to_string(u);
        return true;
    }
    if (svValue.size() != cchHex)
        return false;
    return rt::manifest::toLowerHex(svValue, rstrOut);
}

/** One line (without its line end) into the entries. */
int manifestParseLine(std::string_view svLine, rt::manifest::EntryMap &rEntries)
{
    if (!svLine.empty() && svLine.back() == '\r')
        svLine.remove_suffix(1);
    if (rt::manifest::trimBlanks(svLine).empty())
        return VINF_SUCCESS;
    std::string_view svWord, svName, svValue;
    if (!rt::manifest::splitLine(svLine, &svWord, &svName, &svValue))
        return VERR_MANIFEST_WRONG_FILE_FORMAT;

    size_t iAttr = 0;
    while (iAttr < rt::manifest::g_apszAttrWords.size() && svWord != rt::manifest::g_apszAttrWords[iAttr])
        iAttr++;
    if (iAttr == rt::manifest::g_apszAttrWords.size())
        return VERR_MANIFEST_UNSUPPORTED_DIGEST_TYPE;

    std::string strValue;
    if (!manifestNormalizeValue(iAttr, svValue, strValue))
        return VERR_MANIFEST_WRONG_FILE_FORMAT;
    rt::manifest::Entry &rEntry = rEntries[std::string(svName)];
    uint32_t const fAttr = UINT32_C(1) << iAttr;
    if (rEntry.fAttrs & fAttr)
        return VERR_MANIFEST_WRONG_FILE_FORMAT;
    rEntry.fAttrs |= fAttr;
    rEntry.astrValues[iAttr] = std::move(strValue);
    return VINF_SUCCESS;
}

} // namespace

int RTManifestReadStandard(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos) noexcept
{
    if (!hManifest || !hVfsIos)
        return VERR_INVALID_HANDLE;
    try
    {
        // Into a copy, which replaces the manifest's entries only when all went well.
        rt::manifest::EntryMap Entries = hManifest->Entries;
        std::unique_ptr<char[]> pchBuf(new char[kcbManifestReadChunk]);
        std::string strLine;
        for (;;)
        {
            size_t cbRead = 0;
            int rc = RTVfsIoStrmRead(hVfsIos, pchBuf.get(), kcbManifestReadChunk, &cbRead);
            if (RT_FAILURE(rc))
                return rc;
            std::string_view svChunk(pchBuf.get(), cbRead);
            for (;;)
            {
                size_t const offEol = svChunk.find('\n');
                std::string_view const svPart = svChunk.substr(0, offEol);
                if (strLine.size() + svPart.size() > kcchManifestMaxLine)
                    return VERR_MANIFEST_WRONG_FILE_FORMAT;
                if (offEol == std::string_view::npos)
                {
                    strLine.append(svPart);
                    break;
                }
                int rcLine;
                if (strLine.empty())
                    rcLine = manifestParseLine(svPart, Entries);
                else
                {
                    strLine.append(svPart);
                    rcLine = manifestParseLine(strLine, Entries);
                    strLine.clear();
                }
                if (RT_FAILURE(rcLine))
                    return rcLine;
                svChunk.remove_prefix(offEol + 1);
            }
            if (rc == VINF_EOF)
                break;
        }
        int rc = manifestParseLine(strLine, Entries);     // a last line without a line end
        if (RT_FAILURE(rc))
            return rc;
        hManifest->Entries = std::move(Entries);
        return VINF_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}
