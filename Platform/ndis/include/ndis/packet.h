// Frames as the network driver interface carries them: buffer descriptors chained into packet
// descriptors, the pools both come from, a packet's out-of-band block and per-packet
// information, and the driver's own memory.
#pragma once

#include <ndis/types.h>

#include <nt/mm.h>

/** One piece of a frame: a run of bytes in system memory. */
struct NDIS_BUFFER
{
    NDIS_BUFFER *Next;
    PVOID VirtualAddress;
    UINT Length;
    /** Not mapped into system space; a safe query answers null (simulation's control). */
    BOOLEAN fUnmappable;
    NDIS_HANDLE Pool;
};
using PNDIS_BUFFER = NDIS_BUFFER *;

/** The flags a sender sets on a packet. */
inline constexpr UINT NDIS_FLAGS_DONT_LOOPBACK = 0x00000080;
inline constexpr UINT NDIS_FLAGS_SKIP_LOOPBACK_W2K = 0x00000400;

/** The out-of-band block of a packet. */
struct NDIS_PACKET_OOB_DATA
{
    ULONGLONG TimeToSend;
    ULONGLONG TimeSent;
    UINT HeaderSize;
    UINT SizeMediaSpecificInfo;
    PVOID MediaSpecificInformation;
    NDIS_STATUS Status;
};
using PNDIS_PACKET_OOB_DATA = NDIS_PACKET_OOB_DATA *;

/** The per-packet information slots. */
enum NDIS_PER_PACKET_INFO
{
    TcpIpChecksumPacketInfo = 0,
    IpSecPacketInfo,
    TcpLargeSendPacketInfo,
    ClassificationHandlePacketInfo,
    NdisReserved,
    ScatterGatherListPacketInfo,
    Ieee8021QInfo,
    OriginalPacketInfo,
    PacketCancelId,
    MaxPerPacketInfo
};

/** A frame: a chain of buffers, the flags, the reserved areas of the protocol and the
 *  miniport that own it for the moment, the out-of-band block and per-packet information. */
struct NDIS_PACKET
{
    PNDIS_BUFFER Head;
    PNDIS_BUFFER Tail;
    NDIS_HANDLE Pool;
    UINT Flags;
    NDIS_PACKET_OOB_DATA Oob;
    PVOID PerPacketInfo[MaxPerPacketInfo];
    UCHAR MiniportReserved[2 * sizeof(PVOID)];
    /** The pool's protocol-reserved size; ProtocolReserved is that long. */
    UINT cbProtocolReserved;
    alignas(8) UCHAR ProtocolReserved[1];
};

extern "C" {
// Pools. A packet pool hands out NumberOfDescriptors descriptors, then up to
// NumberOfOverflowDescriptors more, each with ProtocolReservedLength bytes of reserved space.
void NdisAllocatePacketPoolEx(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors,
                              UINT NumberOfOverflowDescriptors, UINT ProtocolReservedLength) noexcept;
void NdisFreePacketPool(NDIS_HANDLE PoolHandle) noexcept;
/** Descriptors of the pool currently handed out. */
UINT NdisPacketPoolUsage(NDIS_HANDLE PoolHandle) noexcept;
void NdisAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET *Packet, NDIS_HANDLE PoolHandle) noexcept;
void NdisFreePacket(PNDIS_PACKET Packet) noexcept;
void NdisAllocateBufferPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors) noexcept;
void NdisFreeBufferPool(NDIS_HANDLE PoolHandle) noexcept;
void NdisAllocateBuffer(PNDIS_STATUS Status, PNDIS_BUFFER *Buffer, NDIS_HANDLE PoolHandle, PVOID VirtualAddress,
                        UINT Length) noexcept;
void NdisFreeBuffer(PNDIS_BUFFER Buffer) noexcept;

// Memory (non-paged, tagged).
NDIS_STATUS NdisAllocateMemoryWithTag(PVOID *VirtualAddress, UINT Length, ULONG Tag) noexcept;
void NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags) noexcept;
}

