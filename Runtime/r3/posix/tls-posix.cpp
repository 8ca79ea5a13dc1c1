// Thread-local slots: the platform's thread-specific keys.
#include <rt/err.h>
#include <rt/tls.h>

#include <pthread.h>

#include <cerrno>
#include <climits>

// Maps runtime thread-local slots straight onto pthread keys: the slot index is the key's own
// number, negative indexes are turned away before any pthread call, and a nonzero pthread result
// becomes a runtime status.
RTTLS RTTlsAlloc() noexcept
{
    pthread_key_t Key;
    if (pthread_key_create(&Key, nullptr) != 0)
        return NIL_RTTLS;
    // A larger key would come out negative as a slot index, which the other functions refuse, so
    // it is given back here.
    if (Key > static_cast<pthread_key_t>(INT32_MAX))
    {
        pthread_key_delete(Key);
        return NIL_RTTLS;
    }
    return static_cast<RTTLS>(Key);
}

int RTTlsFree(RTTLS iTls) noexcept
{
    if (iTls == NIL_RTTLS)
        return VINF_SUCCESS;
    if (iTls < 0)
        return VERR_INVALID_PARAMETER;
    int const iErr = pthread_key_delete(static_cast<pthread_key_t>(iTls));
    return iErr == 0 ? VINF_SUCCESS : RTErrConvertFromErrno(static_cast<unsigned>(iErr));
}

void *RTTlsGet(RTTLS iTls) noexcept
{
    if (iTls < 0)
        return nullptr;
    return pthread_getspecific(static_cast<pthread_key_t>(iTls));
}

int RTTlsSet(RTTLS iTls, void *pvValue) noexcept
{
    if (iTls < 0)
        return VERR_INVALID_PARAMETER;
    int const iErr = pthread_setspecific(static_cast<pthread_key_t>(iTls), pvValue);
    return iErr == 0 ? VINF_SUCCESS : RTErrConvertFromErrno(static_cast<unsigned>(iErr));
}
