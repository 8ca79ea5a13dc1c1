// pm::SampleRing: storage from the runtime allocator, allocated once per resize.
#include <server/pm/sample-ring.h>

#include <rt/mem.h>

#include <cstring>

namespace pm {

SampleRing::~SampleRing()
{
    RTMemFree(m_pauStorage);
}

void SampleRing::resize(uint32_t cCapacity) noexcept
{
    RTMemFree(m_pauStorage);
    m_pauStorage = nullptr;
    m_cCapacity = cCapacity;
    if (cCapacity)
        m_pauStorage = static_cast<uint32_t *>(RTMemAllocZ(size_t(cCapacity) * sizeof(uint32_t)));
    m_iNext = 0;
    m_cPushes = 0;
    m_fWrapped = false;
}

void SampleRing::copyOut(uint32_t *pauDest) const noexcept
{
    if (!m_pauStorage)
        return;
    if (m_fWrapped)
    {
        std::memcpy(pauDest, m_pauStorage + m_iNext, (m_cCapacity - m_iNext) * sizeof(uint32_t));
        pauDest += m_cCapacity - m_iNext;
    }
    std::memcpy(pauDest, m_pauStorage, m_iNext * sizeof(uint32_t));
}

} // namespace pm
