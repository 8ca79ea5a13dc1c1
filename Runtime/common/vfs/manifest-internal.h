// The manifest object behind RTMANIFEST, for the manifest sources.
#pragma once

#include <rt/manifest.h>

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <string_view>

namespace rt::manifest {

/** The attributes in the order of their bits, as the standard form names them. */
inline constexpr std::array<const char *, 5> g_apszAttrWords = {"SIZE", "MD5", "SHA1", "SHA256", "SHA512"};

struct Entry
{
    uint32_t fAttrs = 0;
    /** Per attribute bit: the size in decimal, digests in lower-case hexadecimal. */
    std::array<std::string, g_apszAttrWords.size()> astrValues;
};

/** Entries by name; std::string orders them by their bytes. */
using EntryMap = std::map<std::string, Entry>;

inline bool isBlank(char ch) noexcept
{
    return ch == ' ' || ch == '\t';
}

inline std::string_view trimBlanks(std::string_view sv) noexcept
{
    while (!sv.empty() && isBlank(sv.front()))
        sv.remove_prefix(1);
    while (!sv.empty() && isBlank(sv.back()))
        sv.remove_suffix(1);
    return sv;
}

/** The hexadecimal digits of sv in lower case into rstrOut; false when sv holds anything else. */
inline bool toLowerHex(std::string_view sv, std::string &rstrOut)
{
    rstrOut.assign(sv);
    for (char &ch : rstrOut)
    {
        if (ch >= 'A' && ch <= 'F')
            ch = static_cast<char>(ch - 'A' + 'a');
        else if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return false;
    }
    return true;
}

/**
 * Splits a line of the standard form (without its line end and CR), "WORD (name)= value" or
 * "WORD (name) = value": the name runs to the last ")" before the last "=", so it may hold
 * either character itself. False when the line has not that form.
 */
inline bool splitLine(std::string_view svLine, std::string_view *psvWord, std::string_view *psvName,
                      std::string_view *psvValue) noexcept
{
    if (svLine.find('\0') != std::string_view::npos)
        return false;
    size_t const offOpen = svLine.find(" (");
    size_t const offEq = svLine.rfind('=');
    if (offOpen == std::string_view::npos || offOpen == 0 || offEq == std::string_view::npos || offEq < offOpen + 2)
        return false;
    std::string_view const svWord = svLine.substr(0, offOpen);
    std::string_view svName = svLine.substr(offOpen + 2, offEq - offOpen - 2);
    while (!svName.empty() && isBlank(svName.back()))
        svName.remove_suffix(1);
    std::string_view const svValue = trimBlanks(svLine.substr(offEq + 1));
    if (   svName.size() < 2 || svName.back() != ')'
        || svWord.find_first_of(" \t") != std::string_view::npos
        || svValue.empty() || svValue.find_first_of(" \t") != std::string_view::npos)
        return false;
    svName.remove_suffix(1);
    *psvWord = svWord;
    *psvName = svName;
    *psvValue = svValue;
    return true;
}

} // namespace rt::manifest

struct RTMANIFESTINT
{
    std::atomic<uint32_t> cRefs{1};
    rt::manifest::EntryMap Entries;
};
