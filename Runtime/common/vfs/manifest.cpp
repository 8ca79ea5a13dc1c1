// Manifests: entries computed from streams, lookups and the comparison of two manifests.
#include "manifest-internal.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/sha256.h>

#include <memory>
#include <new>

namespace {

// Builds manifests by reading streams to their end and storing the size and SHA-256 as text, then
// answers lookups and compares two manifests entry by entry. A manifest is a reference-counted
// object holding a map from entry name to an attribute mask and one string per attribute bit. The
// mask decides which strings count, so writing and comparing must agree on the bit-to-index
// mapping. Only the reference count is atomic; no lock is taken around the map.
constexpr size_t kcbManifestChunk = 256 * 1024;

/** Index of an attribute bit in the value array. */
constexpr size_t manifestAttrIndex(uint32_t fAttr) noexcept
{
    // Counts the shifts that bring the highest set bit down to bit 0: 8 goes 4, 2, 1 and gives 3.
    // Callers pass a single bit; 0 would give 0, the same as bit 0.
    size_t i = 0;
    while (fAttr > 1)
    {
        fAttr >>= 1;
        i++;
    }
    return i;
}

// The list ends at a null pointer, and a null list ignores nothing. Names must match exactly, case
// included.
bool manifestIsIgnored(const std::string &strName, const char *const *papszIgnoreEntries) noexcept
{
    if (papszIgnoreEntries)
        for (const char *const *ppsz = papszIgnoreEntries; *ppsz; ppsz++)
            if (strName == *ppsz)
                return true;
    return false;
}

/** The first difference between two entries of one name, described into pszError; false when none. */
bool manifestEntryDiffers(const std::string &strName, const rt::manifest::Entry &rEntry1,
                          const rt::manifest::Entry &rEntry2, uint32_t fFlags, char *pszError, size_t cbError) noexcept
{
    for (size_t i = 0; i < rt::manifest::g_apszAttrWords.size(); i++)
    {
        // Bit i belongs to value i, the inverse of manifestAttrIndex.
        uint32_t const fAttr = UINT32_C(1) << i;
        bool const fIn1 = rEntry1.fAttrs & fAttr;
        bool const fIn2 = rEntry2.fAttrs & fAttr;
        const char *pszWord = rt::manifest::g_apszAttrWords[i];
        // Values are compared only when both masks have the bit. With the ignore flag, two entries
        // that share no attribute therefore count as equal.
        if (fIn1 && fIn2)
        {
            if (rEntry1.astrValues[i] != rEntry2.astrValues[i])
            {
                RTStrPrintf(pszError, cbError, "'%s': %s differs", strName.c_str(), pszWord);
                return true;
            }
        }
        else if ((fIn1 || fIn2) && !(fFlags & RTMANIFEST_EQUALS_IGN_MISSING_ATTRS))
        {
            RTStrPrintf(pszError, cbError, "'%s': %s is only in the %s manifest", strName.c_str(), pszWord,
                        fIn1 ? "first" : "second");
            return true;
        }
    }
    return false;
}

} // namespace

int RTManifestCreate(uint32_t fFlags, PRTMANIFEST phManifest) noexcept
{
    if (!phManifest)
        return VERR_INVALID_POINTER;
    *phManifest = NIL_RTMANIFEST;
    // The handle is already NIL here, so a refused call leaves the caller nothing stale to
    // release.
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    *phManifest = new (std::nothrow) RTMANIFESTINT;
    return *phManifest ? VINF_SUCCESS : VERR_NO_MEMORY;
}

uint32_t RTManifestRetain(RTMANIFEST hManifest) noexcept
{
    // fetch_add returns the old count, hence the + 1. Relaxed order is enough because the caller
    // already holds a reference.
    return hManifest ? hManifest->cRefs.fetch_add(1, std::memory_order_relaxed) + 1 : UINT32_MAX;
}

uint32_t RTManifestRelease(RTMANIFEST hManifest) noexcept
{
    if (!hManifest)
        return 0;
    // Acquire-release order makes what other threads did before dropping their references visible
    // to the one that deletes.
    uint32_t const cRefs = hManifest->cRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (cRefs == 0)
        delete hManifest;
    return cRefs;
}

