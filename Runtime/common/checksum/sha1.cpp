// SHA-1 through libcrypto's EVP interface (the appliance manifests' digest).
#include <rt/sha1.h>

#include "digest-evp.h"

// Runs SHA-1 through the shared EVP helpers, with the running state held in pvState. Init comes
// first, then any number of updates, then the final step; the destructor hands pvState to evpFree,
// also when a context is dropped midway.
RTSHA1CONTEXT::~RTSHA1CONTEXT()
{
    rt::digest::evpFree(pvState);
}

int RTSha1Init(PRTSHA1CONTEXT pCtx) noexcept
{
    return rt::digest::evpInit(&pCtx->pvState, EVP_sha1());
}

void RTSha1Update(PRTSHA1CONTEXT pCtx, const void *pvBuf, size_t cbBuf) noexcept
{
    rt::digest::evpUpdate(pCtx->pvState, pvBuf, cbBuf);
}

void RTSha1Final(PRTSHA1CONTEXT pCtx, uint8_t pabDigest[RTSHA1_HASH_SIZE]) noexcept
{
    rt::digest::evpFinal(&pCtx->pvState, pabDigest, RTSHA1_HASH_SIZE);
}

int RTSha1ToString(const uint8_t pabDigest[RTSHA1_HASH_SIZE], char *pszDigest, size_t cchDigest) noexcept
{
    return rt::digest::hashToString(pabDigest, RTSHA1_HASH_SIZE, pszDigest, cchDigest);
}
