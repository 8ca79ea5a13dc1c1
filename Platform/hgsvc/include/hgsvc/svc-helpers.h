// What every service library of this folder shares: type- and size-checked access to call
// parameters, and the entry's work of checking the host's table and filling the library's
// part with trampolines into a Service object. Header only; nothing here leaves a library.
#pragma once

#include <hgsvc/svc-table.h>

#include <rt/err.h>
#include <rt/utf8.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace hgsvc {

// Parameters. A getter fails with VERR_INVALID_PARAMETER when the type (or for a buffer the
// size) does not fit and leaves its output alone.

inline int getU32(const QUILHGCMSVCPARM &parm, uint32_t *pu32) noexcept
{
    if (parm.type != QUIL_HGCM_SVC_PARM_32BIT)
        return VERR_INVALID_PARAMETER;
    *pu32 = parm.u.uint32;
    return VINF_SUCCESS;
}

inline int getU64(const QUILHGCMSVCPARM &parm, uint64_t *pu64) noexcept
{
    if (parm.type != QUIL_HGCM_SVC_PARM_64BIT)
        return VERR_INVALID_PARAMETER;
    *pu64 = parm.u.uint64;
    return VINF_SUCCESS;
}

/** A buffer of at least cbMin bytes; a non-empty buffer must have an address. */
inline int getBuffer(const QUILHGCMSVCPARM &parm, void **ppv, uint32_t *pcb, uint32_t cbMin = 0) noexcept
{
    if (parm.type != QUIL_HGCM_SVC_PARM_PTR || parm.u.pointer.size < cbMin
        || (parm.u.pointer.size && !parm.u.pointer.addr))
        return VERR_INVALID_PARAMETER;
    *ppv = parm.u.pointer.addr;
    *pcb = parm.u.pointer.size;
    return VINF_SUCCESS;
}

/** A zero-terminated string whose terminator lies inside the declared size. */
inline int getString(const QUILHGCMSVCPARM &parm, const char **ppsz, uint32_t *pcch = nullptr) noexcept
{
    void *pv = nullptr;
    uint32_t cb = 0;
    int rc = getBuffer(parm, &pv, &cb, 1);
    if (RT_FAILURE(rc))
        return rc;
    auto const *pszEnd = static_cast<const char *>(std::memchr(pv, '\0', cb));
    if (!pszEnd)
        return VERR_INVALID_PARAMETER;
    *ppsz = static_cast<const char *>(pv);
    if (pcch)
        *pcch = static_cast<uint32_t>(pszEnd - *ppsz);
    return VINF_SUCCESS;
}

/** Whether pv can be a caller's buffer: not in the lowest or the highest 4 KiB of the address space. */
inline bool isValidPtr(const void *pv) noexcept
{
    return reinterpret_cast<uintptr_t>(pv) + 0x1000 >= 0x2000;
}

/** A record with no value yet. */
inline void construct(QUILHGCMSVCPARM &parm) noexcept
{
    std::memset(&parm, 0, sizeof(parm));
    parm.type = QUIL_HGCM_SVC_PARM_INVALID;
}

/** A pointer record's address and size, whatever they are. */
inline int getPointer(const QUILHGCMSVCPARM &parm, void **ppv, uint32_t *pcb) noexcept
{
    if (parm.type != QUIL_HGCM_SVC_PARM_PTR)
        return VERR_INVALID_PARAMETER;
    *ppv = parm.u.pointer.addr;
    *pcb = parm.u.pointer.size;
    return VINF_SUCCESS;
}

/** getPointer, with the outputs checked first (VERR_INVALID_POINTER). */
inline int getPointerChecked(const QUILHGCMSVCPARM &parm, void **ppv, uint32_t *pcb) noexcept
{
    if (!isValidPtr(ppv) || !isValidPtr(pcb))
        return VERR_INVALID_POINTER;
    return getPointer(parm, ppv, pcb);
}

/** A caller's buffer: a pointer record with a valid address and at least one byte. */
inline int getBufferChecked(const QUILHGCMSVCPARM &parm, void **ppv, uint32_t *pcb) noexcept
{
    if (!isValidPtr(ppv) || !isValidPtr(pcb))
        return VERR_INVALID_POINTER;
    void *pv = nullptr;
    uint32_t cb = 0;
    if (RT_FAILURE(getPointerChecked(parm, &pv, &cb)) || !isValidPtr(pv) || cb == 0)
        return VERR_INVALID_PARAMETER;
    *ppv = pv;
    *pcb = cb;
    return VINF_SUCCESS;
}

