// A copy-on-write holder: copies share one block until one of them writes. The block's count
// is atomic, so a copy made on one thread may be dropped on another (the live settings are
// read on the GUI thread while changes arrive from the API's event threads).
#pragma once

#include <atomic>
#include <cstdint>

template <class D>
class CIShared
{
public:
    /** The record with its count and state (2 marks the shared null block). */
    class Data : public D
    {
    public:
        Data() = default;
        Data(const D &other) : D(other), uState(0) {}
        std::atomic<uint32_t> cRefs{1};
        uint32_t uState = 1;
    };

    /** A fresh block with defaults, or (fNull) one more reference on the process's null block. */
    explicit CIShared(bool fNull = true) : m_pData(fNull ? nullBlock() : new Data())
    {
        if (fNull)
            m_pData->cRefs.fetch_add(1, std::memory_order_relaxed);
    }
    CIShared(const CIShared &other) : m_pData(other.m_pData) { m_pData->cRefs.fetch_add(1, std::memory_order_relaxed); }
    CIShared &operator=(const CIShared &other)
    {
        other.m_pData->cRefs.fetch_add(1, std::memory_order_relaxed);
        release();
        m_pData = other.m_pData;
        return *this;
    }
    virtual ~CIShared() { release(); }

    bool isNull() const noexcept { return m_pData->uState == 2; }
    const D *data() const noexcept { return m_pData; }
    /**
     * Write access: a block shared with another holder is copied first. The null block is
     * never written: a holder made null gets a block of its own (no caller writes to one).
     */
    D *mutableData()
    {
        if (isNull() || m_pData->cRefs.load(std::memory_order_acquire) > 1)
        {
            Data *pCopy = new Data(static_cast<const D &>(*m_pData));
            release();
            m_pData = pCopy;
        }
        return m_pData;
    }

    friend bool operator==(const CIShared &a, const CIShared &b)
    {
        return a.m_pData == b.m_pData || static_cast<const D &>(*a.m_pData) == static_cast<const D &>(*b.m_pData);
    }

private:
    static Data *nullBlock()
    {
        /* Never freed: its own reference keeps the count above 0. */
        static Data *const s_pNull = [] {
            static Data s_data;
            s_data.uState = 2;
            return &s_data;
        }();
        return s_pNull;
    }
    void release()
    {
        if (m_pData->cRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete m_pData;
    }

    Data *m_pData;
};
