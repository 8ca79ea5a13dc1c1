// pm::SampleRing: a ring of unsigned 32-bit samples that keeps the newest ones, and
// pm::SampleSeries, a ring with the name and description clients see.
#pragma once

#include <cstdint>

namespace pm {

class SampleRing
{
public:
    SampleRing() noexcept = default;
    ~SampleRing();
    SampleRing(const SampleRing &) = delete;
    SampleRing &operator=(const SampleRing &) = delete;

    /** New zeroed storage of cCapacity slots (none for 0, or when it cannot be had); empties the ring. */
    void resize(uint32_t cCapacity) noexcept;
    /** Stores the value over the oldest one; without storage nothing happens, the push count stays. */
    void push(uint32_t uValue) noexcept
    {
        if (!m_pauStorage)
            return;
        m_pauStorage[m_iNext++] = uValue;
        if (m_iNext == m_cCapacity)
        {
            m_iNext = 0;
            m_fWrapped = true;
        }
        ++m_cPushes;
    }
    /** The number of valid samples. */
    uint32_t filled() const noexcept { return m_fWrapped ? m_cCapacity : m_iNext; }
    /** Copies the filled() valid samples to pauDest, oldest first. */
    void copyOut(uint32_t *pauDest) const noexcept;
    uint32_t capacity() const noexcept { return m_cCapacity; }
    /** Samples pushed since the last resize (wraps at 2^32). */
    uint32_t pushCount() const noexcept { return m_cPushes; }

private:
    uint32_t *m_pauStorage = nullptr;
    uint32_t m_cCapacity = 0;
    uint32_t m_iNext = 0;
    uint32_t m_cPushes = 0;
    bool m_fWrapped = false;
};

class SampleSeries : public SampleRing
{
public:
    /** Both texts are static. */
    SampleSeries(const char *pszName, const char *pszDescription) noexcept
        : m_pszName(pszName), m_pszDescription(pszDescription)
    {
    }
    const char *name() const noexcept { return m_pszName; }
    const char *description() const noexcept { return m_pszDescription; }

private:
    const char *m_pszName;
    const char *m_pszDescription;
};

} // namespace pm
