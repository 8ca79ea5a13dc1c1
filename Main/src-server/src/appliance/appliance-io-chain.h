// ApplianceIoChain: the callback sets a read or an import hands to the disk library and to the
// whole-file reads: a SHA-1 set over a lower set (plain files or the members of an open
// archive), registered in the chain's Sha1Storage the way the SHA-1 set expects it.
#pragma once

#include <server/appliance/appliance-io.h>

#include <ddu/vd-ifs.h>

#include <com/hresult.h>
#include <glue/utf8str.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/tar.h>

struct ApplianceIoChain
{
    ApplianceIoChain() = default;
    ~ApplianceIoChain()
    {
        RTMemFree(pSha1);
        RTMemFree(pLower);
    }
    ApplianceIoChain(const ApplianceIoChain &) = delete;
    ApplianceIoChain &operator=(const ApplianceIoChain &) = delete;

    /**
     * Makes the sets: over the archive hTar when given, else over plain files (only plain
     * files of their folder, not followed through links, with fPackageFiles). VERR_NO_MEMORY
     * when a set cannot be made, or the refusal of the interface record.
     */
    int init(void *hTar, bool fPackageFiles = false)
    {
        pSha1 = createSha1IoCallbacks();
        pLower = hTar ? createTarIoCallbacks() : fPackageFiles ? createPackageFileIoCallbacks() : createFileIoCallbacks();
        if (!pSha1 || !pLower)
            return VERR_NO_MEMORY;
        return VDInterfaceAdd(&record, hTar ? kszApplianceIoTarName : kszApplianceIoFileName, VDINTERFACETYPE_IO,
                              pLower, hTar, &storage.lowerInterfaces);
    }

    /** init's status as a result: E_OUTOFMEMORY, E_FAIL for a refused record, or S_OK. */
    static HRESULT result(int vrc) noexcept
    {
        return vrc == VERR_NO_MEMORY ? E_OUTOFMEMORY : RT_FAILURE(vrc) ? E_FAIL : S_OK;
    }

    /** The set the reads go through; its user pointer is &storage. */
    VDINTERFACEIO *pSha1 = nullptr;
    VDINTERFACEIO *pLower = nullptr;
    VDINTERFACE record{};
    Sha1Storage storage;
};

/** Closes an OVA's archive when it goes (std::unique_ptr's deleter). */
struct ApplianceTarCloser
{
    void operator()(RTTARINTERNAL *hTar) const noexcept { RTTarClose(hTar); }
};

/** The location with its extension replaced: an archive's descriptor and manifest member names. */
inline com::Utf8Str applianceSiblingName(const com::Utf8Str &strPath, const char *pszExt)
{
    com::Utf8Str str = strPath;
    str.stripExt();
    str.append(pszExt);
    return str;
}