/**
 * A caller's text: getBufferChecked (on failure the outputs become null and 0), then valid
 * UTF-8 up to a terminator within the size (VERR_BUFFER_OVERFLOW without one,
 * VERR_INVALID_UTF8_ENCODING for bad bytes); the outputs hold the buffer either way.
 */
inline int getStringChecked(const QUILHGCMSVCPARM &parm, char **ppsz, uint32_t *pcb) noexcept
{
    void *pv = nullptr;
    uint32_t cb = 0;
    int const rc = getBufferChecked(parm, &pv, &cb);
    if (RT_FAILURE(rc))
    {
        if (isValidPtr(ppsz))
            *ppsz = nullptr;
        if (isValidPtr(pcb))
            *pcb = 0;
        return rc;
    }
    *ppsz = static_cast<char *>(pv);
    *pcb = cb;
    return RTStrValidateEncodingEx(*ppsz, cb, RTSTR_VALIDATE_ENCODING_ZERO_TERMINATED);
}

inline void setU32(QUILHGCMSVCPARM &parm, uint32_t u32) noexcept
{
    parm.type = QUIL_HGCM_SVC_PARM_32BIT;
    parm.u.uint64 = 0;
    parm.u.uint32 = u32;
}

inline void setU64(QUILHGCMSVCPARM &parm, uint64_t u64) noexcept
{
    parm.type = QUIL_HGCM_SVC_PARM_64BIT;
    parm.u.uint64 = u64;
}

inline void setPtr(QUILHGCMSVCPARM &parm, void *pv, uint32_t cb) noexcept
{
    parm.type = QUIL_HGCM_SVC_PARM_PTR;
    parm.u.pointer.size = cb;
    parm.u.pointer.addr = pv;
}

/**
 * One service instance. The host calls every entry on the service's own thread, one at a
 * time; call() returns the status to complete the call with, or VINF_HGCM_ASYNC_EXECUTE when
 * the service keeps the call and completes it later through complete().
 */
class Service
{
public:
    explicit Service(const QUILHGCMSVCHELPERS *pHelpers) noexcept : m_pHelpers(pHelpers) {}
    virtual ~Service() = default;
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    virtual int connect(uint32_t /*idClient*/, void * /*pvClient*/) { return VINF_SUCCESS; }
    virtual int disconnect(uint32_t /*idClient*/, void * /*pvClient*/) { return VINF_SUCCESS; }
    virtual int call(QUILHGCMCALLHANDLE hCall, uint32_t idClient, void *pvClient, uint32_t uFunction,
                     uint32_t cParms, QUILHGCMSVCPARM *paParms) = 0;
    virtual int hostCall(uint32_t /*uFunction*/, uint32_t /*cParms*/, QUILHGCMSVCPARM * /*paParms*/)
    {
        return VERR_NOT_SUPPORTED;
    }
    virtual int saveState(uint32_t /*idClient*/, void * /*pvClient*/, PSSMHANDLE /*pSSM*/) { return VINF_SUCCESS; }
    virtual int loadState(uint32_t /*idClient*/, void * /*pvClient*/, PSSMHANDLE /*pSSM*/) { return VINF_SUCCESS; }
    virtual int registerExtension(PFNHGCMEXTENSION /*pfnExtension*/, void * /*pvExtension*/)
    {
        return VERR_NOT_SUPPORTED;
    }

    /** Reports a kept call's status (any thread). */
    void complete(QUILHGCMCALLHANDLE hCall, int rc) const noexcept { m_pHelpers->pfnCallComplete(hCall, rc); }
    /** Drops a client on the service's own initiative (any thread). */
    void dropClient(uint32_t idClient) const noexcept
    {
        m_pHelpers->pfnDisconnectClient(m_pHelpers->pvInstance, idClient);
    }

private:
    const QUILHGCMSVCHELPERS *m_pHelpers;
};

