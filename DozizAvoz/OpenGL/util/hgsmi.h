// QuilCrHgsmi: shared-memory command buffers of the display miniport, opened through the
// platform graphics library's kernel-mode thunks. A buffer is created with a synchronisation
// object, locked for its mapped address, and submitted (up to four at once) as one command of
// the host's 3D service; the miniport signals the buffers' objects when the host is done.
#pragma once

#include <cstdint>

struct QuilUhgsmi;
struct QuilUhgsmiBuffer;

/** Lock flags. */
inline constexpr uint32_t QUILUHGSMI_LOCK_READONLY = 0x1;
inline constexpr uint32_t QUILUHGSMI_LOCK_WRITEONLY = 0x2;
inline constexpr uint32_t QUILUHGSMI_LOCK_DONOTWAIT = 0x4;
inline constexpr uint32_t QUILUHGSMI_LOCK_DISCARD = 0x8;

/** Submit-entry flags. */
inline constexpr uint32_t QUILUHGSMI_SUBMIT_READONLY = 0x1;
inline constexpr uint32_t QUILUHGSMI_SUBMIT_WRITEONLY = 0x2;
inline constexpr uint32_t QUILUHGSMI_SUBMIT_HOSTONLY = 0x4;
inline constexpr uint32_t QUILUHGSMI_SUBMIT_ENTIREBUFFER = 0x10;

struct QuilUhgsmiBufferSubmit
{
    QuilUhgsmiBuffer *pBuf;
    uint32_t offData;
    uint32_t cbData;
    uint32_t fFlags;
};

using PFNQUILUHGSMI_BUFFER_CREATE = int (*)(QuilUhgsmi *pHgsmi, uint32_t cbBuf, uint32_t enmSynchType,
                                            uint64_t hSynch, QuilUhgsmiBuffer **ppBuf);
using PFNQUILUHGSMI_BUFFER_SUBMIT_ASYNCH = int (*)(QuilUhgsmi *pHgsmi, QuilUhgsmiBufferSubmit *aBuffers,
                                                   uint32_t cBuffers);
using PFNQUILUHGSMI_BUFFER_LOCK = int (*)(QuilUhgsmiBuffer *pBuf, uint32_t offLock, uint32_t cbLock, uint32_t fFlags,
                                          void **pvLock);
using PFNQUILUHGSMI_BUFFER_UNLOCK = int (*)(QuilUhgsmiBuffer *pBuf);
using PFNQUILUHGSMI_BUFFER_DESTROY = int (*)(QuilUhgsmiBuffer *pBuf);

struct QuilUhgsmiBuffer
{
    PFNQUILUHGSMI_BUFFER_LOCK pfnLock;
    PFNQUILUHGSMI_BUFFER_UNLOCK pfnUnlock;
    PFNQUILUHGSMI_BUFFER_DESTROY pfnDestroy;
    uint64_t hSynch;            ///< waited on for completion (an eventfd descriptor here)
    uint32_t enmSynchType;
    uint32_t cbBuffer;          ///< a multiple of 4096
    bool fIsSynchCreated;       ///< the object is closed with the buffer
    QuilUhgsmi *pHgsmi;
    void *pvUserData;           ///< the transport's client
};

struct QuilUhgsmi
{
    PFNQUILUHGSMI_BUFFER_CREATE pfnBufferCreate;
    PFNQUILUHGSMI_BUFFER_SUBMIT_ASYNCH pfnBufferSubmitAsynch;
};

/** 0 when the path is available, -37 otherwise; worked out once per process. */
int QuilCrHgsmiInit();
int QuilCrHgsmiTerm();
QuilUhgsmi *QuilCrHgsmiCreate();
/** 0, or the error of the step that failed (the object is then kept). */
int QuilCrHgsmiDestroy(QuilUhgsmi *pHgsmi);
/** Waits without limit for a buffer's synchronisation object; 0 when it was signalled. */
int QuilCrHgsmiWait(QuilUhgsmiBuffer *pBuf);
