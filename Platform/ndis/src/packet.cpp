// Packet and buffer pools and the driver's own memory. Pools are counted, not preallocated:
// a packet pool grants its descriptors and then its overflow descriptors, after which
// allocations fail with NDIS_STATUS_RESOURCES, which is what a driver can observe.
#include <ndis/packet.h>

#include <nt/ex.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

constexpr ULONG g_uNdisPacketTag = 0x6b50444e; // "NDPk"

struct NdisPacketPool
{
    UINT cMax;                             ///< descriptors plus overflow descriptors
    UINT cbReserved;
    std::atomic<UINT> cUsed{0};
};

struct NdisBufferPool
{
    UINT cMax;
    std::atomic<UINT> cUsed{0};
};

/** Takes one slot of a pool's count; false when the pool is exhausted. */
bool ndisPoolTake(std::atomic<UINT> &cUsed, UINT cMax)
{
    UINT c = cUsed.load(std::memory_order_relaxed);
    do
        if (c >= cMax)
            return false;
    while (!cUsed.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel));
    return true;
}

} // namespace

extern "C" {

void NdisAllocatePacketPoolEx(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors,
                              UINT NumberOfOverflowDescriptors, UINT ProtocolReservedLength) noexcept
{
    *PoolHandle = nullptr;
    auto *pPool = new (std::nothrow) NdisPacketPool;
    if (!pPool)
    {
        *Status = NDIS_STATUS_RESOURCES;
        return;
    }
    pPool->cMax = NumberOfDescriptors + NumberOfOverflowDescriptors;
    pPool->cbReserved = ProtocolReservedLength;
    *PoolHandle = pPool;
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisFreePacketPool(NDIS_HANDLE PoolHandle) noexcept
{
    delete static_cast<NdisPacketPool *>(PoolHandle);
}

UINT NdisPacketPoolUsage(NDIS_HANDLE PoolHandle) noexcept
{
    return static_cast<NdisPacketPool *>(PoolHandle)->cUsed.load();
}

void NdisAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET *Packet, NDIS_HANDLE PoolHandle) noexcept
{
    auto *pPool = static_cast<NdisPacketPool *>(PoolHandle);
    *Packet = nullptr;
    if (!ndisPoolTake(pPool->cUsed, pPool->cMax))
    {
        *Status = NDIS_STATUS_RESOURCES;
        return;
    }
    size_t const cb = offsetof(NDIS_PACKET, ProtocolReserved) + (pPool->cbReserved ? pPool->cbReserved : 1);
    auto *pPkt = static_cast<PNDIS_PACKET>(ExAllocatePoolWithTag(NonPagedPool, cb, g_uNdisPacketTag));
    if (!pPkt)
    {
        pPool->cUsed.fetch_sub(1);
        *Status = NDIS_STATUS_RESOURCES;
        return;
    }
    std::memset(pPkt, 0, cb);
    pPkt->Pool = pPool;
    pPkt->cbProtocolReserved = pPool->cbReserved;
    *Packet = pPkt;
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisFreePacket(PNDIS_PACKET Packet) noexcept
{
    static_cast<NdisPacketPool *>(Packet->Pool)->cUsed.fetch_sub(1);
    ExFreePoolWithTag(Packet, g_uNdisPacketTag);
}

void NdisAllocateBufferPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors) noexcept
{
    auto *pPool = new (std::nothrow) NdisBufferPool;
    *PoolHandle = pPool;
    if (pPool)
        pPool->cMax = NumberOfDescriptors;
    *Status = pPool ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES;
}

void NdisFreeBufferPool(NDIS_HANDLE PoolHandle) noexcept
{
    delete static_cast<NdisBufferPool *>(PoolHandle);
}

void NdisAllocateBuffer(PNDIS_STATUS Status, PNDIS_BUFFER *Buffer, NDIS_HANDLE PoolHandle, PVOID VirtualAddress,
                        UINT Length) noexcept
{
    // Buffer pools grow on demand: their count is a hint, never a limit, so only memory
    // exhaustion fails here.
    auto *pPool = static_cast<NdisBufferPool *>(PoolHandle);
    auto *pBuf = static_cast<PNDIS_BUFFER>(ExAllocatePoolWithTag(NonPagedPool, sizeof(NDIS_BUFFER), g_uNdisPacketTag));
    *Buffer = pBuf;
    if (!pBuf)
    {
        *Status = NDIS_STATUS_RESOURCES;
        return;
    }
    *pBuf = NDIS_BUFFER{nullptr, VirtualAddress, Length, FALSE, pPool};
    pPool->cUsed.fetch_add(1);
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisFreeBuffer(PNDIS_BUFFER Buffer) noexcept
{
    static_cast<NdisBufferPool *>(Buffer->Pool)->cUsed.fetch_sub(1);
    ExFreePoolWithTag(Buffer, g_uNdisPacketTag);
}

NDIS_STATUS NdisAllocateMemoryWithTag(PVOID *VirtualAddress, UINT Length, ULONG Tag) noexcept
{
    *VirtualAddress = ExAllocatePoolWithTag(NonPagedPool, Length ? Length : 1, Tag);
    return *VirtualAddress ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

void NdisFreeMemory(PVOID VirtualAddress, UINT /*Length*/, UINT /*MemoryFlags*/) noexcept
{
    ExFreePool(VirtualAddress);
}

} // extern "C"
