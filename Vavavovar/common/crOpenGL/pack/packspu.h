// The pack unit's records and the functions its sources share: the process-wide unit record,
// one record per packing thread (connection, command buffers, packer context) and one per
// context created through the unit.
#pragma once

#include "cr_net.h"
#include "cr_pack.h"
#include "cr_spu.h"

#include <stdint.h>
#include <string.h>

struct CRContext;

#define MAX_THREADS 32
#define PACKSPU_MAX_CONTEXTS 512
/** Context ids handed out are slot index + this; 0 means none. */
#define PACKSPU_CONTEXT_BASE 3000

struct PackContextSlot
{
    CRContext *clientState;
    int32_t server_ctx;
    char version_string[100];
    char host_vendor[100];
    char host_version[100];
    char host_renderer[100];
};

struct PackThread
{
    uint32_t id;
    CRNetServer netServer;
    CRPackBuffer mainBuffer;
    CRPackBuffer primitiveBuffer;
    GLenum primitiveMode;
    int32_t primitiveState;
    PackContextSlot *current_context;
    CRPackContext *packer;
    int32_t writeback;
    uint8_t bInjectThread;
    uint8_t inUse;
    /** A round trip of this thread went unanswered: the host is taken as lost, its late
     *  answers are dropped and every later round trip fails at once. */
    uint8_t fHostLost;
};

struct PackSPU
{
    int32_t id;
    int32_t needs_swap;
    int32_t emit_GATHER_POST_SWAPBUFFERS;
    int32_t swapbuffer_sync;
    int32_t read_pixels_pending;
    char *server_name;
    int32_t buffer_size;
    int32_t numThreads;
    PackThread thread[MAX_THREADS];
    int32_t current_thread_index;
    int32_t numContexts;
    PackContextSlot context[PACKSPU_MAX_CONTEXTS];
    CRMutex mutex;
};

extern PackSPU pack_spu;
/** The calling thread's PackThread. */
extern CRTSD g_packspuThreadKey;

/** One slot's plain and byte-swapping functions; an override gives the same one twice. */
struct PackspuSlotFunctions
{
    SPUSlotFunction plain;
    SPUSlotFunction swapped;
};
/** Every dispatch slot's functions, in slot order (generated). */
extern const PackspuSlotFunctions g_aPackspuSlotFunctions[SPU_SLOT_COUNT];
/** The unit's named-function table: every slot in slot order, then the terminator. */
extern SPUNamedFunctionTable packspuNamedFunctions[SPU_SLOT_COUNT + 1];
/** Fills packspuNamedFunctions, choosing the encoders' byte order by the swap flag. */
void packspuBuildNamedFunctions(void);

// Unit life cycle (packspu_init).
SPUFunctionList *packspuInit(int id);
int packspuCleanup(void);
/** Makes a record for the calling thread; null when the first connection fails. */
PackThread *packspuNewThread(uint32_t id);
/** The calling thread's record, made when it has none. */
PackThread *packspuThread(void);
/** Flushes, closes and frees a record and its connection; the slot is zeroed. */
void packspuReleaseThread(PackThread *thread);
/** For tests: the URL the next init connects to (null: the default) and a hook run on every
 *  connection a thread record makes, before the unit reads it. */
typedef void (*PackspuConnectionHook)(CRConnection *conn);
void packspuSetConnectionHook(const char *server, PackspuConnectionHook hook);

extern "C" int SPULoad(const char **name, const char **super, SPUInitFuncPtr *init, SPUSelfDispatchFuncPtr *self,
                       SPUCleanupFuncPtr *cleanup, const SPUOptions **options, int *flags);
extern "C" void APIENTRY QuilPackDetachThread(void);
extern "C" void APIENTRY QuilPackSetInjectThread(void);
/**
 * The driver stops its inject thread: that thread's round trip ends now, and so does every
 * later one, as with a host given up, so that the thread can end before the process detach
 * frees the connections. Exported for the driver's teardown; needs no lock.
 */
extern "C" void packspuStopInjectWaits(void);

// Moving bytes (packspu_net).
void packspu_flush_buffer(void *arg);
void packspu_send_huge(unsigned char opcode, void *packet);
int packspu_receive(CRConnection *conn, CRMessage *msg, uint32_t len);
/** The connection whose actualNetwork flag decides whether round trips are possible. */
CRConnection *packspuServerConnection(void);
/** How long a round trip waits for the host's answer. */
constexpr int kPackspuAnswerSeconds = 10;
/**
 * Polls until the host has cleared the flag; false, with a release-log line, when it did not
 * within kPackspuAnswerSeconds or the connection is gone. The results stay as they were (the
 * round trips start them at zero).
 */
bool packspuWait(const int *writeback);
bool packspuFlushAndWait(PackThread *thread, int *writeback);
/** The record of a call that needs a real host; fatal with the call's message without one. */
PackThread *packspuRoundTripThread(const char *name);

// Round-trip tables (generated).
uint32_t __numValues(GLenum pname);
uint32_t lookupComponents(GLenum pname);
bool isPixelStoreParameter(GLenum pname);
bool packspuIsLocalQuery(GLenum pname);
uint32_t packspuNumValuesEntries(void);

// The acceptance sets of the texture-image checks (packspu_texture).
bool packspuCheckFormat(GLenum format);
bool packspuCheckType(GLenum type);
bool packspuCheckInternalFormat(GLint internalFormat);
bool packspuCheckTexImageArgs(GLint internalFormat, GLenum format, GLenum type);
bool packspuCheckFormatAndType(GLenum format, GLenum type);

// Client arrays (packspu_client).
/**
 * Whether the host can draw from arrays it holds (buffer objects or a locked range); when it
 * can, a locked range it has not been sent yet goes out first.
 */
bool packspuServerArrays(CRContext *ctx);

// Primitive buffering (packspu_beginend).
void packspuCountVertex(void);
void packspuMovePrimitive(void);

/** Packs a call with the encoder of the unit's byte order. */
#define PACKSPU_PACK(call, ...)                                                                    \
    (pack_spu.needs_swap ? crPack##call##SWAP(__VA_ARGS__) : crPack##call(__VA_ARGS__))

/** An override that records a call in the tracker, then packs it (args: the call's arguments). */
#define PACKSPU_STATE_THEN_PACK(name, params, args)                                                \
    extern "C" void APIENTRY packspu_##name params                                                  \
    {                                                                                              \
        crState##name args;                                                                        \
        PACKSPU_PACK(name, PACKSPU_UNPAREN_ARGS args);                                              \
    }
#define PACKSPU_UNPAREN_ARGS(...) __VA_ARGS__

/** Reverses each of n values of type U in place (none when n is not positive). */
template <typename U>
inline void packspuSwapEach(void *values, GLint n)
{
    auto *p = static_cast<unsigned char *>(values);
    for (GLint i = 0; i < n; i++, p += sizeof(U))
    {
        U u;
        memcpy(&u, p, sizeof(U));
        if constexpr (sizeof(U) == 8)
            u = __builtin_bswap64(u);
        else
            u = __builtin_bswap32(u);
        memcpy(p, &u, sizeof(U));
    }
}

/** A 32-bit result in the guest's byte order. */
template <typename T>
inline T packspuSwapResult(T value)
{
    static_assert(sizeof(T) == 4);
    uint32_t u;
    memcpy(&u, &value, 4);
    u = __builtin_bswap32(u);
    memcpy(&value, &u, 4);
    return value;
}
