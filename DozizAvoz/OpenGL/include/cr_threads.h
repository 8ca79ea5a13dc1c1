// Thread-specific data, recursive mutexes, conditions, barriers and semaphores.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#ifdef __cplusplus
extern "C" {
#endif

/** marker of a created key; any other value means the key is not created yet. */
#define CR_TSD_MARKER 0xFF8ADC98u

/**
 * A thread-specific-data key. A zero-filled record (the usual static) is a valid key that is
 * created on its first use.
 */
typedef struct CRTSD
{
    unsigned int index;  /**< the platform key, valid while marker is CR_TSD_MARKER */
    unsigned int marker;
} CRTSD;

/** Recursive: the holder may lock it again and must unlock it as often. */
typedef pthread_mutex_t CRMutex;
typedef pthread_cond_t CRCondition;
typedef struct CRBarrier
{
    unsigned int count;
    pthread_barrier_t barrier;
} CRBarrier;
typedef sem_t CRSemaphore;

void crInitTSD(CRTSD *tsd);
/** The destructor runs for a thread's non-null value when that thread ends. */
void crInitTSDF(CRTSD *tsd, void (*destructor)(void *));
void crFreeTSD(CRTSD *tsd);
void crSetTSD(CRTSD *tsd, void *ptr);
/** Creates the key when needed, then reads it: the slow half of crGetTSD. */
void *crGetTSDCreate(CRTSD *tsd);
/** The platform id of the calling thread. */
unsigned int crThreadID(void);

void crInitMutex(CRMutex *mutex);
void crFreeMutex(CRMutex *mutex);
void crLockMutex(CRMutex *mutex);
void crUnlockMutex(CRMutex *mutex);

void crInitCondition(CRCondition *cond);
void crFreeCondition(CRCondition *cond);
/** The caller holds mutex once; waiters loop on their own test (wake-ups may be spurious). */
void crWaitCondition(CRCondition *cond, CRMutex *mutex);
void crSignalCondition(CRCondition *cond);

void crInitBarrier(CRBarrier *b, unsigned int count);
void crFreeBarrier(CRBarrier *b);
void crWaitBarrier(CRBarrier *b);

void crInitSemaphore(CRSemaphore *s, unsigned int count);
void crFreeSemaphore(CRSemaphore *s);
void crWaitSemaphore(CRSemaphore *s);
void crSignalSemaphore(CRSemaphore *s);

#ifdef __cplusplus
}

/**
 * The calling thread's value for the key, null when it stored none. It runs on every GL call,
 * so the created-key path is inline: one acquire load of the marker and the platform read.
 * The library also exports it under this name.
 */
extern "C" inline void *crGetTSD(CRTSD *tsd)
{
    if (__builtin_expect(__atomic_load_n(&tsd->marker, __ATOMIC_ACQUIRE) == CR_TSD_MARKER, 1))
        return pthread_getspecific(tsd->index);
    return crGetTSDCreate(tsd);
}
#else
void *crGetTSD(CRTSD *tsd);
#endif
