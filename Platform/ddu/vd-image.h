// What the container asks of every image format. Chains are format-agnostic: a back end
// answers "here are the bytes of this range" or "not allocated here", and writes.
#pragma once

#include "vd-storage.h"

#include <ddu/vd.h>
#include <rt/err.h>

#include <memory>
#include <string>

/** Where errors of an operation go: the disk list's error interface, if any. */
struct VDErrorSink
{
    const VDINTERFACEERROR *pIf = nullptr;
    void *pvUser = nullptr;
};

/** Reports an error through the sink (when it has one) and returns rc. */
int vdErrorF(const VDErrorSink &Sink, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
             const char *pszFormat, ...) noexcept;
#define VD_ERROR(a_Sink, a_rc, ...) vdErrorF((a_Sink), (a_rc), __FILE__, __LINE__, __func__, __VA_ARGS__)

/** The progress interface of an operation list, if any. */
struct VDProgress
{
    const VDINTERFACEPROGRESS *pIf = nullptr;
    void *pvUser = nullptr;

    int report(unsigned uPercent) const { return pIf ? pIf->pfnProgress(pvUser, uPercent) : 0; }
};

/** The interfaces an image list carries, checked. */
struct VDImageIfs
{
    VDStorage::Access Io;
    const VDINTERFACECONFIG *pConfig = nullptr;
    void *pvConfigUser = nullptr;
    const VDINTERFACETCPNET *pTcp = nullptr;
};

/** Asks whether the images below one in its chain hold data in a range. */
struct VDBelow
{
    bool (*pfnHoldsData)(void *pvUser, uint64_t off, size_t cb) = nullptr;
    void *pvUser = nullptr;

    bool holdsData(uint64_t off, size_t cb) const { return pfnHoldsData && pfnHoldsData(pvUser, off, cb); }
};

/** What an image holds in a run of the disk, as its map says. */
enum class VDHolding
{
    Free, ///< nothing: the images below answer
    Zero, ///< zeros of its own (a block marked zero)
    Data,
};

class VDImage
{
public:
    virtual ~VDImage() = default;

    /**
     * Reads from off up to the end of the block that holds it (at most cb bytes); *pcbRun is the
     * length served. VERR_VD_BLOCK_FREE: the run of *pcbRun bytes is not allocated here.
     */
    virtual int read(uint64_t off, void *pv, size_t cb, size_t *pcbRun) = 0;
    /**
     * Writes from off up to the end of its block (at most cb bytes; *pcbRun taken).
     * VERR_VD_BLOCK_FREE: the block [*poffBlock, +*pcbBlock) is not allocated and the write does
     * not cover it; the caller writes the whole block instead, completed from the chain below.
     */
    virtual int write(uint64_t off, const void *pv, size_t cb, size_t *pcbRun, uint64_t *poffBlock,
                      size_t *pcbBlock) = 0;
    /**
     * What the image holds from off up to the end of the block that holds it (at most cb bytes;
     * *pcbRun is the length answered), from its map alone. An image without a map holds data
     * everywhere.
     */
    virtual VDHolding holding(uint64_t off, size_t cb, size_t *pcbRun) const
    {
        (void)off;
        *pcbRun = cb;
        return VDHolding::Data;
    }
    /** Makes written data durable, then the metadata that points at it. */
    virtual int flush() = 0;
    /** Writes what is pending; the storage is closed afterwards by closeImage(). */
    virtual int finish() { return flush(); }

