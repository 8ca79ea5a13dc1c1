// The guest-driver transport "quilhgcm" inside the library: its buffer header and the entries
// the connection layer calls.
#pragma once

#include "cr_net.h"

#include <cstdint>

inline constexpr uint32_t CR_QUILHGCM_BUFFER_MAGIC = 0xabcde321;

/** Buffer kinds. */
inline constexpr uint32_t CR_QUILHGCM_MEMORY = 1;       ///< recycled through the pool
inline constexpr uint32_t CR_QUILHGCM_MEMORY_BIG = 2;   ///< released directly
inline constexpr uint32_t CR_QUILHGCM_UHGSMI_BUFFER = 4;

/** In front of every transport buffer's payload: 24 bytes in 64-bit builds, 20 in 32-bit ones. */
struct CRQuilHGCMBuffer
{
    uint32_t magic;
    uint32_t kind;
    uint32_t len;          ///< bytes of the message held
    uint32_t allocated;    ///< payload capacity
    void *pvReserved;      ///< null
};
static_assert(sizeof(CRQuilHGCMBuffer) == (sizeof(void *) == 8 ? 24 : 20));

void crQuilHGCMInit(CRNetReceiveFuncList *rfl, CRNetCloseFuncList *cfl);
void crQuilHGCMConnection(CRConnection *conn);
int crQuilHGCMRecv(void);
CRConnection **crQuilHGCMDump(int *num);
void crQuilHGCMTearDown(void);

void *crQuilHGCMAlloc(CRConnection *conn);
void crQuilHGCMFree(CRConnection *conn, void *buf);
void crQuilHGCMSend(CRConnection *conn, void **bufp, const void *start, uint32_t len);
void crQuilHGCMWriteExact(CRConnection *conn, const void *buf, uint32_t len);
void crQuilHGCMReadExact(CRConnection *conn);
void crQuilHGCMReceiveMessage(CRConnection *conn);
int crQuilHGCMDoConnect(CRConnection *conn);
void crQuilHGCMDoDisconnect(CRConnection *conn);
