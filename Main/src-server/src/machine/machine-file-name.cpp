// Machine names: as given to a machine, and as file names.
#include <server/machine/machine-file-name.h>

#include <rt/uni.h>
#include <rt/utf8.h>

#include <string>

namespace {

/** Unicode's White_Space characters. */
bool isWhiteSpace(RTUNICP cp) noexcept
{
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f
        || cp == 0x3000;
}

/**
 * The controls of the text's direction: embeddings, overrides and isolates, and the marks that
 * act as strong letters of one direction (left-to-right, right-to-left and the Arabic letter
 * mark).
 */
bool isDirectionControl(RTUNICP cp) noexcept
{
    return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200e || cp == 0x200f
        || cp == 0x61c;
}

/**
 * What shows nothing where it stands: white space, the characters Unicode lets a renderer
 * ignore (Default_Ignorable_Code_Point: format characters such as the zero-width space, the
 * soft hyphen and the byte order mark, the Hangul fillers, variation selectors and tags) and
 * the blank braille pattern. The direction controls among them are refused instead.
 */
bool isBlank(RTUNICP cp) noexcept
{
    if (isWhiteSpace(cp))
        return true;
    if (isDirectionControl(cp))
        return false;
    return cp == 0xad || cp == 0x34f || cp == 0x61c || cp == 0x115f || cp == 0x1160 || cp == 0x17b4 || cp == 0x17b5
        || (cp >= 0x180b && cp <= 0x180f) || (cp >= 0x200b && cp <= 0x200f)
        || (cp >= 0x2060 && cp <= 0x206f) || cp == 0x2800 || cp == 0x3164 || (cp >= 0xfe00 && cp <= 0xfe0f)
        || cp == 0xfeff || cp == 0xffa0 || (cp >= 0xfff0 && cp <= 0xfff8) || (cp >= 0x1bca0 && cp <= 0x1bca3)
        || (cp >= 0x1d173 && cp <= 0x1d17a) || (cp >= 0xe0000 && cp <= 0xe0fff);
}

/** Unicode's control characters (general category Cc). */
bool isControl(RTUNICP cp) noexcept
{
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

/** What makes a name read otherwise than it is stored: direction controls, line and paragraph breaks. */
bool isHiding(RTUNICP cp) noexcept
{
    return isDirectionControl(cp) || cp == 0x2028 || cp == 0x2029;
}

/** Whether every character of a trimmed name is a combining mark: they show on nothing. */
bool marksOnly(const com::Utf8Str &strTrimmed) noexcept
{
    for (const char *psz = strTrimmed.c_str(); *psz;)
    {
        RTUNICP cp = 0;
        if (RT_FAILURE(RTStrGetCpEx(&psz, &cp)) || !(RTUniCpIsMark(cp) || isBlank(cp)))
            return false;
    }
    return true;
}

} // namespace

com::Utf8Str machineNameForFile(const com::Utf8Str &aName)
{
    std::string str(aName.c_str());
    for (char &ch : str)
        if (ch == '/')
            ch = '_';
    if (str == "." || str == "..")
        str.assign(str.size(), '_');
    return com::Utf8Str(str.c_str());
}

com::Utf8Str machineNameTrimmed(const com::Utf8Str &aName)
{
    const char *const pszStart = aName.c_str();
    size_t offFirst = std::string::npos, offEnd = 0;
    for (const char *psz = pszStart; *psz;)
    {
        const char *const pszChar = psz;
        RTUNICP cp = 0;
        if (RT_FAILURE(RTStrGetCpEx(&psz, &cp)))
            cp = 0xfffd; // not white space: kept as it stands
        if (isBlank(cp))
            continue;
        if (offFirst == std::string::npos)
            offFirst = size_t(pszChar - pszStart);
        offEnd = size_t(psz - pszStart);
    }
    if (offFirst == std::string::npos)
        return com::Utf8Str();
    return com::Utf8Str(std::string(pszStart + offFirst, offEnd - offFirst).c_str());
}

com::Utf8Str machineNameFrom(const com::Utf8Str &aName, com::Utf8Str &rstrWhy, bool fNamesFiles)
{
    com::Utf8Str const strName = machineNameTrimmed(aName);
    if (strName.isEmpty() || marksOnly(strName))
    {
        rstrWhy = kszMachineNameBlank;
        return com::Utf8Str();
    }
    for (const char *psz = strName.c_str(); *psz;)
    {
        RTUNICP cp = 0;
        if (RT_FAILURE(RTStrGetCpEx(&psz, &cp)))
            continue;
        if (isControl(cp))
        {
            rstrWhy = com::Utf8StrFmt("A machine name cannot hold control characters (U+%04X), such as line breaks and tabs",
                                      unsigned(cp));
            return com::Utf8Str();
        }
        if (isHiding(cp))
        {
            rstrWhy = com::Utf8StrFmt("A machine name cannot hold text direction controls or line and paragraph separators (U+%04X)",
                                      unsigned(cp));
            return com::Utf8Str();
        }
    }
    if (fNamesFiles && strName.length() > kcbMachineNameMax)
    {
        rstrWhy = com::Utf8StrFmt("The machine name is too long for the names of its files: it takes %zu bytes, at most %zu are possible",
                                  strName.length(), kcbMachineNameMax);
        return com::Utf8Str();
    }
    return strName;
}