    virtual uint64_t size() const = 0;
    virtual unsigned imageFlags() const = 0;
    virtual bool keepsUuids() const { return true; }
    /** False for images that live behind no file or I/O storage: closing with delete removes nothing. */
    virtual bool hasStorage() const { return true; }
    virtual RTUUIDVALUE uuid() const { return m_Uuid; }
    virtual RTUUIDVALUE parentUuid() const { return m_ParentUuid; }
    virtual int setUuid(const RTUUIDVALUE &Uuid) = 0;
    /** pParent: the image below, when there is one (formats that name their parent use it). */
    virtual int setParentUuid(const RTUUIDVALUE &Uuid, VDImage *pParent) = 0;
    virtual int resize(uint64_t cbSize) { (void)cbSize; return VERR_NOT_SUPPORTED; }
    /**
     * Drops all-zero blocks (kept as zero entries where the chain below has data) and gives the
     * file back the slots nothing references.
     */
    virtual int compact(const VDProgress &Progress, const VDBelow &Below)
    {
        (void)Progress;
        (void)Below;
        return VERR_NOT_SUPPORTED;
    }
    /** One line for VDDumpImages, after the common part. */
    virtual std::string describe() const { return std::string(); }

    const std::string &filename() const { return m_strFilename; }
    const char *backendName() const { return m_pszBackend; }
    unsigned openFlags() const { return m_fOpen; }
    bool isReadOnly() const { return (m_fOpen & (VD_OPEN_FLAGS_READONLY | VD_OPEN_FLAGS_INFO)) != 0; }
    /** Identifiers may change on any open but a read-only one (information-only included). */
    bool mayWriteIds() const { return (m_fOpen & VD_OPEN_FLAGS_READONLY) == 0; }
    VDStorage *storage() const { return m_pStorage.get(); }
    uint64_t fileSize() const;
    /** Finishes, closes the storage and with fDelete removes it. */
    int closeImage(bool fDelete);

    /** Filled by the container after the back end opened or created the image. */
    void setIdentity(const char *pszBackend, const char *pszFilename, unsigned fOpen, const VDStorage::Access &Acc)
    {
        m_pszBackend = pszBackend;
        m_strFilename = pszFilename;
        m_fOpen = fOpen;
        m_Acc = Acc;
    }

protected:
    std::unique_ptr<VDStorage> m_pStorage;
    RTUUIDVALUE m_Uuid = {};
    RTUUIDVALUE m_ParentUuid = {};

private:
    const char *m_pszBackend = "";
    std::string m_strFilename;
    unsigned m_fOpen = 0;
    VDStorage::Access m_Acc;
};

struct VDBackend;

/** What a back end needs to open an image. */
struct VDOpenParams
{
    /** The back end called (a scripted one finds its script here). */
    const VDBackend *pBackend = nullptr;
    const char *pszFilename = nullptr;
    unsigned fOpen = 0;
    VDImageIfs Ifs;
    VDErrorSink Err;
    VDProgress Progress;
};

/** What a back end needs to create an image; pParent is the image below a new diff. */
struct VDCreateParams : VDOpenParams
{
    uint64_t cbSize = 0;
    unsigned uImageFlags = 0;
    const char *pszComment = nullptr;
    RTUUIDVALUE Uuid = {};
    RTUUIDVALUE ParentUuid = {};
    VDImage *pParent = nullptr;
};

/** One format back end. */
struct VDBackend
{
    const char *pszName;
    uint64_t fCaps;
    const VDFILEEXTENSION *paExtensions;
    const VDCONFIGINFO *paKeys;
    /** VINF_SUCCESS when the storage holds this format (its type in *penmType); null: never by magic. */
    int (*pfnProbe)(VDStorage &Storage, uint64_t cbFile, VDTYPE *penmType);
    int (*pfnOpen)(const VDOpenParams &Params, std::unique_ptr<VDImage> *ppImage);
    int (*pfnCreate)(const VDCreateParams &Params, std::unique_ptr<VDImage> *ppImage);
    /** The scripted test back end this record belongs to, else null. */
    struct VDTESTBACKEND *pScript;
};

/** The back ends in reporting order (replaceable by the test hooks). */
const VDBackend *const *vdBackends(unsigned *pcBackends) noexcept;
/** Finds a back end by name, case-insensitively. */
const VDBackend *vdFindBackend(const char *pszName) noexcept;

// The built-in back ends.
extern const VDBackend g_VDBackendQdi;
extern const VDBackend g_VDBackendVmdk;
extern const VDBackend g_VDBackendRaw;
extern const VDBackend g_VDBackendVhd;
extern const VDBackend g_VDBackendIscsi;
