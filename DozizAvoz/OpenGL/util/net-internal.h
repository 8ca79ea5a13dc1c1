// What the connection layer and its transports share inside the library.
#pragma once

#include "cr_net.h"

#include <cstdint>

/** Header in front of every transport buffer's payload (20 bytes). */
struct CRNetBufferHeader
{
    uint32_t magic;
    uint32_t kind;          // kNetBufferPooled or kNetBufferHeap
    uint32_t len;           // bytes received into the payload
    uint32_t allocated;     // payload capacity of a pooled buffer
    uint32_t pad;
};
static_assert(sizeof(CRNetBufferHeader) == 20);

enum : uint32_t
{
    kNetBufferPooled = 0,
    kNetBufferHeap = 1,     // larger than buffer_size; released, never pooled
};

inline CRNetBufferHeader *crNetBufferHeader(const void *payload)
{
    return reinterpret_cast<CRNetBufferHeader *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(payload))) - 1;
}

inline uint32_t crNetSwap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

/** The type of the message behind at most one redirect. */
CRMessageType crNetRealType(const CRMessage *msg);
/**
 * Hands a received message to the receive callbacks (and the default handling) and then keeps
 * or reclaims its transport buffer: queued messages stay until crNetFree, the buffers of
 * multi-part and flow-control messages were reclaimed by the default handling, and every
 * other buffer goes back through ReclaimBuffer.
 */
void crNetDeliver(CRNetReceiveFuncList *rfl, CRConnection *conn, CRMessage *msg, uint32_t len);

// The transports. Init remembers the callback lists (every call) and sets up its global state
// once; Connection fills a new connection's operations; Recv polls; Dump lists connections.
void crTCPIPInit(CRNetReceiveFuncList *rfl, CRNetCloseFuncList *cfl);
void crTCPIPConnection(CRConnection *conn);
int crTCPIPRecv(void);
CRConnection **crTCPIPDump(int *num);

void crUDPTCPIPInit(CRNetReceiveFuncList *rfl, CRNetCloseFuncList *cfl);
void crUDPTCPIPConnection(CRConnection *conn);
int crUDPTCPIPRecv(void);

void crFileInit(CRNetReceiveFuncList *rfl, CRNetCloseFuncList *cfl);
void crFileConnection(CRConnection *conn);
int crFileRecv(void);
CRConnection **crFileDump(int *num);

void crDevnullInit(CRNetReceiveFuncList *rfl, CRNetCloseFuncList *cfl);
void crDevnullConnection(CRConnection *conn);
CRConnection **crDevnullDump(int *num);