// The packet and buffer accessors, inline as drivers expect them.
inline void NdisChainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER Buffer) noexcept
{
    Buffer->Next = Packet->Head;
    if (!Packet->Head)
        Packet->Tail = Buffer;
    Packet->Head = Buffer;
}
inline void NdisChainBufferAtBack(PNDIS_PACKET Packet, PNDIS_BUFFER Buffer) noexcept
{
    Buffer->Next = nullptr;
    if (Packet->Tail)
        Packet->Tail->Next = Buffer;
    else
        Packet->Head = Buffer;
    Packet->Tail = Buffer;
}
/** Removes the last buffer (null when empty). */
inline void NdisUnchainBufferAtBack(PNDIS_PACKET Packet, PNDIS_BUFFER *Buffer) noexcept
{
    PNDIS_BUFFER pLast = Packet->Tail;
    *Buffer = pLast;
    if (!pLast)
        return;
    if (Packet->Head == pLast)
        Packet->Head = Packet->Tail = nullptr;
    else
    {
        PNDIS_BUFFER p = Packet->Head;
        while (p->Next != pLast)
            p = p->Next;
        p->Next = nullptr;
        Packet->Tail = p;
    }
}
/** The buffer count, first buffer and total length, each when asked for. */
inline void NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount,
                            PNDIS_BUFFER *FirstBuffer, PUINT TotalPacketLength) noexcept
{
    UINT cBufs = 0, cb = 0;
    for (PNDIS_BUFFER p = Packet->Head; p; p = p->Next)
    {
        cBufs++;
        cb += p->Length;
    }
    if (PhysicalBufferCount)
        *PhysicalBufferCount = cBufs;
    if (BufferCount)
        *BufferCount = cBufs;
    if (FirstBuffer)
        *FirstBuffer = Packet->Head;
    if (TotalPacketLength)
        *TotalPacketLength = cb;
}
inline void NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER *NextBuffer) noexcept
{
    *NextBuffer = CurrentBuffer->Next;
}
/** The buffer's system address (null when it cannot be mapped) and length. */
inline void NdisQueryBufferSafe(PNDIS_BUFFER Buffer, PVOID *VirtualAddress, PUINT Length, MM_PAGE_PRIORITY /*Priority*/) noexcept
{
    if (VirtualAddress)
        *VirtualAddress = Buffer->fUnmappable ? nullptr : Buffer->VirtualAddress;
    if (Length)
        *Length = Buffer->Length;
}

inline PNDIS_PACKET_OOB_DATA NDIS_OOB_DATA_FROM_PACKET(PNDIS_PACKET Packet) noexcept { return &Packet->Oob; }
inline void NDIS_SET_PACKET_HEADER_SIZE(PNDIS_PACKET Packet, UINT cb) noexcept { Packet->Oob.HeaderSize = cb; }
inline UINT NDIS_GET_PACKET_HEADER_SIZE(PNDIS_PACKET Packet) noexcept { return Packet->Oob.HeaderSize; }
inline void NDIS_SET_PACKET_STATUS(PNDIS_PACKET Packet, NDIS_STATUS rc) noexcept { Packet->Oob.Status = rc; }
inline NDIS_STATUS NDIS_GET_PACKET_STATUS(PNDIS_PACKET Packet) noexcept { return Packet->Oob.Status; }
inline UINT NdisGetPacketFlags(PNDIS_PACKET Packet) noexcept { return Packet->Flags; }
inline void NdisSetPacketFlags(PNDIS_PACKET Packet, UINT fFlags) noexcept { Packet->Flags |= fFlags; }
inline void NdisClearPacketFlags(PNDIS_PACKET Packet, UINT fFlags) noexcept { Packet->Flags &= ~fFlags; }
inline PVOID &NDIS_PER_PACKET_INFO_FROM_PACKET(PNDIS_PACKET Packet, NDIS_PER_PACKET_INFO enmInfo) noexcept
{
    return Packet->PerPacketInfo[enmInfo];
}
