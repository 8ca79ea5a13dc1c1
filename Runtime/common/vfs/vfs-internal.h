// The object classes behind the handles of rt/vfs.h, for the sources of the VFS component.
//
// A handle is a pointer to one of these; every kind of object derives from RTVFSOBJINTERNAL
// and its kind (RTVfsObjGetType) tells which of the classes below it is, so conversions are
// plain casts after a look at the kind.
#pragma once

#include <rt/err.h>
#include <rt/vfs.h>

#include <atomic>
#include <new>

struct RTVFSOBJINTERNAL
{
    explicit RTVFSOBJINTERNAL(RTVFSOBJTYPE enmType) noexcept : m_enmType(enmType) {}
    virtual ~RTVFSOBJINTERNAL() = default;
    RTVFSOBJINTERNAL(const RTVFSOBJINTERNAL &) = delete;
    RTVFSOBJINTERNAL &operator=(const RTVFSOBJINTERNAL &) = delete;

    virtual int queryInfo(PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept
    {
        (void)pObjInfo;
        (void)enmAddAttr;
        return VERR_NOT_SUPPORTED;
    }

    uint32_t retain() noexcept { return m_cRefs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t release() noexcept
    {
        uint32_t const cRefs = m_cRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (cRefs == 0)
            delete this;
        return cRefs;
    }

    RTVFSOBJTYPE const m_enmType;

private:
    std::atomic<uint32_t> m_cRefs{1};
};

struct RTVFSIOSTREAMINTERNAL : RTVFSOBJINTERNAL
{
    using RTVFSOBJINTERNAL::RTVFSOBJINTERNAL;

    /**
     * Up to cbToRead (> 0) bytes into pvBuf, their count in *pcbRead. Success brings at least
     * one byte; VINF_EOF says the stream has ended (with what came before the end, maybe none).
     */
    virtual int read(void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept = 0;
};

struct RTVFSFILEINTERNAL : RTVFSIOSTREAMINTERNAL
{
    RTVFSFILEINTERNAL() noexcept : RTVFSIOSTREAMINTERNAL(RTVFSOBJTYPE_FILE) {}

    virtual int seek(int64_t offSeek, unsigned uMethod, uint64_t *poffActual) noexcept = 0;
    virtual int querySize(uint64_t *pcbSize) noexcept = 0;
};

struct RTVFSFSSTREAMINTERNAL : RTVFSOBJINTERNAL
{
    RTVFSFSSTREAMINTERNAL() noexcept : RTVFSOBJINTERNAL(RTVFSOBJTYPE_FS_STREAM) {}

    virtual int next(char **ppszName, PRTVFSOBJTYPE penmType, PRTVFSOBJ phVfsObj) noexcept = 0;
};

namespace rt::vfs {

/** Owns one reference to an object and gives it back when it goes. */
template <class T>
class Ref
{
public:
    Ref() noexcept = default;
    /** Takes over a reference the caller holds. */
    explicit Ref(T *p) noexcept : m_p(p) {}
    ~Ref() { reset(); }
    Ref(Ref &&rThat) noexcept : m_p(rThat.m_p) { rThat.m_p = nullptr; }
    Ref &operator=(Ref &&rThat) noexcept
    {
        if (this != &rThat)
        {
            reset();
            m_p = rThat.m_p;
            rThat.m_p = nullptr;
        }
        return *this;
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;

    void reset() noexcept
    {
        if (m_p)
            m_p->release();
        m_p = nullptr;
    }
    T *get() const noexcept { return m_p; }
    T *operator->() const noexcept { return m_p; }
    T *detach() noexcept
    {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T *m_p = nullptr;
};

/**
 * The information of an object that keeps it with Unix attributes, in the form the caller
 * asks for (owner and group names are not known and stay empty).
 */
int queryInfoFromUnix(const RTFSOBJINFO &rInfo, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept;

/**
 * Makes a T (a reader over hVfsIosIn) and runs its init(); *ppOut gets it on success and is
 * null otherwise. fFlags must be 0.
 */
template <class T, class TOut>
int createOverStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, TOut **ppOut) noexcept
{
    if (!ppOut)
        return VERR_INVALID_POINTER;
    *ppOut = nullptr;
    if (!hVfsIosIn)
        return VERR_INVALID_HANDLE;
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    T *pNew = new (std::nothrow) T(hVfsIosIn);
    if (!pNew)
        return VERR_NO_MEMORY;
    Ref<TOut> pObj(pNew);
    int rc = pNew->init();
    if (RT_FAILURE(rc))
        return rc;
    *ppOut = pObj.detach();
    return VINF_SUCCESS;
}

} // namespace rt::vfs
