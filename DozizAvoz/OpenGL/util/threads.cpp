// Thread-specific data, recursive mutexes, conditions, barriers and semaphores on pthreads.
//
// Linux notes:
// - A key is a pthread key. Reading one never fails, so crGetTSD has no failure report.
// - The destructor given to crInitTSDF runs for a thread's non-null value when that thread
//   ends, as pthread keys do; crInitTSD registers none.
// - The thread id is the kernel's thread id.
// - Barriers and semaphores synchronise for real (pthread barrier, POSIX semaphore).
#include "cr_error.h"
#include "cr_threads.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

static_assert(sizeof(pthread_key_t) == sizeof(unsigned int), "a pthread key fits CRTSD's index");

namespace {

// Creation of a key and the change of its marker form one step for all threads.
pthread_mutex_t g_tsdCreateMutex = PTHREAD_MUTEX_INITIALIZER;

void createKeyLocked(CRTSD *tsd, void (*destructor)(void *))
{
    pthread_key_t key;
    if (pthread_key_create(&key, destructor) != 0)
    {
        pthread_mutex_unlock(&g_tsdCreateMutex);
        crError("crInitTSD failed!");
    }
    tsd->index = key;
    __atomic_store_n(&tsd->marker, CR_TSD_MARKER, __ATOMIC_RELEASE);
}

void initTSD(CRTSD *tsd, void (*destructor)(void *))
{
    pthread_mutex_lock(&g_tsdCreateMutex);
    createKeyLocked(tsd, destructor);
    pthread_mutex_unlock(&g_tsdCreateMutex);
}

void ensureKey(CRTSD *tsd)
{
    if (__atomic_load_n(&tsd->marker, __ATOMIC_ACQUIRE) == CR_TSD_MARKER)
        return;
    pthread_mutex_lock(&g_tsdCreateMutex);
    if (__atomic_load_n(&tsd->marker, __ATOMIC_ACQUIRE) != CR_TSD_MARKER)
        createKeyLocked(tsd, nullptr);
    pthread_mutex_unlock(&g_tsdCreateMutex);
}

// The library exports crGetTSD under its name too, for modules that look it up.
[[gnu::used]] void *(*const g_pfnGetTSD)(CRTSD *) = &crGetTSD;

} // namespace

extern "C" void crInitTSD(CRTSD *tsd)
{
    initTSD(tsd, nullptr);
}

extern "C" void crInitTSDF(CRTSD *tsd, void (*destructor)(void *))
{
    initTSD(tsd, destructor);
}

extern "C" void crFreeTSD(CRTSD *tsd)
{
    if (pthread_key_delete(tsd->index) != 0)
        crError("crFreeTSD failed!");
    __atomic_store_n(&tsd->marker, 0u, __ATOMIC_RELEASE);
}

extern "C" void crSetTSD(CRTSD *tsd, void *ptr)
{
    ensureKey(tsd);
    if (pthread_setspecific(tsd->index, ptr) != 0)
        crError("crSetTSD failed!");
}

extern "C" void *crGetTSDCreate(CRTSD *tsd)
{
    ensureKey(tsd);
    return pthread_getspecific(tsd->index);
}

extern "C" unsigned int crThreadID(void)
{
    return static_cast<unsigned int>(gettid());
}

extern "C" void crInitMutex(CRMutex *mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

extern "C" void crFreeMutex(CRMutex *mutex)
{
    pthread_mutex_destroy(mutex);
}

extern "C" void crLockMutex(CRMutex *mutex)
{
    pthread_mutex_lock(mutex);
}

extern "C" void crUnlockMutex(CRMutex *mutex)
{
    pthread_mutex_unlock(mutex);
}

extern "C" void crInitCondition(CRCondition *cond)
{
    pthread_cond_init(cond, nullptr);
}

extern "C" void crFreeCondition(CRCondition *cond)
{
    pthread_cond_destroy(cond);
}

extern "C" void crWaitCondition(CRCondition *cond, CRMutex *mutex)
{
    pthread_cond_wait(cond, mutex);
}

extern "C" void crSignalCondition(CRCondition *cond)
{
    pthread_cond_signal(cond);
}

extern "C" void crInitBarrier(CRBarrier *b, unsigned int count)
{
    b->count = count;
    pthread_barrier_init(&b->barrier, nullptr, count);
}

extern "C" void crFreeBarrier(CRBarrier *b)
{
    pthread_barrier_destroy(&b->barrier);
}

extern "C" void crWaitBarrier(CRBarrier *b)
{
    pthread_barrier_wait(&b->barrier);
}

extern "C" void crInitSemaphore(CRSemaphore *s, unsigned int count)
{
    sem_init(s, 0, count);
}

extern "C" void crFreeSemaphore(CRSemaphore *s)
{
    sem_destroy(s);
}

extern "C" void crWaitSemaphore(CRSemaphore *s)
{
    while (sem_wait(s) != 0 && errno == EINTR)
    {
    }
}

extern "C" void crSignalSemaphore(CRSemaphore *s)
{
    sem_post(s);
}