int RTManifestEntryAddIoStream(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos, const char *pszEntry, uint32_t fAttrs) noexcept
{
    if (!hManifest || !hVfsIos)
        return VERR_INVALID_HANDLE;
    if (!pszEntry || !*pszEntry || !fAttrs || (fAttrs & ~RTMANIFEST_ATTR_ALL))
        return VERR_INVALID_PARAMETER;
    // Attributes that are known but not computed here get their own status, apart from the unknown
    // bits refused above.
    if (fAttrs & ~(RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA256))
        return VERR_NOT_SUPPORTED;
    try
    {
        std::string strEntry(pszEntry);
        // Checked before the first read, so a duplicate name leaves the stream where it was.
        if (hManifest->Entries.count(strEntry))
            return VERR_ALREADY_EXISTS;

        std::unique_ptr<uint8_t[]> pbBuf(new uint8_t[kcbManifestChunk]);
        RTSHA256CONTEXT Sha256;
        if (fAttrs & RTMANIFEST_ATTR_SHA256)
        {
            int rc = RTSha256Init(&Sha256);
            if (RT_FAILURE(rc))
                return rc;
        }
        uint64_t cbTotal = 0;
        for (;;)
        {
            size_t cbRead = 0;
            int rc = RTVfsIoStrmRead(hVfsIos, pbBuf.get(), kcbManifestChunk, &cbRead);
            if (RT_FAILURE(rc))
                return rc;
            // The read that reports VINF_EOF may still deliver bytes, so they are counted before
            // the loop ends.
            cbTotal += cbRead;
            RTSha256Update(&Sha256, pbBuf.get(), cbRead);
            if (rc == VINF_EOF)
                break;
        }

        rt::manifest::Entry Entry;
        Entry.fAttrs = fAttrs;
        if (fAttrs & RTMANIFEST_ATTR_SIZE)
            Entry.astrValues[manifestAttrIndex(RTMANIFEST_ATTR_SIZE)] = std::to_string(cbTotal);
        if (fAttrs & RTMANIFEST_ATTR_SHA256)
        {
            uint8_t abHash[RTSHA256_HASH_SIZE];
            RTSha256Final(&Sha256, abHash);
            char szDigest[RTSHA256_DIGEST_LEN + 1];
            RTSha256ToString(abHash, szDigest, sizeof(szDigest));
            Entry.astrValues[manifestAttrIndex(RTMANIFEST_ATTR_SHA256)] = szDigest;
        }
        // The entry goes in only after the whole stream was read; a failed read leaves the
        // manifest unchanged, though the stream has moved on.
        hManifest->Entries.emplace(std::move(strEntry), std::move(Entry));
        return VINF_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

bool RTManifestEntryExists(RTMANIFEST hManifest, const char *pszEntry) noexcept
{
    if (!hManifest || !pszEntry)
        return false;
    try
    {
        return hManifest->Entries.count(pszEntry) != 0;
    }
    catch (const std::bad_alloc &)
    {
        // Running out of memory also answers false, so false does not prove the entry absent.
        return false;
    }
}

bool RTManifestEntryHasAttrs(RTMANIFEST hManifest, const char *pszEntry, uint32_t fAttrs) noexcept
{
    if (!hManifest || !pszEntry)
        return false;
    try
    {
        auto const it = hManifest->Entries.find(pszEntry);
        // All requested bits must be present: an entry with only the size fails a query for size
        // and SHA-256. A mask of 0 matches any existing entry.
        return it != hManifest->Entries.end() && (it->second.fAttrs & fAttrs) == fAttrs;
    }
    catch (const std::bad_alloc &)
    {
        return false;
    }
}

int RTManifestEqualsEx(RTMANIFEST hManifest1, RTMANIFEST hManifest2, const char *const *papszIgnoreEntries,
                       uint32_t fFlags, char *pszError, size_t cbError) noexcept
{
    // Emptied before the checks, so text appears only with VERR_NOT_EQUAL. Without a buffer the
    // size becomes 0 for the later prints.
    if (pszError && cbError)
        *pszError = '\0';
    else
        cbError = 0;
    if (!hManifest1 || !hManifest2)
        return VERR_INVALID_HANDLE;
    if (fFlags & ~RTMANIFEST_EQUALS_IGN_MISSING_ATTRS)
        return VERR_INVALID_PARAMETER;

    // Both maps are in byte order: walk them side by side.
    auto it1 = hManifest1->Entries.begin();
    auto it2 = hManifest2->Entries.begin();
    auto const itEnd1 = hManifest1->Entries.end();
    auto const itEnd2 = hManifest2->Entries.end();
    while (it1 != itEnd1 || it2 != itEnd2)
    {
        // A finished side sorts last, so the other side's remaining names surface one by one. With
        // {a, c} against {a, b}, a pairs up, then c against b gives a positive order and b is
        // reported as only in the second.
        int iOrder = it1 == itEnd1 ? 1 : it2 == itEnd2 ? -1 : it1->first.compare(it2->first);
        const std::string &strName = iOrder <= 0 ? it1->first : it2->first;
        // An ignored name is excused both from being missing and from differing.
        if (!manifestIsIgnored(strName, papszIgnoreEntries))
        {
            if (iOrder != 0)
            {
                RTStrPrintf(pszError, cbError, "'%s' is only in the %s manifest", strName.c_str(),
                            iOrder < 0 ? "first" : "second");
                return VERR_NOT_EQUAL;
            }
            if (manifestEntryDiffers(strName, it1->second, it2->second, fFlags, pszError, cbError))
                return VERR_NOT_EQUAL;
        }
        // Equal names advance both sides; otherwise only the side with the smaller name moves,
        // which also steps over ignored names that have no partner.
        if (iOrder <= 0)
            ++it1;
        if (iOrder >= 0)
            ++it2;
    }
    return VINF_SUCCESS;
}