/** Entries that load() leaves empty in the table (test variants of a service). */
inline constexpr uint32_t kOmitCall = 0x1;
inline constexpr uint32_t kOmitState = 0x2;
inline constexpr uint32_t kOmitHostCall = 0x4;
inline constexpr uint32_t kOmitExtension = 0x8;

namespace detail {

// The trampolines: a service's code may throw only for want of memory, which must not cross
// into the host.
inline Service *self(void *pvService) noexcept { return static_cast<Service *>(pvService); }

template <class F>
int guarded(F &&f) noexcept
{
    try
    {
        return f();
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

inline int unloadEntry(void *pvService) noexcept
{
    delete self(pvService);
    return VINF_SUCCESS;
}

inline int connectEntry(void *pvService, uint32_t idClient, void *pvClient) noexcept
{
    return guarded([&] { return self(pvService)->connect(idClient, pvClient); });
}

inline int disconnectEntry(void *pvService, uint32_t idClient, void *pvClient) noexcept
{
    return guarded([&] { return self(pvService)->disconnect(idClient, pvClient); });
}

inline void callEntry(void *pvService, QUILHGCMCALLHANDLE hCall, uint32_t idClient, void *pvClient,
                      uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) noexcept
{
    Service *pSvc = self(pvService);
    int rc = guarded([&] { return pSvc->call(hCall, idClient, pvClient, uFunction, cParms, paParms); });
    if (rc != VINF_HGCM_ASYNC_EXECUTE)
        pSvc->complete(hCall, rc);
}

inline int hostCallEntry(void *pvService, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) noexcept
{
    return guarded([&] { return self(pvService)->hostCall(uFunction, cParms, paParms); });
}

inline int saveStateEntry(void *pvService, uint32_t idClient, void *pvClient, PSSMHANDLE pSSM) noexcept
{
    return guarded([&] { return self(pvService)->saveState(idClient, pvClient, pSSM); });
}

inline int loadStateEntry(void *pvService, uint32_t idClient, void *pvClient, PSSMHANDLE pSSM) noexcept
{
    return guarded([&] { return self(pvService)->loadState(idClient, pvClient, pSSM); });
}

inline int registerExtensionEntry(void *pvService, PFNHGCMEXTENSION pfnExtension, void *pvExtension) noexcept
{
    return guarded([&] { return self(pvService)->registerExtension(pfnExtension, pvExtension); });
}

} // namespace detail

/**
 * The body of a library's QuilHGCMSvcLoad: checks the host's part of the table (size 96 and
 * major version 5), creates the service and fills the library's part.
 */
template <class TService>
int load(QUILHGCMSVCFNTABLE *pTable, uint32_t cbClient, uint32_t fOmit = 0) noexcept
{
    if (!pTable || pTable->cbSize != sizeof(QUILHGCMSVCFNTABLE) || !pTable->pHelpers)
        return VERR_INVALID_PARAMETER;
    uint32_t const fMajor = QUIL_HGCM_SVC_VERSION_MAJOR_MASK;
    if ((pTable->u32Version & fMajor) != (QUIL_HGCM_SVC_VERSION & fMajor))
        return VERR_VERSION_MISMATCH;
    Service *pSvc = nullptr;
    int rc = detail::guarded([&] {
        pSvc = new TService(pTable->pHelpers);
        return VINF_SUCCESS;
    });
    if (RT_FAILURE(rc))
        return rc;
    pTable->cbClient = cbClient;
    pTable->pfnUnload = detail::unloadEntry;
    pTable->pfnConnect = detail::connectEntry;
    pTable->pfnDisconnect = detail::disconnectEntry;
    pTable->pfnCall = fOmit & kOmitCall ? nullptr : detail::callEntry;
    pTable->pfnHostCall = fOmit & kOmitHostCall ? nullptr : detail::hostCallEntry;
    pTable->pfnSaveState = fOmit & kOmitState ? nullptr : detail::saveStateEntry;
    pTable->pfnLoadState = fOmit & kOmitState ? nullptr : detail::loadStateEntry;
    pTable->pfnRegisterExtension = fOmit & kOmitExtension ? nullptr : detail::registerExtensionEntry;
    pTable->pvService = pSvc;
    return VINF_SUCCESS;
}

} // namespace hgsvc
