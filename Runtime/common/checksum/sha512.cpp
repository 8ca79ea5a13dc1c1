// SHA-512 through libcrypto's EVP interface.
#include <rt/sha512.h>

#include "digest-evp.h"

// Runs SHA-512 through the shared EVP helpers, with the running state held in pvState. Init must
// precede the updates and the final step, and the destructor hands pvState to evpFree even if the
// final step was never reached.
RTSHA512CONTEXT::~RTSHA512CONTEXT()
{
    rt::digest::evpFree(pvState);
}

int RTSha512Init(PRTSHA512CONTEXT pCtx) noexcept
{
    return rt::digest::evpInit(&pCtx->pvState, EVP_sha512());
}

void RTSha512Update(PRTSHA512CONTEXT pCtx, const void *pvBuf, size_t cbBuf) noexcept
{
    rt::digest::evpUpdate(pCtx->pvState, pvBuf, cbBuf);
}

void RTSha512Final(PRTSHA512CONTEXT pCtx, uint8_t pabDigest[RTSHA512_HASH_SIZE]) noexcept
{
    rt::digest::evpFinal(&pCtx->pvState, pabDigest, RTSHA512_HASH_SIZE);
}

int RTSha512ToString(const uint8_t pabDigest[RTSHA512_HASH_SIZE], char *pszDigest, size_t cchDigest) noexcept
{
    return rt::digest::hashToString(pabDigest, RTSHA512_HASH_SIZE, pszDigest, cchDigest);
}
