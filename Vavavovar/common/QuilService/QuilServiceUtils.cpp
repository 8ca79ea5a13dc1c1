// What the sub-services share: guest-property reads and writes with their messages, and the
// version of a file.
//
// Linux notes:
// - A file's version resource is the ELF note ".note.quil.version" (major, minor, build,
//   revision) that the build puts into every guest binary; a file without it has no version
//   resource and its version string stays "-". There is no text form of the version, so the
//   fixed numbers are the only source.
#include <QuilService/QuilService.h>

#include <QuilGuestR3Lib/QuglR3GuestProp.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/strtonum.h>

#include <cstring>
#include <elf.h>
#include <fstream>
#include <vector>

int QuilServiceReadProp(uint32_t idClient, const char *pszName, char **ppszValue, char **ppszFlags,
                        uint64_t *puTimestamp)
{
    *ppszValue = nullptr;
    size_t cbBuf = 1024;
    int rc = VERR_BUFFER_OVERFLOW;
    for (unsigned cTries = 0; cTries < 10; cTries++)
    {
        void *pvBuf = RTMemAlloc(cbBuf);
        if (!pvBuf)
        {
            QuilServiceError("Guest Property: Failed to allocate %zu bytes\n", cbBuf);
            return VERR_NO_MEMORY;
        }
        char *pszValue = nullptr, *pszFlags = nullptr;
        uint64_t uTimestamp = 0;
        rc = QuglR3GuestPropRead(idClient, pszName, pvBuf, static_cast<uint32_t>(cbBuf), &pszValue, &uTimestamp,
                                 &pszFlags, nullptr);
        if (rc == VERR_BUFFER_OVERFLOW)
        {
            RTMemFree(pvBuf);
            cbBuf *= 2;
            continue;
        }
        if (rc == VERR_NOT_FOUND)
            QuilServiceVerbose(2, "Guest Property: %s not found\n", pszName);
        else if (RT_FAILURE(rc))
            QuilServiceError("Guest Property: Failed to query \"%s\": %Rrc\n", pszName, rc);
        else
        {
            QuilServiceVerbose(2, "Guest Property: Read \"%s\" = \"%s\", timestamp %RU64n\n", pszName, pszValue,
                               uTimestamp);
            *ppszValue = RTStrDup(pszValue);
            if (!*ppszValue)
            {
                QuilServiceError("Guest Property: RTStrDup failed for \"%s\"\n", pszName);
                rc = VERR_NO_MEMORY;
            }
            else
            {
                if (puTimestamp)
                    *puTimestamp = uTimestamp;
                if (ppszFlags)
                    *ppszFlags = RTStrDup(pszFlags ? pszFlags : "");
            }
        }
        RTMemFree(pvBuf);
        return rc;
    }
    return rc;
}

int QuilServiceReadPropUInt32(uint32_t idClient, const char *pszName, uint32_t *pu, uint32_t u32Min, uint32_t u32Max)
{
    char *pszValue = nullptr;
    int rc = QuilServiceReadProp(idClient, pszName, &pszValue, nullptr, nullptr);
    if (RT_SUCCESS(rc))
    {
        // An out-of-range value leaves the caller's setting as it was: callers take the 1 of
        // the message for success and would otherwise run with the bad value.
        uint32_t u = 0;
        rc = RTStrToUInt32Ex(pszValue, nullptr, 0, &u);
        if (RT_SUCCESS(rc) && (u < u32Min || u > u32Max))
            rc = QuilServiceError("The guest property value %s = %RU32 is out of range [%RU32..%RU32].\n", pszName, u,
                                  u32Min, u32Max);
        else if (RT_SUCCESS(rc))
            *pu = u;
        RTStrFree(pszValue);
    }
    return rc;
}

int QuilServiceWritePropF(uint32_t idClient, const char *pszName, const char *pszValueFormat, ...)
{
    int rc;
    if (pszValueFormat)
    {
        va_list va;
        va_start(va, pszValueFormat);
        va_list vaLog;
        va_copy(vaLog, va);
        QuilServiceVerbose(3, "Writing guest property \"%s\" = \"%N\"\n", pszName, pszValueFormat, &vaLog);
        va_end(vaLog);
        rc = QuglR3GuestPropWriteValueV(idClient, pszName, pszValueFormat, va);
        va_end(va);
        if (RT_FAILURE(rc))
            QuilServiceError("Error writing guest property \"%s\" (rc=%Rrc)\n", pszName, rc);
    }
    else
    {
        QuilServiceVerbose(3, "Deleting guest property \"%s\"\n", pszName);
        rc = QuglR3GuestPropWriteValue(idClient, pszName, nullptr);
        if (RT_FAILURE(rc))
            QuilServiceError("Error deleting guest property \"%s\" (rc=%Rrc)\n", pszName, rc);
    }
    return rc;
}

