// The handle table of host-guest communication: every client, thread and message is an object
// with a reference count, kept in one process-wide table under a 32-bit handle, so that any
// thread can refer to it by number and look it up safely. Client handles (1 to 0x7FFFFFFF)
// are the client ids the guest sees; threads and messages get 0x80000001 to 0xFFFFFFFF.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

enum HGCMOBJ_TYPE : uint32_t
{
    HGCMOBJ_CLIENT = 0,
    HGCMOBJ_THREAD = 1,
    HGCMOBJ_MSG = 2,
};

class HGCMObject
{
public:
    explicit HGCMObject(HGCMOBJ_TYPE enmObjType) noexcept : m_enmObjType(enmObjType) {}
    virtual ~HGCMObject() = default;
    HGCMObject(const HGCMObject &) = delete;
    HGCMObject &operator=(const HGCMObject &) = delete;

    void Reference() noexcept { refCnt.fetch_add(1, std::memory_order_relaxed); }
    /** Drops one reference; the last one deletes the object. */
    void Dereference() noexcept;

    HGCMOBJ_TYPE Type() const noexcept { return m_enmObjType; }
    /** The object's handle, 0 while it has none. */
    uint32_t Handle() const noexcept { return m_u32Handle.load(std::memory_order_relaxed); }
    int32_t RefCount() const noexcept { return refCnt.load(std::memory_order_relaxed); }

private:
    friend uint32_t hgcmObjMakeHandle(HGCMObject *pObject, uint32_t u32Handle) noexcept;

    std::atomic<int32_t> refCnt{0};
    HGCMOBJ_TYPE const m_enmObjType;
    std::atomic<uint32_t> m_u32Handle{0};
};

/** Sets both counters to their start and empties the table; the pool lock's status. */
int hgcmObjInit() noexcept;
void hgcmObjUninit() noexcept;

/** A new handle from the counter of the object's type; the table takes one reference. 0 on failure. */
uint32_t hgcmObjGenerateHandle(HGCMObject *pObject) noexcept;
/** Exactly that handle, or 0 when it is in use or never valid; the table takes one reference. */
uint32_t hgcmObjAssignHandle(HGCMObject *pObject, uint32_t u32Handle) noexcept;
/** Removes the handle and drops the table's reference; 0 and unknown handles are ignored. */
void hgcmObjDeleteHandle(uint32_t u32Handle) noexcept;
/** The object with one more reference, or null for an invalid, unknown or wrongly typed handle. */
HGCMObject *hgcmObjReference(uint32_t u32Handle, HGCMOBJ_TYPE enmObjType) noexcept;
void hgcmObjDereference(HGCMObject *pObject) noexcept;

/** The client counter, the one value of the table that is saved with the machine. */
uint32_t hgcmObjQueryHandleCount() noexcept;
/** Raises the client counter to u32HandleCount; a counter already above it stays. */
void hgcmObjSetHandleCount(uint32_t u32HandleCount) noexcept;

/** One reference taken by looking a handle up, dropped at the end of the scope. */
template <class T>
class HGCMObjRef
{
public:
    HGCMObjRef() noexcept = default;
    HGCMObjRef(uint32_t u32Handle, HGCMOBJ_TYPE enmObjType) noexcept
        : m_p(static_cast<T *>(hgcmObjReference(u32Handle, enmObjType)))
    {
    }
    ~HGCMObjRef() { reset(); }
    HGCMObjRef(HGCMObjRef &&other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    HGCMObjRef &operator=(HGCMObjRef &&other) noexcept
    {
        if (this != &other)
        {
            reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }

    T *get() const noexcept { return m_p; }
    T *operator->() const noexcept { return m_p; }
    T &operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    void reset() noexcept
    {
        if (m_p)
            hgcmObjDereference(std::exchange(m_p, nullptr));
    }

private:
    T *m_p = nullptr;
};
