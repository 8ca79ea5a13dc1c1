// A service module for the library tests: a request handler that answers by operation and
// shows what reached it.
#include <sup/SUPDrvIOC.h>

#include <cstdio>

struct SUPDRVSESSION;

#define TST_EXPORT extern "C" __attribute__((visibility("default")))

TST_EXPORT int tstSrvReqHandler(SUPDRVSESSION *pSession, uint32_t uOperation, uint64_t u64Arg,
                                SUPREQPACKETHDR *pReqHdr)
{
    if (!pReqHdr)
        return -2;   // VERR_INVALID_PARAMETER
    char *pszMsg = reinterpret_cast<char *>(pReqHdr + 1);
    size_t const cbMsg = pReqHdr->cbReq - sizeof(*pReqHdr);
    switch (uOperation)
    {
        case 1:
            snprintf(pszMsg, cbMsg, "arg=%llu", static_cast<unsigned long long>(u64Arg));
            return 0;
        case 2:   // the session the handler was given
            snprintf(pszMsg, cbMsg, "%p", static_cast<void *>(pSession));
            return 0;
        default:
            snprintf(pszMsg, cbMsg, "!Unknown test #%d", int(uOperation));
            return -42;
    }
}