namespace {

/** The four words of a file's version note: VINF_SUCCESS, VERR_NOT_FOUND without one, or the
 *  file's open or read error. */
int quilServiceReadVersionNote(const char *pszFilename, uint32_t au[4])
{
    std::ifstream file(pszFilename, std::ios::binary);
    if (!file)
        return VERR_FILE_NOT_FOUND;
    Elf64_Ehdr ehdr;
    if (!file.read(reinterpret_cast<char *>(&ehdr), sizeof(ehdr)) || std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0
        || ehdr.e_ident[EI_CLASS] != ELFCLASS64 || ehdr.e_shentsize != sizeof(Elf64_Shdr) || ehdr.e_shnum > 4096
        || ehdr.e_shstrndx >= ehdr.e_shnum)
        return VERR_NOT_FOUND;
    std::vector<Elf64_Shdr> sections(ehdr.e_shnum);
    file.seekg(static_cast<std::streamoff>(ehdr.e_shoff));
    if (!file.read(reinterpret_cast<char *>(sections.data()), static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
        return VERR_NOT_FOUND;
    const Elf64_Shdr &strtab = sections[ehdr.e_shstrndx];
    if (strtab.sh_size > 1024 * 1024)
        return VERR_NOT_FOUND;
    std::vector<char> names(strtab.sh_size + 1, '\0');
    file.seekg(static_cast<std::streamoff>(strtab.sh_offset));
    if (!file.read(names.data(), static_cast<std::streamsize>(strtab.sh_size)))
        return VERR_NOT_FOUND;
    for (const Elf64_Shdr &section : sections)
    {
        if (section.sh_name >= strtab.sh_size || std::strcmp(&names[section.sh_name], ".note.quil.version") != 0)
            continue;
        struct
        {
            uint32_t cbName, cbDesc, uType;
            char achName[8];
            uint32_t au[4];
        } note;
        if (section.sh_size < sizeof(note))
            return VERR_NOT_FOUND;
        file.seekg(static_cast<std::streamoff>(section.sh_offset));
        if (!file.read(reinterpret_cast<char *>(&note), sizeof(note)) || note.cbName != 5 || note.cbDesc != 16
            || std::memcmp(note.achName, "Quil", 5) != 0)
            return VERR_NOT_FOUND;
        std::memcpy(au, note.au, sizeof(note.au));
        return VINF_SUCCESS;
    }
    return VERR_NOT_FOUND;
}

} // namespace

int QuilServiceGetFileVersion(const char *pszFilename, uint32_t *puMajor, uint32_t *puMinor, uint32_t *puBuild,
                              uint32_t *puRevision)
{
    *puMajor = *puMinor = *puBuild = *puRevision = 0;
    uint32_t au[4];
    int const rc = quilServiceReadVersionNote(pszFilename, au);
    if (RT_FAILURE(rc))
    {
        QuilServiceVerbose(3, "No file version value for file \"%s\" available! (%d / rc=%Rrc)\n", pszFilename, rc, rc);
        return rc;
    }
    *puMajor = au[0];
    *puMinor = au[1];
    *puBuild = au[2];
    *puRevision = au[3];
    return VINF_SUCCESS;
}

int QuilServiceGetFileVersionString(const char *pszPath, const char *pszFilename, char *pszVersion, size_t cbVersion)
{
    if (cbVersion < 2)
        return VERR_BUFFER_OVERFLOW;
    std::strcpy(pszVersion, "-");
    char szFull[4100];
    int rc = RTPathJoin(szFull, sizeof(szFull), pszPath, pszFilename);
    if (RT_FAILURE(rc))
        return rc;
    uint32_t uMajor, uMinor, uBuild, uRevision;
    rc = QuilServiceGetFileVersion(szFull, &uMajor, &uMinor, &uBuild, &uRevision);
    if (RT_FAILURE(rc))
        return rc;
    RTStrPrintf(pszVersion, cbVersion, "%u.%u.%ur%u", uMajor, uMinor, uBuild, uRevision);
    return VINF_SUCCESS;
}
