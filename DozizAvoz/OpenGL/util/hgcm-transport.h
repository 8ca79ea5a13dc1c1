// The guest-driver transport "quilhgcm" inside the library: its buffer header and the entries
// the connection layer calls.
#pragma once

#include "cr_error.h"
#include "cr_net.h"

#include <sched.h>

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

/** The header in front of a transport buffer's payload. */
inline CRQuilHGCMBuffer *crQuilHGCMHeader(const void *payload)
{
    return reinterpret_cast<CRQuilHGCMBuffer *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(payload))) - 1;
}

/** A fatal check reported with the text its readers know it by. */
inline void crHgcmCheck(bool fOk, const char *pszText, const char *pszFile = __builtin_FILE(),
                        int iLine = __builtin_LINE())
{
    if (!fOk)
        crError("Assertion failed: %s, file %s, line %d", pszText, pszFile, iLine);
}

/** Holds a connection's host calls apart from the poller's: a poll skips a connection whose
 *  owner is inside a call, and the owner waits for a poll that already runs. */
class CrHgcmBusy
{
public:
    explicit CrHgcmBusy(CRConnection *conn) : m_conn(conn)
    {
        int expected = 0;
        while (!__atomic_compare_exchange_n(&m_conn->fHgcmBusy, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        {
            expected = 0;
            sched_yield();
        }
    }
    ~CrHgcmBusy() { __atomic_store_n(&m_conn->fHgcmBusy, 0, __ATOMIC_RELEASE); }
    CrHgcmBusy(const CrHgcmBusy &) = delete;
    CrHgcmBusy &operator=(const CrHgcmBusy &) = delete;

    /** For the poller: false when the owner is inside a call. */
    static bool tryEnter(CRConnection *conn)
    {
        int expected = 0;
        return __atomic_compare_exchange_n(&conn->fHgcmBusy, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    }
    static void leave(CRConnection *conn) { __atomic_store_n(&conn->fHgcmBusy, 0, __ATOMIC_RELEASE); }

private:
    CRConnection *m_conn;
};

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
/** One WRITE_READ through the driver (it takes the connection's busy flag). */
void crQuilHGCMWriteReadExact(CRConnection *conn, const void *buf, uint32_t len, bool fFromBuffer);

// The shared-memory path (hgcm-hgsmi.cpp).
/** 1 when the path is on; decided once per process, with a debug line. */
int crQuilHGCMCheckHGSMI(void);
/** Installs the path's operations on a new connection. */
void crQuilHGSMIConnection(CRConnection *conn);
/** The connection's shared-memory client, created on first use; null when it cannot be set up. */
CRQuilHgsmiClient *_crQuilHGSMIClientGet(CRConnection *conn);
/** READ through the path, without dispatching (the poller's). */
void _crQuilHGSMIPollHost(CRQuilHgsmiClient *pClient, CRConnection *conn);
void *crQuilHGSMIAlloc(CRConnection *conn);
void crQuilHGSMIFree(CRConnection *conn, void *buf);
void crQuilHGSMISend(CRConnection *conn, void **bufp, const void *start, uint32_t len);
void crQuilHGSMIDisconnect(CRConnection *conn);
