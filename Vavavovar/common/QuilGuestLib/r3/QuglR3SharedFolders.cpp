// The shared-folders client of "QuilSharedFolders": the list of the host's shared folders, their
// names, and the mount settings kept in guest properties.
#include "QuglR3Internal.h"

#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3HGCM.h>
#include <QuilGuestR3Lib/QuglR3SharedFolders.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/string.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <algorithm>
#include <cstddef>

namespace {

constexpr uint32_t kSfFnQueryMappings = 1;
constexpr uint32_t kSfFnQueryMapName = 2;
constexpr uint32_t kSfMappingsAutoMount = 16;

/** The name record the host fills: capacity, length in bytes, UTF-16 characters. */
struct SfNameRecord
{
    uint16_t cbCapacity;
    uint16_t cbLength;
    RTUTF16 awcName[129];
};
static_assert(sizeof(SfNameRecord) == 262);

/** A mount setting from the guest properties. */
int sfReadSetting(const char *pszProperty, char **ppszValue) noexcept
{
    uint32_t idClient = 0;
    int rc = QuglR3GuestPropConnect(&idClient);
    if (RT_FAILURE(rc))
        return rc;
    rc = QuglR3GuestPropReadValueAlloc(idClient, pszProperty, ppszValue);
    QuglR3GuestPropDisconnect(idClient);
    return rc;
}

} // namespace

int QuglR3SharedFolderConnect(uint32_t *pidClient) noexcept
{
    return quglR3HGCMConnect("QuilSharedFolders", pidClient);
}

int QuglR3SharedFolderDisconnect(uint32_t idClient) noexcept
{
    return QuglR3GuestPropDisconnect(idClient);
}

int QuglR3SharedFolderGetMappings(uint32_t idClient, bool fAutoMountOnly, QuglR3SharedFolderMapping **ppaMappings,
                                  uint32_t *pcMappings) noexcept
{
    if (!quglR3IsValidPtr(ppaMappings) || !quglR3IsValidPtr(pcMappings))
        return VERR_INVALID_PARAMETER;
    uint32_t cEntries = 8;
    auto *paMappings = static_cast<QuglR3SharedFolderMapping *>(RTMemAllocZ(cEntries * sizeof(QuglR3SharedFolderMapping)));
    if (!paMappings)
        return VERR_NO_MEMORY;
    *pcMappings = 0;
    for (;;)
    {
        QuglR3CallRecord<3> call(idClient, kSfFnQueryMappings);
        QuglHGCMParmUInt32Set(&call.a[0], fAutoMountOnly ? kSfMappingsAutoMount : 0);
        QuglHGCMParmUInt32Set(&call.a[1], cEntries);
        QuglHGCMParmPtrSet(&call.a[2], paMappings, cEntries * static_cast<uint32_t>(sizeof(QuglR3SharedFolderMapping)));
        int rc = call.Call();
        if (RT_FAILURE(rc))
        {
            RTMemFree(paMappings);
            return rc;
        }
        uint32_t cMappings = 0;
        if (RT_SUCCESS(QuglHGCMParmUInt32Get(&call.a[1], &cMappings)))
            *pcMappings = cMappings;
        if (rc != VINF_BUFFER_OVERFLOW)
        {
            // The count says how many entries to read: never more than the buffer holds.
            if (*pcMappings > cEntries)
                *pcMappings = cEntries;
            *ppaMappings = paMappings;
            return rc;
        }
        cEntries = *pcMappings;
        auto *paNew = static_cast<QuglR3SharedFolderMapping *>(
            cEntries ? RTMemRealloc(paMappings, cEntries * sizeof(QuglR3SharedFolderMapping)) : nullptr);
        if (!paNew)
        {
            RTMemFree(paMappings);
            return VERR_NO_MEMORY;
        }
        paMappings = paNew;
    }
}

void QuglR3SharedFolderFreeMappings(QuglR3SharedFolderMapping *paMappings) noexcept
{
    RTMemFree(paMappings);
}

int QuglR3SharedFolderGetName(uint32_t idClient, uint32_t u32Root, char **ppszName) noexcept
{
    if (!quglR3IsValidPtr(ppszName))
        return VERR_INVALID_PARAMETER;
    *ppszName = nullptr;
    // The usual record first; a longer name (the host takes longer ones than the record holds)
    // is asked for again with the largest record the size field can describe.
    int rc = VERR_BUFFER_OVERFLOW;
    for (uint16_t const cbCapacity : {uint16_t(252), uint16_t(0xfffc)})
    {
        size_t const cbRecord = offsetof(SfNameRecord, awcName) + cbCapacity + sizeof(RTUTF16);
        auto *pRecord = static_cast<SfNameRecord *>(RTMemAllocZ(std::max(cbRecord, sizeof(SfNameRecord))));
        if (!pRecord)
            return VERR_NO_MEMORY;
        pRecord->cbCapacity = cbCapacity;
        auto *pwszName = reinterpret_cast<RTUTF16 *>(reinterpret_cast<uint8_t *>(pRecord) + offsetof(SfNameRecord, awcName));
        QuglR3CallRecord<2> call(idClient, kSfFnQueryMapName);
        QuglHGCMParmUInt32Set(&call.a[0], u32Root);
        QuglHGCMParmPtrSet(&call.a[1], pRecord, uint32_t(cbRecord));
        rc = call.Call();
        if (RT_SUCCESS(rc))
        {
            // Only what the length covers, cut to the record: the host's word is not trusted.
            size_t const cwc = std::min<size_t>(pRecord->cbLength, cbCapacity) / sizeof(RTUTF16);
            pwszName[cwc] = 0;
            rc = RTUtf16ToUtf8(pwszName, ppszName);
        }
        RTMemFree(pRecord);
        if (rc != VERR_BUFFER_OVERFLOW)
            break;
    }
    return rc;
}

int QuglR3SharedFolderGetMountPrefix(char **ppszPrefix) noexcept
{
    if (!quglR3IsValidPtr(ppszPrefix))
        return VERR_INVALID_POINTER;
    int rc = sfReadSetting("/Quillstone/GuestAdd/SharedFolders/MountPrefix", ppszPrefix);
    if (rc == VERR_NOT_FOUND)
    {
        *ppszPrefix = RTStrDup("sf_");
        rc = *ppszPrefix ? VINF_SUCCESS : VERR_NO_STR_MEMORY;
    }
    return rc;
}

int QuglR3SharedFolderGetMountDir(char **ppszDir) noexcept
{
    if (!quglR3IsValidPtr(ppszDir))
        return VERR_INVALID_POINTER;
    return sfReadSetting("/Quillstone/GuestAdd/SharedFolders/MountDir", ppszDir);
}

bool QuglR3SharedFolderExists(uint32_t idClient, const char *pszShareName) noexcept
{
    QuglR3SharedFolderMapping *paMappings = nullptr;
    uint32_t cMappings = 0;
    if (RT_FAILURE(QuglR3SharedFolderGetMappings(idClient, true, &paMappings, &cMappings)))
        return false;
    bool fFound = false;
    for (uint32_t i = 0; i < cMappings && !fFound; i++)
    {
        char *pszName = nullptr;
        if (RT_SUCCESS(QuglR3SharedFolderGetName(idClient, paMappings[i].u32Root, &pszName)) && pszName
            && *pszName && !RTStrICmp(pszName, pszShareName))
            fFound = true;
        RTStrFree(pszName);
    }
    QuglR3SharedFolderFreeMappings(paMappings);
    return fFound;
}
